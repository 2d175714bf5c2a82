#pragma once
// Help and usage texts generated from the tree.

#include <span>
#include <string>

#include "pl/cli/tree.hpp"

namespace pl::cli {

// chain: the root first, then each command down to the one shown.
// long_help adds the possible values' own help texts (--help, `help`).
std::string help_text(std::span<const Command* const> chain, bool long_help);
// The "Usage: ..." line(s), without a trailing line end.
std::string usage_text(std::span<const Command* const> chain);

}  // namespace pl::cli
