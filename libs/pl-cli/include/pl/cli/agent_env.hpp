#pragma once
// The coding agents' environment of the command-line program.

#include "pl/eco/agents/env.hpp"

namespace pl::store {
class Store;
}

namespace pl::cli {

// agents::agent_env with this program's path (the installed
// ".local/bin/portlark" when it leads to the running program) and the store's
// root.
agents::AgentEnv agent_env(const store::Store& store);

}  // namespace pl::cli
