#pragma once
// What runs each command: one function per row of commands.def.

#include "pl/base/error.hpp"
#include "pl/cli/parse.hpp"
#include "pl/library/context.hpp"

namespace pl::cli {

#define PL_CLI_COMMAND(name, path) Result<int> name##_command(Context& ctx, const Invocation& invocation);
#define PL_CLI_PLAIN(name, path) int name##_command(const Invocation& invocation);
#include "commands.def"
#undef PL_CLI_COMMAND
#undef PL_CLI_PLAIN

}  // namespace pl::cli
