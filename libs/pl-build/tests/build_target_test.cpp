// Building one target: the recent output's caps, the shrinking total limit,
// the scheme listing and the updater-key rule, then whole builds run in this
// process as the work of a test job, with real sh and make (or pl-fake
// programs) for the commands and the secrets in memory.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

#include "build_fixture.hpp"
#include "pl/detect/stacks/apple.hpp"
#include "pl/build/build_target.hpp"
#include "pl/build/recent.hpp"
#include "pl/json/json.hpp"
#include "pl/library/context.hpp"
#include "pl/store/secrets.hpp"
#include "testkit/job.hpp"
#include "testkit/scoped_env.hpp"
#include "testkit/testkit.hpp"

namespace build = pl::build;
namespace tauri = pl::release::tauri;
using build::Millis;
using pl::runner::LogLine;
using pl::runner::Stream;

TEST(RecentOutput, KeepsTheNewestLinesWithinBothCaps) {
  build::RecentOutput by_lines(3, 1000);
  for (std::string t : {"a", "b", "c", "d"}) by_lines.push({Stream::out, t});
  ASSERT_EQ(by_lines.size(), 3u);
  EXPECT_EQ(by_lines.lines().front().text, "b");
  EXPECT_EQ(by_lines.lines().back().text, "d");

  build::RecentOutput by_bytes(100, 10);
  for (std::string t : {"aaaa", "bbbb", "cccc"}) by_bytes.push({Stream::err, t});
  EXPECT_EQ(by_bytes.bytes(), 8u);
  ASSERT_EQ(by_bytes.size(), 2u);
  EXPECT_EQ(by_bytes.lines().front().text, "bbbb");
  // A line larger than the cap alone still stays, as the newest.
  by_bytes.push({Stream::out, std::string(50, 'x')});
  ASSERT_EQ(by_bytes.size(), 1u);
  EXPECT_EQ(by_bytes.bytes(), 50u);
}

