// The key check of this kind's accounts; the kind routes them here.
#include <fmt/format.h>

#include "pl/library/context.hpp"
#include "pl/publish/hosts.hpp"
#include "pl/publish/keycheck.hpp"
#include "pl/publish/kinds/gitlab.hpp"

namespace pl::publish::keycheck {

KeyCheck gitlab_check(Context& ctx, const Endpoints& endpoints, std::optional<std::string_view> profile) {
  auto& secrets = ctx.secrets;
  auto token = secret_value(secrets, gitlab::kTokenKey, profile);
  if (!token) return KeyCheck::saved();
  std::optional<std::string> host;
  std::string base = endpoints.gitlab;
  if (auto typed = secret_value(secrets, gitlab::kTokenHostKey, profile)) {
    host = gitlab::host_of(*typed);
    if (!host)
      return {CheckState::rejected, fmt::format("That is not a host. Write it like {}, with no path.",
                                                hosts::kExampleGitLabHost)};
    base = "https://" + *host;
  }
  KeyCheck check =
      Call::get("GitLab", std::string(gitlab::kTokenKey), base + "/api/v4/user", Auth{Auth::PrivateToken{*token}}, {"username"}).run();
  if (host) {
    if (auto at = check.text.find("GitLab"); at != std::string::npos)
      check.text.replace(at, 6, *host);
    else
      check.text += " on " + *host;
  }
  return check;
}

}  // namespace pl::publish::keycheck
