// The key check of this kind's accounts; the kind routes them here.
#include <fmt/format.h>

#include "pl/base/dates.hpp"
#include "pl/library/context.hpp"
#include "pl/publish/keycheck.hpp"

namespace pl::publish::keycheck {

KeyCheck amo_check(Context& ctx, const Endpoints& endpoints, std::optional<std::string_view> profile) {
  auto& secrets = ctx.secrets;
  auto issuer = secret_value(secrets, "amo:issuer", profile);
  auto secret = secret_value(secrets, "amo:secret", profile);
  if (!issuer || !secret) return KeyCheck::saved();
  auto token = amo_jwt(*issuer, *secret, dates::now_unix());
  if (!token) return KeyCheck::saved();
  return Call::get("Firefox Add-ons", "amo:secret", endpoints.amo + "/api/v5/accounts/profile/",
                   Auth{Auth::Jwt{*token}}, {"name"})
      .run();
}

}  // namespace pl::publish::keycheck
