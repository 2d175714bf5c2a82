#pragma once
// When an agent last connected to the MCP server: one small record per agent
// in the store's "agents" folder, written by the MCP server and read back by
// the agent list.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "pl/base/error.hpp"
#include "pl/json/record.hpp"
#include "pl/model/actor.hpp"

namespace pl::agents::usage {

namespace fs = std::filesystem;

// The record "agents/{sanitized id}.json": both keys required, others ignored.
struct Usage {
  model::AgentRef agent;
  std::string last;  // RFC 3339, as the writer wrote it
};

// root/"agents"/"{store::sanitize(id)}.json".
fs::path usage_path(const fs::path& root, std::string_view id);

// The file key of an agent: the sanitized id, or "client-" and the sanitized
// client name for an agent the table does not know.
std::string usage_key(const model::AgentRef& agent);

// Writes the agent's record with the time `last` to root/"agents"/"{key}.json",
// replacing it whole (the folder made when missing, no ".bak" copy).
Status record(const fs::path& root, const model::AgentRef& agent, std::string_view last);

// The `last` text of the agent's record exactly as stored; none when there is
// no record or it does not read. The file is never touched.
std::optional<std::string> last_used(const fs::path& root, std::string_view id);

}  // namespace pl::agents::usage

template <>
struct pl::json::Record<pl::agents::usage::Usage> {
  using T = pl::agents::usage::Usage;
  static constexpr std::string_view name = "Usage";
  static constexpr auto fields =
      std::make_tuple(Field<&T::agent>{"agent", Need::Required}, Field<&T::last>{"last", Need::Required});
};
