#pragma once
// What runs each command: one function per row of commands.def that has a
// handler of its own.

#include "pl/base/error.hpp"
#include "pl/cli/parse.hpp"
#include "pl/library/context.hpp"

namespace pl::cli {

#define PL_CLI_COMMAND(name, path) Result<int> name##_command(Context& ctx, const Invocation& invocation);
#define PL_CLI_SUBCOMMAND(name, path) Result<int> name##_command(Context& ctx, const Invocation& invocation);
#define PL_CLI_PLAIN(name, path) int name##_command(const Invocation& invocation);
#include "commands.def"

}  // namespace pl::cli
