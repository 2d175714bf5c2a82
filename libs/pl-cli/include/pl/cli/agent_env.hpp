#pragma once
// The coding agents' environment of the command-line program.

#include "pl/eco/agents/env.hpp"

namespace pl::store {
class Store;
}

namespace pl::cli {

// The agents' home folder; PORTLARK_AGENT_PATH (split like PATH) or the quick
// PATH; PORTLARK_AGENT_APPS (split like PATH) or the two application
// folders; this program's path (the installed ".local/bin/portlark" when it
// leads to the running program); the store's root.
agents::AgentEnv agent_env(const store::Store& store);

}  // namespace pl::cli
