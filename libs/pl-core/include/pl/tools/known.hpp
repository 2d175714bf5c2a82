#pragma once
// The developer tools that building and publishing rely on: program lookup on
// the person's PATH, the status of one tool or of all known tools, and the
// one-line install hints of missing tools.

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pl/json/record.hpp"
#include "pl/json/path.hpp"
#include "pl/model/host.hpp"

namespace pl::tools {

namespace fs = std::filesystem;

struct KnownTool {
  std::string_view name;         // the program name looked up on the PATH
  std::string_view version_arg;  // the one argument that makes it print its version
  std::string_view install_hint;  // on a Mac; hint_on() gives another system's
  std::string_view used_for;
};

// The 20 known tools, in the order the tools list shows them.
std::span<const KnownTool> known_tools();
// The row of a name (exact, case-sensitive), or nullptr.
const KnownTool* known_tool(std::string_view name);

struct ToolStatus {
  std::string name;                    // as the caller wrote it
  std::optional<fs::path> path;        // where find() found it
  std::optional<std::string> version;  // first non-blank line the tool printed
  std::string install_hint;            // empty for a tool outside the table
  std::string used_for;                // empty for a tool outside the table
  friend bool operator==(const ToolStatus&, const ToolStatus&) = default;
};

// Where a program would be started from: a name holding "/" is returned when
// something exists there; otherwise the first executable `entry/name` along
// user_path(). The joined path is returned as it is (links not resolved).
std::optional<fs::path> find(std::string_view name);
// Where a command running in `workdir` starts its program from: a relative
// name holding "/" is joined onto `workdir` (never onto this process's own
// folder) and made absolute, an absolute one stays as it is (both when
// something exists there), and a bare name is looked up with find().
std::optional<fs::path> find_in(std::string_view name, const fs::path& workdir);
// Whether Portlark does the program's work itself on this machine, so that a
// missing one is nothing to install: "ditto" off macOS, whose ZIP archives
// are written in process there. Lists of missing tools pass over such names.
bool stood_in(std::string_view name);
// The same as find() along a given PATH text.
std::optional<fs::path> find_on(std::string_view name, std::string_view path_list);
// A regular file (links followed) with at least one execute bit.
bool is_executable(const fs::path& path);

// The status of one tool; runs `path VERSION_ARG` for at most 4 seconds. Never fails.
ToolStatus status(std::string_view name);
// The statuses of the known tools in table order, checked on one thread each.
std::vector<ToolStatus> all_statuses();

// The install hint of a tool (or "rustup-target:TRIPLE") for the computer
// Portlark runs on (see hint_on), turned into advice to install Node first
// when it needs npm and npm is missing; empty outside the table.
std::string install_hint(std::string_view name);

// The Debian package that gives a program, where one is known ("ninja" is
// "ninja-build", "go" is "golang-go").
std::optional<std::string_view> debian_package(std::string_view tool);

// How to install `tool` on `host`, from the hint a Mac gets: on a Mac that
// hint; elsewhere a program only macOS has gets "Needs macOS or a macOS CI
// runner.", a hint that works on any system stays as it is (rustup, npm,
// pip, cargo, gem), and one that needs Homebrew, Xcode's command-line tools
// or a Mac program becomes "sudo apt-get install PACKAGE" on Linux where the
// Debian package is known (without "sudo " for `root`, who has no need of
// it and may have no sudo), else "Install {tool} with your system's package
// manager." An empty hint on a Mac stays empty.
std::string hint_on(std::string_view tool, std::string_view mac_hint, model::Host host = model::this_host(),
                    bool root = model::running_as_root());
// `hint`, or advice to install Node first when it is an "npm i -g " hint and npm is missing.
std::string npm_first(std::string_view hint, bool npm_found, bool brew_found);

}  // namespace pl::tools

// JSON form of a status: name, path, version, install_hint, used_for, in this
// order, all present; path and version null when absent.
template <>
struct pl::json::Record<pl::tools::ToolStatus> {
  using T = pl::tools::ToolStatus;
  static constexpr std::string_view name = "ToolStatus";
  static constexpr auto fields = std::make_tuple(Field<&T::name>{"name", Need::Required},
                                                 Field<&T::path>{"path", Need::Optional, Emit::NullIfAbsent},
                                                 Field<&T::version>{"version", Need::Optional, Emit::NullIfAbsent},
                                                 Field<&T::install_hint>{"install_hint", Need::Default},
                                                 Field<&T::used_for>{"used_for", Need::Default});
};
