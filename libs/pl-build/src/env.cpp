// Gathering a build's environment from the product and the secret store.
#include "pl/build/env.hpp"

#include <fmt/format.h>

#include "pl/library/context.hpp"
#include "pl/model/environment.hpp"
#include "pl/model/host.hpp"
#include "pl/model/target.hpp"

namespace pl::build {

// No name gives an empty environment, while an unknown name is an error. A secret without a value
// does not fail the call: its key goes into missing, in the order of secret_keys, and the caller
// decides what to do about it.
Result<BuildEnv> environment(Context& ctx, const model::Product& product, const std::optional<std::string>& name) {
  BuildEnv env;
  if (!name) return env;
  const model::Environment* found = model::find_environment(product, *name);
  if (!found) return std::unexpected(not_found(fmt::format("environment {} of {}", *name, product.name)));
  for (const auto& key : found->secret_keys) {
    // On an error `env` is dropped here, with every value read so far.
    auto value = PL_TRY(ctx.secrets.get(model::env_secret_account(product.id, found->name, key)));
    // A failed read has already left the function above, so an absent value here means that the
    // store answered and had none.
    if (value) env.secrets.emplace_back(key, std::move(*value));
    else env.missing.push_back(key);
  }
  env.vars = found->vars;
  return env;
}

// Each key adds one line and one diagnostic, so equal positions in the two lists belong to the
// same key. An empty list gives an empty result.
MissingSecrets report_missing(std::string_view env_name, const std::vector<std::string>& missing) {
  MissingSecrets out;
  for (const auto& key : missing) {
    out.lines.push_back(fmt::format("The secret {} has no value in {}.", key, env_name));
    out.diagnostics.push_back(
        hint(error("env", fmt::format("Missing environment variable {}", key),
                   fmt::format("{} is listed as a secret of {} but has no value in the {}.", key, env_name,
                               model::keychain())),
             fmt::format("Set a value for {} in the {} environment, then build again.", key, env_name)));
  }
  return out;
}

}  // namespace pl::build
