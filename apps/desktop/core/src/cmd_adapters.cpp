// The setup aids of single destination kinds: the needs of a configuration
// not yet saved, the Firefox listing template, the App Store guide, the own
// server's connection test and host-key trust, the "Find mine" pickers
// of the kinds that have one, and npm's website for the token links.
#include <fmt/format.h>

#include "pl/base/text.hpp"
#include "pl/desktop/app.hpp"
#include "pl/desktop/bodies.hpp"
#include "pl/desktop/shell_cmds.hpp"
#include "pl/json/json.hpp"
#include "pl/library/context.hpp"
#include "pl/publish/hosts.hpp"
#include "pl/publish/kinds/apple.hpp"
#include "pl/publish/kinds/firefox.hpp"
#include "pl/publish/kinds/server_ssh.hpp"
#include "pl/publish/pick.hpp"
#include "pl/publish/readiness.hpp"
#include "pl/store/secrets.hpp"

namespace pl::desktop::body {

namespace {

namespace pick = publish::pick;

// The choices a service word lists, with the token of the profile.
Result<std::vector<pick::Choice>> choices(secrets::Secrets& store, std::string_view service,
                                          std::optional<std::string_view> profile) {
  const pick::Finder* finder = pick::finder(service);
  if (!finder) return std::unexpected(msg(fmt::format("There is nothing to pick for \"{}\".", service)));
  auto token = PL_TRY(pick::saved_token(store, service, profile));
  if (finder->needs_token && !token)
    return std::unexpected(
        msg(fmt::format("Save a {} token in Accounts first, then pick the {}.", finder->host, finder->noun)));
  std::optional<std::string_view> given;
  if (token) given = *token;
  return finder->list(given);
}

}  // namespace

Answer destination_requirements(Call& call) {
  return Answer::success(json::to_value(publish::registry::requirements_for(call.arg<model::DestinationConfig>(0))));
}

Answer make_amo_metadata(Call& call) {
  auto ctx = call.app().core().context();
  if (!ctx) return Answer::failure(ctx.error().display());
  auto product = (*ctx)->store.product(call.arg<std::string>(0));
  if (!product) return Answer::failure(text(product.error()));
  auto path = publish::firefox::make_metadata_file(product->root, product->name, product->summary);
  if (!path) return Answer::failure(text(path.error()));
  return Answer::success(json::Value(text::from_utf8_lossy(path->native())));
}

Answer apple_setup_steps(Call& call) {
  return Answer::success(publish::apple::steps_value(publish::apple::setup_steps(call.arg<std::string>(0))));
}

// The page never names npm's host: it asks here, where npm itself says
// which registry is public; null when npm can't tell.
Answer npm_website(Call&) {
  auto site = publish::hosts::npm_website();
  return site ? Answer::success(json::Value(*site)) : Answer::success(nullptr);
}

Answer server_test_connection(Call& call) {
  return Answer::success(json::to_value(publish::server::test_connection(call.arg<model::DestinationConfig>(0))));
}

Answer server_trust_host(Call& call) {
  auto trusted = publish::server::trust(call.arg<model::DestinationConfig>(0), call.arg<std::string>(1));
  return trusted ? Answer::success(json::to_value(*trusted)) : Answer::failure(text(trusted.error()));
}

Answer account_choices(Call& call) {
  // The profile first: a refused name calls no service.
  auto profile = secrets::parse_profile(call.arg<std::string>(1));
  if (!profile) return Answer::failure(text(profile.error()));
  auto ctx = call.app().core().context();
  if (!ctx) return Answer::failure(ctx.error().display());
  std::optional<std::string_view> named;
  if (*profile) named = **profile;
  auto listed = choices((*ctx)->secrets, call.arg<std::string>(0), named);
  return listed ? Answer::success(json::to_value(*listed)) : Answer::failure(text(listed.error()));
}

}  // namespace pl::desktop::body
