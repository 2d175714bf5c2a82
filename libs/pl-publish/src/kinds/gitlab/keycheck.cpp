// The key check of this kind's accounts; the kind routes them here.
#include <fmt/format.h>

#include <algorithm>

#include "pl/base/text.hpp"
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
  // The host typed with the token is where it is for.
  if (auto typed = secret_value(secrets, gitlab::kTokenHostKey, profile)) {
    auto host = gitlab::host_of(*typed);
    if (!host)
      return {CheckState::rejected, fmt::format("That is not a host. Write it like {}, with no path.",
                                                hosts::kExampleGitLabHost)};
    KeyCheck check = Call::get("GitLab", std::string(gitlab::kTokenKey), "https://" + *host + "/api/v4/user",
                               Auth{Auth::PrivateToken{*token}}, {"username"})
                         .run();
    if (auto at = check.text.find("GitLab"); at != std::string::npos)
      check.text.replace(at, 6, *host);
    else
      check.text += " on " + *host;
    return check;
  }
  // Without one it is the public GitLab's, as publishing sends it: asked
  // there only while a destination of its account publishes there, and
  // never at a destination's own host.
  const auto hosts = destination_settings(ctx.store, gitlab::kKind, profile,
                                          [](const model::Product&, const model::DestinationConfig& config) {
                                            return gitlab::host_name(config).value_or(std::string(hosts::kGitLabHost));
                                          });
  if (hosts.empty()) return waits_for_destination("GitLab");
  if (std::ranges::none_of(hosts, [](const std::string& h) { return text::eq_ignore_ascii_case(h, hosts::kGitLabHost); }))
    return {CheckState::saved,
            fmt::format("Saved, not checked: a GitLab token saved without its host is for {}, and no GitLab destination "
                        "of this account publishes there, so it was sent nowhere. Save the host with the token to check "
                        "it at {}.",
                        hosts::kGitLabHost, hosts.front())};
  return Call::get("GitLab", std::string(gitlab::kTokenKey), endpoints.gitlab + "/api/v4/user",
                   Auth{Auth::PrivateToken{*token}}, {"username"})
      .run();
}

}  // namespace pl::publish::keycheck
