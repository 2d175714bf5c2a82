// The target command's texts.
#include "pl/cli/target_cmd.hpp"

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

}  // namespace pl::cli::target_cmd
