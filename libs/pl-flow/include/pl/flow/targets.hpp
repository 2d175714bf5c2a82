#pragma once
// A product's build targets as the person edits them.

#include <string>

#include "pl/model/product.hpp"

namespace pl::flow::targets {

// What to do when the product has no build command, naming the portlark
// command (or, for an agent, the MCP tool) that adds one.
std::string no_target_advice(const model::Product& product, bool for_agent);

}  // namespace pl::flow::targets
