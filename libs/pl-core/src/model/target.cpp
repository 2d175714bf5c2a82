#include "pl/model/target.hpp"

#include <fmt/format.h>

namespace pl::model {

std::string env_secret_account(std::string_view product_id, std::string_view env_name, std::string_view var) {
  return fmt::format("env:{}:{}:{}", product_id, env_name, var);
}

}  // namespace pl::model
