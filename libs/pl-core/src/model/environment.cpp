#include "pl/model/environment.hpp"

#include <algorithm>

namespace pl::model {

const Environment* find_environment(const Product& product, std::string_view name) {
  auto it = std::ranges::find(product.environments, name, &Environment::name);
  return it == product.environments.end() ? nullptr : &*it;
}

}  // namespace pl::model
