// Building one target through `pl-probe build target`, as an outsider runs
// it: real sh and make for the commands, pl-fake for xcodebuild.
#include <gtest/gtest.h>

#include "pl/json/json.hpp"
#include "pl/store/store.hpp"
#include "testkit/testkit.hpp"

namespace fs = std::filesystem;
using pl::model::CommandSpec;
using pl::model::Target;

namespace {

CommandSpec sh(std::string script) { return CommandSpec("sh", {"-c", std::move(script)}); }

struct Build {
  testkit::TempDir dir;
  testkit::FakeTools tools{dir / "home"};
  fs::path root = dir / "demo";
  pl::model::Product product;

  Build() {
    fs::create_directories(root);
    product.id = "demo";
    product.name = "Demo";
    product.root = root;
    product.added = "2026-01-01T00:00:00Z";
  }
  Target& add(std::string id, std::vector<CommandSpec> commands, std::vector<std::string> outputs = {}) {
    Target t;
    t.id = std::move(id);
    t.name = "Demo " + t.id;
    t.platform = pl::model::Platform::linux;
    t.stack = pl::model::Stack::other_named("custom");
    t.build = std::move(commands);
    t.outputs = std::move(outputs);
    product.targets.push_back(std::move(t));
    return product.targets.back();
  }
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

TEST(BuildTargetProbe, FailedCommandsGetTheGenericDiagnostic) {
  Build b;
  b.add("fail", {sh("exit 1")});
  b.add("killed", {sh("kill -9 $$")});
  auto r = b.run("fail");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(has_line(r, "info $ sh -c 'exit 1'")) << r.out;
  auto o = outcome(r);
  EXPECT_EQ(pl::json::to_compact(*o.find("ok")), "false");
  EXPECT_EQ(diags(r), R"([{"severity":"error","tool":"sh","title":"`sh -c 'exit 1'` failed with exit code 1",)"
                      R"("message":"Portlark did not recognise the error. The log has the details.",)"
                      R"("file":null,"line":null,"hint":null}])");
  EXPECT_EQ(pl::json::to_compact(*o.find("artifacts")), "[]");

  auto k = b.run("killed");
  ASSERT_EQ(k.status, 0) << k.err;
  EXPECT_NE(diags(k).find(R"("title":"`sh -c 'kill -9 $$'` failed with a signal")"), std::string::npos) << k.out;
}

TEST(BuildTargetProbe, CommandsRunInOrderWithTheEnvironmentAndMaskedSecrets) {
  Build b;
  b.product.environments.push_back({"prod", {{"CI", "no"}, {"MODE", "release"}}, {"TOKEN"}});
  auto first = sh("echo \"ci=$CI mode=$MODE\"; echo \"token=$TOKEN\"");
  first.env = {{"CI", "yes"}};
  b.add("t", {first, sh("echo second > marker.txt").in_dir("sub")}, {"sub/marker.txt", "nothing.bin"});
  fs::create_directories(b.root / "sub");
  auto r = b.run("t", {"--env", "prod", "--secret", "env:demo:prod:TOKEN=tok-secret-value"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(has_line(r, "stdout ci=no mode=release")) << r.out;
  EXPECT_TRUE(has_line(r, "stdout token=\u2022\u2022\u2022\u2022")) << r.out;
  EXPECT_EQ(r.out.find("tok-secret-value"), std::string::npos);
  EXPECT_TRUE(has_line(r, "info No file matched nothing.bin.")) << r.out;
  EXPECT_TRUE(has_line(r, "info Made " + (b.root / "sub/marker.txt").string())) << r.out;
  auto o = outcome(r);
  EXPECT_EQ(pl::json::to_compact(*o.find("ok")), "true");
  const auto* files = o.find("artifacts")->as_array();
  ASSERT_TRUE(files && files->size() == 1);
  EXPECT_EQ(*(*files)[0].find("path")->as_string(), (b.root / "sub/marker.txt").string());
}

TEST(BuildTargetProbe, AWrittenFolderReplacesOutputsThatMatchNothing) {
  Build b;
  b.add("web", {sh("mkdir -p dist && echo zip > dist/app.zip")}, {"build/*.zip"});
  auto r = b.run("web");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(has_line(r, "info The build wrote dist/, not build/*.zip. Portlark uses dist/ for this target from now on."))
      << r.out;
  auto o = outcome(r);
  EXPECT_EQ(pl::json::to_compact(*o.find("ok")), "true");
  const auto* files = o.find("artifacts")->as_array();
  ASSERT_TRUE(files && files->size() == 1) << r.out;
  EXPECT_TRUE(files->front().find("path")->as_string()->ends_with("/dist"));
  auto stored = pl::store::Store::open(b.dir / "store")->product("demo");
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->targets[0].outputs, std::vector<std::string>{"dist"});
}

TEST(BuildTargetProbe, NoOutputLeadsTheFailure) {
  Build b;
  b.add("t", {sh("true")}, {"out.bin", "more/*.zip"});
  auto r = b.run("t");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(diags(r),
            R"([{"severity":"error","tool":"build","title":"The build finished, but no output was found",)"
            R"("message":"Looked for: out.bin, more/*.zip","file":null,"line":null,"hint":"Check where the build )"
            R"(writes its files, then point Portlark there: portlark target edit demo t --output <path> (or Edit )"
            R"(on the Build tab)."}])");
  // Nothing written and no outputs named: success with no files.
  b.add("empty", {});
  auto e = b.run("empty");
  EXPECT_EQ(pl::json::to_compact(*outcome(e).find("ok")), "true") << e.out;
}

TEST(BuildTargetProbe, MissingProgramsAndSecretsRunNoCommand) {
  Build b;
  b.product.environments.push_back({"prod", {}, {"API_KEY"}});
  b.add("tool", {CommandSpec("nosuchtool-x", {})});
  b.add("secret", {sh("touch ran.txt")});
  auto r = b.run("tool");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(has_line(r, "info Missing: nosuchtool-x. ")) << r.out;
  EXPECT_EQ(diags(r), R"([{"severity":"error","tool":"setup","title":"nosuchtool-x is not installed",)"
                      R"("message":"Missing: nosuchtool-x","file":null,"line":null,"hint":null}])");

  auto s = b.run("secret", {"--env", "prod"});
  ASSERT_EQ(s.status, 0) << s.err;
  EXPECT_TRUE(has_line(s, "info The secret API_KEY has no value in prod.")) << s.out;
  EXPECT_EQ(s.out.find("info $ "), std::string::npos);
  EXPECT_FALSE(fs::exists(b.root / "ran.txt"));
  EXPECT_NE(diags(s).find(R"("tool":"env","title":"Missing environment variable API_KEY")"), std::string::npos);
}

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

TEST(BuildTargetProbe, BuildsThatCannotBeCarriedOutAreErrors) {
  struct Case {
    std::string target;
    std::string error;
  };
  Build b;
  b.add("cwd", {sh("true").in_dir("nope")});
  const std::vector<Case> cases = {
      {"cwd", "folder not found: " + (b.root / "nope").string()},
      {"ghost", "not found: target ghost of Demo"},
  };
  for (const auto& c : cases) {
    auto r = b.run(c.target);
    EXPECT_EQ(r.status, 1) << c.target << r.out;
    EXPECT_EQ(r.err, c.error + "\n");
  }
  // A secret store that cannot be reached ends the build before any command.
  b.product.environments.push_back({"prod", {}, {"API_KEY"}});
  b.add("secret", {sh("touch ran.txt")});
  auto keychain = b.run("secret", {"--env", "prod"},
                        {{"-PORTLARK_SECRETS", ""}, {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus"}});
  EXPECT_EQ(keychain.status, 1);
  EXPECT_TRUE(keychain.err.starts_with("Keychain: ")) << keychain.err;
  EXPECT_FALSE(fs::exists(b.root / "ran.txt"));

  b.product.root = b.dir / "moved-away";
  auto gone = b.run("cwd");
  EXPECT_EQ(gone.status, 1);
  EXPECT_NE(gone.err.find((b.dir / "moved-away").string()), std::string::npos) << gone.err;
  EXPECT_NE(gone.err.find("portlark"), std::string::npos) << "the relink hint: " << gone.err;
}

TEST(BuildTargetProbe, LimitsAndStops) {
  Build b;
  b.add("quiet", {sh("echo 'error: stuck on the lock'; sleep 30")});
  b.add("trap", {sh("trap 'exit 0' TERM; sleep 30 & wait")});
  auto idle = b.run("quiet", {"--idle-ms", "300"});
  ASSERT_EQ(idle.status, 0) << idle.err;
  // The stop leads; the errors of the output follow, their tools as they were.
  EXPECT_TRUE(diags(idle).starts_with(R"([{"severity":"error","tool":"timeout","title":"Stopped: no output for 1 second")"))
      << idle.out;
  EXPECT_NE(diags(idle).find(R"("tool":"build","title":"stuck on the lock")"), std::string::npos) << idle.out;
  auto total = b.run("quiet", {"--max-ms", "300"});
  ASSERT_EQ(total.status, 0) << total.err;
  EXPECT_NE(diags(total).find(R"("tool":"timeout","title":"Stopped: the build took longer than 1 second")"),
            std::string::npos)
      << total.out;
  // The command ends with 0 on its stop; the build is stopped all the same.
  auto stop = b.run("trap", {"--cancel-after-ms", "300"});
  EXPECT_EQ(stop.status, 1) << stop.out;
  EXPECT_EQ(stop.err, "Stopped.\n");
}

TEST(BuildTargetProbe, UpdaterFilesOffOnlyForAMatchingKeyAndOnlyOnTheLastCommand) {
  Build b;
  Target& t = b.add("app", {sh("echo first \"$@\""), sh("echo last \"$@\"")});
  t.build[0].args.push_back("x");
  t.build[1].args.push_back("x");
  t.stack = pl::model::Stack::tauri;
  b.product.environments.push_back({"keyed", {{"TAURI_SIGNING_PRIVATE_KEY", "k"}}, {}});
  const std::string off = R"(stdout last --config {"bundle":{"createUpdaterArtifacts":false}})";

  auto r = b.run("app", {"--key-state", "matches"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(has_line(r, "stdout first")) << r.out;
  EXPECT_TRUE(has_line(r, off)) << r.out;

  struct Case {
    std::vector<std::string> args;
    testkit::Env env;
  };
  const std::vector<Case> unchanged = {
      {{"--key-state", "differs"}, {}},
      {{"--key-state", "unreadable"}, {}},
      {{"--key-state", "matches"}, {{"TAURI_SIGNING_PRIVATE_KEY", "from-the-shell"}}},
      {{"--key-state", "matches", "--env", "keyed"}, {}},
  };
  for (const auto& c : unchanged) {
    auto u = b.run("app", c.args, c.env);
    ASSERT_EQ(u.status, 0) << u.err;
    EXPECT_TRUE(has_line(u, "stdout last")) << c.args[1] << u.out;
  }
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

TEST(BuildTargetProbe, FailuresAreDiagnosedFromTheRecentOutput) {
  Build b;
  if (auto s = b.tools.shadowed()) GTEST_SKIP() << *s;
  b.tools.fake("tsc", R"({"rules":[{"stdout":"src/a.ts(3,7): error TS2322: Type 'string' is not assignable to type 'number'.\n","exit":2}]})");
  b.add("ts", {CommandSpec("tsc", {"--noEmit"})});
  b.add("said", {sh("echo 'error: the sky fell'; exit 3")});
  b.add("warned", {sh("echo \"src/b.ts(9,1): warning TS6133: 'x' is declared but its value is never read.\" > out.txt; cat out.txt")},
        {"out.txt"});
  testkit::write_file(b.root / "Makefile", "all:\n\tfalse\n");
  b.add("make", {CommandSpec("make", {})});

  auto ts = b.run("ts");
  ASSERT_EQ(ts.status, 0) << ts.err;
  EXPECT_EQ(diags(ts), R"([{"severity":"error","tool":"tsc","title":"Type 'string' is not assignable to type 'number'. )"
                       R"(TS2322","message":"src/a.ts(3,7): error TS2322: Type 'string' is not assignable to type )"
                       R"('number'.","file":"src/a.ts","line":3,"hint":null}])");
  // The diagnosis's own "build" tool becomes the failing program.
  auto said = b.run("said");
  EXPECT_NE(diags(said).find(R"([{"severity":"error","tool":"sh","title":"the sky fell")"), std::string::npos)
      << said.out;
  EXPECT_EQ(diags(said).find("did not recognise"), std::string::npos);

  auto warned = b.run("warned");
  auto o = outcome(warned);
  EXPECT_EQ(pl::json::to_compact(*o.find("ok")), "true") << warned.out;
  EXPECT_NE(diags(warned).find(R"([{"severity":"warning","tool":"tsc")"), std::string::npos) << warned.out;

  auto make = b.run("make");
  EXPECT_NE(diags(make).find(R"("tool":"make","title":"`make` failed with exit code 2")"), std::string::npos)
      << make.out;
  EXPECT_TRUE(has_line(make, "stderr make: *** [Makefile:2: all] Error 1")) << make.out;
}
