// The sign-ins the person made with docker, found without asking anything: the
// password itself is never kept.
#include <algorithm>

#include "pl/base/encoding.hpp"
#include "pl/base/text.hpp"
#include "pl/json/document.hpp"
#include "pl/publish/hosts.hpp"
#include "pl/publish/logins.hpp"

namespace pl::publish::logins {

std::vector<ToolLogin> docker(const Probe& probe, const std::vector<std::string>& ids) {
  std::vector<ToolLogin> out;
  auto config = read_json(probe.home / ".docker/config.json");
  if (!config) return out;
  const json::Value* auths = config->find("auths");
  if (auths && !auths->as_object()) auths = nullptr;
  for (const auto& id : ids) {
    std::vector<std::string> keys;
    if (id == "docker-hub")
      keys.assign(hosts::kDockerHubKeys.begin(), hosts::kDockerHubKeys.end());
    else
      keys.emplace_back(hosts::kGhcrHost);
    const json::Value* entry = nullptr;
    if (auths)
      for (const auto& k : keys)
        if ((entry = auths->find(k))) break;
    std::optional<std::string> helper;
    const json::Value* chosen = nullptr;
    for (const auto& k : keys)
      if ((chosen = at_pointer(*config, "/credHelpers/" + pointer_token(k)))) break;
    if (!chosen) chosen = config->find("credsStore");
    if (chosen && chosen->as_string()) helper = plain_name(*chosen->as_string());
    if (!entry) continue;
    const json::Value* auth = entry->find("auth");
    if (auth && auth->as_string() && !auth->as_string()->empty()) {
      std::optional<std::string> name;
      if (auto bytes = base64::decode(*auth->as_string())) {
        std::string text(bytes->begin(), bytes->end());
        if (text::is_utf8(text)) name = plain_name(std::string_view(text).substr(0, text.find(':')));
        std::fill(text.begin(), text.end(), '\0');  // the password is never kept
        std::fill(bytes->begin(), bytes->end(), 0);
      }
      out.push_back(found(id, "docker", std::move(name)));
      continue;
    }
    if (!helper) continue;
    std::optional<std::string> name;
    if (auto run = ask(probe.docker_helper_prefix + *helper, {"list"}, probe.home); run && run->success) {
      if (auto listed = json::parse_value(run->stdout_text))
        for (const auto& k : keys)
          if (const auto* v = listed->find(k); v && v->as_string()) {
            name = plain_name(*v->as_string());
            break;
          }
    }
    out.push_back(found(id, "docker", std::move(name)));
  }
  return out;
}

}  // namespace pl::publish::logins
