// Missing tools, install hints and the diagnostics of builds that could not finish.
#include <gtest/gtest.h>

#include "pl/build/build.hpp"
#include "pl/json/json.hpp"
#include "testkit/scoped_env.hpp"
#include "testkit/testkit.hpp"

namespace b = pl::build;
namespace fs = std::filesystem;
using pl::tools::ToolStatus;

namespace {

pl::model::Target target_needing(std::vector<std::string> requires_) {
  pl::model::Target t;
  t.id = "app";
  t.name = "My app";
  t.platform = pl::model::Platform::cli;  // any machine, unless a test says otherwise
  t.requires_ = std::move(requires_);
  return t;
}

// A rustup folder with the given toolchains, each holding the given targets.
void toolchain(const fs::path& rustup, const std::string& name, const std::string& triple) {
  fs::create_directories(rustup / "toolchains" / name / "lib/rustlib" / triple / "lib");
}

std::string names(const std::vector<ToolStatus>& list) {
  std::string s;
  for (const auto& e : list) s += (s.empty() ? "" : ", ") + e.name;
  return s;
}

b::XcodeCheck never_called() {
  return [] {
    ADD_FAILURE() << "the Xcode check ran";
    return std::optional<std::string>();
  };
}

}  // namespace

TEST(MissingTools, HostWords) {
  const auto all = target_needing({"host:macos", "host:linux", "host:windows", "host:plan9", "host:linux"});
  auto list = b::missing_tools_in(all, never_called(), std::nullopt, std::nullopt, pl::model::Host::mac);
  EXPECT_EQ(names(list), "A Linux machine, A Windows machine, A plan9 machine");
  EXPECT_EQ(list[0].install_hint, "Build this target on Linux, for example in a GitHub Actions runner.");
  EXPECT_EQ(list[2].install_hint, "Build this target on plan9, for example in a GitHub Actions runner.");
  EXPECT_EQ(list[0].used_for, "My app");
  EXPECT_FALSE(list[0].path);
  EXPECT_FALSE(b::installable(list[0]));  // no install brings a machine
  auto d = b::missing_diag(list[0]);
  EXPECT_EQ(d.title, "My app needs a Linux machine");
  EXPECT_EQ(d.message, "Missing: A Linux machine");
  EXPECT_EQ(d.tool, "setup");

  // On Linux the Linux entry is met and the Mac is what is missing.
  EXPECT_EQ(names(b::missing_tools_in(all, never_called(), std::nullopt, std::nullopt, pl::model::Host::linux)),
            "A Mac, A Windows machine, A plan9 machine");
  // A Mac-only target names the Mac on Linux without a "host:" entry, and nothing on a Mac.
  auto mac_app = target_needing({});
  mac_app.platform = pl::model::Platform::mac_o_s;
  list = b::missing_tools_in(mac_app, never_called(), std::nullopt, std::nullopt, pl::model::Host::linux);
  ASSERT_EQ(names(list), "A Mac");
  EXPECT_EQ(list[0].install_hint, "Build this target on macOS, for example in a GitHub Actions runner.");
  EXPECT_EQ(b::missing_diag(list[0]).title, "My app needs a Mac");
  EXPECT_TRUE(b::missing_tools_in(mac_app, never_called(), std::nullopt, std::nullopt, pl::model::Host::mac).empty());
}

