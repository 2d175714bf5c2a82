#pragma once
// Build targets and environments of a product. Plain records: they validate
// nothing (empty texts and repeated ids are kept as they are); where a lookup
// meets several with one id or name, the first in list order wins.

#include <map>
#include <string>
#include <vector>

#include "pl/model/command.hpp"
#include "pl/model/platform.hpp"

namespace pl::model {

// One buildable output of a product.
struct Target {
  std::string id;
  std::string name;
  Platform platform = Platform::mac_o_s;
  Stack stack;
  std::vector<CommandSpec> build;  // run in this order
  // Glob patterns relative to the product's folder; "" or "." is the folder itself.
  std::vector<std::string> outputs;
  // Program names, or "rustup-target:" and a target triple.
  std::vector<std::string> requires_;
  bool enabled = true;

  friend bool operator==(const Target&, const Target&) = default;
};

// A named set of variables. The values of `secret_keys` live only in the
// secret store, under the account "env:{product id}:{name}:{variable}".
struct Environment {
  std::string name;
  std::map<std::string, std::string> vars;
  std::vector<std::string> secret_keys;

  friend bool operator==(const Environment&, const Environment&) = default;
};

// The secret store account of one secret variable of an environment.
std::string env_secret_account(std::string_view product_id, std::string_view env_name, std::string_view var);

}  // namespace pl::model
