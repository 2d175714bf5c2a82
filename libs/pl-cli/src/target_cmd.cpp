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

std::string switch_text(const model::Target& target, model::Host host) {
  if (target.enabled) return {};
  if (model::builds_on(target, host)) return ", off";
  return ", off (needs " + model::machine_named(*model::needed_host(target)) + ")";
}

std::string target_line(const model::Target& target) {
  return target.id + ": " + target_title(target) + switch_text(target, model::this_host()) + "  " +
         commands_text(target);
}

}  // namespace pl::cli::target_cmd
