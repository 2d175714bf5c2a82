#pragma once
// Decisions the build, target and publish commands share with the agents' tools.

#include <string>

#include "pl/model/target.hpp"

namespace pl::cli {

// The target's name, then its platform's label in parentheses unless the
// name already holds that label (in any case): "Mac app (macOS)", "Website".
std::string target_title(const model::Target& target);

}  // namespace pl::cli
