// The Ship run through pl-probe, as an outsider drives it: a build signed ad
// hoc by a fake codesign, the refusals before any job, and the rule verbs.
#include <gtest/gtest.h>

#include <algorithm>

#include "pl/library/context.hpp"
#include "pl/library/recipe.hpp"
#include "pl/release/history.hpp"
#include "testkit/testkit.hpp"

namespace {

namespace fs = std::filesystem;

// Each test gets its own store, project folder and fake tools. Members are initialised in order of
// declaration, so the temporary folder must come first: the others are paths within it.
struct ShipProbe : ::testing::Test {
  testkit::TempDir t;
  fs::path home = t / "store";
  fs::path root = t / "atlas";
  testkit::FakeBin bin{t / "home"};

  // Points the child process at the store that SetUp filled and keeps its secrets in memory, so
  // the real store and keychain of the machine stay out of the test.
  testkit::RunResult probe(const std::vector<std::string>& args) {
    auto env = bin.env();
    env["PORTLARK_HOME"] = home.string();
    env["PORTLARK_SECRETS"] = "memory";
    return testkit::run_probe(args, env);
  }
  // The context is a local variable, so it is closed when SetUp returns and the probe is then the
  // one to open the store.
  void SetUp() override {
    fs::create_directories(root);
    auto ctx = pl::Context::open_for_tests(home);
    ASSERT_TRUE(ctx);
    pl::model::Product p;
    p.id = "atlas";
    p.name = "Atlas";
    p.root = root;
    p.added = "2026-01-01T00:00:00Z";
    p.version = "1.3.0";
    pl::model::Target app;
    app.id = "app";
    app.name = "App";
    app.platform = pl::model::Platform::web;
    app.stack = pl::model::Stack::other_named("custom");
    // A shell command stands in for a compiler: it creates the bundle folder with a one-byte
    // executable. The path is relative to the project root, where the declared output is looked
    // for.
    app.build = {pl::model::CommandSpec(
        "sh", {"-c", "mkdir -p out/Atlas.app/Contents/MacOS && printf x > out/Atlas.app/Contents/MacOS/Atlas"})};
    app.outputs = {"out/Atlas.app"};
    // A copy of app with another id and a build that sleeps for 60 seconds, far longer than the
    // 1500 ms after which the cancel test stops it.
    pl::model::Target slow = app;
    slow.id = "slow";
    slow.build = {pl::model::CommandSpec("sleep", {"60"})};
    p.targets = {app, slow};
    ASSERT_TRUE(ctx->store.save_product(p));
    // A build whose recipe is not allowed makes the run file a request and refuse to start, so
    // both targets are allowed up front.
    for (const auto& t : p.targets) ASSERT_TRUE(pl::recipe::allow(*ctx, p, t, std::nullopt));
    bin.add("codesign");
  }
};

TEST_F(ShipProbe, SignsTheBuiltAppAdHoc) {
  auto r = probe({"ship", "run", "atlas", R"({"name":"Ship","steps":[{"step":"build","target":"app"},{"step":"sign"}]})",
                  "1.3.0"});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto lines = testkit::lines(r.out);
  // Resolves symbolic links, as the run reports the resolved path; on macOS the temporary folder
  // is reached through one. The call needs an existing path, so it can stand only after the run
  // has built the app.
  const std::string app = fs::canonical(root / "out/Atlas.app").string();
  // The wanted lines are searched for anywhere in the output, so other lines may stand between
  // them and their order is not checked.
  for (const std::string& want : std::vector<std::string>{
           "info\tStep 2/2: sign",
        "info\tNo signing identity is chosen, so the app is signed ad hoc: it opens on this computer only. Other people "
        "need a Developer ID Application identity.",
        "info\tDone: signed " + app + " ad hoc (this computer only)", "state succeeded",
        "summary Atlas 1.3.0 is ready as a draft."})
    EXPECT_NE(std::ranges::find(lines, want), lines.end()) << want << "\n" << r.out;
  EXPECT_TRUE(lines.back().starts_with("data {")) << lines.back();
  auto calls = bin.calls("codesign");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].back(), app);
  // codesign takes "-" as the identity for ad hoc signing. The bundle is the last argument, and a
  // single call means that nothing was signed twice.
  EXPECT_NE(std::ranges::find(calls[0], "-"), calls[0].end());
}

