#pragma once
// Build targets and environments of a product. Plain records: they validate
// nothing (empty texts and repeated ids are kept as they are); where a lookup
// meets several with one id or name, the first in list order wins.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "pl/json/record.hpp"
#include "pl/model/command.hpp"
#include "pl/model/platform.hpp"

namespace pl::model {

// What the person changed of a detected target, each part holding what
// detection gave for it when it was first changed: a fresh detection keeps
// the person's part and can tell when its own moved on under it.
struct TargetEdit {
  std::optional<std::string> name;
  std::optional<Platform> platform;
  std::optional<std::vector<CommandSpec>> build;  // with the requires detection gave
  std::optional<std::vector<std::string>> requires_;
  std::optional<std::vector<std::string>> outputs;

  bool empty() const { return !name && !platform && !build && !requires_ && !outputs; }
  friend bool operator==(const TargetEdit&, const TargetEdit&) = default;
};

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
  // A detected target the person changed (`target edit`); none for one as
  // detected and for the person's own build commands.
  std::optional<TargetEdit> edited_from;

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

template <>
struct pl::json::Record<pl::model::TargetEdit> {
  using T = pl::model::TargetEdit;
  static constexpr std::string_view name = "TargetEdit";
  static constexpr auto fields = std::make_tuple(
      Field<&T::name>{"name", Need::Optional, Emit::OmitIfAbsent},
      Field<&T::platform>{"platform", Need::Optional, Emit::OmitIfAbsent},
      Field<&T::build>{"build", Need::Optional, Emit::OmitIfAbsent},
      Field<&T::requires_>{"requires", Need::Optional, Emit::OmitIfAbsent},
      Field<&T::outputs>{"outputs", Need::Optional, Emit::OmitIfAbsent});
};

// Every key but `edited_from` (written only for an edited target) is always
// written; the array form may leave off the last four of a target and the
// last two of an environment.
template <>
struct pl::json::Record<pl::model::Target> {
  using T = pl::model::Target;
  static constexpr std::string_view name = "Target";
  static constexpr auto fields = std::make_tuple(
      Field<&T::id>{"id", Need::Required}, Field<&T::name>{"name", Need::Required},
      Field<&T::platform>{"platform", Need::Required}, Field<&T::stack>{"stack", Need::Required},
      Field<&T::build>{"build", Need::Required}, Field<&T::outputs>{"outputs", Need::Default},
      Field<&T::requires_>{"requires", Need::Default}, Field<&T::enabled>{"enabled", Need::Default},
      Field<&T::edited_from>{"edited_from", Need::Optional, Emit::OmitIfAbsent, true});
};

template <>
struct pl::json::Record<pl::model::Environment> {
  using T = pl::model::Environment;
  static constexpr std::string_view name = "Environment";
  static constexpr auto fields =
      std::make_tuple(Field<&T::name>{"name", Need::Required}, Field<&T::vars>{"vars", Need::Default},
                      Field<&T::secret_keys>{"secret_keys", Need::Default});
};