TEST(RecentOutput, LongLinesAreBoundByThirtyTwoMebibytes) {
  build::RecentOutput recent;
  const std::string line(64 * 1024, 'x');
  for (int i = 0; i < 600; ++i) recent.push({Stream::out, line});
  EXPECT_EQ(recent.size(), 512u);
  EXPECT_EQ(recent.bytes(), build::kRecentBytes);

  build::RecentOutput many;
  for (int i = 0; i <= 20'000; ++i) many.push({Stream::out, std::to_string(i)});
  EXPECT_EQ(many.size(), build::kRecentLines);
  EXPECT_EQ(many.lines().front().text, "1");
}

TEST(BuildTarget, TotalLimitShrinksToAtLeastOneMillisecond) {
  pl::clock::FakeClock fake;
  pl::clock::ScopedClock scoped(fake);
  const auto start = pl::clock::steady_now();
  const Millis hour = std::chrono::minutes(60);
  EXPECT_EQ(build::remaining_total(std::nullopt, start), std::nullopt);
  EXPECT_EQ(build::remaining_total(hour, start), hour);
  fake.advance(std::chrono::minutes(50));
  EXPECT_EQ(build::remaining_total(hour, start), Millis(std::chrono::minutes(10)));
  fake.advance(std::chrono::minutes(10));
  EXPECT_EQ(build::remaining_total(hour, start), Millis(1));
  fake.advance(std::chrono::minutes(30));
  EXPECT_EQ(build::remaining_total(hour, start), Millis(1));
}

TEST(BuildTarget, SchemeListingTakesTheFirstProjectOrWorkspace) {
  struct Case {
    std::vector<std::string> args;
    std::optional<std::vector<std::string>> listing;
  };
  const std::vector<Case> cases = {
      {{"-project", "A.xcodeproj", "-scheme", "S", "archive"}, {{"-project", "A.xcodeproj", "-list", "-json"}}},
      {{"-scheme", "S", "-workspace", "W.xcworkspace", "-project", "A.xcodeproj"},
       {{"-workspace", "W.xcworkspace", "-list", "-json"}}},
      {{"-scheme", "S", "build"}, {{"-list", "-json"}}},
      {{"build", "-scheme"}, std::nullopt},  // no scheme after it
      {{"-project", "A.xcodeproj", "build"}, std::nullopt},
  };
  for (const auto& c : cases) {
    auto cmd = pl::model::CommandSpec("xcodebuild", c.args).in_dir("ios");
    auto listing = build::scheme_listing(cmd);
    ASSERT_EQ(listing.has_value(), c.listing.has_value()) << cmd.display();
    if (!listing) continue;
    EXPECT_EQ(listing->program, "xcodebuild");
    EXPECT_EQ(listing->args, *c.listing);
    EXPECT_EQ(listing->cwd, "ios");
  }
}

TEST(BuildTarget, ListedSchemesComeFromTheFirstBrace) {
  using List = std::vector<std::string>;
  EXPECT_EQ(build::listed_schemes("xcodebuild: no project here"), std::nullopt);
  EXPECT_EQ(build::listed_schemes("note {not json}"), std::nullopt);
  EXPECT_EQ(build::listed_schemes(R"(Command line invocation: ... {"project":{"schemes":["App",7,"Tests"]},)"
                                  R"("workspace":{"schemes":["Pods"]}})"),
            (List{"App", "Tests", "Pods"}));
  EXPECT_EQ(build::listed_schemes(R"({"project":{"name":"App"}})"), List{});
}

TEST(BuildTarget, UpdaterFilesAreLeftOutOnlyForAMatchingKey) {
  // The rule reads this program's environment; a key set here would change every case.
  ASSERT_EQ(std::getenv("TAURI_SIGNING_PRIVATE_KEY"), nullptr);
  pl::model::Target tauri_app;
  tauri_app.stack = pl::model::Stack::tauri;
  pl::model::Target electron_app;
  electron_app.stack = pl::model::Stack::electron;
  auto state = [](pl::Result<tauri::TauriKeyState> r) { return [r] { return r; }; };
  const auto matches = state(tauri::TauriKeyState::matches);
  const std::map<std::string, std::string> none, with_key = {{"TAURI_SIGNING_PRIVATE_KEY", "k"}};

  EXPECT_TRUE(build::leave_out_updater_files(tauri_app, none, matches));
  EXPECT_FALSE(build::leave_out_updater_files(electron_app, none, matches));
  EXPECT_FALSE(build::leave_out_updater_files(tauri_app, with_key, matches));
  for (auto other : {tauri::TauriKeyState::not_set, tauri::TauriKeyState::build_signed, tauri::TauriKeyState::differs,
                     tauri::TauriKeyState::invalid})
    EXPECT_FALSE(build::leave_out_updater_files(tauri_app, none, state(other)));
  EXPECT_FALSE(build::leave_out_updater_files(tauri_app, none, state(std::unexpected(pl::msg("locked")))));
  bool asked = false;
  build::leave_out_updater_files(tauri_app, with_key, [&]() -> pl::Result<tauri::TauriKeyState> {
    asked = true;
    return tauri::TauriKeyState::matches;
  });
  EXPECT_FALSE(asked) << "the key store is not read when the environment brings a key";
}

namespace {

namespace fs = std::filesystem;
using pl::model::CommandSpec;
using pl::model::Target;

using build_fixture::sh;

// A product of a temporary library, built with the real seams.
struct Build : build_fixture::Demo {
  pl::Context ctx = *pl::Context::open_for_tests(dir / "store");
  std::string log;  // "{stream} {text}" lines of the last build
  // Saves the product and builds the target; `during` runs beside the build
  // with the job's context.
  pl::Result<build::BuildOutcome> run(const std::string& target, std::optional<std::string> env = std::nullopt,
                                      build::BuildLimits limits = {}, build::BuildSeams seams = build::real_seams(),
                                      const std::function<void(const pl::jobs::JobCtx&)>& during = {}) {
    EXPECT_TRUE(ctx.store.save_product(product));
    testkit::TestJob job;
    std::thread beside;
    if (during) beside = std::thread([&] { during(job.ctx()); });
    auto r = build::build_target_with(ctx, product, target, env, job.ctx(), limits, seams);
    if (beside.joinable()) beside.join();
    log = job.printed();
    return r;
  }
  bool has_line(std::string_view line) const {
    return ("\n" + log).find("\n" + std::string(line) + "\n") != std::string::npos;
  }
};

std::string diags(const pl::Result<build::BuildOutcome>& r) {
  EXPECT_TRUE(r) << r.error().display();
  return r ? pl::json::to_compact(r->diagnostics) : "";
}

build::BuildSeams with_key_state(tauri::TauriKeyState state) {
  auto seams = build::real_seams();
  seams.key_state = [state](pl::Context&, const pl::model::Product&) -> pl::Result<tauri::TauriKeyState> {
    return state;
  };
  return seams;
}

}  // namespace

TEST(BuildTargetRun, FailedCommandsGetTheGenericDiagnostic) {
  Build b;
  b.add("fail", {sh("exit 1")});
  b.add("killed", {sh("kill -9 $$")});
  auto r = b.run("fail");
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_TRUE(b.has_line("info $ sh -c 'exit 1'")) << b.log;
  EXPECT_FALSE(r->ok);
  EXPECT_EQ(diags(r), R"j([{"severity":"error","tool":"sh","title":"`sh -c 'exit 1'` failed (exit 1)",)j"
                      R"("message":"Portlark did not recognise the error. The log has the details.",)"
                      R"("file":null,"line":null,"hint":null}])");
  EXPECT_TRUE(r->artifacts.empty());

  auto k = b.run("killed");
  EXPECT_NE(diags(k).find(R"j("title":"`sh -c 'kill -9 $$'` failed (killed by signal 9)")j"), std::string::npos) << b.log;
}

TEST(BuildTargetRun, CommandsRunInOrderWithTheEnvironmentAndMaskedSecrets) {
  Build b;
  b.product.environments.push_back({"prod", {{"CI", "no"}, {"MODE", "release"}}, {"TOKEN"}});
  auto first = sh("echo \"ci=$CI mode=$MODE\"; echo \"token=$TOKEN\"");
  first.env = {{"CI", "yes"}};
  b.add("t", {first, sh("echo second > marker.txt").in_dir("sub")}, {"sub/marker.txt", "nothing.bin"});
  fs::create_directories(b.root / "sub");
  ASSERT_TRUE(b.ctx.secrets.set("env:demo:prod:TOKEN", "tok-secret-value"));
  auto r = b.run("t", "prod");
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_TRUE(b.has_line("stdout ci=no mode=release")) << b.log;
  EXPECT_TRUE(b.has_line("stdout token=\u2022\u2022\u2022\u2022")) << b.log;
  EXPECT_EQ(b.log.find("tok-secret-value"), std::string::npos);
  EXPECT_TRUE(b.has_line("info No file matched nothing.bin.")) << b.log;
  EXPECT_TRUE(b.has_line("info Made " + (b.root / "sub/marker.txt").string())) << b.log;
  EXPECT_TRUE(r->ok);
  ASSERT_EQ(r->artifacts.size(), 1u);
  EXPECT_EQ(r->artifacts[0].path, b.root / "sub/marker.txt");
}

TEST(BuildTargetRun, AWrittenFolderReplacesOutputsThatMatchNothing) {
  Build b;
  b.add("web", {sh("mkdir -p dist && echo zip > dist/app.zip")}, {"build/*.zip"});
  auto r = b.run("web");
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_TRUE(b.has_line("info The build wrote dist/, not build/*.zip. Portlark uses dist/ for this target from now on."))
      << b.log;
  EXPECT_TRUE(r->ok);
  ASSERT_EQ(r->artifacts.size(), 1u);
  EXPECT_TRUE(r->artifacts[0].path.string().ends_with("/dist"));
  auto stored = b.ctx.store.product("demo");
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->targets[0].outputs, std::vector<std::string>{"dist"});
}

