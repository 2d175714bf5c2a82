#pragma once
// The CI plan: which Windows and Linux jobs the generated GitHub Actions
// workflow has for a product, decided from its stacks and targets alone.
// Computed on demand, never stored; reads nothing from disk.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pl/base/error.hpp"
#include "pl/detect/artifact.hpp"
#include "pl/model/host.hpp"
#include "pl/model/product.hpp"

namespace pl::flow::ci_plan {

using detect::artifact::Arch;
using detect::artifact::Os;

// Which kind of project the plan is for; the workflow's steps depend on it.
enum class CiKind : uint8_t { tauri, electron_builder, electron_forge, rust_cli, go_cli, goreleaser };
inline constexpr std::array<std::string_view, 6> ci_kind_names = {
    "tauri", "electron_builder", "electron_forge", "rust_cli", "go_cli", "goreleaser"};

// One job of the workflow.
struct CiLeg {
  std::string key;     // "windows-x64", "linux-arm64"; "all" for GoReleaser
  std::string id;      // "windows-installer", "linux-appimage", "cli" or "release"
  std::string target;  // the product target whose build commands the leg runs
  std::string runner;  // the GitHub runner label
  std::string upload;  // the artifact name: "portlark-{id}-{key}"
  std::optional<std::string> cross_target;  // Rust triple or Go "os/arch"
  Os os = Os::linux;
  Arch arch = Arch::x64;

  // "Windows (x64)", "Linux (arm64)", "macOS (Intel)", "macOS (universal)".
  std::string label() const;
  // The short word naming the leg in `only`: "windows", "linux-arm", "macos-intel".
  std::string token() const;

  friend bool operator==(const CiLeg&, const CiLeg&) = default;
};

struct CiPlan {
  std::vector<CiLeg> legs;
  std::vector<std::string> notes;
  CiKind kind = CiKind::tauri;
};

// The prefix of every upload name; the collection reads names back by it.
inline constexpr std::string_view upload_prefix = "portlark-";

// The plan for a product, keeping only the legs whose tokens `only` names
// (every leg when `only` is empty). An installer leg for the system `host`
// is (its format table makes those packages itself) is left out. Fails with
// a sentence saying why.
Result<CiPlan> ci_plan(const model::Product& product, std::span<const std::string> only = {},
                       model::Host host = model::this_host());

// One leg, its key and upload name filled in.
CiLeg leg(std::string_view id, std::string_view target, Os os, Arch arch, std::string_view runner,
          std::optional<std::string_view> cross_target = std::nullopt);

// The stored words of the stacks; a free-kind stack gives its own text.
std::vector<std::string> stack_names(std::span<const model::Stack> stacks);

// The first target with that id, in the product's order; `enabled` not looked at.
const model::Target* first_target(const model::Product& product, std::string_view id);

// The system's lower-case word ("windows", "linux", "macos") and processor word.
std::string_view os_word(Os os);
std::string_view arch_word(Arch arch);
// The platform of a system: `windows`, `linux` or `mac_o_s`.
model::Platform os_platform(Os os);

}  // namespace pl::flow::ci_plan
