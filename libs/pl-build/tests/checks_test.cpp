// The line checks on log fixtures of the tools they recognise.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "pl/build/checks.hpp"
#include "pl/build/diagnose.hpp"
#include "pl/build/pattern.hpp"
#include "pl/model/host.hpp"

namespace b = pl::build;
using pl::runner::LogLine;
using pl::runner::Stream;

namespace {

std::vector<LogLine> log_of(const std::vector<std::string>& lines) {
  std::vector<LogLine> log;
  for (const auto& l : lines) log.push_back({Stream::err, l});
  return log;
}

// "E tool: title @file:line" per diagnostic, joined with " | ".
std::string summary(const std::vector<b::Diagnostic>& list) {
  std::string s;
  for (const auto& d : list) {
    if (!s.empty()) s += " | ";
    s += (d.severity == b::Severity::error ? "E " : "W ") + d.tool + ": " + d.title;
    if (d.file) s += " @" + *d.file;
    if (d.line) s += ":" + std::to_string(*d.line);
  }
  return s;
}

struct Case {
  std::string_view name;
  std::vector<std::string> lines;
  std::string want;
  std::optional<std::string> hint = std::nullopt;     // of the first diagnostic, when given; "-" for none
  std::optional<std::string> message = std::nullopt;  // of the first diagnostic, when given
};

void check(std::span<const Case> cases) {
  for (const auto& c : cases) {
    auto list = b::diagnose(log_of(c.lines));
    EXPECT_EQ(summary(list), c.want) << c.name;
    if ((c.hint || c.message) && list.empty()) {
      ADD_FAILURE() << c.name << ": no diagnostic";
      continue;
    }
    if (c.hint) {
      EXPECT_EQ(list[0].hint.value_or("-"), *c.hint) << c.name;
    }
    if (c.message) {
      EXPECT_EQ(list[0].message, *c.message) << c.name;
    }
  }
}

// The tests run on Linux: the keyring, and apt-get with sudo unless they run as root.
const std::string kEnvHint =
    "Add API_KEY to this product's environment in Portlark (secret values are kept in the keyring), then build again.";
const std::string kSudo = pl::model::running_as_root() ? "" : "sudo ";
const std::string kSetupHint = "Portlark builds Python packages with uv when it is installed; otherwise install pipx (" +
                               kSudo +
                               "apt-get install pipx) and it uses that. The system's Python refuses packages, so "
                               "never `pip install` into it.";
const std::string kBuildScriptHint = "Add a \"build\" script to package.json, or change this target's build command.";
const std::string kImportHint = "Install the missing package, or fix the import path.";
// A line no check recognises, and one that the go check reports.
const std::string kPlain = "   Compiling app v0.1.0";
const std::string kGo = "go: after";

}  // namespace

