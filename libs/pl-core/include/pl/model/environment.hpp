#pragma once
// The one lookup of a product's environment by name. The build, its recipe
// and the agents' refusal of environments with secrets all go through it, so a
// name means the same environment everywhere.

#include <string_view>

#include "pl/model/product.hpp"

namespace pl::model {

// The first environment whose name equals `name` byte for byte (case
// matters, nothing is trimmed); nullptr when the product has none.
const Environment* find_environment(const Product& product, std::string_view name);

}  // namespace pl::model
