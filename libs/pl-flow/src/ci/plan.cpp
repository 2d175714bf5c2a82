// The CI plan: the first rule that fits the product's stacks and targets
// decides the kind and the legs; `only` then narrows the legs by token.
#include "pl/flow/ci/plan.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace pl::flow::ci_plan {

namespace {

using model::Platform;
using model::Product;
using model::Stack;
using model::Target;

std::string refusal(const Product& p, std::string_view stacks) {
  return fmt::format("Portlark can set up CI for Tauri, Electron, Rust and Go command line tools. {} is {}.", p.name,
                     stacks);
}

// Whether the machine Portlark runs on makes the installers of a system
// itself, as its format table says: then CI has no leg for them.
bool made_here(Os os, model::Host host) { return model::packaging_host(os_platform(os)) == host; }

// The two installer legs of Tauri and electron-builder, each when its target
// exists and this machine does not make its installers.
void installer_legs(const Product& p, std::string_view linux_runner, model::Host host, std::vector<CiLeg>& legs) {
  if (first_target(p, "windows-installer") && !made_here(Os::windows, host))
    legs.push_back(leg("windows-installer", "windows-installer", Os::windows, Arch::x64, "windows-latest"));
  if (first_target(p, "linux-appimage") && !made_here(Os::linux, host))
    legs.push_back(leg("linux-appimage", "linux-appimage", Os::linux, Arch::x64, linux_runner));
}

bool builds_with_forge(const Product& p) {
  const Target* app = first_target(p, "macos-app");
  if (!app || app->stack.kind() != Stack::electron || app->outputs.empty()) return false;
  return std::ranges::any_of(app->outputs,
                             [](const std::string& o) { return o.find("out/make") != std::string::npos; });
}

// The kind and legs before `only`; none when no rule applies.
std::optional<CiPlan> choose(const Product& p, model::Host host) {
  CiPlan plan;
  if (p.has_stack({Stack::tauri})) {
    plan.kind = CiKind::tauri;
    installer_legs(p, "ubuntu-22.04", host, plan.legs);
    return plan;
  }
  if (p.has_stack({Stack::electron})) {
    if (builds_with_forge(p)) {
      plan.kind = CiKind::electron_forge;
      if (!made_here(Os::windows, host))
        plan.legs.push_back(leg("windows-installer", "macos-app", Os::windows, Arch::x64, "windows-latest"));
      if (!made_here(Os::linux, host))
        plan.legs.push_back(leg("linux-appimage", "macos-app", Os::linux, Arch::x64, "ubuntu-latest"));
    } else {
      plan.kind = CiKind::electron_builder;
      installer_legs(p, "ubuntu-latest", host, plan.legs);
    }
    return plan;
  }
  if (p.has_stack({Stack::rust_crate})) {
    const Target* cli = first_target(p, "cli");
    if (cli && cli->platform == Platform::cli) {
      plan.kind = CiKind::rust_cli;
      plan.legs.push_back(leg("cli", "cli", Os::windows, Arch::x64, "windows-latest", "x86_64-pc-windows-msvc"));
      plan.legs.push_back(leg("cli", "cli", Os::linux, Arch::x64, "ubuntu-22.04", "x86_64-unknown-linux-gnu"));
      plan.legs.push_back(leg("cli", "cli", Os::linux, Arch::arm64, "ubuntu-22.04-arm", "aarch64-unknown-linux-gnu"));
      plan.notes.emplace_back(
          "The Linux arm64 job needs GitHub's arm runners: free for public repositories, and for private ones it "
          "depends on the plan.");
      return plan;
    }
  }
  if (p.has_stack({Stack::go_module})) {
    if (first_target(p, "release")) {
      plan.kind = CiKind::goreleaser;
      CiLeg all = leg("release", "release", Os::linux, Arch::x64, "ubuntu-latest");
      all.key = "all";
      all.upload = fmt::format("{}release-all-all", upload_prefix);
      plan.legs.push_back(std::move(all));
      plan.notes.emplace_back("GoReleaser builds every system its own config names. Portlark recognises the files by name.");
      return plan;
    }
    if (first_target(p, "cli")) {
      plan.kind = CiKind::go_cli;
      plan.legs.push_back(leg("cli", "cli", Os::windows, Arch::x64, "ubuntu-latest", "windows/amd64"));
      plan.legs.push_back(leg("cli", "cli", Os::windows, Arch::arm64, "ubuntu-latest", "windows/arm64"));
      plan.legs.push_back(leg("cli", "cli", Os::linux, Arch::x64, "ubuntu-latest", "linux/amd64"));
      plan.legs.push_back(leg("cli", "cli", Os::linux, Arch::arm64, "ubuntu-latest", "linux/arm64"));
      return plan;
    }
  }
  return std::nullopt;
}

// One sentence for each target of the product that no leg builds, with why:
// the Mac's own files, the files this machine makes itself, or a target the
// plan's kind does not build in CI.
void left_out_notes(const Product& p, model::Host host, CiPlan& plan) {
  auto name_of = [](const Target& t) { return t.name.empty() ? t.id : t.name; };
  std::vector<std::string> built, built_names;
  for (const auto& l : plan.legs)
    if (std::ranges::find(built, l.target) == built.end()) {
      built.push_back(l.target);
      const Target* t = first_target(p, l.target);
      built_names.push_back(t ? name_of(*t) : l.target);
    }
  for (const Target& t : p.targets) {
    if (std::ranges::find(built, t.id) != built.end()) continue;
    const std::string name = name_of(t);
    // A Mac's files also by what the target needs: Apple's targets of a
    // compiler, or a program only macOS has (lipo of a universal tool).
    const bool apple =
        t.platform == Platform::mac_o_s || t.platform == Platform::i_o_s || t.platform == Platform::i_pad_o_s ||
        std::ranges::any_of(t.requires_,
                            [](const std::string& r) { return r.ends_with("-apple-darwin") || r == "lipo"; }) ||
        std::ranges::any_of(t.build, [](const model::CommandSpec& c) { return model::only_on_macos(c.program, model::Host::linux).has_value(); });
    if (apple && host == model::Host::mac)
      plan.notes.push_back(fmt::format("{} is not in the workflow: this Mac builds, signs and notarizes it.", name));
    else if (apple)
      plan.notes.push_back(fmt::format("{} is not in the workflow: a Mac builds, signs and notarizes it itself; the "
                                       "workflow has no macOS job.",
                                       name));
    else if ((t.platform == Platform::windows && made_here(Os::windows, host)) ||
             (t.platform == Platform::linux && made_here(Os::linux, host)))
      plan.notes.push_back(fmt::format("{} is not in the workflow: {} builds its {} files itself.", name,
                                       model::this_computer(host), model::display_name(t.platform)));
    else if (built.empty())
      plan.notes.push_back(fmt::format("{} is not in the workflow: it has no Windows or Linux job.", name));
    else
      plan.notes.push_back(
          fmt::format("{} is not in the workflow: it builds only {}.", name, fmt::join(built_names, ", ")));
  }
}

}  // namespace