TEST(MissingTools, RustTargetsInRustupFolder) {
  testkit::TempDir dir;
  fs::path rustup = dir / "rustup";
  toolchain(rustup, "stable-x86_64-unknown-linux-gnu", "aarch64-apple-darwin");
  toolchain(rustup, "1.79.0-x86_64-unknown-linux-gnu", "wasm32-unknown-unknown");
  toolchain(rustup, "beta-x86_64-unknown-linux-gnu", "x86_64-pc-windows-msvc");  // not the stable channel
  auto t = target_needing({"rustup-target:aarch64-apple-darwin", "rustup-target:x86_64-apple-darwin",
                           "rustup-target:wasm32-unknown-unknown", "rustup-target:x86_64-pc-windows-msvc"});

  auto list = b::missing_tools_in(t, never_called(), rustup, std::nullopt);
  EXPECT_EQ(names(list),
            "Rust target x86_64-apple-darwin, Rust target wasm32-unknown-unknown, Rust target x86_64-pc-windows-msvc");
  EXPECT_EQ(list[0].install_hint, "rustup target add x86_64-apple-darwin");

  // A channel in the project lets only its own toolchains count.
  fs::path project = dir / "project";
  testkit::write_file(project / "rust-toolchain", "  1.79.0 \nignored\n");
  list = b::missing_tools_in(t, never_called(), rustup, project);
  EXPECT_EQ(names(list),
            "Rust target aarch64-apple-darwin, Rust target x86_64-apple-darwin, Rust target x86_64-pc-windows-msvc");

  auto none = b::missing_tools_in(target_needing({"rustup-target:aarch64-apple-darwin"}), never_called(),
                                  dir / "empty", std::nullopt);
  ASSERT_EQ(none.size(), 1u);
  EXPECT_EQ(none[0].install_hint,
            "This Rust has no rustup, so it cannot add aarch64-apple-darwin. Install Rust with rustup "
            "(https://sh.rustup.rs).");
}

TEST(MissingTools, ToolchainChannelOfAProject) {
  struct Case {
    std::string_view name, toml, plain;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"toml channel", "[toolchain]\nchannel = \"nightly-2024-01-01\"\n", "1.70", "nightly-2024-01-01"},
      {"toml without channel wins over the plain file", "[toolchain]\ncomponents = [\"clippy\"]\n", "1.70",
       std::nullopt},
      {"toml that does not parse", "[toolchain\n", "1.70", std::nullopt},
      {"plain file", "", "\t1.70.0\r\n", "1.70.0"},
      {"plain file in the old key form", "", "channel = \"stable\"", std::nullopt},
      {"blank plain file", "", "  \n1.70", std::nullopt},
      {"neither", "", "", std::nullopt},
  };
  for (const auto& c : cases) {
    testkit::TempDir dir;
    if (!c.toml.empty()) testkit::write_file(dir / "rust-toolchain.toml", c.toml);
    if (!c.plain.empty()) testkit::write_file(dir / "rust-toolchain", c.plain);
    EXPECT_EQ(b::rust_channel(dir.path()), c.want) << c.name;
  }
}

TEST(InstallHint, TablesOfBothLayers) {
  // The first rows are the runner's known tools with their hints, as this computer gets them.
  for (const auto& known : pl::tools::known_tools())
    EXPECT_EQ(b::install_hint(known.name), pl::tools::hint_on(known.name, known.install_hint)) << known.name;
  EXPECT_EQ(b::install_hint("cargo-tauri"), "cargo install tauri-cli --locked");
  EXPECT_EQ(b::install_hint("rustup-target:aarch64-apple-ios"), "rustup target add aarch64-apple-ios");
  EXPECT_EQ(b::install_hint("Make"), std::nullopt);
  EXPECT_EQ(b::install_hint("frobnicate"), std::nullopt);
#if defined(__linux__)
  // Off a Mac nothing says brew or xcode-select: the Debian package (with sudo unless this is root), else the
  // system's package manager.
  const std::string apt = pl::model::running_as_root() ? "apt-get install " : "sudo apt-get install ";
  EXPECT_EQ(b::install_hint("./gradlew"),
            "Add the Gradle wrapper (gradlew) to the project, or install Gradle: " + apt + "gradle");
  EXPECT_EQ(b::install_hint("make"), apt + "make");
  EXPECT_EQ(b::install_hint("git"), apt + "git");
  EXPECT_EQ(b::install_hint("cmake"), apt + "cmake");
  EXPECT_EQ(b::install_hint("rsync"), apt + "rsync");
  EXPECT_EQ(b::install_hint("deno"), "Install deno with your system's package manager.");
  EXPECT_EQ(b::install_hint("pnpm"), "npm i -g pnpm");
  for (const auto& known : pl::tools::known_tools()) {
    EXPECT_EQ(b::install_hint(known.name)->find("brew"), std::string::npos) << known.name;
    EXPECT_EQ(b::install_hint(known.name)->find("xcode-select"), std::string::npos) << known.name;
  }
#endif
}

