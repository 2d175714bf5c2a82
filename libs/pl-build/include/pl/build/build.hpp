#pragma once
// Building targets: what a target needs that this Mac lacks (programs, full
// Xcode, another kind of machine, installed Rust targets), the build's install
// hints, and the diagnostics and outcome of a build that could not finish.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pl/build/diagnostic.hpp"
#include "pl/base/clock.hpp"
#include "pl/model/artifact.hpp"
#include "pl/model/host.hpp"
#include "pl/model/target.hpp"
#include "pl/tools/known.hpp"

namespace pl::build {

namespace fs = std::filesystem;

// The result of building one target.
struct BuildOutcome {
  std::vector<model::Artifact> artifacts;  // empty unless ok
  std::vector<Diagnostic> diagnostics;
  uint64_t millis = 0;
  bool ok = false;
};

// A problem sentence when full Xcode is not ready, nothing when it is.
using XcodeCheck = std::function<std::optional<std::string>()>;

// The entries (name, install_hint, used_for; no path or version) of what the
// target needs and this machine lacks, with the real Xcode check: another
// machine, programs not found (a program only macOS has is said to need
// macOS; one named by a path must be an executable file where its command
// runs), Rust targets, and a module a Python interpreter of the PATH is told
// to run with "-m" but cannot find ("Python module build").
std::vector<tools::ToolStatus> missing_tools(const model::Target& target,
                                             const std::optional<fs::path>& project_dir = std::nullopt);
// The same with a given Xcode check; the rustup folder defaults to
// RUSTUP_HOME, else "~/.rustup"; a project folder lets its
// "rust-toolchain.toml" or "rust-toolchain" choose the toolchain and holds
// the project's own Python modules; `host` is the machine asked about.
// Never fails.
std::vector<tools::ToolStatus> missing_tools_in(const model::Target& target, const XcodeCheck& xcode,
                                                const std::optional<fs::path>& rustup_dir,
                                                const std::optional<fs::path>& project_dir,
                                                model::Host host = model::this_host());

// Whether `xcode-select -p` selects full Xcode (5 seconds at most). Nothing
// when xcode-select is not on the PATH.
std::optional<std::string> xcode_ready();
std::optional<std::string> xcode_ready(std::chrono::milliseconds limit);

// The toolchain channel a project asks for, if any.
std::optional<std::string> rust_channel(const fs::path& project_dir);
// Whether a qualifying toolchain under "{rustup}/toolchains" holds the target.
bool rustup_target_installed(const fs::path& toolchains_dir, std::string_view triple,
                             const std::optional<std::string>& channel);

// How to install a tool, or nothing for a name outside the table.
std::optional<std::string> install_hint(std::string_view name);

// Whether installing something here supplies a missing entry: not for the
// machine a target must be built on, nor for a program only macOS has (the
// same rule as a destination's tools).
bool installable(const tools::ToolStatus& entry);

// The "setup" error of a missing entry.
Diagnostic missing_diag(const tools::ToolStatus& entry);
// The "timeout" error of a build stopped for silence (or at the total limit);
// limits in seconds, 0 when not set.
Diagnostic stopped_diag(bool silence, uint64_t idle_seconds, uint64_t max_seconds);
// A failed outcome with these diagnostics and the time since start.
BuildOutcome failed(std::vector<Diagnostic> diagnostics, clock::SteadyTime start);

}  // namespace pl::build

template <>
struct pl::json::Record<pl::build::BuildOutcome> {
  using T = pl::build::BuildOutcome;
  static constexpr std::string_view name = "BuildOutcome";
  // Every key written, in this order.
  static constexpr auto fields = std::make_tuple(
      Field<&T::artifacts>{"artifacts", Need::Default}, Field<&T::diagnostics>{"diagnostics", Need::Default},
      Field<&T::millis>{"millis", Need::Default}, Field<&T::ok>{"ok", Need::Default});
};
