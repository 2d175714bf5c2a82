// Launch recipes of the agents.
#include "pl/eco/agents/launch.hpp"

namespace pl::agents::launch {

std::optional<LaunchWay> way(std::string_view) { return std::nullopt; }

}  // namespace pl::agents::launch
