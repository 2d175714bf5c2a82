#include <gtest/gtest.h>

#include "pl/model/host.hpp"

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
    std::string_view here, there, label, keyring, files, videos;
  };
  const Case cases[] = {
      {Host::mac, "this Mac", "the Mac", "This Mac", "the Keychain", "Finder", "Movies"},
      {Host::linux, "this computer", "the computer", "This computer", "the keyring", "the file manager", "Videos"},
      {Host::windows, "this computer", "the computer", "This computer", "the keyring", "the file manager", "Videos"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pl::model::this_computer(c.host), c.here);
    EXPECT_EQ(pl::model::the_computer(c.host), c.there);
    EXPECT_EQ(pl::model::this_computer_label(c.host), c.label);
    EXPECT_EQ(pl::model::keyring_name(c.host), c.keyring);
    EXPECT_EQ(pl::model::file_manager_name(c.host), c.files);
    EXPECT_EQ(pl::model::videos_folder(c.host), c.videos);
  }
#if defined(__linux__)
  EXPECT_EQ(pl::model::this_computer(), "this computer");
#endif
}

TEST(ModelHost, SaysFixedTextsForTheComputerItRunsOn) {
  const std::string_view text = "This Mac builds it; this Mac's Keychain, this Macintosh, the Mac App Store, this Mac";
  EXPECT_EQ(pl::model::said_on(text, Host::mac), text);
  EXPECT_EQ(pl::model::said_on(text, Host::linux),
            "This computer builds it; this computer's Keychain, this Macintosh, the Mac App Store, this computer");
}
