// The CI plan: every rule of kind and legs, `only`, the refusals, labels and
// tokens.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "ci_products.hpp"
#include "pl/flow/ci/plan.hpp"
#include "testkit/testkit.hpp"

namespace {

using namespace ci_test;
using namespace pl::flow::ci_plan;
using model::Platform;
using model::Stack;

// "kind: key/id/target/runner/upload/cross | ..." or "error: sentence", as a
// Mac plans it unless another machine is named.
std::string describe(const model::Product& p, std::vector<std::string> only = {},
                     model::Host host = model::Host::mac) {
  auto plan = ci_plan(p, only, host);
  if (!plan) return "error: " + plan.error().display();
  std::string out(ci_kind_names[static_cast<size_t>(plan->kind)]);
  out += ":";
  for (const auto& l : plan->legs)
    out += fmt::format(" {}/{}/{}/{}/{}/{}", l.key, l.id, l.target, l.runner, l.upload, l.cross_target.value_or("-"));
  return out;
}

std::string tokens(const model::Product& p) {
  auto plan = ci_plan(p, {}, model::Host::mac);
  std::vector<std::string> out;
  if (plan)
    for (const auto& l : plan->legs) out.push_back(l.token());
  return fmt::format("{}", fmt::join(out, ","));
}

const model::Target win = target("windows-installer", Platform::windows);
const model::Target lin = target("linux-appimage", Platform::linux);

TEST(CiPlan, KindsAndLegs) {
  const auto forge_app = target("macos-app", Platform::mac_o_s, {}, {"out/make/**/*.dmg"}, Stack::electron);
  const auto go_cli = target("cli", Platform::cli);
  struct Case {
    std::string name;
    model::Product product;
    std::string want;
  } cases[] = {
      {"tauri", product("t", "T", {Stack::tauri}, {win, lin}),
       "tauri: windows-x64/windows-installer/windows-installer/windows-latest/"
       "portlark-windows-installer-windows-x64/- linux-x64/linux-appimage/linux-appimage/ubuntu-22.04/"
       "portlark-linux-appimage-linux-x64/-"},
      {"tauri wins over electron", product("t", "T", {Stack::electron, Stack::tauri}, {lin}),
       "tauri: linux-x64/linux-appimage/linux-appimage/ubuntu-22.04/portlark-linux-appimage-linux-x64/-"},
      {"tauri windows only", product("t", "T", {Stack::tauri}, {win}),
       "tauri: windows-x64/windows-installer/windows-installer/windows-latest/"
       "portlark-windows-installer-windows-x64/-"},
      {"forge", product("e", "E", {Stack::electron}, {forge_app, win}),
       "electron_forge: windows-x64/windows-installer/macos-app/windows-latest/"
       "portlark-windows-installer-windows-x64/- linux-x64/linux-appimage/macos-app/ubuntu-latest/"
       "portlark-linux-appimage-linux-x64/-"},
      {"forge output but another stack",
       product("e", "E", {Stack::electron},
               {target("macos-app", Platform::mac_o_s, {}, {"out/make/x.dmg"}, Stack::node_package), lin}),
       "electron_builder: linux-x64/linux-appimage/linux-appimage/ubuntu-latest/portlark-linux-appimage-linux-x64/-"},
      {"builder", product("e", "E", {Stack::electron}, {lin, win}),
       "electron_builder: windows-x64/windows-installer/windows-installer/windows-latest/"
       "portlark-windows-installer-windows-x64/- linux-x64/linux-appimage/linux-appimage/ubuntu-latest/"
       "portlark-linux-appimage-linux-x64/-"},
      {"rust", atlas(),
       "rust_cli: windows-x64/cli/cli/windows-latest/portlark-cli-windows-x64/x86_64-pc-windows-msvc "
       "linux-x64/cli/cli/ubuntu-22.04/portlark-cli-linux-x64/x86_64-unknown-linux-gnu "
       "linux-arm64/cli/cli/ubuntu-22.04-arm/portlark-cli-linux-arm64/aarch64-unknown-linux-gnu"},
      {"rust and go, cli of another platform",
       product("g", "G", {Stack::rust_crate, Stack::go_module}, {target("cli", Platform::linux)}),
       "go_cli: windows-x64/cli/cli/ubuntu-latest/portlark-cli-windows-x64/windows/amd64 "
       "windows-arm64/cli/cli/ubuntu-latest/portlark-cli-windows-arm64/windows/arm64 "
       "linux-x64/cli/cli/ubuntu-latest/portlark-cli-linux-x64/linux/amd64 "
       "linux-arm64/cli/cli/ubuntu-latest/portlark-cli-linux-arm64/linux/arm64"},
      {"goreleaser wins over cli", product("g", "G", {Stack::go_module}, {go_cli, target("release", Platform::cli)}),
       "goreleaser: all/release/release/ubuntu-latest/portlark-release-all-all/-"},
      {"no stacks", product("n", "Nib", {}, {win}),
       "error: Portlark can set up CI for Tauri, Electron, Rust and Go command line tools. Nib is not recognised yet."},
      {"rust library", product("l", "Lib", {Stack::rust_crate}),
       "error: Portlark can set up CI for Tauri, Electron, Rust and Go command line tools. Lib is rust_crate."},
      {"no rule, free stack", product("o", "O", {Stack::go_module, Stack::other_named("zig")}),
       "error: Portlark can set up CI for Tauri, Electron, Rust and Go command line tools. O is go_module, zig."},
      {"tauri without targets", product("t", "Tid", {Stack::tauri}),
       "error: Tid has nothing for GitHub Actions to build: its Windows and Linux targets are missing."},
  };
  for (const auto& c : cases) EXPECT_EQ(describe(c.product), c.want) << c.name;
}

// A machine that makes a system's installers itself gets no CI job for them.
TEST(CiPlan, NoJobForWhatThisMachineMakes) {
  const auto forge_app = target("macos-app", Platform::mac_o_s, {}, {"out/make/**/*.dmg"}, Stack::electron);
  struct Case {
    std::string name;
    model::Product product;
    model::Host host;
    std::string want;
  } cases[] = {
      {"tauri on linux", product("t", "T", {Stack::tauri}, {win, lin}), model::Host::linux,
       "tauri: windows-x64/windows-installer/windows-installer/windows-latest/"
       "portlark-windows-installer-windows-x64/-"},
      {"builder on linux", product("e", "E", {Stack::electron}, {lin, win}), model::Host::linux,
       "electron_builder: windows-x64/windows-installer/windows-installer/windows-latest/"
       "portlark-windows-installer-windows-x64/-"},
      {"forge on linux", product("e", "E", {Stack::electron}, {forge_app}), model::Host::linux,
       "electron_forge: windows-x64/windows-installer/macos-app/windows-latest/"
       "portlark-windows-installer-windows-x64/-"},
      {"tauri on windows", product("t", "T", {Stack::tauri}, {win, lin}), model::Host::windows,
       "tauri: linux-x64/linux-appimage/linux-appimage/ubuntu-22.04/portlark-linux-appimage-linux-x64/-"},
      {"only the linux job, on linux", product("t", "Tid", {Stack::tauri}, {lin}), model::Host::linux,
       "error: Tid has nothing for GitHub Actions to build: its Windows and Linux targets are missing."},
      // Command-line programs are built for every system by their own jobs wherever Portlark runs.
      {"rust on linux", atlas(), model::Host::linux,
       "rust_cli: windows-x64/cli/cli/windows-latest/portlark-cli-windows-x64/x86_64-pc-windows-msvc "
       "linux-x64/cli/cli/ubuntu-22.04/portlark-cli-linux-x64/x86_64-unknown-linux-gnu "
       "linux-arm64/cli/cli/ubuntu-22.04-arm/portlark-cli-linux-arm64/aarch64-unknown-linux-gnu"},
  };
  for (const auto& c : cases) EXPECT_EQ(describe(c.product, {}, c.host), c.want) << c.name;
  // Without a machine named, the one Portlark runs on.
  const auto tauri = product("t", "T", {Stack::tauri}, {win, lin});
  EXPECT_EQ(ci_plan(tauri)->legs, ci_plan(tauri, {}, model::this_host())->legs);
}

TEST(CiPlan, TokensLabelsAndNotes) {
  EXPECT_EQ(tokens(atlas()), "windows,linux,linux-arm");
  EXPECT_EQ(tokens(product("g", "G", {Stack::go_module}, {target("cli", Platform::cli)})),
            "windows,windows-arm,linux,linux-arm");
  EXPECT_EQ(tokens(product("t", "T", {Stack::tauri}, {win, lin})), "windows,linux");

  struct Case {
    Os os;
    Arch arch;
    std::string label, token;
  } cases[] = {
      {Os::windows, Arch::x64, "Windows (x64)", "windows"},     {Os::linux, Arch::arm64, "Linux (arm64)", "linux-arm"},
      {Os::linux, Arch::x86, "Linux (x86)", "linux-x86"},       {Os::windows, Arch::universal, "Windows (universal)", "windows-universal"},
      {Os::mac_o_s, Arch::x64, "macOS (Intel)", "macos-intel"}, {Os::mac_o_s, Arch::arm64, "macOS (arm64)", "macos-arm"},
      {Os::mac_o_s, Arch::universal, "macOS (universal)", "macos-universal"},
  };
  for (const auto& c : cases) {
    const auto l = leg("x", "x", c.os, c.arch, "r");
    EXPECT_EQ(l.label(), c.label);
    EXPECT_EQ(l.token(), c.token);
  }

  EXPECT_EQ(ci_plan(atlas())->notes,
            (std::vector<std::string>{"The Linux arm64 job needs GitHub's arm runners: free for public repositories, "
                                     "and for private ones it depends on the plan."}));
  EXPECT_EQ(ci_plan(product("g", "G", {Stack::go_module}, {target("release", Platform::cli)}))->notes,
            (std::vector<std::string>{
                "GoReleaser builds every system its own config names. Portlark recognises the files by name."}));
  EXPECT_TRUE(ci_plan(product("t", "T", {Stack::tauri}, {win}))->notes.empty());
}

// Each target the workflow leaves out is named with why, on each system: a
// Mac's own files, the files this machine makes itself, a target the kind
// does not build in CI. A target a job builds is never named.
TEST(CiPlan, EveryTargetLeftOutIsNamedWithWhy) {
  auto named = [](model::Target t, std::string name) {
    t.name = std::move(name);
    return t;
  };
  const auto app = named(target("macos-app", Platform::mac_o_s), "Mac app");
  const auto ios = named(target("ios-app", Platform::i_o_s), "iPhone app");
  const auto web = named(target("web", Platform::web), "Site");
  const auto windows = named(win, "Windows installer");
  const auto linux = named(lin, "AppImage");
  struct Case {
    std::string name;
    model::Product product;
    model::Host host;
    std::vector<std::string> notes;
  } cases[] = {
      {"tauri on a Mac", product("t", "T", {Stack::tauri}, {app, windows, linux}), model::Host::mac,
       {"Mac app is not in the workflow: this Mac builds, signs and notarizes it."}},
      {"tauri on Linux", product("t", "T", {Stack::tauri}, {app, windows, linux, web}), model::Host::linux,
       {"Mac app is not in the workflow: a Mac builds, signs and notarizes it itself; the workflow has no macOS job.",
        "AppImage is not in the workflow: this computer builds its Linux files itself.",
        "Site is not in the workflow: it builds only Windows installer."}},
      {"electron on Linux", product("e", "E", {Stack::electron}, {ios, windows, linux}), model::Host::linux,
       {"iPhone app is not in the workflow: a Mac builds, signs and notarizes it itself; the workflow has no macOS "
        "job.",
        "AppImage is not in the workflow: this computer builds its Linux files itself."}},
      {"electron on Windows", product("e", "E", {Stack::electron}, {windows, linux}), model::Host::windows,
       {"Windows installer is not in the workflow: this computer builds its Windows files itself."}},
      {"goreleaser", product("g", "G", {Stack::go_module}, {target("release", Platform::cli), named(target("cli", Platform::cli), "Go CLI")}),
       model::Host::mac,
       {"GoReleaser builds every system its own config names. Portlark recognises the files by name.",
        "Go CLI is not in the workflow: it builds only release."}},
  };
  for (const auto& c : cases) {
    auto plan = ci_plan(c.product, {}, c.host);
    ASSERT_TRUE(plan) << c.name << ": " << plan.error().display();
    EXPECT_EQ(plan->notes, c.notes) << c.name;
  }
}

TEST(CiPlan, OnlyNarrowsByTokenInLegOrder) {
  EXPECT_EQ(describe(atlas(), {"linux-arm"}),
            "rust_cli: linux-arm64/cli/cli/ubuntu-22.04-arm/portlark-cli-linux-arm64/aarch64-unknown-linux-gnu");
  EXPECT_EQ(describe(atlas(), {"linux-arm", "windows"}),
            "rust_cli: windows-x64/cli/cli/windows-latest/portlark-cli-windows-x64/x86_64-pc-windows-msvc "
            "linux-arm64/cli/cli/ubuntu-22.04-arm/portlark-cli-linux-arm64/aarch64-unknown-linux-gnu");
  EXPECT_EQ(describe(atlas(), {"linux", "mac", "nope"}),
            "error: mac is not one of the jobs for Atlas. Choose from: windows, linux, linux-arm.");
  // With no legs at all, the token check comes first and lists nothing.
  EXPECT_EQ(describe(product("t", "Tid", {Stack::tauri}), {"windows"}),
            "error: windows is not one of the jobs for Tid. Choose from: .");
}

TEST(CiPlan, StackNames) {
  const std::vector<Stack> stacks = {Stack::rust_crate, Stack::other_named("zig build"), Stack::next_js};
  EXPECT_EQ(stack_names(stacks), (std::vector<std::string>{"rust_crate", "zig build", "next_js"}));
}

}  // namespace
