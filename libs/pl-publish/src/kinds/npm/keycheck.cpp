// The key check of this kind's token; the kind routes it here. A token goes
// only to the registries the account's destinations publish to.
#include <fmt/format.h>

#include "pl/library/context.hpp"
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
  const auto registries = destination_settings(
      ctx.store, npm::kKind, profile,
      [&](const model::Product&, const model::DestinationConfig& config) -> std::optional<std::string> {
        const auto plain_http = [](std::string_view address) {
          auto u = http::url_parts(address);
          return u && u->scheme == "http" && !http::is_loopback_host(u->host);
        };
        std::string registry;
        bool public_one = true;
        if (auto own = common::opt(config, "registry")) {
          if (!npm::check_registry(config.label, *own)) return std::nullopt;
          registry = npm::normalise(*own);
          if (plain_http(registry)) return std::nullopt;
          public_one = npm::is_public(registry);
        }
        if (!profile && !public_one) return std::nullopt;
        if (public_one) {
          if (endpoints.npm.empty()) return std::nullopt;
          registry = npm::normalise(endpoints.npm);
          if (plain_http(registry)) return std::nullopt;
        }
        registry.pop_back();
        return registry;
      });
  if (registries.empty()) return waits_for_destination("npm");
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
  return together(std::move(each));
}

}  // namespace pl::publish::keycheck
