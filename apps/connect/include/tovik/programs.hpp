#pragma once
// The command lines the connector gives the coding agents' own programs
// (`claude`, `codex`, `agy`) and the site-audit app, as data. Nothing here
// runs them: the callers find each program with `Env::find` and run the line
// through `detect::run` with `Env::child_env`.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tovik/detect.hpp"
#include "tovik/table.hpp"

namespace tovik::programs {

namespace fs = std::filesystem;

// Arguments standing for the plug-in folder and its "plugins/build" folder.
inline constexpr std::string_view kPluginFolder = "{R}";
inline constexpr std::string_view kBuildFolder = "{B}";

inline constexpr std::chrono::milliseconds kSignInLimit{8000};
inline constexpr std::chrono::milliseconds kPluginLimit{90000};

struct Line {
  std::string program;  // a name, found on the login shell's PATH
  std::vector<std::string> args;
  std::chrono::milliseconds limit;
};

// `claude auth status` and `codex login status`.
const Line& claude_sign_in();
const Line& codex_sign_in();

enum class Step { install, update, remove };
// The lines of a plug-in way for one step, run in order (each after the one
// before it worked); none for ways that have no program of their own.
const std::vector<Line>& plugin_lines(table::Way way, Step step);

// The line's arguments with the two folders filled in for this home folder.
std::vector<std::string> args(const Line& line, const fs::path& home);

// The site-audit app's own removal of its earlier agent setup: its server
// command (else ".local/bin/ramplark" under the home folder), then
// "disconnect", "--agent", the agent id, "--json".
detect::Command ramplark_disconnect(const std::optional<std::vector<fs::path>>& server_command,
                                    const fs::path& home, std::string_view agent);
inline constexpr std::chrono::milliseconds kRamplarkLimit{90000};

}  // namespace tovik::programs
