// The sign-in the person made with netlify, found without asking anything.
#include "pl/json/document.hpp"
#include "pl/publish/logins.hpp"

namespace pl::publish::logins {

// Takes the first place that holds a complete sign-in: a userId, that user's entry and a non-empty
// token. A file lacking any of these is passed over, so a leftover one does not hide a later one.
// The token is only tested for; it is not part of the result.
std::optional<ToolLogin> netlify(const fs::path& home) {
  for (const char* place :
       {"Library/Preferences/netlify/config.json", ".config/netlify/config.json", ".netlify/config.json"}) {
    auto config = read_json(home / place);
    if (!config) continue;
    const json::Value* id = config->find("userId");
    if (!id || !id->as_string()) continue;
    const json::Value* user = at_pointer(*config, "/users/" + *id->as_string());
    if (!user) continue;
    const json::Value* token = at_pointer(*user, "/auth/token");
    if (!token || !token->as_string() || token->as_string()->empty()) continue;
    const json::Value* shown = user->find("email");
    if (!shown) shown = user->find("name");
    std::optional<std::string> name;
    if (shown && shown->as_string()) name = plain_name(*shown->as_string());
    return found("netlify", "netlify", std::move(name));
  }
  return std::nullopt;
}

}  // namespace pl::publish::logins