// The probe exits with 0 although the run was cut short: a cancelled run is told by its last line,
// not by the exit status.
TEST_F(ShipProbe, CancelAfterStopsTheRun) {
  auto r = probe({"ship", "run", "atlas", R"({"name":"Ship","steps":[{"step":"build","target":"slow"}]})", "2.0.0",
                  "--cancel-after-ms", "1500"});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto lines = testkit::lines(r.out);
  EXPECT_EQ(lines.at(0), "info\tStep 1/1: build slow");
  EXPECT_EQ(lines.back(), "state cancelled");
}

// A refusal leaves standard output empty and exits with 1. The first case passes a blank version
// while the product has 1.3.0 saved: a version that is given but blank is refused and not replaced
// by the saved one.
TEST_F(ShipProbe, RefusalsGoToStandardError) {
  struct Case {
    std::string scenario, version, error;
  };
  const std::vector<Case> cases = {
      {R"({"name":"Ship","steps":[{"step":"changelog"}]})", "   ",
       "Atlas has no version yet; set one first (portlark release atlas --set 0.1.0, or Set version in the app)\n"},
      {R"({"name":"Ship","steps":[]})", "1.4.0", "this scenario has no steps\n"},
  };
  for (const auto& c : cases) {
    auto r = probe({"ship", "run", "atlas", c.scenario, c.version});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.error);
  }
}

TEST_F(ShipProbe, RuleVerbs) {
  // By position, 0 and 2 are announcements and 1 is an ordinary destination. The order case below
  // refers to these numbers.
  const std::string product =
      R"({"name":"Atlas","destinations":[{"kind":"announce","label":"A1"},{"kind":"github-releases","label":"G"},)"
      R"({"kind":"announce","label":"A2"}]})";
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  // In the first case publish 1 is the last ordinary publish, so announcements 0 and 2 go right
  // behind it and the check moves to the end. For later-native, a zip between the dmg and the
  // notarize step gives true, and a notarize step directly after the dmg gives false.
  const std::vector<Case> cases = {
      {{"ship", "order", product,
        R"({"name":"Ship","steps":[{"step":"publish","destination":0},{"step":"publish","destination":1},)"
        R"({"step":"check","url":"https://x.example/"},{"step":"publish","destination":2}]})"},
       "publish 1\npublish 0\npublish 2\ncheck https://x.example/\n"},
      {{"ship", "label", R"({"step":"feed","kind":"tauri"})"}, "feed tauri\n"},
      {{"ship", "later-native", R"({"name":"S","steps":[{"step":"package","format":"dmg"},)"
                                R"({"step":"package","format":"zip"},{"step":"notarize"}]})", "0"},
       "true\n"},
      {{"ship", "later-native", R"({"name":"S","steps":[{"step":"package","format":"dmg"},{"step":"notarize"}]})", "0"},
       "false\n"},
      {{"ship", "signing-where", "cli", "atlas", "--identity NAME"}, "portlark signing atlas --identity NAME\n"},
      {{"ship", "signing-where", "mcp", "atlas", "--identity NAME"}, "in the Portlark app (Settings, Signing)\n"},
      {{"ship", "signing-where", "app", "atlas", ""}, "in Settings, Signing\n"},
      {{"ship", "load", "atlas"}, R"({"name":"Ship Atlas","steps":[{"step":"build","target":"app"},{"step":"build","target":"slow"},)"
                                  R"({"step":"changelog"}]})"
                                  "\n"},
  };
  for (const auto& c : cases) {
    auto r = probe(c.args);
    // The second argument is the verb, which tells the cases apart when one fails.
    EXPECT_EQ(r.status, 0) << c.args[1] << ": " << r.err;
    EXPECT_EQ(r.out, c.out) << c.args[1];
  }
}

}  // namespace
