/*
 * Checks saved keys against the services they belong to and turns each result into a KeyCheck with
 * a state, a text and sometimes a link. check_key_with splits the profile off the account name and
 * hands over to the first registered route that lists the account. The helpers here read the
 * secret, make the request and word the verdict. Call::run maps the HTTP status to that verdict,
 * and there only a 401 or 403 counts as a rejection; a service that gives no answer leaves the key
 * unchecked.
 */
#include "pl/publish/keycheck.hpp"


#include <algorithm>

#include "pl/base/dates.hpp"
#include "pl/base/text.hpp"
#include "pl/json/codec.hpp"
#include "pl/json/document.hpp"
#include "pl/library/context.hpp"
#include "pl/net/http.hpp"
#include "pl/publish/common.hpp"
#include "pl/publish/expiry.hpp"
#include "pl/publish/hosts.hpp"
#include "pl/publish/kinds/cloudflare.hpp"
#include "pl/publish/kinds/crates_io.hpp"
#include "pl/publish/kinds/docker.hpp"
#include "pl/publish/kinds/github.hpp"
#include "pl/publish/kinds/gitlab.hpp"
#include "pl/publish/kinds/netlify.hpp"
#include "pl/publish/kinds/npm.hpp"
#include "pl/publish/kinds/site_host.hpp"
#include "pl/publish/kinds/vercel.hpp"
#include "pl/publish/registry.hpp"
#include "pl/store/secrets.hpp"
#include "pl/store/store.hpp"

