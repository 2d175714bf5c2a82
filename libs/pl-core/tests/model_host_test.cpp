#include <gtest/gtest.h>

#include "pl/model/host.hpp"
#include "testkit/scoped_env.hpp"
#include "testkit/testkit.hpp"

namespace {

using pl::model::Host;
using pl::model::Platform;
using pl::model::Target;

Target target(Platform platform, std::vector<std::string> requires_, std::vector<std::string> programs = {}) {
  Target t;
  t.platform = platform;
  t.requires_ = std::move(requires_);
  for (auto& p : programs) t.build.emplace_back(std::move(p), std::vector<std::string>{});
  return t;
}

TEST(Host, TheMachineATargetNeeds) {
  struct Case {
    Target target;
    std::optional<std::string> needed;
  };
  const Case cases[] = {
      {target(Platform::linux, {"host:linux", "node"}), "linux"},
      {target(Platform::windows, {"node", "host:", "host:windows"}), "windows"},
      {target(Platform::mac_o_s, {}), "macos"},
      {target(Platform::i_o_s, {}), "macos"},
      {target(Platform::i_pad_o_s, {}), "macos"},
      {target(Platform::android, {"flutter", "xcodebuild"}), "macos"},
      {target(Platform::cli, {}, {"cargo", "lipo"}), "macos"},
      {target(Platform::cli, {}, {"cargo"}), std::nullopt},
      // Every program only macOS has, named by a path or not; a script of the project is no such program.
      {target(Platform::web, {}, {"sips"}), "macos"},
      {target(Platform::cli, {}, {"cargo", "/usr/bin/xcrun"}), "macos"},
      {target(Platform::cli, {}, {"./tools/build"}), std::nullopt},
      {target(Platform::web, {"host:"}), std::nullopt},
      // A "host:" entry says more than the platform.
      {target(Platform::mac_o_s, {"host:freebsd"}), "freebsd"},
  };
  for (const auto& c : cases) EXPECT_EQ(pl::model::needed_host(c.target), c.needed) << pl::model::name(c.target.platform);

  EXPECT_TRUE(pl::model::builds_on(target(Platform::linux, {"host:linux"}), Host::linux));
  EXPECT_FALSE(pl::model::builds_on(target(Platform::linux, {"host:linux"}), Host::mac));
  EXPECT_TRUE(pl::model::builds_on(target(Platform::web, {}), Host::windows));
  EXPECT_EQ(pl::model::machine_named("macos"), "a Mac");
  EXPECT_EQ(pl::model::machine_named("windows"), "a Windows machine");
  EXPECT_EQ(pl::model::machine_named("plan9"), "a plan9 machine");
  EXPECT_EQ(pl::model::this_machine(Host::linux), "this Linux machine");
#if defined(__linux__)
  EXPECT_EQ(pl::model::this_host(), Host::linux);
#endif
}

TEST(Host, TheProcessorInContainerPlatformWords) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"x86_64", "amd64"}, {"amd64", "amd64"}, {"aarch64", "arm64"}, {"arm64", "arm64"},
      {"i686", "386"},     {"i386", "386"},    {"i786", "i786"},     {"armv7l", "arm"},
      {"ppc64le", "ppc64le"}, {"s390x", "s390x"}, {"riscv64", "riscv64"},
  };
  for (const auto& [machine, word] : cases) EXPECT_EQ(pl::model::platform_processor(machine), word) << machine;
#if defined(__x86_64__)
  EXPECT_EQ(pl::model::this_processor(), "amd64");
#elif defined(__aarch64__)
  EXPECT_EQ(pl::model::this_processor(), "arm64");
#endif
}

TEST(Host, FitSwitchesAProposedTarget) {
  Target linux_app = target(Platform::linux, {"host:linux"});
  linux_app.enabled = false;
  Target copy = linux_app;
  pl::model::fit_to_host(copy, Host::mac);
  EXPECT_FALSE(copy.enabled);
  pl::model::fit_to_host(linux_app, Host::linux);
  EXPECT_TRUE(linux_app.enabled);

  // Off for its own reason on the right machine: stays off.
  Target universal = target(Platform::cli, {"lipo"});
  universal.enabled = false;
  pl::model::fit_to_host(universal, Host::mac);
  EXPECT_FALSE(universal.enabled);

  Target mac_app = target(Platform::mac_o_s, {});
  pl::model::fit_to_host(mac_app, Host::mac);
  EXPECT_TRUE(mac_app.enabled);
  pl::model::fit_to_host(mac_app, Host::linux);
  EXPECT_FALSE(mac_app.enabled);
}

}  // namespace

TEST(ModelHost, NamesTheComputerItRunsOn) {
  struct Case {
    Host host;
    std::string_view here, there, label, keyring, files, videos, terminal;
  };
  const Case cases[] = {
      {Host::mac, "this Mac", "the Mac", "This Mac", "the Keychain", "Finder", "Movies", "Terminal"},
      {Host::linux, "this computer", "the computer", "This computer", "the keyring", "the file manager", "Videos",
       "a terminal"},
      {Host::windows, "this computer", "the computer", "This computer", "the keyring", "the file manager", "Videos",
       "a terminal"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pl::model::this_computer(c.host), c.here);
    EXPECT_EQ(pl::model::the_computer(c.host), c.there);
    EXPECT_EQ(pl::model::this_computer_label(c.host), c.label);
    EXPECT_EQ(pl::model::keyring_name(c.host), c.keyring);
    EXPECT_EQ(pl::model::file_manager_name(c.host), c.files);
    EXPECT_EQ(pl::model::videos_folder(c.host), c.videos);
    EXPECT_EQ(pl::model::terminal_app(c.host), c.terminal);
  }
#if defined(__linux__)
  EXPECT_EQ(pl::model::this_computer(), "this computer");
#endif
}

