#pragma once
// `portlark agents`: the coding agents on this Mac and whether Portlark is
// connected to each, and connecting or disconnecting one through the agent
// connector. The connector changes the agents' files; these only report.

#include <span>
#include <string>

#include "pl/eco/agents/agents.hpp"
#include "pl/json/value.hpp"

namespace pl::cli {

// "connected", "by hand: " and the note (or "see the agent's own docs"),
// "not connected", or "settings file found, agent not installed".
std::string agent_state_text(const agents::AgentStatus& agent);
// The id and the name in 16 characters each, the state, and for a connected
// agent when it was last used ("  used today 14:05" or "  not used yet").
std::string agent_line(const agents::AgentStatus& agent);
// The status's own JSON object with `status` (agent_state_text) added last.
json::Value agent_json(const agents::AgentStatus& agent);

// What one connect or disconnect outcome says, and whether it counts as done.
struct OutcomeText {
  std::string text;
  bool done = true;
};
// `found`: the connector's rows before the call, which say whether the agent
// must be restarted to load Portlark.
OutcomeText outcome_text(const agents::Outcome& outcome, std::span<const agents::Row> found);
// The outcome's lines, each ending in a line end: the text under the name
// column (or alone when it begins with the name), then the saved edits and
// the files, indented by 17 spaces.
std::string outcome_lines(const agents::Outcome& outcome, std::string_view text);

}  // namespace pl::cli
