#pragma once
// One run through the runner with each stream kept as text (a line feed after
// every line) and the runner's own lines dropped: the connector's calls and
// the agent program runs share it. Defined in exec.cpp.

#include <filesystem>

#include "pl/base/error.hpp"
#include "pl/eco/agents/exec.hpp"
#include "pl/model/command.hpp"
#include "pl/runner/run.hpp"

namespace pl::agents::exec {

struct Collected {
  ProgramOutput output;  // `code` left empty: see the outcome
  runner::RunOutcome outcome;
};

// Empty closed input, the given total limit, no idle limit, a token of its own.
// The runner's failure to start is its display sentence.
Checked<Collected> collect(const model::CommandSpec& cmd, const std::filesystem::path& folder,
                           std::chrono::milliseconds limit);

}  // namespace pl::agents::exec
