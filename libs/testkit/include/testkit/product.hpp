#pragma once
// A product that builds by running shell scripts of the test's own: "Demo"
// (id demo) in `root`, one web target per script, each running `sh <id>.sh`
// there. The scripts are written; saving the product is the caller's.

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "pl/model/product.hpp"

namespace testkit {

// scripts: each target's id and the body of its script, in target order.
pl::model::Product script_product(const std::filesystem::path& root,
                                  const std::vector<std::pair<std::string, std::string>>& scripts);

}  // namespace testkit
