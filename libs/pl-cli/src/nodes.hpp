#pragma once
// The tree node of each top-level command (its arguments, rules, help and
// subcommands): one builder per top-level row of commands.def. The row gives
// the node its word and its place in the help.

#include "pl/cli/tree.hpp"

namespace pl::cli {

#define PL_CLI_COMMAND(name, path) Command name##_node();
#define PL_CLI_PLAIN(name, path) Command name##_node();
#define PL_CLI_GROUP(name, path) Command name##_node();
#include "commands.def"

}  // namespace pl::cli