TEST(BuildDiagnostics, MissingAndStopped) {
  ToolStatus tool;
  tool.name = "pnpm";
  tool.used_for = "My app";
  auto d = b::missing_diag(tool);
  EXPECT_EQ(pl::json::to_compact(d),
            R"({"severity":"error","tool":"setup","title":"pnpm is not installed","message":"Missing: pnpm",)"
            R"("file":null,"line":null,"hint":null})");

  struct Case {
    bool silence;
    uint64_t idle, max;
    std::string title;
  };
  const Case cases[] = {
      {true, 900, 0, "Stopped: no output for 15 minutes"},
      {true, 0, 3600, "Stopped: no output for too long"},
      {false, 900, 7200, "Stopped: the build took longer than 120 minutes"},
      {false, 900, 0, "Stopped: the build took too long"},
      {false, 0, 3600, "Stopped: the build took longer than 60 minutes"},
  };
  for (const auto& c : cases) {
    auto s = b::stopped_diag(c.silence, c.idle, c.max);
    EXPECT_EQ(s.title, c.title);
    EXPECT_EQ(s.tool, "timeout");
    EXPECT_EQ(s.message, c.silence ? "The build printed nothing for too long." : "The build ran past its time limit.");
    EXPECT_TRUE(s.hint && s.hint->find(c.silence ? "build_idle_minutes" : "build_max_minutes") != std::string::npos);
  }
}

TEST(BuildDiagnostics, FailedMeasuresFromTheStart) {
  pl::clock::FakeClock clock;
  pl::clock::ScopedClock use(clock);
  auto start = pl::clock::steady_now();
  clock.advance(std::chrono::milliseconds(1234) + std::chrono::microseconds(999));
  auto o = b::failed({b::error("x", "t", "m")}, start);
  EXPECT_EQ(o.millis, 1234u);
  EXPECT_FALSE(o.ok);
  EXPECT_TRUE(o.artifacts.empty());
  EXPECT_EQ(o.diagnostics.size(), 1u);
}

// Off macOS Portlark writes ZIP archives itself: a "ditto" requirement is met
// without the program, while a build command that runs ditto still needs it.
TEST(MissingTools, DittoIsStoodInForOnlyAsARequirement) {
  if (pl::tools::find("ditto")) GTEST_SKIP() << "this machine has a ditto";
  ASSERT_TRUE(pl::tools::stood_in("ditto"));
  EXPECT_FALSE(pl::tools::stood_in("zip"));
  const auto needs = target_needing({"ditto", "pl-no-such-tool"});
  EXPECT_EQ(names(b::missing_tools_in(needs, never_called(), std::nullopt, std::nullopt, pl::model::Host::linux)),
            "pl-no-such-tool");
  auto runs = target_needing({"ditto"});
  runs.build = {pl::model::CommandSpec("ditto", {"-x", "-k", "a.zip", "out"})};
  EXPECT_EQ(names(b::missing_tools_in(runs, never_called(), std::nullopt, std::nullopt, pl::model::Host::linux)),
            "ditto");
}

