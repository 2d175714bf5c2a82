#pragma once
// The command-line program carried beside the desktop program: whether a
// terminal reaches it through the link "~/.local/bin/portlark", making that
// link, and the snippets that register its MCP server with coding agents.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pl/base/error.hpp"
#include "pl/json/record.hpp"
#include "pl/json/value.hpp"

namespace pl::agents::cli {

namespace fs = std::filesystem;

struct CliStatus {
  std::optional<fs::path> bundled;  // the program found among the candidates
  fs::path link;                    // home/".local/bin/portlark"
  bool installed = false;           // the link's stored target is the program
  bool on_path = false;             // the link's folder is a search path entry
  std::string message;
};

struct McpSnippets {
  std::string command;
  std::string claude_add;
  std::string claude_json;
  std::string codex_toml;
  bool allowed = true;
};

// Where the program may lie for the running program `exe` (D its folder, U
// D's parent): D/portlark, then, only when U exists, U/Resources/portlark,
// U/debug/portlark and U/release/portlark.
std::vector<fs::path> candidates(const fs::path& exe);

CliStatus cli_status_with(const fs::path& exe, const fs::path& home, std::string_view search_path);

// Links the program at home/".local/bin/portlark", replacing only a symbolic
// link; answers the status afterwards. Nothing is touched when it is already
// installed.
Checked<CliStatus> cli_install_with(const fs::path& exe, const fs::path& home, std::string_view search_path);

// The program the snippets name: the link when installed, else the found
// program, else the link.
fs::path snippet_program(const CliStatus& status);

McpSnippets mcp_snippets(std::string_view program, bool allowed);

// The status for the interface; "path contains invalid UTF-8 characters"
// when a path cannot be written as text.
Checked<json::Value> status_value(const CliStatus& status);

// The word as a shell reads it: as it stands when made only of ASCII letters,
// digits and - . / _ ~ (the empty word stays empty), else in single quotes.
std::string shell_word(std::string_view word);

}  // namespace pl::agents::cli

template <>
struct pl::json::Record<pl::agents::cli::McpSnippets> {
  using T = pl::agents::cli::McpSnippets;
  static constexpr std::string_view name = "McpSnippets";
  static constexpr auto fields = std::make_tuple(
      Field<&T::command>{"command", Need::Required}, Field<&T::claude_add>{"claude_add", Need::Required},
      Field<&T::claude_json>{"claude_json", Need::Required}, Field<&T::codex_toml>{"codex_toml", Need::Required},
      Field<&T::allowed>{"allowed", Need::Required});
};