TEST(LineChecks, XcodeSigningEnvAndShell) {
  const Case cases[] = {
      {"full xcode",
       {"xcode-select: error: tool 'xcodebuild' requires Xcode, but active developer directory "
        "'/Library/Developer/CommandLineTools' is a command line tools instance"},
       "E xcodebuild: Full Xcode is needed for this build",
       "xcodebuild needs Xcode, not only the Command Line Tools: build it on a Mac with Xcode, or in a macOS CI "
       "runner."},
      {"signing", {"error: No signing certificate \"iOS Development\" found"},
       "E codesign: Signing problem: No signing certificate",
       "Open the project in Xcode on the Mac that builds it, pick a team under Signing & Capabilities, and check "
       "that its certificate is there (or set DEVELOPMENT_TEAM)."},
      {"android signing", {"> Keystore file '/app/release.jks' not found for signing config 'release'."},
       "E gradle: Android signing problem: Keystore file '/app/release.jks' not found",
       "Check the release keystore path and passwords in the app's signing config."},
      {"env wording before", {"Error: Missing required environment variable: API_KEY"},
       "E env: Missing environment variable API_KEY", kEnvHint},
      {"env wording after", {"Environment variable API_KEY is not set"}, "E env: Missing environment variable API_KEY",
       kEnvHint},
      {"zsh", {"zsh: command not found: pnpm"}, "E shell: pnpm is not installed or not on PATH",
       "Install it: npm i -g pnpm", "zsh: command not found: pnpm"},
      {"bash", {"bash: line 3: pnpm: command not found"}, "E shell: pnpm is not installed or not on PATH",
       "Install it: npm i -g pnpm", "bash: line 3: pnpm: command not found"},
      // No install brings a program of macOS itself.
      {"a macOS program", {"sh: 1: iconutil: command not found"}, "E shell: iconutil comes only with macOS",
       "Needs macOS or a macOS CI runner."},
      {"zsh, a project tool", {"zsh: command not found: vite"}, "E shell: vite is not installed or not on PATH",
       "Install the project's packages first (for example `npm install`), or add vite to devDependencies.",
       "zsh: command not found: vite"},
      {"sh", {"sh: 1: vite: command not found"}, "E shell: vite is not installed or not on PATH",
       "Install the project's packages first (for example `npm install`), or add vite to devDependencies."},
      {"env no such", {"env: node: No such file or directory"}, "E shell: node is not installed or not on PATH"},
      {"docker down", {"Cannot connect to the Docker daemon at unix:///var/run/docker.sock. Is it running?"},
       "E docker: Docker is not running", pl::model::start_docker() + ", then build again."},
      {"docker solve", {"ERROR: failed to solve: process \"/bin/sh -c npm ci\" did not complete successfully"},
       "E docker: process \"/bin/sh -c npm ci\" did not complete successfully", "-"},
      {"swift manifest", {"error: Invalid manifest (compiled with: [\"swiftc\"])"},
       "E swift: Package.swift could not be compiled"},
      {"externally managed", {"error: externally-managed-environment"},
       "E setup: Python will not install packages into this Python", kSetupHint},
      {"serde_json", {"error[E0433]: failed to resolve: use of undeclared crate or module `serde_json`"},
       "E tauri: The app needs the serde_json crate"},
      {"web assets", {"Error: Unable to find your web assets, did you forget to build your web app?"},
       "E tauri: The Tauri app has no built web files"},
      {"python build tool", {"/usr/bin/python3: No module named build"},
       "E setup: Python's build tool is not installed", kSetupHint},
      {"python module", {"python3.12: No module named pytest"}, "E python: Python module pytest is missing",
       "Install it in the project's own environment: python3 -m venv .venv && .venv/bin/pip install pytest"},
  };
  check(cases);
}

TEST(LineChecks, Rust) {
  const std::vector<std::string> no_loc_6{"error[E0308]: mismatched types", "a", "b", "c", "d", "e"};
  auto with = [](std::vector<std::string> v, std::initializer_list<std::string> more) {
    v.insert(v.end(), more);
    return v;
  };
  const Case cases[] = {
      {"location consumed, next line scanned",
       {"error[E0308]: mismatched types", "  --> src/main.rs:4:18", kGo},
       "E rustc: mismatched types E0308 @src/main.rs:4 | E go: after", std::nullopt,
       "error[E0308]: mismatched types\n  --> src/main.rs:4:18\n" + kGo},
      {"lines up to the location consumed",
       {"warning: unused variable: `x`", kGo, " --> src/a.rs:2:9", kGo + " 2"},
       "E go: after 2 | W rustc: unused variable: `x` @src/a.rs:2"},
      {"location at the window's edge", with(no_loc_6, {" --> src/e.rs:9:1"}),
       "E rustc: mismatched types E0308 @src/e.rs:9", std::nullopt,
       "error[E0308]: mismatched types\na\nb\nc\nd\ne\n --> src/e.rs:9:1"},
      {"location past the window", with(no_loc_6, {"f", " --> src/e.rs:9:1"}), "E build: mismatched types"},
      {"head at the end of the log", {kPlain, "error: linking with `cc` failed: exit status: 1"},
       "E build: linking with `cc` failed: exit status: 1"},
      {"warning without a location", {"warning: unused manifest key: package.foo"}, ""},
      {"cargo's closing line alone", {"error: could not compile `app`"}, ""},
      {"cargo's closing lines",
       {"error: could not compile `app` (bin \"app\") due to 2 previous errors",
        "error: aborting due to 2 previous errors", "warning: `app` (bin \"app\") generated 2 warnings",
        "error: build failed"},
       ""},
      {"missing target",
       {"error[E0463]: can't find crate for `core`", kGo, "  |", "  = note: the `aarch64-apple-ios` target may not "
                                                             "be installed",
        kGo + " 2"},
       "E rustc: The Rust target aarch64-apple-ios is not installed | E go: after 2",
       "Run: rustup target add aarch64-apple-ios",
       "error[E0463]: can't find crate for `core`\n" + kGo +
           "\n  |\n  = note: the `aarch64-apple-ios` target may not be installed"},
      {"missing target at the window's edge",
       {"error[E0463]: can't find crate for `std`", "1", "2", "3", "4", "5", "6", "7",
        "= note: the `wasm32-unknown-unknown` target may not be installed"},
       "E rustc: The Rust target wasm32-unknown-unknown is not installed"},
      {"missing target past the window",
       {"error[E0463]: can't find crate for `std`", "1", "2", "3", "4", "5", "6", "7", "8",
        "= note: the `wasm32-unknown-unknown` target may not be installed"},
       "E build: can't find crate for `std`"},
  };
  check(cases);
}

