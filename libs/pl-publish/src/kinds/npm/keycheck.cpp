// The key check of this kind's token; the kind routes it here. A token goes
// only to the registries the account's destinations publish to.
#include <fmt/format.h>

#include <algorithm>

#include "pl/library/context.hpp"
#include "pl/base/text.hpp"
#include "pl/net/url.hpp"
#include "pl/publish/common.hpp"
#include "pl/publish/keycheck.hpp"
#include "pl/publish/kinds/npm.hpp"

namespace pl::publish::keycheck {

KeyCheck npm_check(Context& ctx, const Endpoints& endpoints, std::string_view account,
                   std::optional<std::string_view> profile) {
  auto token = secret_value(ctx.secrets, account, profile);
  if (!token) return KeyCheck::saved();
  const std::string public_host = endpoints.npm.empty() ? std::string() : common::host_of(endpoints.npm);
  // The registry each destination of the profile publishes to, as publishing
  // decides whether it hands npm the token: its own "registry", else npm's
  // public one; the default account's token goes to the public one alone, and
  // none goes over plain http to another machine. Only npm's public registry
  // is asked at its base address; another registry is asked at its own.
  // The registries a destination would hand the token to but that do not get
  // it, each with why: a check that asks none of them says so.
  std::vector<std::string> held;
  const auto hold = [&](const std::string& registry, std::string_view why) {
    std::string line = fmt::format("not sent to {}: {}", registry, why);
    if (std::ranges::find(held, line) == held.end()) held.push_back(std::move(line));
  };
  const auto registries = destination_settings(
      ctx.store, npm::kKind, profile,
      [&](const model::Product&, const model::DestinationConfig& config) -> std::optional<std::string> {
        // Held back, with why, when the token would go over plain http to
        // anything but this machine's own address.
        const auto plain_http = [&](const std::string& address) {
          auto u = http::url_parts(address);
          if (!u || u->scheme != "http" || http::is_loopback_host(u->host)) return false;
          if (text::eq_ignore_ascii_case(u->host, "localhost."))
            hold(address, "plain http to localhost. with a final dot, which is not taken for this machine; write "
                          "localhost or 127.0.0.1, or use https");
          else
            hold(address, "plain http to another machine; use https");
          return true;
        };
        std::string registry;
        bool public_one = true;
        if (auto own = common::opt(config, "registry")) {
          if (!npm::check_registry(config.label, *own)) {
            hold(*own, "not a registry's web address");
            return std::nullopt;
          }
          registry = npm::normalise(*own);
          public_one = npm::is_public(registry);
          // The token without an account is not for another registry at all.
          if (!profile && !public_one) return std::nullopt;
          if (plain_http(registry)) return std::nullopt;
        }
        if (public_one) {
          if (endpoints.npm.empty()) return std::nullopt;
          registry = npm::normalise(endpoints.npm);
          if (plain_http(registry)) return std::nullopt;
        }
        registry.pop_back();
        return registry;
      });
  // "Saved, not checked: not sent to …." alone, "Not sent to …." after what was asked.
  const auto held_back = [&](bool alone) {
    std::string text = alone ? "Saved, not checked: " : "";
    for (size_t i = 0; i < held.size(); ++i)
      text += (i == 0 ? "" : " ") + (i == 0 && alone ? held[i] : capitalize(held[i])) + ".";
    return text;
  };
  if (registries.empty())
    return held.empty() ? waits_for_destination("npm") : KeyCheck{CheckState::saved, held_back(true)};
  std::vector<KeyCheck> each;
  for (const auto& registry : registries) {
    const std::string host = common::host_of(registry);
    KeyCheck check = Call::get(host, std::string(account), registry + "/-/whoami", Auth{Auth::Bearer{*token}},
                               {"username"})
                         .run();
    // A registry answers whoami for a token it does not know as for nobody
    // (verdaccio: 200 and "{}"): no user named is no token taken.
    if (check.state == CheckState::ok && !check.text.starts_with("Connected as "))
      check = KeyCheck::refused(account, fmt::format("Token not recognised by {}: it named no user for it", host));
    // The page where npm makes tokens is no help for another registry.
    if (host != public_host) check.link.reset();
    each.push_back(on_host(std::move(check), host));
  }
  if (!held.empty()) each.push_back(KeyCheck{CheckState::saved, held_back(false)});
  return together(std::move(each));
}

}  // namespace pl::publish::keycheck
