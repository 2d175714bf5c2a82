// The agent list built from the connector's rows.
#include "pl/eco/agents/agents.hpp"

#include <algorithm>

#include "pl/eco/agents/usage.hpp"

namespace pl::agents {

AgentStatus status_of(const AgentEnv& env, const Row& row) {
  AgentStatus s;
  s.id = row.id;
  s.name = row.name;
  s.state = row.installed && row.connected ? State::connected : State::off;
  s.installed = row.installed;
  s.way = row.way;
  s.note = row.note;
  s.restart = row.restart;
  s.files = row.files;
  s.hand_entries = row.hand_entries;
  s.sign_in = row.sign_in;
  if (env.root) s.last_used = usage::last_used(*env.root, row.id);
  if (auto w = launch::way(row.id)) s.launch = w->kind();
  return s;
}

AgentList list_of(const AgentEnv& env, const Found& found) {
  AgentList list;
  list.agents.reserve(found.agents.size());
  for (const auto& row : found.agents) list.agents.push_back(status_of(env, row));
  std::stable_partition(list.agents.begin(), list.agents.end(), [](const AgentStatus& s) { return s.installed; });
  list.wrong_place = found.wrong_place;
  list.message = found.message;
  return list;
}

Checked<AgentList> agent_statuses_with(const AgentEnv& env, std::chrono::milliseconds limit) {
  Connector c = PL_TRY(env.connector());
  Found found = PL_TRY(c.status(limit));
  return list_of(env, found);
}

}  // namespace pl::agents
