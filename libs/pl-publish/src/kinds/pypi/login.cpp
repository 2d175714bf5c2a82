// The token the person keeps for twine, found without asking anything.
#include "pl/publish/logins.hpp"

namespace pl::publish::logins {

std::optional<ToolLogin> pypi(const fs::path& home) {
  auto text = read_text(home / ".pypirc");
  if (text && pypirc_has_password(*text)) return found("pypi", "twine", std::nullopt);
  return std::nullopt;
}

}  // namespace pl::publish::logins