TEST(LineChecks, ScriptTools) {
  const Case cases[] = {
      {"tsc", {"src/app.ts(12,5): error TS2322: Type 'number' is not assignable to type 'string'."},
       "E tsc: Type 'number' is not assignable to type 'string'. TS2322 @src/app.ts:12"},
      {"tsc pretty", {"src/a.tsx:3:1 - warning TS6133: 'x' is declared but its value is never read."},
       "W tsc: 'x' is declared but its value is never read. TS6133 @src/a.tsx:3"},
      {"line past 32 bits", {"src/a.ts(4294967296,1): error TS1005: ';' expected."},
       "E tsc: ';' expected. TS1005 @src/a.ts"},
      {"eslint row before any header", {"  3:7  error  'x' is defined but never used  no-unused-vars"}, ""},
      {"eslint",
       {"/repo/src/a.js", "  3:7  error  'x' is defined but never used  no-unused-vars", "src/b.ts",
        "  1:1  warning  Unexpected console statement  no-console"},
       "E eslint: 'x' is defined but never used (no-unused-vars) @/repo/src/a.js:3 | "
       "W eslint: Unexpected console statement (no-console) @src/b.ts:1"},
      {"indented header is no header",
       {"/repo/a.js", " /repo/b.js", "  2:1  error  Bad  rule-x"}, "E eslint: Bad (rule-x) @/repo/a.js:2"},
      {"esbuild location consumed",
       {"✘ [ERROR] Could not resolve \"react\"", "", "    src/main.tsx:1:18:", kGo},
       "E esbuild: Could not resolve \"react\" @src/main.tsx:1 | E go: after"},
      {"esbuild location at the window's edge",
       {"[ERROR] Expected \";\"", "1", "2", "3", "    src/x.ts:7:2:"}, "E esbuild: Expected \";\" @src/x.ts:7"},
      {"esbuild location past the window",
       {"[ERROR] Expected \";\"", "1", "2", "3", "4", "    src/x.ts:7:2:"}, "E esbuild: Expected \";\""},
      {"vite resolve",
       {"[vite]: Rollup failed to resolve import \"axios\" from \"/app/src/api.ts\"."},
       "E vite: Cannot resolve import \"axios\" @/app/src/api.ts", kImportHint},
      {"error during build",
       {"error during build:", "", "Error: [vite:css] Unknown word at /app/src/index.css:5:3", kGo},
       "E vite: Error: [vite:css] Unknown word at /app/src/index.css:5:3 @/app/src/index.css:5 | E go: after",
       std::nullopt, "error during build:\nError: [vite:css] Unknown word at /app/src/index.css:5:3"},
      {"error during build with nothing after", {"error during build:", "", "", "", kGo}, "E go: after"},
      {"vite plugin", {"  [plugin:vite:css] [postcss] /app/src/index.css:5:3: Unknown word"},
       "E vite: [postcss] /app/src/index.css:5:3: Unknown word @/app/src/index.css:5"},
      {"webpack with its detail consumed",
       {"ERROR in ./src/index.js 3:0-25", "Module not found: Error: Can't resolve './missing' in '/app/src'", kGo},
       "E webpack: Cannot resolve './missing' @./src/index.js:3 | E go: after"},
      {"webpack at the end", {"ERROR in ./src/index.js"}, "E webpack: ERROR in ./src/index.js @./src/index.js",
       std::nullopt, "ERROR in ./src/index.js\nERROR in ./src/index.js"},
      {"module not found", {"Module not found: Error: Can't resolve 'lodash' in '/app'"},
       "E webpack: Cannot resolve 'lodash'", kImportHint},
      {"next location with its type error",
       {"./app/page.tsx:5:10", "Type error: Property 'x' does not exist on type '{}'.", kGo},
       "E next: Property 'x' does not exist on type '{}'. @./app/page.tsx:5 | E go: after"},
      {"next location past its window", {"./app/page.tsx:5:10", "", "", "Type error: Later."},
       "E next: Later."},
      {"next type error", {"Type error: Cannot find name 'foo'."}, "E next: Cannot find name 'foo'."},
      {"prerender", {"Error occurred prerendering page \"/about\". Read more: https://nextjs.org/docs"},
       "E next: Prerendering /about failed"},
  };
  check(cases);
}