TEST(ModelHost, SaysFixedTextsForTheComputerItRunsOn) {
  const std::string_view text =
      "This Mac builds it; this Mac's Keychain, this Macintosh, the Mac App Store, this Mac. The person approves it "
      "in the Portlark app. Even one the Portlark app or a terminal started. Run it in Terminal, not in "
      "Terminals.";
  EXPECT_EQ(pl::model::said_on(text, Host::mac, false), text);
  EXPECT_EQ(pl::model::said_on(text, Host::linux, true),
            "This computer builds it; this computer's keyring, this Macintosh, the Mac App Store, this computer. The "
            "person approves it in the Portlark app. Even one the Portlark app or a terminal started. Run it in a "
            "terminal, not in Terminals.");
  EXPECT_EQ(pl::model::said_on(text, Host::linux, false),
            "This computer builds it; this computer's keyring, this Macintosh, the Mac App Store, this computer. The "
            "person approves it in their own terminal. Even one a terminal started. Run it in a terminal, not in "
            "Terminals.");
  // Elsewhere no Mac file is made on this machine at all.
  const std::string_view ci =
      "It builds the Windows files (the Mac files are built on this Mac). Left out a.dmg: Mac files are built, "
      "signed and notarized on this Mac; for Intel Macs turn on the universal target.";
  EXPECT_EQ(pl::model::said_on(ci, Host::mac, false), ci);
  EXPECT_EQ(pl::model::said_on(ci, Host::linux, false),
            "It builds the Windows files (Mac files need a Mac: Portlark takes none from CI). Left out a.dmg: Mac "
            "files are built, signed and notarized on a Mac.");
}

TEST(ModelHost, ProgramsOnlyMacOSHasNeedMacOS) {
  for (std::string_view program : {"security", "xcrun", "sips", "iconutil", "codesign", "/usr/bin/ditto"})
    EXPECT_EQ(pl::model::only_on_macos(program, Host::linux),
              std::string(program) + " comes only with macOS. Needs macOS or a macOS CI runner.");
  EXPECT_EQ(pl::model::only_on_macos("xcrun", Host::mac), std::nullopt);  // there "not installed" is the truth
  for (std::string_view program : {"git", "swift", "python3", "pl-no-such-tool"})
    EXPECT_EQ(pl::model::only_on_macos(program, Host::linux), std::nullopt) << program;
  EXPECT_EQ(pl::model::keychain(Host::mac), "Keychain");
  EXPECT_EQ(pl::model::keychain(Host::linux), "keyring");
  EXPECT_EQ(pl::model::keychain_label(Host::linux), "Keyring");
  EXPECT_EQ(pl::model::clipboard_paste(Host::mac), "pbpaste");
  {
    testkit::ScopedEnv wayland(testkit::Env{{"WAYLAND_DISPLAY", "wayland-0"}});
    EXPECT_EQ(pl::model::clipboard_paste(Host::linux), "wl-paste");
  }
  testkit::ScopedEnv x11(testkit::Env{{"-WAYLAND_DISPLAY", ""}});
  EXPECT_EQ(pl::model::clipboard_paste(Host::linux), "xclip -o");
}

// Texts send the person to the window only where it is: beside the program.
TEST(ModelHost, TheWindowIsHereOnlyBesideTheProgram) {
  testkit::TempDir dir;
  testkit::write_exec_script(dir / "bin" / "portlark", "exit 0");
  EXPECT_FALSE(pl::model::app_beside(dir / "bin" / "portlark"));
  testkit::write_exec_script(dir / "bin" / "portlark-desktop", "exit 0");
  EXPECT_TRUE(pl::model::app_beside(dir / "bin" / "portlark"));
  // A link to the program is followed to where it lies.
  std::filesystem::create_directories(dir / "elsewhere");
  std::filesystem::create_symlink(dir / "bin" / "portlark", dir / "elsewhere" / "portlark");
  EXPECT_TRUE(pl::model::app_beside(dir / "elsewhere" / "portlark"));

  EXPECT_EQ(pl::model::approve_it("ap-1", true),
            "Approve it in the Portlark app, or run `portlark approve ap-1` in your own terminal.");
  EXPECT_EQ(pl::model::approve_it("ap-1", false), "Run `portlark approve ap-1` in your own terminal.");
  EXPECT_EQ(pl::model::where_to_approve("ap-1", true), "in the Portlark app");
  EXPECT_EQ(pl::model::where_to_approve("ap-1", false), "with `portlark approve ap-1` in their own terminal");
#if defined(__linux__)
  EXPECT_FALSE(pl::model::app_here());  // the tests' own choice
#endif
}
