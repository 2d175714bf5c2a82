#pragma once
// The environment one build runs with: a product environment's plain
// variables, the values of its secret variables read from the secret store,
// and the names of the secrets that have no value.
//
// Secret values stay in `BuildEnv::secrets` only: they go to the runner as
// extra variables (which masks them), never into a line, an error, job data
// or JSON. BuildEnv therefore has no JSON form.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pl/build/diagnostic.hpp"
#include "pl/base/error.hpp"
#include "pl/model/product.hpp"

namespace pl {
class Context;
}

namespace pl::build {

struct BuildEnv {
  std::vector<std::pair<std::string, std::string>> secrets;  // (name, value), in `secret_keys` order
  std::map<std::string, std::string> vars;
  std::vector<std::string> missing;  // secret names without a value, in `secret_keys` order
};

// The environment of that name; none gives an empty BuildEnv without touching
// the secret store. Not found: "environment {name} of {product name}". A
// secret store error ends the call with that error and nothing read so far.
Result<BuildEnv> environment(Context& ctx, const model::Product& product, const std::optional<std::string>& name);

// What a build says about secrets without a value, before any command runs:
// one log line and one "env" error per missing name, in order.
struct MissingSecrets {
  std::vector<std::string> lines;
  std::vector<Diagnostic> diagnostics;
};
MissingSecrets report_missing(std::string_view env_name, const std::vector<std::string>& missing);

}  // namespace pl::build
