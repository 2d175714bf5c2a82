/*
 * Finds out which GitHub account gh acts as, by asking the API for the current user. One path uses
 * the stored token when there is one and keeps the answer in a small cache file; the other asks
 * for gh's own sign in alone. Failures end as "no login" instead of an error, so callers cannot
 * tell a timeout from a missing sign in.
 */
#include <string_view>
#include <system_error>

#include "pl/base/clock.hpp"
#include "pl/base/fsx.hpp"
#include "pl/base/text.hpp"
#include "pl/json/json.hpp"
#include "pl/library/context.hpp"
#include "pl/publish/common.hpp"
#include "pl/publish/hosts.hpp"
#include "pl/publish/kinds/github.hpp"
#include "pl/publish/logins.hpp"
#include "pl/runner/run.hpp"
#include "pl/store/durable.hpp"
#include "pl/store/names.hpp"

namespace pl::publish::github {

std::optional<std::string> login_with(const std::optional<std::string>& token, const std::string& program) {
  return login_with(token, program, kLoginLimit);
}

std::optional<std::string> login_with(const std::optional<std::string>& token, const std::string& program,
                                      std::chrono::milliseconds limit) {
  const auto home = store::home_dir();
  runner::RunOptions opts;
  opts.timeout = limit;
  // With a token, gh is pinned to GitHub and uses that token; without one, nothing is set and gh
  // falls back on the sign in it finds itself.
  if (token) {
    opts.env.emplace_back("GH_HOST", std::string(hosts::kGitHubHost));
    opts.env.emplace_back("GH_TOKEN", *token);  // the runner masks every value it is given
    opts.redactor = runner::Redactor({*token});
  }
  std::string out;
  auto sink = [&](const runner::LogLine& line) {
    // Error output is dropped, so a warning from gh cannot end up in the name.
    if (line.stream != runner::Stream::out) return;
    out += line.text;
    out += '\n';
  };
  auto outcome = runner::run(common::cmd(program, {"api", "user", "--jq", ".login"}, ""), home, std::move(opts), sink);
  if (!outcome || !outcome->ok()) return std::nullopt;
  std::string_view name = text::trim_unicode(out);
  if (name.empty()) return std::nullopt;
  // Accepts ASCII letters, digits and hyphens only: "my-org" passes, while a space, a line break
  // or "my_org" discards the whole answer.
  for (char c : name)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-')) return std::nullopt;
  return std::string(name);
}

namespace {

// The login the cache file holds for the key, while it is fresh.
std::optional<std::string> cached_login(const std::filesystem::path& file, std::string_view key, int64_t now) {
  auto text = fsx::read_all(file);
  if (!text) return std::nullopt;
  auto value = json::from_text<json::Value>(*text);
  if (!value || !value->as_object()) return std::nullopt;
  const json::Value* k = value->find("key");
  const json::Value* at = value->find("at");
  const json::Value* login = value->find("login");
  // The key must match exactly, so an entry made by another program, or with a token where there
  // is none now, is not used.
  if (!k || !k->as_string() || *k->as_string() != key || !at || !login || !login->as_string()) return std::nullopt;
  auto when = at->as_i64();
  // A time in the future, as after the clock was set back, counts as stale. The limit itself is
  // excluded: an entry exactly kLoginCache old is asked for again.
  if (!when || *when > now || now - *when >= kLoginCache.count()) return std::nullopt;
  return *login->as_string();
}

}  // namespace

std::optional<std::string> own_login(Context& ctx, const std::string& program) {
  std::optional<std::string> token;
  // A failed read, a missing token and a blank one all count as no token.
  if (auto stored = ctx.secrets.get(kTokenKey); stored && *stored && !text::trim_unicode(**stored).empty())
    token = **stored;
  // Records only whether a token is used, as in "gh|true", so the token is not written to the
  // cache file.
  const std::string key = program + "|" + (token ? "true" : "false");
  const auto dir = ctx.root() / "tmp";
  const auto file = dir / kLoginCacheFile;
  const int64_t now = clock::unix_seconds();
  if (auto login = cached_login(file, key, now)) return login;

  auto login = login_with(token, program);
  // A failed answer is not cached, so the next call tries again.
  if (!login) return std::nullopt;
  json::Object cache;
  cache.push_back_unchecked("key", json::Value(key));
  cache.push_back_unchecked("at", json::Value(now));
  cache.push_back_unchecked("login", json::Value(*login));
  std::error_code ec;
  // The error code overload keeps a folder that cannot be made from throwing; the login is
  // returned all the same.
  std::filesystem::create_directories(dir, ec);
  // Only a cache: a failure to keep it costs one more gh call later.
  (void)store::write_atomic(file, json::to_compact(json::Value(std::move(cache))));
  return login;
}

}  // namespace pl::publish::github

namespace pl::publish::logins {

std::optional<ToolLogin> github(const Probe& probe) {
  // Passes no token on purpose: this reports the sign in of gh, not the account of a stored token.
  auto name = github::login_with(std::nullopt, probe.gh);
  if (!name) return std::nullopt;
  return found("github", "gh", std::move(name));
}

}  // namespace pl::publish::logins
