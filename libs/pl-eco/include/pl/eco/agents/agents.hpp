#pragma once
// The agent list the interfaces show: the connector's rows joined with each
// agent's last use and launch kind, installed agents first. Snake-case keys,
// unlike the connector's own answers.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "pl/base/error.hpp"
#include "pl/eco/agents/connector.hpp"
#include "pl/eco/agents/env.hpp"
#include "pl/eco/agents/launch.hpp"
#include "pl/json/record.hpp"
#include "pl/json/value.hpp"

namespace pl::agents {

enum class State { connected, off };

// Every key is always written, an absent value as null.
struct AgentStatus {
  std::string id;
  std::string name;
  State state = State::off;  // connected only when installed and connected
  bool installed = false;
  std::string way;  // the connector's word, not the launch recipe
  std::optional<std::string> note;
  bool restart = false;
  std::vector<std::string> files;
  std::vector<json::Value> hand_entries;
  std::optional<json::Value> sign_in;
  std::optional<std::string> last_used;
  std::optional<launch::LaunchKind> launch;
};

struct AgentList {
  std::vector<AgentStatus> agents;
  bool wrong_place = false;
  std::optional<std::string> message;
};

// One row joined with its last use (only when the environment has a store
// root) and its launch kind.
AgentStatus status_of(const AgentEnv& env, const Row& row);
// Every row in the connector's order, then installed agents first (stable).
AgentList list_of(const AgentEnv& env, const Found& found);
// The environment's connector asked for "status", then list_of.
Checked<AgentList> agent_statuses_with(const AgentEnv& env,
                                       std::chrono::milliseconds limit = connector::kCallLimit);

}  // namespace pl::agents

template <>
struct pl::json::Enum<pl::agents::State> {
  static constexpr std::string_view names[] = {"connected", "off"};
};

template <>
struct pl::json::Record<pl::agents::AgentStatus> {
  using T = pl::agents::AgentStatus;
  static constexpr std::string_view name = "AgentStatus";
  static constexpr auto fields = std::make_tuple(
      Field<&T::id>{"id", Need::Required}, Field<&T::name>{"name", Need::Required},
      Field<&T::state>{"state", Need::Required}, Field<&T::installed>{"installed", Need::Required},
      Field<&T::way>{"way", Need::Required}, Field<&T::note>{"note", Need::Optional, Emit::NullIfAbsent},
      Field<&T::restart>{"restart", Need::Required}, Field<&T::files>{"files", Need::Required},
      Field<&T::hand_entries>{"hand_entries", Need::Required},
      Field<&T::sign_in>{"sign_in", Need::Optional, Emit::NullIfAbsent},
      Field<&T::last_used>{"last_used", Need::Optional, Emit::NullIfAbsent},
      Field<&T::launch>{"launch", Need::Optional, Emit::NullIfAbsent});
};

template <>
struct pl::json::Record<pl::agents::AgentList> {
  using T = pl::agents::AgentList;
  static constexpr std::string_view name = "AgentList";
  static constexpr auto fields = std::make_tuple(Field<&T::agents>{"agents", Need::Required},
                                                 Field<&T::wrong_place>{"wrong_place", Need::Required},
                                                 Field<&T::message>{"message", Need::Optional, Emit::NullIfAbsent});
};
