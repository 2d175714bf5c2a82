#pragma once
// The Markdown task a coding agent is handed when a target fails to build:
// what failed and where, the command, the recognised errors, the log's tail
// and when the work is done. When every error is something only the person
// can fix on this Mac, the task tells the agent to leave the project alone.

#include <span>
#include <string>

#include "pl/build/diagnostic.hpp"
#include "pl/model/command.hpp"
#include "pl/model/product.hpp"
#include "pl/model/target.hpp"
#include "pl/runner/run.hpp"

namespace pl::build {

// How many of the log's last lines a task and a failed build job keep.
inline constexpr size_t kTaskLogLines = 40;

// The task for the failed target, from its diagnostics and the log's last
// lines (only the last 40 are used). Never fails.
std::string agent_task(const model::Product& product, const model::Target& target,
                       std::span<const Diagnostic> diagnostics, std::span<const runner::LogLine> log);
// One command as shown: its display, or "(cd {folder} && {display})" when it
// runs in a folder of its own.
std::string command_line(const model::CommandSpec& command);
// Every build command of the target, joined with " && "; empty without any.
std::string build_command_line(const model::Target& target);

}  // namespace pl::build