// Off a Mac a program only macOS has needs macOS, not an install; a target
// that needs a Mac already says so once.
TEST(MissingTools, ProgramsOnlyMacOSHas) {
  auto runs = target_needing({});
  runs.build = {pl::model::CommandSpec("sips", {"-z", "16", "16", "icon.png"})};
  auto list = b::missing_tools_in(runs, never_called(), std::nullopt, std::nullopt, pl::model::Host::linux);
  ASSERT_EQ(names(list), "sips");
  EXPECT_EQ(list[0].install_hint, "Needs macOS or a macOS CI runner.");
#if defined(__linux__)
  EXPECT_EQ(b::missing_diag(list[0]).title, "sips comes only with macOS");
#endif
  // Named by a path, or with a program of that name on the PATH, it is still macOS's own.
  testkit::TempDir home;
  testkit::FakeBin bin(home.path());
  bin.add("codesign");
  testkit::ScopedEnv env(bin.env());
  runs.build = {pl::model::CommandSpec("/usr/bin/xcrun", {"notarytool"}), pl::model::CommandSpec("codesign", {})};
  list = b::missing_tools_in(runs, never_called(), std::nullopt, std::nullopt, pl::model::Host::linux);
  ASSERT_EQ(names(list), "/usr/bin/xcrun, codesign");
  EXPECT_EQ(list[0].install_hint, "Needs macOS or a macOS CI runner.");
  EXPECT_FALSE(b::installable(list[0]));
  auto mac_app = target_needing({"xcodebuild"});
  mac_app.platform = pl::model::Platform::mac_o_s;
  mac_app.build = {pl::model::CommandSpec("xcrun", {"xcodebuild"})};
  EXPECT_EQ(names(b::missing_tools_in(mac_app, never_called(), std::nullopt, std::nullopt, pl::model::Host::linux)),
            "A Mac");
}

// `python3 -m build` starts and fails at once without the build module: the
// interpreter of the PATH is asked for each module it is told to run, except
// one the project holds itself; an interpreter inside the project is the
// project's own program and is not run before the build is approved.
TEST(MissingTools, AModuleThePythonOfThePathLacks) {
  testkit::TempDir home;
  testkit::FakeBin bin(home.path());
  bin.add("python3", R"([ "$4" = pl_absent ] && exit 3; exit 0)");
  testkit::ScopedEnv env(bin.env());
  testkit::TempDir project;
  testkit::write_file(project / "localmod.py", "");
  testkit::write_exec_script(project / ".venv/bin/python", "exit 0\n");
  auto t = target_needing({});
  using pl::model::CommandSpec;
  t.build = {CommandSpec("python3", {"-m", "pl_absent"}), CommandSpec("python3", {"-m", "json.tool"}),
             CommandSpec("python3", {"-m", "localmod"}), CommandSpec(".venv/bin/python", {"-m", "pl_absent"})};
  auto list = b::missing_tools_in(t, never_called(), std::nullopt, project.path(), pl::model::Host::linux);
  ASSERT_EQ(names(list), "Python module pl_absent");
  EXPECT_EQ(list[0].install_hint, "python3 -m pip install pl_absent (in the environment the build uses)");
  EXPECT_EQ(b::missing_diag(list[0]).title, "Python module pl_absent is not installed");
  const auto asked = bin.calls("python3");
  ASSERT_EQ(asked.size(), 2u);  // pl_absent and json; never localmod, never the project's own python
  EXPECT_EQ(asked[0].at(0), "-I");
  EXPECT_EQ(asked[1].back(), "json");

  // The build module of Debian's python3 comes as a package.
  t.build = {pl::model::CommandSpec("python3", {"-m", "build"})};
  bin.add("python3", "exit 3");
  list = b::missing_tools_in(t, never_called(), std::nullopt, project.path(), pl::model::Host::linux);
  ASSERT_EQ(names(list), "Python module build");
  EXPECT_EQ(list[0].install_hint, std::string(pl::model::running_as_root() ? "" : "sudo ") +
                                      "apt-get install python3-build, or install uv or pipx and add the product again");
}