namespace pl::publish::keycheck {

namespace {

constexpr std::chrono::seconds kCheckLimit{15};

bool visible_ascii(std::string_view s) {
  for (unsigned char c : s)
    if (c != '\t' && (c < 0x20 || c > 0x7e)) return false;
  return true;
}

}  // namespace

// ---------------------------------------------------------------- verdicts

KeyCheck KeyCheck::refused(std::string_view account, std::string text) {
  KeyCheck check{CheckState::rejected, std::move(text)};
  if (auto row = expiry::life(account)) check.link = row->page;
  return check;
}

KeyCheck KeyCheck::saved() { return {CheckState::saved, "Saved"}; }

KeyCheck KeyCheck::saved_first_publish(std::string_view account) {
  std::string text = "Saved, checked on first publish";
  // With a row of 90 days the text gains "It lasts 90 days."; without a row, or with neither field
  // set, it stays as it is.
  auto row = expiry::life(account);
  if (row && row->days)
    text += fmt::format(". It lasts {} days.", *row->days);
  else if (row && row->until_revoked)
    text += ". It lasts until you revoke it.";
  return {CheckState::saved, std::move(text)};
}

std::string to_json(const KeyCheck& check) { return json::to_compact(check); }

KeyCheck unreachable_text(std::string_view service) {
  return {CheckState::unreachable, fmt::format("Saved. Could not reach {}, so it was not checked.", service)};
}

KeyCheck refusal(std::string_view account, std::string_view service, uint16_t status) {
  std::string_view noun = account == "asc:key_p8" ? "Key" : "Token";
  // Any status but 401 gets the wrong scope text; Call::run comes here only with 401 and 403.
  return KeyCheck::refused(account, status == 401
                                        ? fmt::format("{} rejected by {}: expired or revoked", noun, service)
                                        : fmt::format("{} refused by {}: wrong scope or no access", noun, service));
}

// ---------------------------------------------------------------- names

std::optional<std::string> secret_value(secrets::Secrets& secrets, std::string_view account,
                                        std::optional<std::string_view> profile) {
  // A store error, a missing entry and a blank value all come back as nothing, and token_call then
  // reports the key as saved without sending a request.
  auto got = secrets.get(secrets::with_profile(account, profile));
  if (!got || !*got) return std::nullopt;
  std::string value(text::trim_unicode(**got));
  if (value.empty()) return std::nullopt;
  return value;
}

// Drops control characters and keeps at most max_chars others, counted as code points and not
// bytes, so the cut falls between characters. Dropped ones do not count: "ab", a line break and
// "cd" with a limit of 3 give "abc". Trimming comes last and can make the result shorter still.
std::string clean(std::string_view text, size_t max_chars) {
  std::string kept;
  size_t chars = 0;
  for (size_t i = 0; i < text.size() && chars < max_chars;) {
    size_t start = i;
    char32_t c = text::decode_at(text, i);
    if (c <= 0x1f || (c >= 0x7f && c <= 0x9f)) continue;
    kept.append(text.substr(start, i - start));
    ++chars;
  }
  return std::string(text::trim_unicode(kept));
}

// Walks the path one member at a time, so the path "user", "name" reads the name inside user, and
// an empty path reads the value itself. A missing member, a value that is not a string and a name
// that is blank after clean all give nothing.
std::optional<std::string> name_at(const json::Value& value, const std::vector<std::string>& path) {
  const json::Value* at = &value;
  for (const auto& member : path) {
    at = at->find(member);
    if (at == nullptr) return std::nullopt;
  }
  const std::string* text = at->as_string();
  if (text == nullptr) return std::nullopt;
  std::string name = clean(*text);
  if (name.empty()) return std::nullopt;
  return name;
}

std::string capitalize(std::string_view text) {
  if (text.empty()) return {};
  size_t i = 0;
  // decode_at moves i past the first character, however many bytes it takes, so substr(i) below is
  // exactly the untouched rest.
  const char32_t first = text::decode_at(text, i);
  std::string one;
  text::append_utf8(one, first);
  std::string result = text::unicode_upper(one);
  result.append(text.substr(i));
  return result;
}

// ---------------------------------------------------------------- requests

Endpoints Endpoints::defaults() {
  Endpoints e;
  e.github = http::base("github");
  // A base found for npm wins over the public registry. With neither, e.npm stays at its default.
  if (auto npm = http::find_base(npm::kKind)) {
    e.npm = *npm;
  } else if (auto registry = hosts::npm_public_registry()) {
    e.npm = *registry;
    // npm_registry_from ends its answer with a slash, which is taken off here.
    if (e.npm.ends_with('/')) e.npm.pop_back();
  }
  e.crates = http::base("crates");
  e.docker_hub = http::base("docker_hub");
  e.vercel = http::base(vercel::kApi);
  e.netlify = http::base(netlify::kApi);
  e.cloudflare = http::base(cloudflare::kApi);
  e.app_store_connect = http::base("app_store_connect");
  e.oauth = http::base("oauth");
  e.android_publisher = http::base("android_publisher");
  e.amo = http::base("amo");
  e.gitlab = http::base("gitlab");
  return e;
}

Call Call::get(std::string label, std::string account, std::string url, Auth auth, std::vector<std::string> path) {
  return Call{std::move(auth), std::move(account), std::move(url), std::move(label), Who{Who::At{std::move(path)}},
              std::nullopt};
}

std::optional<Answer> send(http::Request request) {
  auto client = common::http();
  if (!client) return std::nullopt;
  return send(*client, std::move(request));
}

std::optional<Answer> send(http::Client& client, http::Request request) {
  request.total = kCheckLimit;
  request.headers.emplace_back("Accept", "application/json");
  auto got = client.send(request);
  if (!got) return std::nullopt;
  Answer answer;
  answer.status = got->status;
  // A header with bytes other than printable ASCII and tab is left out, and the rest of the answer
  // still counts.
  if (auto scopes = got->header("x-oauth-scopes"); scopes && visible_ascii(*scopes)) answer.scopes = std::string(*scopes);
  if (got->body) {
    // A body that does not parse leaves answer.json at its default, and the status alone can still
    // settle the check.
    if (auto parsed = json::parse_value(*got->body)) answer.json = std::move(*parsed);
  }
  return answer;
}

KeyCheck Call::run() const {
  http::Request request;
  request.method = body ? http::Method::post : http::Method::get;
  request.url = url;
  if (body) {
    request.body = json::to_compact(*body);
    request.headers.emplace_back("Content-Type", "application/json");
  }
  if (label == "GitHub") request.headers.emplace_back("X-GitHub-Api-Version", "2022-11-28");
  // Auth::None matches no branch, so such a request goes out without a credential header.
  std::visit(
      [&](const auto& a) {
        using A = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<A, Auth::Bearer>)
          request.headers.emplace_back("Authorization", "Bearer " + a.token);
        else if constexpr (std::is_same_v<A, Auth::Plain>)
          request.headers.emplace_back("Authorization", a.value);
        else if constexpr (std::is_same_v<A, Auth::Jwt>)
          request.headers.emplace_back("Authorization", "JWT " + a.token);
        else if constexpr (std::is_same_v<A, Auth::PrivateToken>)
          request.headers.emplace_back("PRIVATE-TOKEN", a.token);
      },
      auth.v);
  // Tokens, signed tokens and the Docker Hub password alike.
  request.carries_secret = !std::holds_alternative<Auth::None>(auth.v) || body.has_value();
  auto answer = send(std::move(request));
  if (!answer) return unreachable_text(label);
  if (answer->status == 401 || answer->status == 403) return refusal(account, label, answer->status);
  if (answer->status >= 200 && answer->status <= 299) {
    // The name only shapes the text: a 2xx answer is ok even when no name is found.
    std::optional<std::string> name;
    if (const auto* at = std::get_if<Who::At>(&who.v))
      name = name_at(answer->json, at->path);
    else if (const auto* named = std::get_if<Who::Named>(&who.v))
      name = clean(named->name);
    // on_host looks for this exact opening, so the two must change together.
    if (name && !name->empty()) return {CheckState::ok, "Connected as " + *name};
    return {CheckState::ok, "Accepted by " + label};
  }
  // Other statuses, such as 429 or 500, do not settle whether the key is good, so it is not called
  // rejected.
  return {CheckState::unreachable, fmt::format("Saved. {} answered {}, so it was not checked.", label, answer->status)};
}

