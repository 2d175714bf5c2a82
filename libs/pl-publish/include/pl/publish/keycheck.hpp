#pragma once
// Credential checks of saved accounts, and the short-lived signed tokens some
// store services take instead of a plain key.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "pl/base/crypto.hpp"
#include "pl/base/error.hpp"
#include "pl/json/record.hpp"
#include "pl/json/value.hpp"

namespace pl {
class Context;
}
namespace pl::store {
class Store;
}
namespace pl::secrets {
class Secrets;
}
namespace pl::http {
struct Request;
class Client;
}
namespace pl::model {
struct Product;
struct DestinationConfig;
}

namespace pl::publish::keycheck {

// ---------------------------------------------------------------- signed tokens
// Pure: they read no file, clock, network or secret store; only the secure
// random source. `now` is Unix seconds.

// App Store Connect API token (ES256, 600 s) from the pasted .p8 text.
// "not a .p8 key" / "could not sign the token".
Result<std::string> asc_jwt(std::string_view key_id, std::string_view issuer, std::string_view key_text,
                            uint64_t now);
// Firefox add-ons API token (HS256, 60 s, fresh `jti`). "no random bytes".
Result<std::string> amo_jwt(std::string_view issuer, std::string_view secret, uint64_t now);
// Service-account assertion (RS256, 3600 s) from PKCS#8 PEM text.
// "not a PEM key" / "not an RSA key" / "could not sign the token".
Result<std::string> rs256_jwt(std::string_view issuer, std::string_view scope, std::string_view audience,
                              std::string_view pem, uint64_t now);

// The DER bytes of an armoured or bare base64 key: lines trimmed, empty
// lines and "-----" lines dropped, the rest joined and read as strict base64.
std::optional<crypto::SecretBytes> pem_der(std::string_view text);

// base64url without padding.
std::string base64url(crypto::Bytes bytes);

// ---------------------------------------------------------------- checks

enum class CheckState { ok, rejected, saved, unreachable };

// The verdict on a saved credential; `link` only on a refusal.
struct KeyCheck {
  CheckState state = CheckState::saved;
  std::string text;
  std::optional<std::string> link;

  KeyCheck() = default;
  KeyCheck(CheckState state, std::string text) : state(state), text(std::move(text)) {}
  // Rejected, linked to the page where the account's credential is made.
  static KeyCheck refused(std::string_view account, std::string text);
  static KeyCheck saved();
  static KeyCheck saved_first_publish(std::string_view account);
  friend bool operator==(const KeyCheck&, const KeyCheck&) = default;
};
// {"state":...,"text":...[,"link":...]} compactly.
std::string to_json(const KeyCheck& check);

// Base addresses of the services the checks ask; no slash is added before a path.
struct Endpoints {
  std::string github;
  std::string npm;  // empty: npm names no public registry, so nothing is sent
  std::string crates;
  std::string docker_hub;
  std::string vercel;
  std::string netlify;
  std::string cloudflare;
  std::string app_store_connect;
  std::string oauth;
  std::string android_publisher;
  std::string amo;
  std::string gitlab;
  static Endpoints defaults();
};

struct Auth {
  struct None {};
  struct Bearer {
    std::string token;
  };
  struct Plain {
    std::string value;
  };
  struct Jwt {
    std::string token;
  };
  struct PrivateToken {
    std::string token;
  };
  std::variant<None, Bearer, Plain, Jwt, PrivateToken> v;
};

struct Who {
  struct At {
    std::vector<std::string> path;
  };
  struct Named {
    std::string name;
  };
  struct Nobody {};
  std::variant<At, Named, Nobody> v;
};

struct Call {
  Auth auth;
  std::string account;
  std::string url;
  std::string label;
  Who who;
  std::optional<json::Value> body;

