// The command-line program's link in the home folder and its MCP snippets.
#include "pl/eco/agents/cli.hpp"

#include <fmt/format.h>

#include <system_error>

#include "pl/base/text.hpp"
#include "pl/json/json.hpp"
#include "pl/model/host.hpp"

namespace pl::agents::cli {

namespace {

constexpr std::string_view kMissing =
    "The portlark command line tool is not in this build. Build it with \"cmake --build build --target "
    "portlark\", then install.";
constexpr std::string_view kInstalled = "Installed. Type portlark in Terminal.";
constexpr std::string_view kNotOnPath = "Installed, but ~/.local/bin is not in your PATH. Add it in your shell profile.";
constexpr std::string_view kReady = "Ready to install into ~/.local/bin.";
constexpr std::string_view kNotText = "path contains invalid UTF-8 characters";

std::string system_text(const std::error_code& ec) { return io_error(ec.value()).display(); }

std::string lossy(const fs::path& p) { return text::from_utf8_lossy(p.native()); }

}  // namespace

std::vector<fs::path> candidates(const fs::path& exe) {
  const fs::path d = exe.parent_path();
  const fs::path u = d.parent_path();
  std::vector<fs::path> out{d / "portlark"};
  std::error_code ec;
  if (!u.empty() && fs::exists(u, ec))
    for (const char* sub : {"Resources", "debug", "release"}) out.push_back(u / sub / "portlark");
  return out;
}

CliStatus cli_status_with(const fs::path& exe, const fs::path& home, std::string_view search_path) {
  CliStatus s;
  std::error_code ec;
  for (const auto& c : candidates(exe))
    if (fs::is_regular_file(c, ec)) {
      s.bundled = c;
      break;
    }
  s.link = home / ".local/bin/portlark";
  // The target as stored: a link through another link is not this program's.
  const fs::path target = fs::read_symlink(s.link, ec);
  s.installed = !ec && s.bundled && target == *s.bundled;
  const fs::path folder = s.link.parent_path();
  for (size_t start = 0; start <= search_path.size();) {
    size_t colon = search_path.find(':', start);
    if (colon == std::string_view::npos) colon = search_path.size();
    if (fs::path(search_path.substr(start, colon - start)) == folder) s.on_path = true;
    start = colon + 1;
  }
  if (!s.bundled) s.message = kMissing;
  else if (s.installed) s.message = s.on_path ? model::said_on(kInstalled) : std::string(kNotOnPath);
  else s.message = kReady;
  return s;
}

Checked<CliStatus> cli_install_with(const fs::path& exe, const fs::path& home, std::string_view search_path) {
  CliStatus s = cli_status_with(exe, home, search_path);
  if (!s.bundled) return std::unexpected(s.message);
  if (s.installed) return s;
  std::error_code ec;
  const auto there = fs::symlink_status(s.link, ec);
  if (fs::is_symlink(there)) {
    if (!fs::remove(s.link, ec) && ec)
      return std::unexpected(fmt::format("Cannot replace {}: {}", s.link.string(), system_text(ec)));
  } else if (fs::exists(there)) {
    return std::unexpected(fmt::format(
        "{} is already a file that Portlark did not put there. Move it away, then install again.", s.link.string()));
  }
  const fs::path folder = s.link.parent_path();
  if (fs::create_directories(folder, ec); ec)
    return std::unexpected(fmt::format("Cannot make {}: {}", folder.string(), system_text(ec)));
  if (fs::create_symlink(*s.bundled, s.link, ec); ec)
    return std::unexpected(fmt::format("Cannot link {}: {}", s.link.string(), system_text(ec)));
  return cli_status_with(exe, home, search_path);
}

fs::path snippet_program(const CliStatus& status) {
  if (status.installed || !status.bundled) return status.link;
  return *status.bundled;
}

std::string shell_word(std::string_view word) {
  bool plain = true;
  for (char c : word)
    plain = plain && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      std::string_view("-./_~").find(c) != std::string_view::npos);
  return plain ? std::string(word) : text::sh_quote(word);
}

McpSnippets mcp_snippets(std::string_view program, bool allowed) {
  McpSnippets out;
  out.command = program;
  out.claude_add = fmt::format("claude mcp add portlark -- {} mcp", shell_word(program));
  const json::Value server = json::Value::object({{"command", json::Value(program)}, {"args", json::Value::array({"mcp"})}});
  out.claude_json = json::to_pretty(json::Value::object({{"mcpServers", json::Value::object({{"portlark", server}})}}));
  // A TOML basic string: backslashes doubled, double quotes escaped.
  std::string basic = "\"";
  for (char c : program) {
    if (c == '\\' || c == '"') basic += '\\';
    basic += c;
  }
  basic += '"';
  out.codex_toml = fmt::format("[mcp_servers.portlark]\ncommand = {}\nargs = [\"mcp\"]\n", basic);
  out.allowed = allowed;
  return out;
}

Checked<json::Value> status_value(const CliStatus& status) {
  if (!text::is_utf8(status.link.native()) || (status.bundled && !text::is_utf8(status.bundled->native())))
    return std::unexpected(std::string(kNotText));
  json::Value bundled = status.bundled ? json::Value(lossy(*status.bundled)) : json::Value(nullptr);
  return json::Value::object({{"bundled", std::move(bundled)},
                              {"link", json::Value(lossy(status.link))},
                              {"installed", json::Value(status.installed)},
                              {"on_path", json::Value(status.on_path)},
                              {"message", json::Value(status.message)}});
}

}  // namespace pl::agents::cli
