#pragma once
// Hands a parsed command line to the handler of its command. A subsystem adds
// its commands by registering handlers; the parser stays as it is.

#include <string_view>

#include "pl/cli/parse.hpp"
#include "pl/library/context.hpp"
#include "pl/base/error.hpp"

namespace pl::cli {

// Returns the exit status; prints its own answer.
using Handler = int (*)(const Invocation&);
// A command that works on the library: the exit status, or an error that the
// program prints (its sentence on standard error, exit 1).
using ContextHandler = Result<int> (*)(Context&, const Invocation&);

// command: a top-level name ("build") or a full path ("target add"); the full
// path wins when both are registered.
void register_handler(std::string_view command, Handler handler);
void register_handler(std::string_view command, ContextHandler handler);

struct HandlerRegistrar {
  HandlerRegistrar(std::string_view command, Handler handler) { register_handler(command, handler); }
  HandlerRegistrar(std::string_view command, ContextHandler handler) { register_handler(command, handler); }
};

// Runs the handler; without one, says the command is not available (exit 1).
Result<int> dispatch(Context& ctx, const Invocation& invocation);
// The same for handlers that need no library; a library command answers 1.
int dispatch(const Invocation& invocation);

// Whether a failure of this command is also answered in JSON on standard
// output: its own --json, for the commands that start or decide work.
bool json_failure(const Invocation& invocation);

}  // namespace pl::cli

#define PL_CLI_CAT2(a, b) a##b
#define PL_CLI_CAT(a, b) PL_CLI_CAT2(a, b)
#define PL_CLI_COMMAND(command, handler) \
  static ::pl::cli::HandlerRegistrar PL_CLI_CAT(pl_cli_handler_, __LINE__)(command, handler)
