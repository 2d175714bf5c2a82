// Reading an agent's last-use record.
#include "pl/eco/agents/usage.hpp"

#include "pl/json/json.hpp"
#include "pl/store/durable.hpp"
#include "pl/store/names.hpp"

namespace pl::agents::usage {

fs::path usage_path(const fs::path& root, std::string_view id) {
  return root / "agents" / (store::sanitize(id) + ".json");
}

std::optional<std::string> last_used(const fs::path& root, std::string_view id) {
  // A damaged record reads as none: the next connection replaces it.
  auto read = store::read_json<Usage>(usage_path(root, id));
  if (!read || !*read) return std::nullopt;
  return std::move((*read)->last);
}

}  // namespace pl::agents::usage
