// The key check of this kind's accounts; the kind routes them here.
#include <fmt/format.h>

#include "pl/base/text.hpp"
#include "pl/json/document.hpp"
#include "pl/library/context.hpp"
#include "pl/publish/hosts.hpp"
#include "pl/publish/keycheck.hpp"
#include "pl/publish/kinds/docker.hpp"
#include "pl/store/store.hpp"

namespace pl::publish::keycheck {

std::optional<std::string> docker_user(const store::Store& store, std::optional<std::string_view> profile) {
  const std::string account = "docker:" + std::string(hosts::kDockerHubHost);
  return destination_setting(store, docker::kKind, profile,
                             [&](const model::Product&, const model::DestinationConfig& config) {
                               std::optional<std::string> user;
                               if (docker::account(config) != account) return user;
                               auto it = config.settings.find("username");
                               if (it == config.settings.end()) return user;
                               std::string trimmed(text::trim_unicode(it->second));
                               if (!trimmed.empty()) user = std::move(trimmed);
                               return user;
                             });
}

KeyCheck docker_hub_check(Context& ctx, const Endpoints& endpoints,
                          std::optional<std::string_view> profile) {
  const std::string account = "docker:" + std::string(hosts::kDockerHubHost);
  auto token = secret_value(ctx.secrets, account, profile);
  if (!token) return KeyCheck::saved();
  auto user = secret_value(ctx.secrets, "dockerhub:user", profile);
  if (!user) user = docker_user(ctx.store, profile);
  if (!user) return {CheckState::saved, "Saved. Add your Docker ID (not your email) to check it."};
  json::Object body;
  body["identifier"] = *user;
  body["secret"] = *token;
  Call call{Auth{Auth::None{}}, account, endpoints.docker_hub + "/v2/auth/token", "Docker Hub",
            Who{Who::Named{*user}}, json::Value(std::move(body))};
  return call.run();
}

}  // namespace pl::publish::keycheck