// The programs of the build commands and the requirements, looked up on the
// merged PATH of the HOME this test sets: each missing one once, in order.
TEST(MissingTools, MissingProgramsInOrderOnce) {
  testkit::TempDir home;
  testkit::FakeBin bin(home.path());
  bin.add("pl-found-tool");
  testkit::ScopedEnv env(bin.env());
  auto t = target_needing({"pl-absent-a", "pl-absent-b", "pl-found-tool"});
  t.name = "App";
  for (const char* program : {"pl-absent-b", "pl-found-tool", "./scripts/build.sh", "pl-absent-b", "pl-absent-c"})
    t.build.push_back(pl::model::CommandSpec(program, {}));
  EXPECT_EQ(pl::json::to_compact(b::missing_tools_in(t, never_called(), std::nullopt, std::nullopt)),
            R"([{"name":"pl-absent-b","path":null,"version":null,"install_hint":"","used_for":"App"},)"
            R"({"name":"pl-absent-a","path":null,"version":null,"install_hint":"","used_for":"App"},)"
            R"({"name":"pl-absent-c","path":null,"version":null,"install_hint":"","used_for":"App"}])");

  // With the project folder known, a program named by a path must be an
  // executable file where its command runs.
  testkit::TempDir project;
  testkit::write_file(project / "scripts/build.sh", "echo built\n");
  testkit::write_exec_script(project / "app/run", "exit 0\n");
  auto scripts = target_needing({});
  using pl::model::CommandSpec;
  scripts.build = {CommandSpec("./scripts/build.sh", {}), CommandSpec("./run", {}).in_dir("app"),
                   CommandSpec("./run", {}), CommandSpec("./gradlew", {}), CommandSpec("/pl/no-such-tool", {})};
  const auto list = b::missing_tools_in(scripts, never_called(), std::nullopt, project.path());
  ASSERT_EQ(names(list), "./scripts/build.sh, ./run, ./gradlew, /pl/no-such-tool");
  EXPECT_EQ(list[0].install_hint, "not executable: chmod +x " + (project / "scripts/build.sh").string());
  EXPECT_EQ(list[1].install_hint, "no file at " + (project / "run").string());
  EXPECT_EQ(list[2].install_hint, b::install_hint("./gradlew"));
  EXPECT_EQ(list[3].install_hint, "no file at /pl/no-such-tool");
  EXPECT_EQ(b::missing_diag(list[0]).title, "./scripts/build.sh cannot be started");
  EXPECT_TRUE(b::installable(list[0]));
}

// Without a rustup folder given, RUSTUP_HOME and then ~/.rustup are used.
TEST(MissingTools, RustupFolderFromTheEnvironment) {
  testkit::TempDir dir;
  testkit::ScopedEnv home({{"HOME", dir.str()}, {"-RUSTUP_HOME", ""}});
  const auto t = target_needing({"rustup-target:aarch64-apple-darwin"});
  auto hint = [&] {
    auto list = b::missing_tools_in(t, never_called(), std::nullopt, std::nullopt);
    return list.empty() ? std::string("none") : list[0].install_hint;
  };
  EXPECT_NE(hint().find("This Rust has no rustup"), std::string::npos) << hint();
  toolchain(dir / ".rustup", "stable-x86_64-unknown-linux-gnu", "aarch64-apple-darwin");
  EXPECT_EQ(names(b::missing_tools_in(t, never_called(), std::nullopt, std::nullopt)), "");
  testkit::ScopedEnv rustup_home({{"RUSTUP_HOME", (dir / "elsewhere").string()}});
  EXPECT_NE(hint().find("This Rust has no rustup"), std::string::npos) << hint();
  toolchain(dir / "elsewhere", "stable-x86_64-unknown-linux-gnu", "aarch64-apple-darwin");
  EXPECT_EQ(names(b::missing_tools_in(t, never_called(), std::nullopt, std::nullopt)), "");
}
