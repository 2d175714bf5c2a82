// The Files from CI step through pl-probe: a collection recorded for the
// folder's current commit is reused; one of another commit makes the step
// start a CI files job of its own, whose failure ends the run.
#include <gtest/gtest.h>

#include <algorithm>

#include "../ship_probe_kit.hpp"
#include "pl/json/json.hpp"
#include "pl/release/history.hpp"

namespace {

namespace fs = std::filesystem;
namespace json = pl::json;

struct ShipCiFiles : ::testing::Test {
  testkit::TempDir t;
  fs::path home = t / "store";
  fs::path root = t / "atlas";
  testkit::FakeBin bin{t / "home"};
  std::string head;

  void SetUp() override {
    ship_probe_kit::save(home, ship_probe_kit::product("atlas", "Atlas", root, "1.3.0"));
    ship_probe_kit::git(root, {"init", "-q"});
    ship_probe_kit::git(root, {"commit", "-q", "--allow-empty", "-m", "one"});
    head = testkit::run_program("git", {"rev-parse", "HEAD"}, {}, std::nullopt, root).out.substr(0, 40);
    testkit::write_file(root / "dist/ci.zip", "zip");
    bin.add("gh", "exit 1");
  }
  testkit::RunResult probe(const std::vector<std::string>& args) { return ship_probe_kit::probe(bin, home, args); }
  void record_ci(const std::string& commit) {
    const auto files = json::Value(json::Array{json::Value::object(
        {{"path", (root / "dist//ci.zip").string()}, {"kind", "zip"}, {"platform", "web"}, {"size", json::Value(uint64_t{3})}})});
    auto r = probe({"jobs", "record-ci", "atlas", "1.3.0", commit, json::to_compact(files)});
    ASSERT_EQ(r.status, 0) << r.err;
  }
  testkit::RunResult ship() {
    return probe({"ship", "run", "atlas", R"({"name":"Ship","steps":[{"step":"ci_files"}]})", "1.3.0"});
  }
};

TEST_F(ShipCiFiles, TheCollectionOfThisCommitIsReused) {
  record_ci(head);
  auto r = ship();
  ASSERT_EQ(r.status, 0) << r.err;
  const auto lines = testkit::lines(r.out);
  EXPECT_NE(std::ranges::find(lines, "info\tUsing the files already taken from CI for this commit."), lines.end())
      << r.out;
  EXPECT_NE(std::ranges::find(lines, "state succeeded"), lines.end()) << r.out;
  auto ctx = pl::Context::open_for_tests(home);
  const auto saved = pl::release::history::releases(ctx->store, "atlas");
  ASSERT_EQ(saved.size(), 1u);
  ASSERT_EQ(saved[0].artifacts.size(), 1u);
  EXPECT_EQ(saved[0].artifacts[0].path, root / "dist/ci.zip");
}

TEST_F(ShipCiFiles, AnotherCommitsCollectionStartsANewOne) {
  record_ci(std::string(40, 'a'));
  auto r = ship();
  ASSERT_EQ(r.status, 0) << r.err;
  const auto lines = testkit::lines(r.out);
  EXPECT_EQ(std::ranges::find(lines, "info\tUsing the files already taken from CI for this commit."), lines.end());
  EXPECT_NE(std::ranges::find_if(lines, [](const std::string& l) { return l.find(" (job ") != std::string::npos; }),
            lines.end())
      << r.out;
  EXPECT_NE(std::ranges::find(lines, "state failed"), lines.end()) << r.out;
  EXPECT_NE(r.out.find("\"failed_step\":\"files from CI\""), std::string::npos) << r.out;
}

}  // namespace
