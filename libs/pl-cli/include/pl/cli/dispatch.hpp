#pragma once
// Hands a parsed command line to the handler of its command. A subsystem adds
// its commands by registering handlers; the parser stays as it is.

#include <string_view>

#include "pl/cli/parse.hpp"

namespace pl::cli {

// Returns the exit status; prints its own answer.
using Handler = int (*)(const Invocation&);

// command: a top-level name ("build") or a full path ("target add"); the full
// path wins when both are registered.
void register_handler(std::string_view command, Handler handler);

struct HandlerRegistrar {
  HandlerRegistrar(std::string_view command, Handler handler) { register_handler(command, handler); }
};

// Runs the handler; without one, says the command is not available (exit 1).
int dispatch(const Invocation& invocation);

}  // namespace pl::cli

#define PL_CLI_CAT2(a, b) a##b
#define PL_CLI_CAT(a, b) PL_CLI_CAT2(a, b)
#define PL_CLI_COMMAND(command, handler) \
  static ::pl::cli::HandlerRegistrar PL_CLI_CAT(pl_cli_handler_, __LINE__)(command, handler)
