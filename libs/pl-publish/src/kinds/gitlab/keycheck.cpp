// The key check of this kind's accounts; the kind routes them here.
#include <fmt/format.h>

#include "pl/library/context.hpp"
#include "pl/publish/hosts.hpp"
#include "pl/publish/keycheck.hpp"
#include "pl/publish/kinds/gitlab.hpp"
#include "pl/store/store.hpp"

namespace pl::publish::keycheck {

KeyCheck gitlab_check(Context& ctx, const Endpoints& endpoints, std::optional<std::string_view> profile) {
  auto& secrets = ctx.secrets;
  auto token = secret_value(secrets, gitlab::kTokenKey, profile);
  if (!token) return KeyCheck::saved();
  // The host typed with the token, else the hosts its GitLab destinations
  // use (gitlab.com's own address for one that names none).
  std::vector<std::optional<std::string>> asked;
  if (auto typed = secret_value(secrets, gitlab::kTokenHostKey, profile)) {
    auto host = gitlab::host_of(*typed);
    if (!host)
      return {CheckState::rejected, fmt::format("That is not a host. Write it like {}, with no path.",
                                                hosts::kExampleGitLabHost)};
    asked.push_back(std::move(host));
  } else {
    for (auto& named : destination_settings(ctx.store, gitlab::kKind, profile,
                                            [](const model::Product&, const model::DestinationConfig& config) {
                                              return std::optional<std::string>(gitlab::host_name(config).value_or(""));
                                            }))
      asked.push_back(named.empty() ? std::nullopt : std::optional<std::string>(std::move(named)));
    if (asked.empty()) return waits_for_destination("GitLab");
  }
  std::vector<KeyCheck> each;
  for (const auto& host : asked) {
    const std::string base = host ? "https://" + *host : endpoints.gitlab;
    KeyCheck check = Call::get("GitLab", std::string(gitlab::kTokenKey), base + "/api/v4/user",
                               Auth{Auth::PrivateToken{*token}}, {"username"})
                         .run();
    if (host) {
      if (auto at = check.text.find("GitLab"); at != std::string::npos)
        check.text.replace(at, 6, *host);
      else
        check.text += " on " + *host;
    }
    each.push_back(std::move(check));
  }
  return together(std::move(each));
}

}  // namespace pl::publish::keycheck
