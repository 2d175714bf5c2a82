// The secret scopes of own-command destinations: each destination reads its
// variables under accounts of its own, so two destinations never share a
// value. Destinations saved before scopes get one here, with their values
// copied from the older shared accounts.
#include "pl/approvals/approvals.hpp"
#include "pl/base/text.hpp"
#include "pl/json/json.hpp"
#include "pl/library/context.hpp"
#include "pl/publish/common.hpp"
#include "pl/publish/input.hpp"
#include "pl/publish/kinds/command.hpp"
#include "pl/runner/own_command.hpp"
#include "pl/store/secrets.hpp"

namespace pl::publish::command {

namespace {

// Destinations of other kinds never match, so nothing below gives them a scope.
bool unscoped_command(const model::DestinationConfig& d) { return d.kind == kKind && !common::opt(d, "scope"); }

// A destination whose variable names can't be read counts as having none, so it adds no keys and
// doesn't stop the migration.
std::vector<std::string> names_or_none(const model::DestinationConfig& d) {
  auto names = env_names_of(d);
  return names ? std::move(*names) : std::vector<std::string>{};
}

// The shared keys that pending or approved requests made before the scopes still read.
std::set<std::string> keys_in_use(const approvals::Approvals& requests) {
  // A request can name a shared key in two places, its payload and its plan steps. Both are
  // searched, and the set folds duplicates.
  std::set<std::string> keys;
  for (const approvals::Approval& a : requests.list(false)) {
    if (a.state != approvals::ApprovalState::pending && a.state != approvals::ApprovalState::approved) continue;
    if (a.action == "publish") {
      auto input = json::from_value<PublishInput>(a.payload);
      if (input && unscoped_command(input->config)) {
        auto it = input->config.settings.find("account");
        legacy_accounts_in_use(keys, names_or_none(input->config),
                               it == input->config.settings.end() ? std::string_view() : std::string_view(it->second));
      }
    }
    // Looked at for requests of each action, not just "publish", since a step that runs an own
    // command carries its own variables and account.
    for (const approvals::PlanStep& step : a.plan.steps) {
      // A scope of blanks counts as no scope, so such a step still reads the shared keys.
      if (!step.own || !text::trim_unicode(step.own->scope).empty()) continue;
      auto names = own_command::env_names(step.own->env);
      legacy_accounts_in_use(keys, names ? *names : std::vector<std::string>{}, step.own->account);
    }
  }
  return keys;
}

}  // namespace

// A product that the store doesn't return is no error here: there is nothing to scope.
Status ensure_scope(Context& ctx, std::string_view product_id, size_t index) {
  auto product = ctx.store.product(product_id);
  if (!product) return ok();
  PL_TRY(ensure_scope(ctx, *product, index));
  return ok();
}

// True means a migration ran. The scope is then in the store only; the caller's `product` is const
// and still lacks it, so it must be read again. The migration covers all stored products, because
// the destination may share its old keys with others.
Result<bool> ensure_scope(Context& ctx, const model::Product& product, size_t index) {
  if (index >= product.destinations.size() || !unscoped_command(product.destinations[index])) return false;
  PL_TRY(migrate_legacy(ctx, std::nullopt));
  return true;
}

// Runs in three passes: scope and save, copy values, delete old keys. Deleting must wait for all
// copies: if two destinations both use TOKEN under one profile, they have one old key and two new
// ones, and deleting after the first copy would leave the second empty.
Status migrate_legacy(Context& ctx, const std::optional<model::DestinationConfig>& given) {
  std::vector<model::DestinationConfig> work;
  if (given) work.push_back(*given);

  for (const model::Product& product : PL_TRY(ctx.store.products())) {
    std::vector<size_t> unscoped;
    for (size_t i = 0; i < product.destinations.size(); ++i)
      if (unscoped_command(product.destinations[i])) unscoped.push_back(i);
    if (unscoped.empty()) continue;
    // Scoped under the lock against the product as stored now, so another
    // process's change to it is kept and a scope given meanwhile stays.
    auto saved = ctx.store.update_product(product.id, [&](model::Product& p) {
      for (size_t i : unscoped) {
        // The indexes come from the earlier listing, so the stored product may have fewer
        // destinations by now.
        if (i >= p.destinations.size() || !unscoped_command(p.destinations[i])) continue;
        p.destinations[i].settings["scope"] = own_command::new_scope(p.id);
        // Pushed after the scope is set, because the copy pass builds the new key from it.
        work.push_back(p.destinations[i]);
      }
    });
    // NotFound means the product went away after the listing, which leaves nothing to scope.
    if (!saved && !saved.error().is<error::NotFound>()) return std::unexpected(saved.error());
  }

  std::set<std::string> shared;
  for (const model::DestinationConfig& d : work) {
    const auto profile = PL_TRY(common::profile(d));
    const auto scope = common::opt(d, "scope");
    for (const std::string& name : names_or_none(d)) {
      const std::string old_key = secrets::with_profile(own_command::legacy_env_account(name), profile);
      if (scope) {
        const std::string new_key = secrets::with_profile(own_command::env_account(*scope, name), profile);
        // A value already under the new key wins over the shared one.
        if (!ctx.secrets.has(new_key)) {
          auto value = PL_TRY(ctx.secrets.get(old_key));
          if (value && !value->empty()) PL_TRY(ctx.secrets.set(new_key, *value));
        }
      }
      shared.insert(old_key);
    }
  }

  const std::set<std::string> in_use = keys_in_use(ctx.approvals);
  // The result is dropped on purpose: an old key that stays behind doesn't fail the migration.
  for (const std::string& key : shared)
    if (!in_use.contains(key)) (void)ctx.secrets.delete_(key);
  return ok();
}

// One account per variable, in the order of the names. An unscoped destination gets the shared
// legacy accounts, and a profile that can't be read gives an empty list.
std::vector<std::string> env_accounts(const model::DestinationConfig& config) {
  auto profile = common::profile(config);
  if (!profile) return {};
  const auto scope = common::opt(config, "scope");
  std::vector<std::string> out;
  for (const std::string& name : names_or_none(config))
    out.push_back(secrets::with_profile(
        own_command::account_for(scope ? std::optional<std::string_view>(*scope) : std::nullopt, name), *profile));
  return out;
}

// Only adds to `keys`. The keys must be built just as `old_key` is in migrate_legacy, or its
// lookup would miss them and delete a value that a request still reads. An account that doesn't
// parse counts as having no profile.
void legacy_accounts_in_use(std::set<std::string>& keys, const std::vector<std::string>& names,
                            std::string_view account) {
  auto parsed = secrets::parse_profile(account);
  const std::optional<std::string> profile = parsed ? *parsed : std::nullopt;
  for (const std::string& name : names)
    keys.insert(secrets::with_profile(own_command::legacy_env_account(name), profile));
}

}  // namespace pl::publish::command
