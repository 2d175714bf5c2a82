#pragma once
// The one-line text forms of a target.

#include <string>

#include "pl/model/host.hpp"
#include "pl/model/target.hpp"

namespace pl::cli::target_cmd {

// The build commands as shell-style lines joined by " && ", each with
// " (in {folder}/)" when it runs in a sub-folder; "no commands" without any.
std::string commands_text(const model::Target& target);
// "" when switched on; ", off", or ", off (needs a Mac)" when `host` cannot build it.
std::string switch_text(const model::Target& target, model::Host host);
// "{id}: {title}", the switch text on this machine, two spaces, the commands text.
std::string target_line(const model::Target& target);

}  // namespace pl::cli::target_cmd
