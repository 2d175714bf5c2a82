#pragma once
// Hands a parsed command line to the handler of its command, from the table
// of commands (src/commands.def).

#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "pl/cli/parse.hpp"
#include "pl/base/error.hpp"

namespace pl {
class Context;
}

namespace pl::cli {

// Returns the exit status; prints its own answer.
using Handler = int (*)(const Invocation&);
// A command that works on the library: the exit status, or an error that the
// program prints (its sentence on standard error, exit 1).
using ContextHandler = Result<int> (*)(Context&, const Invocation&);

// Command path ("build", "target add") to its handler.
using AnyHandler = std::variant<Handler, ContextHandler>;
using HandlerTable = std::map<std::string, AnyHandler, std::less<>>;
// The handlers of every `portlark` command.
const HandlerTable& handlers();

// Runs the handler; without one, says the command is not available (exit 1).
Result<int> dispatch(Context& ctx, const Invocation& invocation);
// The same for handlers that need no library; a library command answers 1.
int dispatch(const Invocation& invocation);
// The same from another table (the full path wins over the command there too).
int dispatch(const HandlerTable& table, const Invocation& invocation);

// Where the tree and a handler table disagree, one sentence each: a handler
// whose path names no command of root, or a command that can run (not one
// that only shows its help) with no handler for its path or its top-level
// command. Empty when they agree; the tree is built from the same rows as
// handlers(), so a row whose builder or handler names another command shows here.
std::vector<std::string> unmatched(const Command& root, const HandlerTable& table);

// Whether a failure of this command is also answered in JSON on standard
// output: its own --json, for the commands that start or decide work.
bool json_failure(const Invocation& invocation);

}  // namespace pl::cli