TEST(LineChecks, NativeAndJvm) {
  const Case cases[] = {
      {"xcodebuild scheme", {"xcodebuild: error: The project named \"App\" does not contain a scheme named \"Foo\"."},
       "E xcodebuild: The project named \"App\" does not contain a scheme named \"Foo\".",
       "Check the scheme name: `xcodebuild -list` shows the schemes this project has."},
      {"xcodebuild other", {"xcodebuild: error: Unable to find a destination."},
       "E xcodebuild: Unable to find a destination.", "-"},
      {"xcode container", {"/app/App.xcodeproj: warning: The iOS deployment target is set to 9.0."},
       "W xcodebuild: The iOS deployment target is set to 9.0. @/app/App.xcodeproj"},
      {"dart", {"lib/main.dart:10:5: Error: Expected ';' after this."},
       "E dart: Expected ';' after this. @lib/main.dart:10"},
      {"compilers",
       {"src/main.cpp:3:10: fatal error: 'x.h' file not found", "src/Main.java:7: error: cannot find symbol",
        "src/lib.rs:1:1: warning: odd", "Sources/App/main.swift:2:5: error: cannot find 'y' in scope",
        "cmd/main.go:4:2: error: old vet"},
       "E clang: 'x.h' file not found @src/main.cpp:3 | E javac: cannot find symbol @src/Main.java:7 | "
       "E swiftc: cannot find 'y' in scope @Sources/App/main.swift:2 | E go: old vet @cmd/main.go:4 | "
       "W compiler: odd @src/lib.rs:1"},
      {"kotlin", {"e: file:///app/build.gradle.kts:12:5 Unresolved reference: foo"},
       "E kotlin: Unresolved reference: foo @/app/build.gradle.kts:12"},
      {"kotlin old", {"w: /app/src/A.kt: (3, 7): Parameter 'x' is never used"},
       "W kotlin: Parameter 'x' is never used @/app/src/A.kt:3"},
      {"gradle block",
       {"* What went wrong:", "Execution failed for task ':app:compileKotlin'.", "", "> SDK location not found.",
        "* Try:", "> Run with --stacktrace."},
       "E gradle: Execution failed for task ':app:compileKotlin'.",
       "Set ANDROID_HOME, or add sdk.dir to local.properties.",
       "* What went wrong:\nExecution failed for task ':app:compileKotlin'.\n> SDK location not found."},
      {"gradle java", {"* What went wrong:", "  Unsupported class file major version 65"},
       "E gradle: Unsupported class file major version 65",
       "Install the JDK version this project needs and point JAVA_HOME at it."},
      {"gradle collects eight lines",
       {"* What went wrong:", "1", "2", "3", "4", "5", "6", "7", "8", kGo}, "E gradle: 1 | E go: after",
       std::nullopt, "* What went wrong:\n1\n2\n3\n4\n5\n6\n7\n8"},
      {"gradle with nothing collected", {"* What went wrong:", "", "* Try:"}, "E gradle: Gradle build failed",
       std::nullopt, "* What went wrong:\n"},
      {"go location", {"./main.go:12:2: undefined: foo"}, "E go: undefined: foo @./main.go:12"},
      {"go fetching", {"go: downloading foo v1.0.0", "go: finding x", "go: extracting y"}, ""},
      {"blank lines", {"   ", ""}, ""},
      {"go tool", {"go: foo@v1.0.0: missing go.sum entry"}, "E go: foo@v1.0.0: missing go.sum entry"},
  };
  check(cases);
}