// ---------------------------------------------------------------- single-step checks

KeyCheck token_call(Context& ctx, std::optional<std::string_view> profile, std::string_view account,
                    std::string label, std::string url, bool plain, std::vector<std::string> path) {
  auto token = secret_value(ctx.secrets, account, profile);
  if (!token) return KeyCheck::saved();
  // With plain set the token is the whole Authorization value; otherwise it follows the word
  // Bearer.
  Auth auth = plain ? Auth{Auth::Plain{*token}} : Auth{Auth::Bearer{*token}};
  return Call::get(std::move(label), std::string(account), std::move(url), std::move(auth), std::move(path)).run();
}

// ---------------------------------------------------------------- hosts

KeyCheck waits_for_destination(std::string_view service) {
  return {CheckState::saved, fmt::format("Saved, not checked: no {} destination uses it yet, so it was sent nowhere. "
                                         "It is checked at the host of the first one.",
                                         service)};
}

KeyCheck on_host(KeyCheck check, std::string_view host) {
  if (check.state == CheckState::ok && check.text.starts_with("Connected as ")) check.text += fmt::format(" on {}", host);
  return check;
}

// Merges several verdicts: the worst state wins, the texts are joined in order and the first link
// is kept. An ok "Connected as A" and a rejected "Token refused" give rejected with "Connected as
// A. Token refused." A single verdict is returned untouched, without an added full stop.
KeyCheck together(std::vector<KeyCheck> checks) {
  if (checks.size() == 1) return std::move(checks.front());
  const auto rank = [](CheckState s) {
    switch (s) {
      case CheckState::rejected: return 3;
      case CheckState::unreachable: return 2;
      case CheckState::saved: return 1;
      case CheckState::ok: return 0;
    }
    return 0;
  };
  KeyCheck out{CheckState::ok, ""};
  for (auto& c : checks) {
    if (rank(c.state) > rank(out.state)) out.state = c.state;
    if (!c.text.ends_with('.')) c.text += '.';
    out.text += (out.text.empty() ? "" : " ") + c.text;
    if (!out.link && c.link) out.link = c.link;
  }
  return out;
}

// ---------------------------------------------------------------- dispatch

KeyCheck check_key(Context& ctx, std::string_view account) {
  return check_key_with(ctx, Endpoints::defaults(), account);
}

KeyCheck check_key_with(Context& ctx, const Endpoints& endpoints, std::string_view account) {
  auto [base, profile_part] = secrets::split_profile(account);
  std::optional<std::string_view> profile;
  // An empty profile part counts as no profile.
  if (profile_part && !profile_part->empty()) profile = profile_part;
  // The first route that lists the account decides, in registry order, so an account listed twice
  // is checked only by the earlier one. The route gets the name without its profile. An account
  // with no route is reported as saved.
  for (const DestinationInfo& info : registry::built())
    for (const KeyCheckRoute& route : info.key_checks)
      if (std::ranges::find(route.accounts, base) != route.accounts.end())
        return route.check(ctx, endpoints, base, profile);
  return KeyCheck::saved();
}

}  // namespace pl::publish::keycheck
