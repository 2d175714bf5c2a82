// The token the person keeps for cargo, found without asking anything.
#include <cstdlib>

#include "pl/base/fsx.hpp"
#include "pl/publish/logins.hpp"
#include "pl/store/names.hpp"

namespace pl::publish::logins {

namespace {

// CARGO_HOME belongs to the real home only: a check handed another home
// folder looks in that folder's ".cargo".
fs::path cargo_home(const fs::path& home) {
  const char* env = std::getenv("CARGO_HOME");
  if (env && *env && fsx::same_components(home, store::home_dir())) return fs::path(env);
  return home / ".cargo";
}

}  // namespace

std::optional<ToolLogin> crates(const fs::path& home) {
  if (any_holds(cargo_home(home), {"credentials.toml", "credentials"},
                [](std::string_view t) { return toml_has_value(t, "token"); }))
    return found("crates", "cargo", std::nullopt);
  return std::nullopt;
}

}  // namespace pl::publish::logins
