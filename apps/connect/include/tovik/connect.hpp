#pragma once
// Connecting and disconnecting coding agents, and their status rows.

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "pl/base/error.hpp"
#include "pl/json/value.hpp"
#include "tovik/detect.hpp"
#include "tovik/table.hpp"

namespace tovik::connect {

// One result per agent that connect or disconnect handled.
struct Outcome {
  std::string id;
  std::string name;
  std::string result;  // "connected", "already", "needsReplace", "byHand", "failed" or "removed"
  std::optional<std::string> message;
  std::vector<std::string> kept;
  std::vector<std::string> files;  // filled by the command that made the outcome
};
// The agent's id and name from the table, the rest as given, no files yet.
Outcome outcome(const table::Agent& agent, std::string result, std::optional<std::string> message = std::nullopt,
                std::vector<std::string> kept = {});
// The answer's form: every field, an absent message as null.
pl::json::Value to_value(const Outcome& outcome);

// The status rows of the found agents, with sign-in detection when `detect`.
pl::Result<pl::json::Array> status(const detect::Env& env, bool detect);
// Connects the chosen agents (all that can be, when none are chosen).
pl::Result<std::vector<Outcome>> connect(const detect::Env& env, std::span<const std::string> ids, bool replace);
// Disconnects the chosen agents (all connected ones, when none are chosen).
pl::Result<std::vector<Outcome>> disconnect(const detect::Env& env, std::span<const std::string> ids);

}  // namespace tovik::connect
