// Building one target through `pl-probe build target` where a child process is
// the point: fake programs (pl-fake) that only a child with the test's HOME
// finds, and the keyring of the child's session. Builds with real sh and make
// run in this process in build_target_test.cpp.
#include <gtest/gtest.h>

#include "build_fixture.hpp"
#include "pl/json/json.hpp"
#include "pl/store/store.hpp"
#include "testkit/testkit.hpp"

namespace fs = std::filesystem;
using pl::model::CommandSpec;
using pl::model::Target;

namespace {

using build_fixture::sh;

struct Build : build_fixture::Demo {
  testkit::FakeTools tools{dir / "home"};
  testkit::Env env() const {
    auto e = tools.env();
    e["PORTLARK_HOME"] = (dir / "store").string();
    e["PORTLARK_SECRETS"] = "memory";
    e["-TAURI_SIGNING_PRIVATE_KEY"] = "";
    return e;
  }
  // Saves the product, builds the target; the outcome is the last line of out.
  testkit::RunResult run(const std::string& target, std::vector<std::string> more = {},
                         testkit::Env extra = {}) {
    auto store = pl::store::Store::open(dir / "store");
    EXPECT_TRUE(store && store->save_product(product));
    std::vector<std::string> args = {"build", "target", "demo", target};
    args.insert(args.end(), more.begin(), more.end());
    auto e = env();
    // "-NAME" removes NAME from the child's environment; a later setting replaces a removal.
    for (auto& [k, v] : extra) {
      e.erase(k.starts_with('-') ? k.substr(1) : "-" + k);
      e[k] = v;
    }
    return testkit::run_probe(args, e);
  }
};

pl::json::Value outcome(const testkit::RunResult& r) {
  std::string out = r.out;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  auto v = pl::json::from_text<pl::json::Value>(out.substr(out.rfind('\n') + 1));
  EXPECT_TRUE(v) << r.out << r.err;
  return v ? *v : pl::json::Value();
}

std::string diags(const testkit::RunResult& r) {
  auto o = outcome(r);
  const auto* d = o.find("diagnostics");
  return d ? pl::json::to_compact(*d) : "";
}

bool has_line(const testkit::RunResult& r, std::string_view line) {
  return ("\n" + r.out).find("\n" + std::string(line) + "\n") != std::string::npos;
}

}  // namespace

TEST(BuildTargetProbe, AProgramGoneWhenItsCommandRunsIsASetupFailure) {
  Build b;
  // Found by the check before the build, removed by the first command.
  b.tools.add("vanishing-tool");
  const fs::path tool = b.tools.bin_dir() / "vanishing-tool";
  b.add("t", {sh("rm " + tool.string()), CommandSpec("vanishing-tool", {})});
  auto r = b.run("t");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(diags(r), R"([{"severity":"error","tool":"setup","title":"vanishing-tool is not installed",)"
                      R"("message":"Missing: vanishing-tool","file":null,"line":null,"hint":null}])");
}

// The person's keyring, reached through the child's session bus: one that
// cannot be reached ends the build before any command.
TEST(BuildTargetProbe, AnUnreachableSecretStoreRunsNoCommand) {
  Build b;
  b.product.environments.push_back({"prod", {}, {"API_KEY"}});
  b.add("secret", {sh("touch ran.txt")});
  auto keychain = b.run("secret", {"--env", "prod"},
                        {{"-PORTLARK_SECRETS", ""}, {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus"}});
  EXPECT_EQ(keychain.status, 1);
  EXPECT_TRUE(keychain.err.starts_with("Keychain: ")) << keychain.err;
  EXPECT_FALSE(fs::exists(b.root / "ran.txt"));
}

TEST(BuildTargetProbe, AnUnknownSchemeIsReplacedByTheFirstListed) {
  Build b;
  if (auto s = b.tools.shadowed()) GTEST_SKIP() << *s;
  b.add("ios", {CommandSpec("xcodebuild", {"-project", "App.xcodeproj", "-scheme", "Wrong", "archive"})});
  b.add("last", {CommandSpec("xcodebuild", {"-project", "App.xcodeproj", "archive", "-scheme"})});
  auto scenario = [](std::string_view listing) {
    return R"({"rules":[{"when":{"contains":["-list"]},"stdout":)" + pl::json::to_compact(std::string(listing)) +
           "}]}";
  };
  b.tools.fake("xcodebuild", scenario(R"(Info {"project":{"schemes":["App","Other"]}})"));
  // On this Linux machine the build stops at once: xcodebuild needs a Mac.
  auto here = b.run("ios");
  EXPECT_TRUE(has_line(here, "info Missing: A Mac. Build this target on macOS, for example in a GitHub Actions runner."))
      << here.out;
  EXPECT_TRUE(b.tools.calls("xcodebuild").empty());
  // The rest is what a Mac does.
  const std::vector<std::string> mac = {"--host", "macos"};
  auto r = b.run("ios", mac);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(has_line(r, "info This project has no scheme named Wrong; using App.")) << r.out;
  auto calls = b.tools.calls("xcodebuild");
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].argv, (std::vector<std::string>{"-project", "App.xcodeproj", "-list", "-json"}));
  EXPECT_EQ(calls[1].argv, (std::vector<std::string>{"-project", "App.xcodeproj", "-scheme", "App", "archive"}));

  for (std::string_view listing : {"no schemes here", "{ not json"}) {
    fs::remove(b.tools.dir() / "calls.jsonl");
    b.tools.fake("xcodebuild", scenario(listing));
    auto u = b.run("ios", mac);
    ASSERT_EQ(u.status, 0) << u.err;
    auto c = b.tools.calls("xcodebuild");
    ASSERT_EQ(c.size(), 2u) << listing;
    EXPECT_EQ(c[1].argv[3], "Wrong");
  }
  fs::remove(b.tools.dir() / "calls.jsonl");
  auto last = b.run("last", mac);
  ASSERT_EQ(last.status, 0) << last.err;
  EXPECT_EQ(b.tools.calls("xcodebuild").size(), 1u) << "no listing for a -scheme without a value";
}

TEST(BuildTargetProbe, AFakeCompilersErrorIsDiagnosed) {
  Build b;
  if (auto s = b.tools.shadowed()) GTEST_SKIP() << *s;
  b.tools.fake("tsc", R"({"rules":[{"stdout":"src/a.ts(3,7): error TS2322: Type 'string' is not assignable to type 'number'.\n","exit":2}]})");
  b.add("ts", {CommandSpec("tsc", {"--noEmit"})});
  auto ts = b.run("ts");
  ASSERT_EQ(ts.status, 0) << ts.err;
  EXPECT_EQ(diags(ts), R"([{"severity":"error","tool":"tsc","title":"Type 'string' is not assignable to type 'number'. )"
                       R"(TS2322","message":"src/a.ts(3,7): error TS2322: Type 'string' is not assignable to type )"
                       R"('number'.","file":"src/a.ts","line":3,"hint":null}])");
}
