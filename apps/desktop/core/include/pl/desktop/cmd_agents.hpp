#pragma once
// The coding agents as the desktop reaches them: the agent environment built
// afresh for each call, and the connector's agent list.

#include <chrono>
#include <filesystem>
#include <string_view>

#include "pl/base/error.hpp"
#include "pl/desktop/commands.hpp"
#include "pl/eco/agents/env.hpp"

namespace pl::desktop {

class App;

namespace cmd_agents {

// The agents' home folder, the quick PATH, the command-line program (the
// installed link, else the one beside the desktop program, else none) and
// the default store root; the connector is located, never set.
agents::AgentEnv real(const App& app);

// The connector asked with the one word ("detect" or "status") within the
// limit, its rows made the agent list.
Answer agent_list(const agents::AgentEnv& env, std::string_view word, std::chrono::milliseconds limit);

// The product's folder as stored: the library's failure, or the product's.
Checked<std::filesystem::path> product_root(const App& app, std::string_view product_id);

}  // namespace cmd_agents

}  // namespace pl::desktop
