// The target command's texts.
#include "pl/cli/target_cmd.hpp"

#include "pl/cli/helpers.hpp"

namespace pl::cli::target_cmd {

std::string commands_text(const model::Target& target) {
  if (target.build.empty()) return "no commands";
  std::string out;
  for (const auto& command : target.build) {
    if (!out.empty()) out += " && ";
    out += command.display();
    if (!command.cwd.empty()) out += " (in " + command.cwd + "/)";
  }
  return out;
}

std::string target_line(const model::Target& target) {
  std::string line = target.id + ": " + target_title(target);
  if (!target.enabled) line += ", off";
  return line + "  " + commands_text(target);
}

}  // namespace pl::cli::target_cmd