  static Call get(std::string label, std::string account, std::string url, Auth auth,
                  std::vector<std::string> path);
  KeyCheck run() const;
};

struct Answer {
  std::optional<std::string> scopes;  // "x-oauth-scopes" when it is visible ASCII and tabs
  json::Value json;                   // null when the body is not JSON
  uint16_t status = 0;
};

// Checks the saved credential of an account (a profile after "#"); never fails.
KeyCheck check_key(Context& ctx, std::string_view account);
KeyCheck check_key_with(Context& ctx, const Endpoints& endpoints, std::string_view account);
// The verdict kept with the stored key: a refusal marks it (every destination
// using it then needs a new key) until a check passes or a new key is saved;
// a check that could not tell changes nothing.
void remember(secrets::Secrets& secrets, std::string_view account, const KeyCheck& verdict);

// The trimmed secret of the account under the profile; a read error, a
// missing entry and blank text are all nothing.
std::optional<std::string> secret_value(secrets::Secrets& secrets, std::string_view account,
                                        std::optional<std::string_view> profile);
// The string under the key of an object, or nothing.
const std::string* string_member(const json::Value& value, std::string_view key);
// The cleaned string at the end of the member path, if any.
std::optional<std::string> name_at(const json::Value& value, const std::vector<std::string>& path);
// Control characters dropped, at most `max_chars` characters kept, trimmed.
std::string clean(std::string_view text, size_t max_chars = 64);
// The first character in upper case (full mapping), the rest unchanged.
std::string capitalize(std::string_view text);
// Sends with the check's limit and "Accept: application/json"; nothing without an answer.
std::optional<Answer> send(http::Request request);
std::optional<Answer> send(http::Client& client, http::Request request);
KeyCheck unreachable_text(std::string_view service);
KeyCheck refusal(std::string_view account, std::string_view service, uint16_t status);
// The Docker Hub user named on a Docker destination of that profile.
std::optional<std::string> docker_user(const store::Store& store, std::optional<std::string_view> profile);

// ---------------------------------------------------------------- checks of one kind
// Each kind routes its accounts to these (DestinationInfo::key_checks); the
// kind-specific ones are defined in the kind's folder.

// A GET with the token (a bare Authorization value when `plain`) that reads
// the owner's name at `path`; "Saved" without a token.
KeyCheck token_call(Context& ctx, std::optional<std::string_view> profile, std::string_view account,
                    std::string label, std::string url, bool plain, std::vector<std::string> path);
KeyCheck gitlab_check(Context& ctx, const Endpoints& endpoints, std::optional<std::string_view> profile);
KeyCheck asc_check(Context& ctx, const Endpoints& endpoints, std::optional<std::string_view> profile);
KeyCheck amo_check(Context& ctx, const Endpoints& endpoints, std::optional<std::string_view> profile);
KeyCheck docker_hub_check(Context& ctx, const Endpoints& endpoints, std::optional<std::string_view> profile);
// An announcement address: refused when malformed, else checked on first publish.
KeyCheck webhook_check(Context& ctx, std::string_view account, std::optional<std::string_view> profile);

// ---------------------------------------------------------------- multi-step checks

// What a destination yields for a check: its value, or nothing to look further.
using SettingRule =
    std::function<std::optional<std::string>(const model::Product&, const model::DestinationConfig&)>;
// The first value the rule finds on a destination of that kind whose account
// profile is the given one, products and destinations in stored order; an
// unreadable profile counts as none, an unreadable store gives nothing.
std::optional<std::string> destination_setting(const store::Store& store, std::string_view kind,
                                               std::optional<std::string_view> profile, const SettingRule& rule);
// Every value the rule finds on the destinations of that kind whose account
// profile is the given one, each once, in the same order: the hosts an
// account is used at.
std::vector<std::string> destination_settings(const store::Store& store, std::string_view kind,
                                              std::optional<std::string_view> profile, const SettingRule& rule);
// A key goes only to the hosts its destinations use: a check of an account
// that no destination of its kind uses yet sends nothing and says so.
KeyCheck waits_for_destination(std::string_view service);
// The verdict of a check asked of `host`, naming it ("Connected as octo on
// 127.0.0.1:4987"; the other sentences name the host the call was labelled with).
KeyCheck on_host(KeyCheck check, std::string_view host);
// One key asked at several hosts: the worst state (rejected, unreachable,
// saved, ok), every sentence in turn, the first refusal's link.
KeyCheck together(std::vector<KeyCheck> checks);
// The npm token against the registry of each npm destination of its profile
// (the default account's only at npm's public registry, as publishing sends it).
KeyCheck npm_check(Context& ctx, const Endpoints& endpoints, std::string_view account,
                   std::optional<std::string_view> profile);

// "package_name", else the product's bundle id.
std::optional<std::string> play_package(const model::Product& product, const model::DestinationConfig& config);
// "account_id".
std::optional<std::string> cloudflare_account(const model::Product& product, const model::DestinationConfig& config);

inline constexpr std::string_view kFineGrainedPrefix = "github_pat_";
inline constexpr std::string_view kAndroidPublisherScope = "https://www.googleapis.com/auth/androidpublisher";

KeyCheck ghcr_check(Context& ctx, const Endpoints& endpoints, std::optional<std::string_view> profile);
KeyCheck chrome_check(Context& ctx, const Endpoints& endpoints, std::optional<std::string_view> profile);
KeyCheck play_check(Context& ctx, const Endpoints& endpoints, std::optional<std::string_view> profile);
KeyCheck cloudflare_check(Context& ctx, const Endpoints& endpoints, std::optional<std::string_view> profile);
// The bucket keys together against the first bucket destination of the
// profile; `account` is the checked one ("s3:..."), whose row gives a link.
KeyCheck bucket_check(Context& ctx, std::string_view account, std::optional<std::string_view> profile);

}  // namespace pl::publish::keycheck

template <>
struct pl::json::Enum<pl::publish::keycheck::CheckState> {
  static constexpr std::string_view names[] = {"ok", "rejected", "saved", "unreachable"};
};

template <>
struct pl::json::Record<pl::publish::keycheck::KeyCheck> {
  using T = pl::publish::keycheck::KeyCheck;
  static constexpr std::string_view name = "KeyCheck";
  static constexpr auto fields =
      std::make_tuple(Field<&T::state>{"state", Need::Required}, Field<&T::text>{"text", Need::Required},
                      Field<&T::link>{"link", Need::Optional, Emit::OmitIfAbsent});
};
