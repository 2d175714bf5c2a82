// portlark ready end to end: the lines match the JSON items, next steps show
// only where something is left, and --check fails only on a blocked line.
#include <gtest/gtest.h>

#include "pl/json/json.hpp"
#include "pl/library/context.hpp"
#include "pl/store/store.hpp"
#include "testkit/testkit.hpp"

namespace {

namespace fs = std::filesystem;

struct Ready : ::testing::Test {
  testkit::TempDir dir;
  // Built from dir, so it must be declared after it.
  testkit::FakeBin bin{dir / "home"};
  fs::path store = dir / "store";

  // Saves two products but makes a folder just for demo. The root of gone therefore does not
  // exist, which is what gives it a blocked line. ctx ends with this method, before any program
  // opens the store.
  void SetUp() override {
    fs::create_directories(dir / "demo");
    auto ctx = pl::Context::open_for_tests(store);
    for (const std::string id : {"demo", "gone"}) {
      pl::model::Product p;
      p.id = id;
      p.name = id == "demo" ? "Demo" : "Gone";
      p.root = dir / id;
      p.added = "2026-01-01T00:00:00Z";
      ASSERT_TRUE(ctx->store.save_product(p));
    }
  }
  testkit::RunResult run(std::vector<std::string> args) const {
    args.insert(args.begin(), "ready");
    auto env = bin.env();
    env["PORTLARK_HOME"] = store.string();
    env["PORTLARK_SECRETS"] = "memory";
    return testkit::run_portlark(args, env);
  }
  // A missing key and a value that is no string both read as empty, so callers need not tell them
  // apart.
  static std::string text(const pl::json::Value& item, std::string_view key) {
    const auto* v = item.find(key);
    return v && v->as_string() ? std::string(*v->as_string()) : std::string();
  }
};

TEST_F(Ready, LinesFollowTheItems) {
  auto json = run({"demo", "--json"});
  ASSERT_EQ(json.status, 0) << json.err;
  auto items = pl::json::parse_value(json.out);
  ASSERT_TRUE(items && items->as_array()) << json.out;
  auto plain = run({"demo"});
  ASSERT_EQ(plain.status, 0) << plain.err;
  const auto lines = testkit::lines(plain.out);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], "Demo");
  size_t at = 1, nexts = 0, suggested = 0;
  bool blocked = false;
  for (const auto& item : *items->as_array()) {
    std::string state = text(item, "state");
    blocked = blocked || state == "blocked";
    ASSERT_LT(at, lines.size());
    // States are padded to nine characters: blocked has seven and gets two spaces, "[blocked  ]".
    // A state must not be longer than nine, as the subtraction is unsigned.
    EXPECT_EQ(lines[at++], "[" + state + std::string(9 - state.size(), ' ') + "] " + text(item, "title") + ": " +
                               text(item, "detail"));
    // An item that is ready, or has no action, has no Next line, so at must not move past one.
    if (text(item, "action").empty() || state == "ready") continue;
    ASSERT_LT(at, lines.size());
    EXPECT_TRUE(lines[at].starts_with("            Next: ")) << lines[at];
    ++nexts;
    if (const auto* s = item.find("suggested")) {
      EXPECT_TRUE(lines[at].ends_with(" (portlark destinations add demo " + text(*s, "kind") + ")")) << lines[at];
      ++suggested;
    }
    ++at;
  }
  // Every printed line was matched to an item; an extra one would leave at short.
  EXPECT_EQ(at, lines.size());
  // Keeps the loop from passing without having checked a Next line.
  EXPECT_GT(nexts, 0u);
  EXPECT_EQ(suggested, 1u);
  // Computed from the items, so it holds whichever state demo is in.
  EXPECT_EQ(run({"demo", "--check"}).status, blocked ? 1 : 0);
}

TEST_F(Ready, CheckFailsOnlyOnABlockedLine) {
  auto r = run({"gone"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Gone\n[blocked  ] Folder: Folder not found at " + (dir / "gone").string() +
                       ".\n            Next: Point Portlark at the new place (portlark relink gone <folder>)\n");
  r = run({"gone", "--check", "--json"});
  EXPECT_EQ(r.status, 1);
  // --check changes the exit status from 0 to 1 and leaves the output as it was.
  EXPECT_EQ(r.out, run({"gone", "--json"}).out);
  EXPECT_NE(r.out.find("\"state\": \"blocked\""), std::string::npos) << r.out;

  r = run({"nobody"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "not found: product nobody (portlark list shows the products)\n");
}

}  // namespace
