// The build verbs of pl-probe as an outsider runs them.
#include <gtest/gtest.h>

#include "testkit/testkit.hpp"

namespace fs = std::filesystem;
using testkit::run_probe;

namespace {

struct Home {
  testkit::TempDir dir;
  testkit::FakeTools tools{dir.path()};
  testkit::RunResult probe(const std::vector<std::string>& args) { return run_probe(args, tools.env()); }
};

std::string target_json(std::string_view name, std::string_view programs, std::string_view requires_) {
  std::string build;
  std::string_view rest = programs;
  while (!rest.empty()) {
    auto comma = rest.find(',');
    if (!build.empty()) build += ",";
    build += R"({"program":")" + std::string(rest.substr(0, comma)) + R"(","args":[]})";
    rest.remove_prefix(comma == std::string_view::npos ? rest.size() : comma + 1);
  }
  return fmt::format(R"({{"id":"t","name":"{}","platform":"linux","stack":"rust_crate","build":[{}],"requires":[{}]}})",
                     name, build, requires_);
}

std::string diagnose(const std::string& log) {
  testkit::TempDir dir;
  testkit::write_file(dir / "build.log", log);
  auto r = run_probe({"build", "diagnose", (dir / "build.log").string()});
  EXPECT_EQ(r.status, 0) << r.err;
  return r.out;
}

}  // namespace

TEST(BuildProbe, Diagnose) {
  EXPECT_EQ(diagnose("npm ERR! code ECONNRESET\n"),
            R"([{"severity":"error","tool":"network","title":"The network was not reachable",)"
            R"("message":"npm ERR! code ECONNRESET","file":null,"line":null,)"
            R"("hint":"Check the internet connection or proxy, then build again."}])"
            "\n");
  EXPECT_EQ(diagnose("Error: connect ECONNREFUSED 127.0.0.1:5432\n"), "[]\n");
  EXPECT_EQ(diagnose(""), "[]\n");
  EXPECT_EQ(diagnose("info\tnpm ERR! code ECONNRESET\n"), "[]\n");
  std::string dyld = diagnose(
      "dyld[123]: Library not loaded: /opt/homebrew/opt/icu4c/lib/libicuuc.73.dylib\n"
      "stderr\t  Referenced from: <1A2B> /opt/homebrew/Cellar/node/21.1.0/bin/node\n");
  EXPECT_NE(dyld.find(R"x("title":"node is installed but broken: a library it needs is missing (libicuuc.73.dylib)")x"),
            std::string::npos)
      << dyld;
  EXPECT_NE(dyld.find("Homebrew updated a library node uses. In Terminal run brew upgrade node, then build again."),
            std::string::npos);
  EXPECT_NE(diagnose("dyld[123]: Library not loaded: /opt/homebrew/opt/icu4c/lib/libicuuc.73.dylib\n")
                .find(R"("hint":"Reinstall A program, then build again.")"),
            std::string::npos);
  EXPECT_EQ(run_probe({"build", "diagnose", "/nonexistent/build.log"}).status, 1);
}

TEST(BuildProbe, MissingToolsOfHostsAndRustTargets) {
  Home h;
  // This Linux machine meets "host:linux"; Windows is what it lacks.
  EXPECT_EQ(h.probe({"build", "missing-tools", target_json("Linux app", "", R"("host:linux")")}).out, "[]\n");
  auto r = h.probe({"build", "missing-tools", target_json("Windows app", "", R"("host:windows")")});
  EXPECT_EQ(r.out,
            R"([{"name":"A Windows machine","path":null,"version":null,)"
            R"("install_hint":"Build this target on Windows, for example in a GitHub Actions runner.","used_for":"Windows app"}])"
            "\n")
      << r.err;
  r = h.probe({"build", "missing-tools", target_json("Windows app", "", R"("host:windows")"), "--diag"});
  EXPECT_NE(r.out.find(R"("title":"Windows app needs a Windows machine","message":"Missing: A Windows machine")"),
            std::string::npos)
      << r.out;

  fs::create_directories(h.dir / "rustup/toolchains/stable-x86_64-unknown-linux-gnu/lib/rustlib/aarch64-apple-darwin/lib");
  r = h.probe({"build", "missing-tools",
               target_json("Mac app", "", R"("rustup-target:aarch64-apple-darwin","rustup-target:x86_64-apple-darwin")"),
               "--rustup", (h.dir / "rustup").string()});
  EXPECT_EQ(r.out,
            R"([{"name":"Rust target x86_64-apple-darwin","path":null,"version":null,)"
            R"("install_hint":"rustup target add x86_64-apple-darwin","used_for":"Mac app"}])"
            "\n")
      << r.err;
  // Without a rustup folder given, RUSTUP_HOME and then ~/.rustup are used.
  r = h.probe({"build", "missing-tools", target_json("Mac app", "", R"("rustup-target:aarch64-apple-darwin")")});
  EXPECT_NE(r.out.find("This Rust has no rustup"), std::string::npos) << r.out;
  auto env = h.tools.env();
  env["RUSTUP_HOME"] = (h.dir / "rustup").string();
  r = run_probe({"build", "missing-tools", target_json("Mac app", "", R"("rustup-target:aarch64-apple-darwin")")}, env);
  EXPECT_EQ(r.out, "[]\n");
  EXPECT_EQ(h.probe({"build", "missing-tools", "{}"}).status, 1);
}

