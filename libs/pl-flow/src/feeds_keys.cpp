// Which update key a product needs, making or showing it, and whether it is
// stored. The key pairs themselves live in the release library.
#include <fmt/format.h>

#include "pl/flow/feeds.hpp"
#include "pl/flow/project_setup.hpp"
#include "pl/library/context.hpp"
#include "pl/release/sparkle.hpp"
#include "pl/release/tauri.hpp"
#include "pl/store/secrets.hpp"

namespace pl::flow::feeds {

namespace {

// The platforms of the targets in order, a repeat next to itself once.
std::string platforms_text(const model::Product& product) {
  // Only neighbours are compared, so the same platform can appear again after a different one. The
  // list is not empty where key_kind uses it, since a product without targets has an updater.
  std::vector<std::string_view> names;
  for (const auto& t : product.targets) {
    const std::string_view name = model::label(t.platform);
    if (names.empty() || names.back() != name) names.push_back(name);
  }
  return fmt::format("{}", fmt::join(names, ", "));
}

}  // namespace

// A requested kind is returned without checking its name or comparing it with the product's
// updater, so callers must handle unknown kinds. It also skips the Electron refusal, but not the
// test that the product has an updater.
Result<std::string> key_kind(const model::Product& product, std::optional<std::string_view> requested) {
  const auto kind = updater(product);
  if (!kind)
    return std::unexpected(msg(fmt::format("{} has no updater, so it needs no update key ({}, not a Mac app). Only a "
                                           "Mac app (Sparkle) or a Tauri app has one.",
                                           product.name, platforms_text(product))));
  if (requested) return std::string(*requested);
  if (*kind == "electron")
    return std::unexpected(
        msg("An Electron app's updates need no key: electron-updater checks the file hashes in latest-mac.yml."));
  return *kind == "tauri" ? "tauri" : "sparkle";
}

Result<std::string> update_key(Context& ctx, const model::Product& product, std::optional<std::string_view> requested) {
  // The guard runs before the kind is worked out, so its refusal ends the call before either key
  // pair function is reached.
  PL_TRY(project_setup::guard_new_update_key(ctx.secrets, product, requested));
  const std::string kind = PL_TRY(key_kind(product, requested));
  if (kind == "sparkle") return sparkle::sparkle_keypair(ctx.secrets, product.id);
  if (kind == "tauri") return release::tauri::tauri_keypair(ctx.secrets, product.id);
  // Reached only through a requested kind, because key_kind by itself gives just "tauri" or
  // "sparkle".
  return std::unexpected(msg(fmt::format("{} is not an update key kind: use tauri or sparkle", kind)));
}

bool has_update_key(secrets::Secrets& secrets, const model::Product& product, std::optional<std::string_view> requested) {
  auto kind = key_kind(product, requested);
  // Every reason for having no key, such as no updater or an Electron app, is a plain false here;
  // the message is dropped. Keys are looked up by product id, so both kinds can be stored for one
  // product.
  if (!kind) return false;
  if (*kind == "sparkle") return secrets.has(sparkle::sparkle_account(product.id));
  if (*kind == "tauri") return secrets.has(release::tauri::tauri_account(product.id));
  return false;
}

}  // namespace pl::flow::feeds