TEST(BuildTargetRun, NoOutputLeadsTheFailure) {
  Build b;
  b.add("t", {sh("true")}, {"out.bin", "more/*.zip"});
  auto r = b.run("t");
  EXPECT_EQ(diags(r),
            R"([{"severity":"error","tool":"build","title":"The build finished, but no output was found",)"
            R"("message":"Looked for: out.bin, more/*.zip","file":null,"line":null,"hint":"Check where the build )"
            R"(writes its files, then point Portlark there: portlark target edit demo t --output <path> (or Edit )"
            R"(on the Build tab)."}])");
  // Nothing written and no outputs named: success with no files.
  b.add("empty", {});
  auto e = b.run("empty");
  ASSERT_TRUE(e) << e.error().display();
  EXPECT_TRUE(e->ok) << b.log;
}

// What `go build -o build/tool .` writes for a package that is not `main`
// is an archive: shipped, it would be a "program" nobody can run.
TEST(BuildTargetRun, ACommandLineOutputThatIsNoProgramFailsTheBuild) {
  struct Case {
    const char* what;
    const char* script;
    const char* said;  // empty: the build succeeds
  };
  const Case cases[] = {
      {"an ar archive", "mkdir -p build && printf '!<arch>\\n__.PKGDEF' > build/tool && chmod +x build/tool",
       "build/tool is an `ar` archive (a compiled library), not a program, so Portlark does not ship it."},
      {"no execute permission", "mkdir -p build && printf '\\177ELF....' > build/tool && chmod 644 build/tool",
       "build/tool is not a program that can run (no execute permission or no executable format), so Portlark does "
       "not ship it."},
      {"executable text", "mkdir -p build && echo hello > build/tool && chmod 755 build/tool",
       "build/tool is not a program that can run (no execute permission or no executable format), so Portlark does "
       "not ship it."},
      {"an ELF program", "mkdir -p build && cp \"$(command -v cat)\" build/tool", ""},
      {"a script", "mkdir -p build && printf '#!/bin/sh\\necho hi\\n' > build/tool && chmod 755 build/tool", ""},
      {"an archive named as one", "mkdir -p build && printf '!<arch>\\n' > build/tool.tar.gz", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Build b;
    auto& t = b.add("cli", {sh(c.script)}, {"build/*"});
    t.platform = pl::model::Platform::cli;
    auto r = b.run("cli");
    ASSERT_TRUE(r) << r.error().display();
    if (!*c.said) {
      EXPECT_TRUE(r->ok) << b.log;
      continue;
    }
    EXPECT_FALSE(r->ok);
    EXPECT_TRUE(r->artifacts.empty());
    EXPECT_TRUE(b.has_line(std::string("info ") + c.said)) << b.log;
    ASSERT_EQ(r->diagnostics.size(), 1u);
    EXPECT_EQ(r->diagnostics[0].message, c.said);
    EXPECT_NE(r->diagnostics[0].hint.value_or("").find("portlark target edit demo cli --run"), std::string::npos);
  }
  // The same archive for a target that is no command-line program is left alone.
  Build lib;
  lib.add("lib", {sh("mkdir -p build && printf '!<arch>\\n' > build/libx.a")}, {"build/*"});
  auto r = lib.run("lib");
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_TRUE(r->ok) << lib.log;
}

TEST(BuildTargetRun, MissingProgramsAndSecretsRunNoCommand) {
  Build b;
  b.product.environments.push_back({"prod", {}, {"API_KEY"}});
  b.add("tool", {CommandSpec("nosuchtool-x", {})});
  b.add("secret", {sh("touch ran.txt")});
  auto r = b.run("tool");
  EXPECT_TRUE(b.has_line("info Missing: nosuchtool-x. ")) << b.log;
  EXPECT_EQ(diags(r), R"([{"severity":"error","tool":"setup","title":"nosuchtool-x is not installed",)"
                      R"("message":"Missing: nosuchtool-x","file":null,"line":null,"hint":null}])");

  auto s = b.run("secret", "prod");
  EXPECT_TRUE(b.has_line("info The secret API_KEY has no value in prod.")) << b.log;
  EXPECT_EQ(b.log.find("info $ "), std::string::npos);
  EXPECT_FALSE(fs::exists(b.root / "ran.txt"));
  EXPECT_NE(diags(s).find(R"("tool":"env","title":"Missing environment variable API_KEY")"), std::string::npos);
}

TEST(BuildTargetRun, BuildsThatCannotBeCarriedOutAreErrors) {
  Build b;
  b.add("cwd", {sh("true").in_dir("nope")});
  const std::pair<std::string, std::string> cases[] = {
      {"cwd", "folder not found: " + (b.root / "nope").string()},
      {"ghost", "not found: target ghost of Demo"},
  };
  for (const auto& [target, error] : cases) {
    auto r = b.run(target);
    ASSERT_FALSE(r) << target << b.log;
    EXPECT_EQ(r.error().display(), error);
  }
  b.product.root = b.dir / "moved-away";
  auto gone = b.run("cwd");
  ASSERT_FALSE(gone);
  EXPECT_NE(gone.error().display().find((b.dir / "moved-away").string()), std::string::npos) << gone.error().display();
  EXPECT_NE(gone.error().display().find("portlark"), std::string::npos) << "the relink hint: " << gone.error().display();
}

TEST(BuildTargetRun, LimitsAndStops) {
  Build b;
  b.add("quiet", {sh("echo 'error: stuck on the lock'; sleep 30")});
  b.add("trap", {sh("trap 'exit 0' TERM; touch started; sleep 30 & wait")});
  auto idle = b.run("quiet", std::nullopt, {.idle = Millis(300), .total = std::nullopt});
  // The stop leads; the errors of the output follow, their tools as they were.
  EXPECT_TRUE(diags(idle).starts_with(R"([{"severity":"error","tool":"timeout","title":"Stopped: no output for 1 second")"))
      << b.log;
  EXPECT_NE(diags(idle).find(R"("tool":"build","title":"stuck on the lock")"), std::string::npos) << b.log;
  auto total = b.run("quiet", std::nullopt, {.idle = std::nullopt, .total = Millis(300)});
  EXPECT_NE(diags(total).find(R"("tool":"timeout","title":"Stopped: the build took longer than 1 second")"),
            std::string::npos)
      << b.log;
  // The command ends with 0 on its stop; the build is stopped all the same.
  auto stop = b.run("trap", std::nullopt, {}, build::real_seams(), [&](const pl::jobs::JobCtx& job) {
    EXPECT_TRUE(testkit::wait_until([&] { return fs::exists(b.root / "started"); }));
    job.token().cancel();
  });
  ASSERT_FALSE(stop) << b.log;
  EXPECT_EQ(stop.error().display(), "Stopped.");
}

TEST(BuildTargetRun, UpdaterFilesOffOnlyForAMatchingKeyAndOnlyOnTheLastCommand) {
  ASSERT_EQ(std::getenv("TAURI_SIGNING_PRIVATE_KEY"), nullptr);
  Build b;
  Target& t = b.add("app", {sh("echo first \"$@\""), sh("echo last \"$@\"")});
  t.build[0].args.push_back("x");
  t.build[1].args.push_back("x");
  t.stack = pl::model::Stack::tauri;
  b.product.environments.push_back({"keyed", {{"TAURI_SIGNING_PRIVATE_KEY", "k"}}, {}});
  const std::string off = R"(stdout last --config {"bundle":{"createUpdaterArtifacts":false}})";

  ASSERT_TRUE(b.run("app", std::nullopt, {}, with_key_state(tauri::TauriKeyState::matches)));
  EXPECT_TRUE(b.has_line("stdout first")) << b.log;
  EXPECT_TRUE(b.has_line(off)) << b.log;

  auto unreadable = build::real_seams();
  unreadable.key_state = [](pl::Context&, const pl::model::Product&) -> pl::Result<tauri::TauriKeyState> {
    return std::unexpected(pl::msg("The updater key cannot be read."));
  };
  const std::pair<std::string, build::BuildSeams> unchanged[] = {
      {"differs", with_key_state(tauri::TauriKeyState::differs)},
      {"unreadable", unreadable},
      {"matches, key in the environment", with_key_state(tauri::TauriKeyState::matches)},
  };
  for (const auto& [label, seams] : unchanged) {
    std::optional<std::string> env = label == "matches, key in the environment" ? std::optional<std::string>("keyed")
                                                                                : std::nullopt;
    ASSERT_TRUE(b.run("app", env, {}, seams)) << label;
    EXPECT_TRUE(b.has_line("stdout last")) << label << b.log;
  }
  // A key in this program's own environment, as the person's shell gives it.
  ::setenv("TAURI_SIGNING_PRIVATE_KEY", "from-the-shell", 1);
  auto shell = b.run("app", std::nullopt, {}, with_key_state(tauri::TauriKeyState::matches));
  ::unsetenv("TAURI_SIGNING_PRIVATE_KEY");
  ASSERT_TRUE(shell);
  EXPECT_TRUE(b.has_line("stdout last")) << b.log;
}

TEST(BuildTargetRun, FailuresAreDiagnosedFromTheRecentOutput) {
  Build b;
  b.add("said", {sh("echo 'error: the sky fell'; exit 3")});
  b.add("warned", {sh("echo \"src/b.ts(9,1): warning TS6133: 'x' is declared but its value is never read.\" > out.txt; cat out.txt")},
        {"out.txt"});
  testkit::write_file(b.root / "Makefile", "all:\n\tfalse\n");
  b.add("make", {CommandSpec("make", {})});

  // The diagnosis's own "build" tool becomes the failing program.
  auto said = b.run("said");
  EXPECT_NE(diags(said).find(R"([{"severity":"error","tool":"sh","title":"the sky fell")"), std::string::npos) << b.log;
  EXPECT_EQ(diags(said).find("did not recognise"), std::string::npos);

  auto warned = b.run("warned");
  ASSERT_TRUE(warned) << warned.error().display();
  EXPECT_TRUE(warned->ok) << b.log;
  EXPECT_NE(diags(warned).find(R"([{"severity":"warning","tool":"tsc")"), std::string::npos) << b.log;

  auto make = b.run("make");
  EXPECT_NE(diags(make).find(R"j("tool":"make","title":"`make` failed (exit 2)")j"), std::string::npos) << b.log;
  EXPECT_TRUE(b.has_line("stderr make: *** [Makefile:2: all] Error 1")) << b.log;
}

// Fake programs (pl-fake) found through the merged PATH of the HOME the test
// sets for itself, without the person's updater key.
struct Faked : Build {
  testkit::FakeTools tools{dir / "home"};
  testkit::ScopedEnv env{[this] {
    auto e = tools.env();
    e["-TAURI_SIGNING_PRIVATE_KEY"] = "";
    return e;
  }()};
};

TEST(BuildTargetRun, AProgramGoneWhenItsCommandRunsIsASetupFailure) {
  Faked b;
  // Found by the check before the build, removed by the first command.
  b.tools.add("vanishing-tool");
  const fs::path tool = b.tools.bin_dir() / "vanishing-tool";
  b.add("t", {sh("rm " + tool.string()), CommandSpec("vanishing-tool", {})});
  EXPECT_EQ(diags(b.run("t")), R"([{"severity":"error","tool":"setup","title":"vanishing-tool is not installed",)"
                               R"("message":"Missing: vanishing-tool","file":null,"line":null,"hint":null}])");
}

TEST(BuildTargetRun, AnUnknownSchemeIsReplacedByTheFirstListed) {
  Faked b;
  if (auto s = b.tools.shadowed()) GTEST_SKIP() << *s;
  b.add("ios", {CommandSpec("xcodebuild", {"-project", "App.xcodeproj", "-scheme", "Wrong", "archive"})});
  b.add("last", {CommandSpec("xcodebuild", {"-project", "App.xcodeproj", "archive", "-scheme"})});
  auto scenario = [](std::string_view listing) {
    return R"({"rules":[{"when":{"contains":["-list"]},"stdout":)" + pl::json::to_compact(std::string(listing)) +
           "}]}";
  };
  b.tools.fake("xcodebuild", scenario(R"(Info {"project":{"schemes":["App","Other"]}})"));
  // On this Linux machine the build stops at once: xcodebuild needs a Mac.
  (void)b.run("ios");
  EXPECT_TRUE(b.has_line("info Missing: xcodebuild. Needs macOS or a macOS CI runner."))
      << b.log;
  EXPECT_TRUE(b.tools.calls("xcodebuild").empty());
  // The rest is what a Mac does.
  auto mac = build::real_seams();
  mac.host = pl::model::Host::mac;
  auto r = b.run("ios", std::nullopt, {}, mac);
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_TRUE(b.has_line("info This project has no scheme named Wrong; using App.")) << b.log;
  auto calls = b.tools.calls("xcodebuild");
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].argv, (std::vector<std::string>{"-project", "App.xcodeproj", "-list", "-json"}));
  EXPECT_EQ(calls[1].argv, (std::vector<std::string>{"-project", "App.xcodeproj", "-scheme", "App", "archive"}));

  for (std::string_view listing : {"no schemes here", "{ not json"}) {
    fs::remove(b.tools.dir() / "calls.jsonl");
    b.tools.fake("xcodebuild", scenario(listing));
    auto u = b.run("ios", std::nullopt, {}, mac);
    ASSERT_TRUE(u) << u.error().display();
    auto c = b.tools.calls("xcodebuild");
    ASSERT_EQ(c.size(), 2u) << listing;
    EXPECT_EQ(c[1].argv[3], "Wrong");
  }
  fs::remove(b.tools.dir() / "calls.jsonl");
  auto last = b.run("last", std::nullopt, {}, mac);
  ASSERT_TRUE(last) << last.error().display();
  EXPECT_EQ(b.tools.calls("xcodebuild").size(), 1u) << "no listing for a -scheme without a value";
}

// An Expo app whose configuration works out its name: the iOS build takes
// the workspace prebuild made, and its name for the scheme and archive.
TEST(BuildTargetRun, TheWorkspaceAnEarlierStepMadeIsFound) {
  Faked b;
  if (auto s = b.tools.shadowed()) GTEST_SKIP() << *s;
  b.add("ios", {sh("mkdir -p ios/LarkNotes.xcworkspace"),
                CommandSpec("xcodebuild", {"-workspace", std::string(pl::detect::stacks::kMadeWorkspace), "-scheme",
                                           "*", "-archivePath", "build/*.xcarchive", "archive"})
                    .in_dir("ios")});
  b.tools.fake("xcodebuild", R"({"rules":[{"when":{"contains":["-list"]},)"
                             R"("stdout":"{\"workspace\":{\"schemes\":[\"EXConstants\",\"LarkNotes\"]}}"}]})");
  auto mac = build::real_seams();
  mac.host = pl::model::Host::mac;
  auto r = b.run("ios", std::nullopt, {}, mac);
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_TRUE(b.has_line("info Xcode: building LarkNotes.xcworkspace, the workspace the earlier steps made.")) << b.log;
  auto calls = b.tools.calls("xcodebuild");
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].argv, (std::vector<std::string>{"-workspace", "LarkNotes.xcworkspace", "-list", "-json"}));
  EXPECT_EQ(calls[1].argv, (std::vector<std::string>{"-workspace", "LarkNotes.xcworkspace", "-scheme", "LarkNotes",
                                                     "-archivePath", "build/LarkNotes.xcarchive", "archive"}));
}

TEST(BuildTargetRun, AFakeCompilersErrorIsDiagnosed) {
  Faked b;
  if (auto s = b.tools.shadowed()) GTEST_SKIP() << *s;
  b.tools.fake("tsc", R"({"rules":[{"stdout":"src/a.ts(3,7): error TS2322: Type 'string' is not assignable to type 'number'.\n","exit":2}]})");
  b.add("ts", {CommandSpec("tsc", {"--noEmit"})});
  EXPECT_EQ(diags(b.run("ts")), R"([{"severity":"error","tool":"tsc","title":"Type 'string' is not assignable to type 'number'. )"
                                R"(TS2322","message":"src/a.ts(3,7): error TS2322: Type 'string' is not assignable to type )"
                                R"('number'.","file":"src/a.ts","line":3,"hint":null}])");
}

// The person's keyring, reached through a session bus that is not there: the
// build ends before any command. In a child forked for it, so the session bus
// is looked for afresh.
TEST(BuildTargetRun, AnUnreachableSecretStoreRunsNoCommand) {
  build_fixture::Demo d;
  d.product.environments.push_back({"prod", {}, {"API_KEY"}});
  d.add("secret", {sh("touch ran.txt")});
  const fs::path said = d.dir / "said.txt";
  std::fflush(stdout);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::unsetenv("PORTLARK_SECRETS");
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
    const fs::path root = d.dir / "store";
    auto ctx = pl::Context::open_with(root, pl::secrets::Secrets::from_env(root), {.online = false, .prune = false});
    if (!ctx || !ctx->store.save_product(d.product)) ::_exit(2);
    testkit::TestJob job;
    auto r = build::build_target_with(*ctx, d.product, "secret", std::string("prod"), job.ctx(), {});
    testkit::write_file(said, r ? std::string("built") : r.error().display());
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_TRUE(testkit::read_file(said).starts_with("Keyring: ")) << testkit::read_file(said);
  EXPECT_FALSE(fs::exists(d.root / "ran.txt"));
}

// A Go program whose main package declares `var version = "dev"` is built
// with the product's version through the linker, merged with its own flags.
TEST(BuildTargetRun, AGoProgramGetsTheProductsVersion) {
  Faked b;
  b.tools.fake("go");
  testkit::write_file(b.root / "main.go", "package main\n\nvar version = \"dev\"\n\nfunc main() { println(version) }\n");
  b.product.version = "1.2.0";
  b.add("cli", {CommandSpec("go", {"build", "-ldflags", "-s -w", "-o", "build/gotool", "."})});
  auto r = b.run("cli");
  ASSERT_TRUE(r) << r.error().display();
  const auto calls = b.tools.calls("go");
  ASSERT_EQ(calls.size(), 1u) << b.log;
  EXPECT_EQ(calls[0].argv,
            (std::vector<std::string>{"build", "-ldflags", "-s -w -X main.version=1.2.0", "-o", "build/gotool", "."}));
  EXPECT_TRUE(b.has_line("info Go: the program gets version 1.2.0 through -ldflags -X.")) << b.log;
  // The folder Portlark's build made is ignored by git, as dist/portlark is.
  EXPECT_EQ(testkit::read_file(b.root / "build/.gitignore"), "*\n");
}

// A build/ folder the project has already is its own: nothing is added to it.
TEST(BuildTargetRun, AProjectsOwnBuildFolderGetsNoIgnoreFile) {
  Faked b;
  b.tools.fake("go");
  testkit::write_file(b.root / "build/README", "ours\n");
  b.add("cli", {CommandSpec("go", {"build", "-o", "build/gotool", "."})});
  ASSERT_TRUE(b.run("cli"));
  EXPECT_FALSE(std::filesystem::exists(b.root / "build/.gitignore"));
}

// The real Go tool: a program released as 1.2.0 prints 1.2.0, not its "dev".
TEST(BuildTargetRun, ARealGoProgramPrintsTheReleasedVersion) {
  Build b;
  testkit::ScopedEnv env({{"GOCACHE", (b.dir / "gocache").string()},
                          {"GOPATH", (b.dir / "gopath").string()},
                          {"GOPROXY", "off"},
                          {"GOFLAGS", "-mod=mod"},
                          {"PORTLARK_NO_SHELL_PATH", "1"}});
  testkit::write_file(b.root / "go.mod", "module example.com/gotool\n\ngo 1.19\n");
  testkit::write_file(b.root / "main.go",
                      "package main\n\nimport \"fmt\"\n\nvar version = \"dev\"\n\nfunc main() { fmt.Println(\"gotool\", "
                      "version) }\n");
  b.product.version = "1.2.0";
  b.add("cli", {CommandSpec("go", {"build", "-trimpath", "-o", "build/gotool", "."})}, {"build/gotool"});
  auto r = b.run("cli");
  ASSERT_TRUE(r) << r.error().display();
  ASSERT_TRUE(r->ok) << b.log;
  auto ran = testkit::run_program((b.root / "build/gotool").string(), {});
  ASSERT_EQ(ran.status, 0) << ran.err;
  EXPECT_EQ(ran.out, "gotool 1.2.0\n");
}