TEST(LineChecks, PythonTracebacks) {
  const Case cases[] = {
      {"environment key",
       {"Traceback (most recent call last):", "  File \"/app/settings.py\", line 3, in <module>",
        "    KEY = os.environ['API_KEY']", "", "KeyError: 'API_KEY'", kGo},
       "E env: Missing environment variable API_KEY @/app/settings.py:3 | E go: after", kEnvHint,
       "Traceback (most recent call last):\n  File \"/app/settings.py\", line 3, in <module>\n"
       "    KEY = os.environ['API_KEY']\n\nKeyError: 'API_KEY'"},
      {"other key", {"Traceback (most recent call last):", "  File \"a.py\", line 1", "KeyError: 'x'"},
       "E python: KeyError: 'x' @a.py:1"},
      {"last frame wins, module hint",
       {"Traceback (most recent call last):", "  File \"a.py\", line 1, in <module>", "\tFile \"b.py\", line 9",
        "ModuleNotFoundError: No module named 'yaml'"},
       "E python: ModuleNotFoundError: No module named 'yaml' @b.py:9",
       "Install it in the project's own environment: python3 -m venv .venv && .venv/bin/pip install yaml (or add it "
       "to the project's dependencies)."},
      {"cut off before the exception",
       {kPlain, "Traceback (most recent call last):", "  File \"a.py\", line 2"}, "E python: Python error @a.py:2",
       std::nullopt, "Traceback (most recent call last):\n  File \"a.py\", line 2"},
  };
  check(cases);
  // A replaced title is not shortened.
  std::string name(250, 'K');
  auto list = b::diagnose(log_of({"Traceback (most recent call last):", "  x = os.environ['" + name + "']",
                                  "KeyError: '" + name + "'"}));
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].title, "Missing environment variable " + name);
}

TEST(LineChecks, PackageManagers) {
  // Twelve messages of noise make one block; the thirteenth line starts the next.
  std::vector<std::string> twelve_then_more;
  for (int n = 0; n < 12; ++n) twelve_then_more.push_back("npm ERR! errno " + std::to_string(n));
  twelve_then_more.push_back("npm ERR! this one is read again");
  const Case cases[] = {
      {"missing script",
       {"npm ERR! code ELIFECYCLE", "npm ERR! errno 1", "npm ERR! Missing script: \"build\"", kGo},
       "E npm: Missing script: build | E go: after", kBuildScriptHint,
       "code ELIFECYCLE\nerrno 1\nMissing script: \"build\""},
      {"all noise",
       {"npm ERR! code 1", "npm ERR! path /app", "npm ERR! command failed", "npm ERR! signal SIGTERM",
        "npm ERR! syscall spawn", "npm ERR! A complete log of this run can be found in: /x.log",
        "npm ERR! Log files were not written due to an error", "npm ERR! This is probably not a problem with npm.",
        "npm ERR! "},
       ""},
      {"the thirteenth line starts anew", twelve_then_more, "E npm: this one is read again", std::nullopt,
       "this one is read again"},
      {"short message counts", {"npm error code E404", "npm error 404"}, "E npm: 404"},
      {"eresolve", {"npm ERR! code ERESOLVE", "npm ERR! ERESOLVE unable to resolve dependency tree"},
       "E npm: ERESOLVE unable to resolve dependency tree",
       "Two packages want different versions of a dependency. Align the versions, or install with "
       "--legacy-peer-deps."},
      {"pnpm", {" ERR_PNPM_NO_SCRIPT  Missing script: build"}, "E pnpm: NO_SCRIPT Missing script: build"},
      {"yarn missing script", {"error Command \"build\" not found."}, "E yarn: Missing script: build",
       kBuildScriptHint},
      {"yarn other", {"error An unexpected error occurred: \"x\"."},
       "E yarn: An unexpected error occurred: \"x\".", "-"},
  };
  check(cases);
}

TEST(LineChecks, TitlesAreShortenedUnlessReplaced) {
  std::string message(250, 'm');
  auto tsc = b::diagnose(log_of({"a.ts(1,1): error TS1: " + message}));
  ASSERT_EQ(tsc.size(), 1u);
  EXPECT_EQ(tsc[0].title, std::string(199, 'm') + "\u2026");
  std::string script(250, 's');
  auto npm = b::diagnose(log_of({"npm ERR! Missing script: " + script}));
  ASSERT_EQ(npm.size(), 1u);
  EXPECT_EQ(npm[0].title, "Missing script: " + script);
}

