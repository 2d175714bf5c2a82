// The outside programs' command lines, kept together so that what the
// connector asks of programs it does not own can be read in one place.
#include "tovik/programs.hpp"

#include "tovik/plugin.hpp"

namespace tovik::programs {

namespace {

const std::string R(kPluginFolder), B(kBuildFolder);

Line change(std::string program, std::vector<std::string> args) {
  return {std::move(program), std::move(args), kPluginLimit};
}

}  // namespace

const Line& claude_sign_in() {
  static const Line line{"claude", {"auth", "status"}, kSignInLimit};
  return line;
}

const Line& codex_sign_in() {
  static const Line line{"codex", {"login", "status"}, kSignInLimit};
  return line;
}

const std::vector<Line>& plugin_lines(table::Way way, Step step) {
  static const std::vector<Line> none;
  static const std::vector<Line> claude_install{change("claude", {"plugin", "marketplace", "add", R}),
                                                change("claude", {"plugin", "install", "build@tovik"})};
  static const std::vector<Line> claude_update{change("claude", {"plugin", "marketplace", "update", "tovik"}),
                                               change("claude", {"plugin", "update", "build@tovik"})};
  static const std::vector<Line> claude_remove{change("claude", {"plugin", "uninstall", "build@tovik"}),
                                               change("claude", {"plugin", "marketplace", "remove", "tovik"})};
  static const std::vector<Line> codex_install{change("codex", {"plugin", "marketplace", "add", R}),
                                               change("codex", {"plugin", "add", "build@tovik"})};
  static const std::vector<Line> codex_remove{change("codex", {"plugin", "remove", "build@tovik"}),
                                              change("codex", {"plugin", "marketplace", "remove", "tovik"})};
  static const std::vector<Line> agy_install{change("agy", {"plugin", "install", B})};
  static const std::vector<Line> agy_remove{change("agy", {"plugin", "uninstall", "build"})};
  switch (way) {
    case table::Way::claude_plugin:
      return step == Step::install ? claude_install : step == Step::update ? claude_update : claude_remove;
    // Codex and Antigravity update by installing again.
    case table::Way::codex_plugin: return step == Step::remove ? codex_remove : codex_install;
    case table::Way::agy_plugin: return step == Step::remove ? agy_remove : agy_install;
    default: return none;
  }
}

std::vector<std::string> args(const Line& line, const fs::path& home) {
  std::vector<std::string> out;
  for (const auto& a : line.args)
    out.push_back(a == R ? plugin::root(home).string() : a == B ? plugin::build_dir(home).string() : a);
  return out;
}

detect::Command ramplark_disconnect(const std::optional<std::vector<fs::path>>& server_command,
                                    const fs::path& home, std::string_view agent) {
  detect::Command c;
  if (server_command && !server_command->empty()) {
    c.program = server_command->front();
    for (size_t i = 1; i < server_command->size(); ++i) c.args.push_back((*server_command)[i].string());
  } else {
    c.program = home / ".local/bin/ramplark";
  }
  for (std::string_view w : {std::string_view("disconnect"), std::string_view("--agent"), agent,
                             std::string_view("--json")})
    c.args.emplace_back(w);
  return c;
}

}  // namespace tovik::programs
