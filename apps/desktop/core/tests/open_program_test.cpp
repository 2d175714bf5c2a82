// portlark-open, the Linux opener of the agent launch: the terminal or the
// editor's command it starts, found on its PATH.
#include <gtest/gtest.h>

#include <filesystem>

#include "testkit/testkit.hpp"

namespace {

namespace fs = std::filesystem;

const std::string kOpener = (fs::path(testkit::programs::probe).parent_path() / "portlark-open").string();

struct Fakes {
  testkit::TempDir dir;
  testkit::FakeBin bin{dir.path()};
  testkit::RunResult open(const std::vector<std::string>& args) const {
    return testkit::run_program(kOpener, args, {{"PATH", bin.bin_dir().string()}});
  }
  std::vector<std::string> first_call(const std::string& name) const {
    EXPECT_TRUE(testkit::wait_until([&] { return !bin.calls(name).empty(); })) << name;
    auto calls = bin.calls(name);
    return calls.empty() ? std::vector<std::string>{} : calls[0];
  }
};

TEST(OpenProgram, AScriptRunsInTheFirstTerminalOfTheList) {
  struct Case {
    std::vector<std::string> present;
    std::string used;
    std::vector<std::string> args;
  };
  const Case cases[] = {
      {{"xterm", "x-terminal-emulator"}, "x-terminal-emulator", {"-e", "/s.command"}},
      {{"xterm", "gnome-terminal"}, "gnome-terminal", {"--", "/s.command"}},
      {{"xterm", "konsole"}, "konsole", {"-e", "/s.command"}},
      {{"xterm", "xfce4-terminal"}, "xfce4-terminal", {"-x", "/s.command"}},
      {{"xterm"}, "xterm", {"-e", "/s.command"}},
  };
  for (const auto& c : cases) {
    Fakes f;
    for (const auto& name : c.present) f.bin.add(name);
    auto r = f.open({"/s.command"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(f.first_call(c.used), c.args);
  }
  Fakes none;
  fs::create_directories(none.bin.bin_dir());
  auto r = none.open({"/s.command"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "No terminal program was found (x-terminal-emulator, gnome-terminal, konsole, xfce4-terminal or xterm).\n");
}

TEST(OpenProgram, AnEditorStartsWithItsOwnCommandOnTheFolder) {
  struct Case {
    std::string app;
    std::vector<std::string> present;
    std::string used;  // empty: not installed
  };
  const Case cases[] = {
      {"Cursor", {"cursor"}, "cursor"},
      {"Visual Studio Code", {"code"}, "code"},
      {"Windsurf", {"windsurf"}, "windsurf"},
      {"Zed", {"zed", "zeditor"}, "zeditor"},
      {"Zed", {"zed"}, "zed"},
      {"Kiro", {"kiro"}, "kiro"},
      {"Kiro", {"code"}, ""},
      {"Emacs", {"emacs"}, ""},
  };
  for (const auto& c : cases) {
    Fakes f;
    for (const auto& name : c.present) f.bin.add(name);
    auto r = f.open({"-a", c.app, "/my folder"});
    if (c.used.empty()) {
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, c.app + " is not installed on this computer.\n");
      continue;
    }
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(f.first_call(c.used), std::vector<std::string>{"/my folder"}) << c.app;
  }
  Fakes f;
  EXPECT_EQ(f.open({}).status, 2);
  EXPECT_EQ(f.open({"-a", "Zed"}).status, 2);
}

}  // namespace