TEST(LineChecks, MixedLogIsDeduplicatedAndSorted) {
  auto list = b::diagnose(log_of({
      "/repo/src/a.js",
      "  3:7  warning  'x' is defined but never used  no-unused-vars",
      "src/app.ts(12,5): error TS2322: Type 'number' is not assignable to type 'string'.",
      "src/app.ts(12,5): error TS2322: Type 'number' is not assignable to type 'string'.",
      "src/app.ts(30,5): error TS2322: Type 'number' is not assignable to type 'string'.",
      "Error: Unable to find your web assets, did you forget to build your web app?",
      "npm ERR! code ELIFECYCLE",
      "npm ERR! Missing script: \"build\"",
  }));
  EXPECT_EQ(summary(list),
            "E tauri: The Tauri app has no built web files | "
            "E tsc: Type 'number' is not assignable to type 'string'. TS2322 @src/app.ts:12 | "
            "E tsc: Type 'number' is not assignable to type 'string'. TS2322 @src/app.ts:30 | "
            "E npm: Missing script: build | "
            "W eslint: 'x' is defined but never used (no-unused-vars) @/repo/src/a.js:3");
  // The network takes the file-less errors away, keeps the rest.
  auto offline = b::diagnose(log_of({"src/a.ts(1,1): error TS1: x", "npm ERR! code ECONNRESET",
                                     "npm ERR! network request to https://registry.npm.example/x failed"}));
  EXPECT_EQ(summary(offline), "E network: The network was not reachable | E tsc: x TS1 @src/a.ts:1");
}

TEST(LineChecks, PatternThatDoesNotCompileNeverMatches) {
  static const b::Pattern broken("(unclosed");
  ASSERT_EQ(broken.compiled(), nullptr);
  b::PatternTable table;
  table.TSC = &broken;
  table.NPM = &broken;
  auto checks = b::make_line_checks(table);
  auto list = b::diagnose_with(log_of({"src/a.ts(1,1): error TS1: gone", "npm ERR! Missing script: \"build\"",
                                       "src/b.ts:2:1 - error TS2: kept", "go: still scanned"}),
                               checks);
  EXPECT_EQ(summary(list), "E tsc: kept TS2 @src/b.ts:2 | E go: still scanned");
}

TEST(LineChecks, MatchLimitCountsAsNoMatch) {
  // Matches "ab" at once, but "aaa...ab" only after backtracking past the limit.
  static const b::Pattern slow("^(a+)+c|b");
  b::PatternTable table;
  table.GO_TOOL = &slow;
  auto checks = b::make_line_checks(table);
  auto list = b::diagnose_with(log_of({std::string(40, 'a') + "b", "ab", "src/b.ts:2:1 - error TS2: kept"}), checks);
  EXPECT_EQ(summary(list), "E go:  | E tsc: kept TS2 @src/b.ts:2");
  EXPECT_EQ(list[0].message, "ab");
}

TEST(LineChecks, RegistryHoldsEveryPatternOnce) {
  auto all = b::registry();
  ASSERT_EQ(all.size(), 50u);
  std::set<std::string_view> names;
  for (const auto& p : all) {
    EXPECT_NE(p.pattern->compiled(), nullptr) << p.name;
    EXPECT_TRUE(names.insert(p.name).second) << p.name;
  }
  auto gradle = std::ranges::find(all, std::string_view("GRADLE_RESOLVE_ALL"), &b::NamedPattern::name);
  ASSERT_NE(gradle, all.end());
  EXPECT_EQ(gradle->pattern->source(), "Could not resolve all ");
}

TEST(LineChecks, NpmNoiseFilter) {
  for (std::string_view noise : {"", "  ", "code E404", "errno 1", "syscall spawn", "path /x", "command sh -c x",
                                 "signal SIGKILL", "A complete log of this run", "Log files were not written",
                                 "x This is probably not a problem with npm. y"})
    EXPECT_FALSE(b::npm_message_counts(noise)) << noise;
  for (std::string_view said : {"404", " code ", "éééé", "codes differ", "Missing script: build"})
    EXPECT_TRUE(b::npm_message_counts(said)) << said;
}