TEST(BuildProbe, MissingProgramsInOrderOnce) {
  Home h;
  h.tools.add("pl-found-tool");
  auto r = h.probe({"build", "missing-tools",
                    target_json("App", "pl-absent-b,pl-found-tool,./scripts/build.sh,pl-absent-b,pl-absent-c",
                                R"("pl-absent-a","pl-absent-b","pl-found-tool")")});
  EXPECT_EQ(r.out,
            R"([{"name":"pl-absent-b","path":null,"version":null,"install_hint":"","used_for":"App"},)"
            R"({"name":"pl-absent-a","path":null,"version":null,"install_hint":"","used_for":"App"},)"
            R"({"name":"pl-absent-c","path":null,"version":null,"install_hint":"","used_for":"App"}])"
            "\n")
      << r.err;
}

TEST(BuildProbe, XcodeCheck) {
  struct Case {
    std::string_view name, scenario, want;
  };
  const Case cases[] = {
      {"command line tools", R"({"rules":[{"stdout":"/Library/Developer/CommandLineTools\n"}]})",
       R"([{"name":"Xcode","path":null,"version":null,"install_hint":"Install Xcode from the App Store, then run: sudo xcode-select -s /Applications/Xcode.app","used_for":"Mac app"}])"},
      {"no developer tools", R"({"rules":[{"exit":2,"stderr":"no developer tools\n"}]})", R"("name":"Xcode")"},
      // Full Xcode: xcodebuild is looked up like any program.
      {"full xcode", R"({"rules":[{"stdout":"/Applications/Xcode.app/Contents/Developer\n"}]})",
       R"([{"name":"xcodebuild","path":null,"version":null,"install_hint":"Install Xcode from the App Store","used_for":"Xcode and Swift apps"}])"},
  };
  for (const auto& c : cases) {
    Home h;
    h.tools.fake("xcode-select", c.scenario);
    if (auto s = h.tools.shadowed()) GTEST_SKIP() << *s;
    auto r = h.probe({"build", "missing-tools", target_json("Mac app", "xcodebuild", ""), "--host", "macos"});
    EXPECT_NE(r.out.find(c.want), std::string::npos) << c.name << ": " << r.out << r.err;
    auto calls = h.tools.calls("xcode-select");
    ASSERT_EQ(calls.size(), 1u) << c.name;
    EXPECT_EQ(calls[0].argv, std::vector<std::string>{"-p"});
    EXPECT_EQ(calls[0].cwd, "/");
  }
  // Without xcode-select nothing is reported and xcodebuild is looked up.
  Home h;
  auto r = h.probe({"build", "missing-tools", target_json("Mac app", "xcodebuild", "")});
  EXPECT_NE(r.out.find(R"("name":"xcodebuild")"), std::string::npos) << r.out;
  EXPECT_EQ(h.probe({"build", "xcode-ready"}).out, "");
}

TEST(BuildProbe, SmallVerbs) {
  struct Case {
    std::vector<std::string> args;
    std::string want;
  };
  const Case cases[] = {
      {{"build", "install-hint", "cargo-tauri"}, "cargo install tauri-cli --locked\n"},
      {{"build", "install-hint", "frobnicate"}, ""},
      {{"build", "not-found-hint", "foo"}, "Install foo and make sure it is on your PATH.\n"},
      {{"build", "short", std::string(250, 'x')}, std::string(199, 'x') + "\u2026\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(run_probe(c.args).out, c.want) << c.args[2];
  for (auto [args, title] : {std::pair<std::vector<std::string>, std::string>{{"silence", "900", "0"},
                                                                              "Stopped: no output for 15 minutes"},
                             {{"silence", "0", "0"}, "Stopped: no output for too long"},
                             {{"total", "0", "3600"}, "Stopped: the build took longer than 60 minutes"}}) {
    args.insert(args.begin(), {"build", "stopped-diag"});
    auto r = run_probe(args);
    EXPECT_NE(r.out.find(R"("title":")" + title + "\""), std::string::npos) << r.out;
  }
  EXPECT_EQ(run_probe({"build", "stopped-diag", "silence", "-1", "0"}).status, 2);
}
