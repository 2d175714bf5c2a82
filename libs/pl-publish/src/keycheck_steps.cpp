// The credential checks that need more than one request, or a value from the
// person's configured destinations, before they can say anything.
#include <fmt/format.h>

#include "pl/base/crypto.hpp"
#include "pl/base/dates.hpp"
#include "pl/base/text.hpp"
#include "pl/json/document.hpp"
#include "pl/json/json.hpp"
#include "pl/library/context.hpp"
#include "pl/net/http.hpp"
#include "pl/net/url.hpp"
#include "pl/publish/common.hpp"
#include "pl/publish/hosts.hpp"
#include "pl/publish/keycheck.hpp"
#include "pl/publish/kinds/bucket_dest.hpp"
#include "pl/publish/kinds/bucket_session.hpp"
#include "pl/publish/kinds/google_play.hpp"
#include "pl/publish/kinds/site_host.hpp"
#include "pl/store/secrets.hpp"
#include "pl/store/store.hpp"

namespace pl::publish::keycheck {

namespace {

// Refusals in the Chrome check name this account, though the check reads three secrets.
constexpr std::string_view kChromeAccount = "chrome:refresh_token";
constexpr std::string_view kPlayAccount = "play:service_account_json";
constexpr std::string_view kCloudflareAccount = site_host::kCloudflare.secret_key;
constexpr std::chrono::seconds kBucketLimit{15};

std::string ghcr_account() { return "docker:" + std::string(hosts::kGhcrHost); }

http::Request bearer_get(std::string url, std::string_view token) {
  http::Request request;
  request.url = std::move(url);
  request.headers.emplace_back("Authorization", "Bearer " + std::string(token));
  // Keeps the client from passing the token on to another host or sending it over plain http
  // beyond this machine.
  request.carries_secret = true;
  return request;
}

// A token request to Google's OAuth service; the form holds a secret.
http::Request token_post(const Endpoints& endpoints, const std::vector<std::pair<std::string, std::string>>& fields) {
  http::Request request;
  request.method = http::Method::post;
  request.url = endpoints.oauth + "/token";
  request.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
  request.body = http::form_body(fields);
  request.carries_secret = true;
  return request;
}

// A destination setting that would move the request to another path of the
// service: nothing is sent with the key.
KeyCheck bad_segment(std::string_view key) {
  // The key itself has not been judged, so the state is unreachable and not rejected. remember()
  // sets a mark on rejected and clears it on ok, so this verdict leaves an earlier mark as it was.
  return {CheckState::unreachable,
          fmt::format("Saved, not checked: the destination's \"{}\" cannot be empty, \".\" or \"..\" (it goes into "
                      "the service's address as one part). Correct the setting.",
                      key)};
}

// For a status that says nothing about the key, such as 500. The verdict is unreachable, so the
// key is neither marked as refused nor cleared.
KeyCheck answered(std::string_view service, uint16_t status) {
  return {CheckState::unreachable, fmt::format("Saved. {} answered {}, so it was not checked.", service, status)};
}

// A setting of blanks counts as missing, so callers can fall back without a second test: "  "
// gives nothing and " a " gives "a".
std::optional<std::string> trimmed_setting(const model::DestinationConfig& config, std::string_view key) {
  auto it = config.settings.find(std::string(key));
  if (it == config.settings.end()) return std::nullopt;
  std::string value(text::trim_unicode(it->second));
  if (value.empty()) return std::nullopt;
  return value;
}

}  // namespace

// Null both when the key is absent and when its value is not a string. The pointer refers into the
// value passed in, which must outlive it.
const std::string* string_member(const json::Value& value, std::string_view key) {
  const json::Value* at = value.find(key);
  return at ? at->as_string() : nullptr;
}

// ---------------------------------------------------------------- destinations

std::vector<std::string> destination_settings(const store::Store& store, std::string_view kind,
                                              std::optional<std::string_view> profile, const SettingRule& rule) {
  // Gathers what the rule returns for each destination of this kind and profile, in store order
  // and without duplicates: a, b, a gives a, b. The rule runs for every match, so it may also
  // collect things of its own, as the bucket check does.
  std::vector<std::string> found;
  auto products = store.products();
  // A store that cannot be read gives the same empty list as a store without destinations, so a
  // check goes on without the value.
  if (!products) return found;
  // No profile is a value of its own here: asking without one matches destinations that yield none
  // and skips those that have one.
  const std::optional<std::string> wanted = profile ? std::optional<std::string>(std::string(*profile)) : std::nullopt;
  for (const auto& product : *products) {
    for (const auto& config : product.destinations) {
      if (config.kind != kind) continue;
      auto own = common::profile(config);
      if ((own ? *own : std::nullopt) != wanted) continue;
      if (auto value = rule(product, config); value && std::ranges::find(found, *value) == found.end())
        found.push_back(std::move(*value));
    }
  }
  return found;
}

// The first match wins: when two products name different values, only the first in store order is
// used for the check.
std::optional<std::string> destination_setting(const store::Store& store, std::string_view kind,
                                               std::optional<std::string_view> profile, const SettingRule& rule) {
  auto found = destination_settings(store, kind, profile, rule);
  if (found.empty()) return std::nullopt;
  return std::move(found.front());
}

// The destination's own package_name comes before the product's bundle id. A blank text counts as
// missing in both places, so the result is never blank.
std::optional<std::string> play_package(const model::Product& product, const model::DestinationConfig& config) {
  if (auto name = trimmed_setting(config, "package_name")) return name;
  if (product.bundle_id && !text::trim_unicode(*product.bundle_id).empty()) return *product.bundle_id;
  return std::nullopt;
}

std::optional<std::string> cloudflare_account(const model::Product&, const model::DestinationConfig& config) {
  return trimmed_setting(config, "account_id");
}

// ---------------------------------------------------------------- checks

KeyCheck ghcr_check(Context& ctx, const Endpoints& endpoints, std::optional<std::string_view> profile) {
  const std::string account = ghcr_account();
  auto token = secret_value(ctx.secrets, account, profile);
  if (!token) return KeyCheck::saved();
  // Decided from the prefix alone, before any request, so a token of a kind that cannot work for
  // packages is not sent.
  if (token->starts_with(kFineGrainedPrefix))
    return KeyCheck::refused(
        account, "GitHub packages do not take fine-grained tokens: make a classic token with write:packages");
  auto client = common::http();
  if (!client) return unreachable_text("GitHub");
  auto request = bearer_get(endpoints.github + "/user", *token);
  request.headers.emplace_back("X-GitHub-Api-Version", "2022-11-28");
  auto answer = send(*client, std::move(request));
  if (!answer) return unreachable_text("GitHub");
  // Only these two statuses speak against the token itself. A 500, for example, goes to the next
  // line and must not mark a working key as refused.
  if (answer->status == 401 || answer->status == 403) return refusal(account, "GitHub", answer->status);
  if (answer->status != 200) return answered("GitHub", answer->status);
  std::string login = name_at(answer->json, {"login"}).value_or("this token");
  // Scopes come as one comma separated text and are compared whole. In "repo, write:packages" the
  // first round reads "repo", the second reads " write:packages", trims it and sets writes. A
  // longer name that merely contains the word does not count, and an answer without scopes leaves
  // writes false, which refuses the token.
  bool writes = false;
  if (answer->scopes) {
    std::string_view rest = *answer->scopes;
    while (!writes) {
      const size_t comma = rest.find(',');
      writes = text::trim_unicode(rest.substr(0, comma)) == "write:packages";
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  if (writes) return {CheckState::ok, fmt::format("Connected as {}, can write packages", login)};
  return KeyCheck::refused(account, "This token has no write:packages scope: make a classic token with it");
}

KeyCheck chrome_check(Context& ctx, const Endpoints& endpoints, std::optional<std::string_view> profile) {
  auto client_id = secret_value(ctx.secrets, "chrome:client_id", profile);
  auto client_secret = secret_value(ctx.secrets, "chrome:client_secret", profile);
  auto refresh = secret_value(ctx.secrets, kChromeAccount, profile);
  // The refresh grant needs all three, so with one missing nothing is sent and the answer says
  // only that the key is saved.
  if (!client_id || !client_secret || !refresh) return KeyCheck::saved();
  auto client = common::http();
  if (!client) return unreachable_text("Google");
  auto answer = send(*client, token_post(endpoints, {{"client_id", *client_id},
                                                     {"client_secret", *client_secret},
                                                     {"refresh_token", *refresh},
                                                     {"grant_type", "refresh_token"}}));
  if (!answer) return unreachable_text("Google");
  // The access token is not kept: only that one was handed out counts.
  if (answer->status == 200 && answer->json.find("access_token")) return {CheckState::ok, "Google accepted the sign in"};
  // The error word is more exact than the status, so it is read first. A 400 or 401 without a
  // known word gets the general refusal further down, and other statuses leave the key unjudged.
  const std::string* error = string_member(answer->json, "error");
  if (error && *error == "invalid_grant")
    return KeyCheck::refused(kChromeAccount, "Google sign in expired or was revoked: sign in with Google again");
  if (error && (*error == "invalid_client" || *error == "unauthorized_client"))
    return KeyCheck::refused(kChromeAccount, "Google does not accept this client ID and secret: check both");
  if (answer->status == 400 || answer->status == 401)
    return KeyCheck::refused(kChromeAccount, "Google refused the sign in: sign in with Google again");
  return answered("Google", answer->status);
}

KeyCheck play_check(Context& ctx, const Endpoints& endpoints, std::optional<std::string_view> profile) {
  auto key = secret_value(ctx.secrets, kPlayAccount, profile);
  if (!key) return KeyCheck::saved();
  auto package = destination_setting(ctx.store, google_play::kKind, profile, play_package);
  // Worked out before anything is signed or sent, so a bad name stops the check without a request.
  // For ".." the package is there but the segment is not, which is an error; with no package both
  // are empty and the check goes on.
  const auto package_part = package ? http::path_segment(*package) : std::nullopt;
  if (package && !package_part) return bad_segment("package_name");
  auto parsed = json::parse_value(*key);
  // The raw text is no longer needed once parsed; email and pem below point into the parsed value,
  // not into this string.
  crypto::memzero(*key);
  const std::string* email = parsed ? string_member(*parsed, "client_email") : nullptr;
  const std::string* pem = parsed ? string_member(*parsed, "private_key") : nullptr;
  if (!email || !pem) return {CheckState::rejected, "The key is not a service account key. Choose the .json file again."};
  // The third argument is the audience, which has to name the address the assertion is posted to.
  // token_post builds that address in the same way, so the two must change together.
  auto assertion =
      rs256_jwt(*email, kAndroidPublisherScope, endpoints.oauth + "/token", *pem, dates::now_unix());
  if (!assertion) return KeyCheck::refused(kPlayAccount, "The private key in the file cannot sign: make a new JSON key");
  auto client = common::http();
  if (!client) return unreachable_text("Google");
  auto answer = send(*client, token_post(endpoints, {{"grant_type", "urn:ietf:params:oauth:grant-type:jwt-bearer"},
                                                     {"assertion", *assertion}}));
  if (!answer) return unreachable_text("Google");
  // The pointer refers into answer, so answer must stay alive until the reviews request is built.
  const std::string* access = string_member(answer->json, "access_token");
  if (answer->status != 200 || !access) {
    if (answer->status == 400 || answer->status == 401 || answer->status == 403)
      return KeyCheck::refused(kPlayAccount, "Google refused this key: it was deleted or disabled. Make a new JSON key");
    return answered("Google", answer->status);
  }
  // Without a package there is no app to ask about, so the accepted key is the whole result.
  if (!package) return {CheckState::ok, "Google accepted the key. Access to the app is checked on the first publish."};
  // The package name is a destination setting: one encoded path segment, so
  // it can never send the access token to another endpoint.
  auto reviews = send(*client, bearer_get(endpoints.android_publisher + "/androidpublisher/v3/applications/" +
                                              *package_part + "/reviews?maxResults=1",
                                          *access));
  if (!reviews) return unreachable_text("Google Play");
  const uint16_t status = reviews->status;
  // From here on the key is known to be good. A 401, 403 or 404 now concerns access to the app, so
  // those verdicts are unreachable and not rejected, and the key is not marked as refused.
  if (status >= 200 && status <= 299)
    return {CheckState::ok, fmt::format("Google Play lets {} read {}", *email, *package)};
  if (status == 401 || status == 403)
    return {CheckState::unreachable,
            fmt::format("Google accepted the key, but Play Console shows no access to {} for {} yet: invite it in "
                        "Users and permissions with app permissions (it can take a while to apply)",
                        *package, *email)};
  if (status == 404)
    return {CheckState::unreachable,
            fmt::format("Google accepted the key, but Play Console does not know {}: create the app and make the "
                        "first release by hand",
                        *package)};
  return {CheckState::unreachable,
          fmt::format("Saved. Google Play answered {}, so access to the app was not checked.", status)};
}

KeyCheck cloudflare_check(Context& ctx, const Endpoints& endpoints, std::optional<std::string_view> profile) {
  auto token = secret_value(ctx.secrets, kCloudflareAccount, profile);
  if (!token) return KeyCheck::saved();
  auto client = common::http();
  if (!client) return unreachable_text("Cloudflare");
  auto account_id = destination_setting(ctx.store, site_host::kCloudflare.kind, profile, cloudflare_account);
  const auto account_part = account_id ? http::path_segment(*account_id) : std::nullopt;
  if (account_id && !account_part) return bad_segment("account_id");
  // One after the other: the account request waits for the user answer.
  auto user = send(*client, bearer_get(endpoints.cloudflare + "/user/tokens/verify", *token));
  std::optional<Answer> account;
  if (account_id)
    account = send(*client, bearer_get(endpoints.cloudflare + "/accounts/" + *account_part +
                                           "/tokens/verify",
                                       *token));
  // The first answer with status 200 decides, user before account: a 401 for the user and a 200
  // for the account gives the account's result. A 200 without a status word still counts as
  // accepted, while a word other than "active" refuses the token.
  for (const auto* answer : {&user, &account}) {
    if (!*answer || (*answer)->status != 200) continue;
    const json::Value* status = (*answer)->json.find("result");
    status = status ? status->find("status") : nullptr;
    const std::string* word = status ? status->as_string() : nullptr;
    if (!word) return {CheckState::ok, "Accepted by Cloudflare"};
    if (*word == "active") return {CheckState::ok, "Token is active"};
    return KeyCheck::refused(kCloudflareAccount, fmt::format("Cloudflare says the token is {}", clean(*word)));
  }
  // A request that got no answer is not a refusal, so an empty optional gives false.
  auto refused = [](const std::optional<Answer>& a) { return a && (a->status == 401 || a->status == 403); };
  // Past the loop neither answer was a 200. The user endpoint may turn down a valid account token,
  // so without an account ID its refusal proves nothing and the key stays saved.
  if (!account_id && refused(user))
    return {CheckState::saved,
            "Saved. Cloudflare can confirm an account token only with the Account ID: checked on the first publish."};
  if (!account_id && !user) return unreachable_text("Cloudflare");
  // The token is refused only when both endpoints say 401 or 403. If one says 401 and the other
  // 500, or nothing, the last return applies and the key is not marked.
  if (account_id && refused(user) && refused(account))
    return KeyCheck::refused(kCloudflareAccount, "Token rejected by Cloudflare: expired or revoked");
  return {CheckState::unreachable, "Saved. Cloudflare did not answer clearly, so it was not checked."};
}

namespace {

// The keys against one bucket: listing one object proves them.
KeyCheck bucket_at(const bucket::Place& place, const bucket::Account& keys, std::string_view account) {
  auto session = bucket::Session::open(place, keys, kBucketLimit);
  if (!session) return unreachable_text("the bucket");
  auto listed = session->list_one();
  if (listed) return {CheckState::ok, fmt::format("Connected to {}", place.bucket)};
  // Only a refusal by the service says something about the keys. Another kind of error means the
  // question was not answered.
  const auto* why = std::get_if<bucket::Refusal>(&listed.error());
  if (!why) return unreachable_text("the bucket");
  const std::string explained = capitalize(why->explain(place));
  // This test must stay before the next one, which takes every 403 left over. A 403 with no code,
  // or the code AccessDenied, may only mean that listing is not allowed. A 403 with
  // SignatureDoesNotMatch passes this test by and refuses the key.
  if (why->code == "AccessDenied" || (!why->code && why->status == 403))
    return {CheckState::saved,
            fmt::format("Saved. The key cannot list {}, so uploads may still work: checked on the first publish.",
                        place.bucket)};
  if (why->code == "SignatureDoesNotMatch" || why->code == "InvalidAccessKeyId" || why->status == 401 ||
      why->status == 403)
    return KeyCheck::refused(account, explained);
  return {CheckState::unreachable, "Saved. " + explained};
}

}  // namespace

KeyCheck bucket_check(Context& ctx, std::string_view account, std::optional<std::string_view> profile) {
  auto id = secret_value(ctx.secrets, bucket::kAccessKeyId, profile);
  auto secret = secret_value(ctx.secrets, bucket::kSecretAccessKey, profile);
  if (!id || !secret) return KeyCheck::saved();
  // Every bucket the keys are used for, each asked at its own endpoint.
  std::vector<bucket::Place> places;
  (void)destination_settings(ctx.store, bucket::kKind, profile,
                             [&](const model::Product&, const model::DestinationConfig& config) {
                               // Two destinations are the same place when origin, path and bucket
                               // agree, so each place is asked once. The newline keeps the parts
                               // apart: path "/a" with bucket "b" would otherwise equal path "/"
                               // with bucket "ab". The places are filled from inside the rule, and
                               // the list of strings that comes back is dropped.
                               std::optional<std::string> found;
                               if (auto p = bucket::place(config)) {
                                 found = p->origin + p->path + "\n" + p->bucket;
                                 if (std::ranges::none_of(places, [&](const bucket::Place& q) {
                                       return q.origin + q.path + "\n" + q.bucket == *found;
                                     }))
                                   places.push_back(std::move(*p));
                               }
                               return found;
                             });
  if (places.empty()) return {CheckState::saved, "Saved. Add a bucket destination and the keys are checked against it."};
  // A missing session token does not end the check, unlike the two keys above.
  auto token = secret_value(ctx.secrets, bucket::kSessionToken, profile);
  const auto keys = bucket::Account::with_token(bucket::Account::create(*id, *secret), token);
  std::vector<KeyCheck> each;
  // The list is not empty here, so together() gets at least one verdict, in the order the places
  // were found.
  for (const auto& place : places) each.push_back(bucket_at(place, keys, account));
  return together(std::move(each));
}

}  // namespace pl::publish::keycheck
