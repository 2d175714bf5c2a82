// The readiness report's pure pieces: its line record as JSON, counting
// changes of code in git's porcelain status, and the build-output patterns.
#include "pl/flow/readiness.hpp"

#include <gtest/gtest.h>

#include "pl/json/json.hpp"

namespace {

namespace readiness = pl::flow::readiness;
using readiness::ReadyState;

// The optional fields do not serialize alike: a missing action is written as null, while a missing
// `suggested` leaves no key at all.
TEST(Readiness, LineRecordAsJson) {
  auto plain = readiness::item("tools", "Tools", ReadyState::skipped, "No build targets yet.");
  EXPECT_EQ(pl::json::to_compact(plain),
            R"({"id":"tools","title":"Tools","state":"skipped","detail":"No build targets yet.","action":null})");
  auto acted = readiness::item("build", "Build", ReadyState::attention, "Not built yet.", "Build it");
  acted.suggested.emplace().kind = "github-releases";
  const std::string text = pl::json::to_compact(acted);
  // Only the start of the text is compared, because the `suggested` object goes on after `kind`;
  // the reading back below covers the round trip.
  EXPECT_TRUE(text.starts_with(
      R"({"id":"build","title":"Build","state":"attention","detail":"Not built yet.","action":"Build it","suggested":{"kind":"github-releases",)"))
      << text;
  EXPECT_EQ(pl::json::from_text<readiness::ReadinessItem>(text).value().suggested->kind, "github-releases");
}

TEST(Readiness, ChangesOfCode) {
  const std::vector<std::string> patterns{"dist/portlark", ".portlark", "build/out", "*.log"};
  const std::pair<std::string_view, uint64_t> cases[] = {
      {"", 0},
      {" M a.txt\n M b.txt\r\n M c.txt", 3},
      {"   \n\n\r\n", 0},
      {"?? dist/\n?? .portlark/\n?? DIST/PortLark/App.dmg\n?? build/", 0},  // outputs and their parents
      {"?? dist/other.txt\n?? src/dist/", 2},                              // not the pattern's folder
      {" M dist/portlark/App.dmg\nA  .portlark", 2},                        // tracked entries always count
      {"?? \"build/out/a b.txt\"", 0},                                      // quoted
      {"?? app.log\n?? .hidden.log\n?? logs/app.log", 1},                   // "*" stops at "/"; dots are plain
      {"??\n?? \n?? \"\"\n?? //", 4},                                       // short lines and empty paths count
  };
  for (const auto& [status, n] : cases) EXPECT_EQ(readiness::changes_of_code(status, patterns), n) << status;
}

TEST(Readiness, IsBuildOutput) {
  struct Case {
    std::string_view path;
    std::vector<std::string> patterns;
    bool out;
  };
  const Case cases[] = {
      {"dist", {"dist/portlark"}, true},
      {"dist/portlark/App.dmg", {"dist/portlark"}, true},
      {"Dist/PORTLARK", {"dist/portlark"}, true},
      {"distx", {"dist/portlark"}, false},
      {"src/dist", {"dist/portlark"}, false},
      {"a/b", {"a/b/c/d"}, true},
      {"a/b/c/d/e", {"a/*/c"}, true},
      {"a/x/y", {"a/*"}, true},
      {"a", {"a*/b"}, true},
      {"y", {"[", "z"}, false},  // a pattern that does not compile matches nothing
      {"y", {"[", "?"}, true},
      {"y", {}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(readiness::is_build_output(c.path, c.patterns), c.out) << c.path;
}

TEST(Readiness, BuildOutputPatterns) {
  pl::model::Product p;
  p.root = "/p/demo";
  pl::model::Target on, off;
  // The product root, a leading "./" and outer slashes are cut, so "/p/demo/build/out/" gives
  // build/out and "///x//" gives x. Entries that start with ".." or end up empty give no pattern.
  on.outputs = {"/p/demo/build/out/", "../elsewhere", "./dist/app", "/abs", "..", "", "///x//", "..x", "./"};
  off.enabled = false;
  // A disabled target still adds its outputs, after those of the targets before it.
  off.outputs = {"target/release/app", ".//y"};
  p.targets = {on, off};
  EXPECT_EQ(readiness::build_output_patterns(p),
            (std::vector<std::string>{"dist/portlark", ".portlark", "build/out", "dist/app", "abs", "x",
                                      "target/release/app", "y"}));
}

}  // namespace