const model::Target* first_target(const model::Product& product, std::string_view id) {
  for (const auto& t : product.targets)
    if (t.id == id) return &t;
  return nullptr;
}

std::string_view os_word(Os os) {
  switch (os) {
    case Os::windows: return "windows";
    case Os::linux: return "linux";
    case Os::mac_o_s: return "macos";
  }
  return "linux";
}

std::string_view arch_word(Arch arch) { return detect::artifact::arch_names[static_cast<size_t>(arch)]; }

model::Platform os_platform(Os os) {
  switch (os) {
    case Os::windows: return Platform::windows;
    case Os::linux: return Platform::linux;
    case Os::mac_o_s: return Platform::mac_o_s;
  }
  return Platform::linux;
}

CiLeg leg(std::string_view id, std::string_view target, Os os, Arch arch, std::string_view runner,
          std::optional<std::string_view> cross_target) {
  CiLeg l;
  l.key = fmt::format("{}-{}", os_word(os), arch_word(arch));
  l.id = std::string(id);
  l.target = std::string(target);
  l.runner = std::string(runner);
  l.upload = fmt::format("{}{}-{}", upload_prefix, l.id, l.key);
  if (cross_target) l.cross_target = std::string(*cross_target);
  l.os = os;
  l.arch = arch;
  return l;
}

std::string CiLeg::label() const {
  const auto system = model::display_name(os_platform(os));
  if (arch == Arch::universal) return fmt::format("{} (universal)", system);
  if (os == Os::mac_o_s && arch == Arch::x64) return "macOS (Intel)";
  return fmt::format("{} ({})", system, arch_word(arch));
}

std::string CiLeg::token() const {
  const auto system = os_word(os);
  switch (arch) {
    case Arch::x64: return os == Os::mac_o_s ? "macos-intel" : std::string(system);
    case Arch::arm64: return fmt::format("{}-arm", system);
    case Arch::universal:
    case Arch::x86: return fmt::format("{}-{}", system, arch_word(arch));
  }
  return std::string(system);
}

std::vector<std::string> stack_names(std::span<const model::Stack> stacks) {
  std::vector<std::string> out;
  out.reserve(stacks.size());
  for (const auto& s : stacks) out.emplace_back(s.is_other() ? s.text() : std::string(model::name(s.kind())));
  return out;
}

Result<CiPlan> ci_plan(const model::Product& product, std::span<const std::string> only, model::Host host) {
  if (product.stacks.empty()) return std::unexpected(msg(refusal(product, "not recognised yet")));
  auto chosen = choose(product, host);
  if (!chosen) return std::unexpected(msg(refusal(product, fmt::format("{}", fmt::join(stack_names(product.stacks), ", ")))));
  CiPlan plan = std::move(*chosen);
  left_out_notes(product, host, plan);
  if (!only.empty()) {
    std::vector<std::string> tokens;
    for (const auto& l : plan.legs) tokens.push_back(l.token());
    for (const auto& word : only)
      if (std::ranges::find(tokens, word) == tokens.end())
        return std::unexpected(msg(fmt::format("{} is not one of the jobs for {}. Choose from: {}.", word, product.name,
                                               fmt::join(tokens, ", "))));
    std::erase_if(plan.legs, [&](const CiLeg& l) { return std::ranges::find(only, l.token()) == only.end(); });
  }
  if (plan.legs.empty())
    return std::unexpected(msg(fmt::format(
        "{} has nothing for GitHub Actions to build: its Windows and Linux targets are missing.", product.name)));
  return plan;
}

}  // namespace pl::flow::ci_plan
