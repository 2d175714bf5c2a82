// The key check of this kind's accounts; the kind routes them here.
#include <fmt/format.h>

#include "pl/base/crypto.hpp"
#include "pl/base/dates.hpp"
#include "pl/library/context.hpp"
#include "pl/publish/keycheck.hpp"

namespace pl::publish::keycheck {

// Signs a token from the three stored values and tries it on a request for at most one app. If one
// of the three is missing, it returns saved() before signing or sending.
KeyCheck asc_check(Context& ctx, const Endpoints& endpoints, std::optional<std::string_view> profile) {
  auto& secrets = ctx.secrets;
  auto key_id = secret_value(secrets, "asc:key_id", profile);
  auto issuer = secret_value(secrets, "asc:issuer", profile);
  auto key = secret_value(secrets, "asc:key_p8", profile);
  if (!key_id || !issuer || !key) return KeyCheck::saved();
  auto token = asc_jwt(*key_id, *issuer, *key, dates::now_unix());
  // Wiped before the token is looked at, so a rejected key and a usable one both leave this buffer
  // cleared.
  crypto::memzero(*key);
  if (!token) return {CheckState::rejected, "The private key is not a .p8 key. Paste the whole file."};
  Call call{Auth{Auth::Bearer{*token}}, "asc:key_p8", endpoints.app_store_connect + "/v1/apps?limit=1",
            "App Store Connect", Who{Who::Nobody{}}, std::nullopt};
  return call.run();
}

}  // namespace pl::publish::keycheck
