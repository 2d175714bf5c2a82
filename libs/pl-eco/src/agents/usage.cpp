// An agent's last-use record: written on use, read for the agent list.
#include "pl/eco/agents/usage.hpp"

#include "pl/json/json.hpp"
#include "pl/store/durable.hpp"
#include "pl/store/names.hpp"

namespace pl::agents::usage {

fs::path usage_path(const fs::path& root, std::string_view id) {
  return root / "agents" / (store::sanitize(id) + ".json");
}

std::string usage_key(const model::AgentRef& agent) {
  if (agent.id) return store::sanitize(*agent.id);
  return "client-" + store::sanitize(agent.client);
}

Status record(const fs::path& root, const model::AgentRef& agent, std::string_view last) {
  return store::write_json(root / "agents" / (usage_key(agent) + ".json"), Usage{agent, std::string(last)});
}

std::optional<std::string> last_used(const fs::path& root, std::string_view id) {
  // A damaged record reads as none: the next connection replaces it.
  auto read = store::read_json<Usage>(usage_path(root, id));
  if (!read || !*read) return std::nullopt;
  return std::move((*read)->last);
}

}  // namespace pl::agents::usage
