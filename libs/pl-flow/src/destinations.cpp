/*
 * Changes the list of destinations a product publishes to, and keeps stored secrets and waiting
 * approvals in step with it. An add or replace goes through put_inner: the configuration is
 * cleaned and an agent's limits are checked, then place edits the product inside the store's
 * update_product, and the clean-ups run once that has succeeded. A removal keeps the same order,
 * with the stored list changed first and secrets and requests dealt with afterwards. The remaining
 * functions turn typed text into a destination index, a settings key or a repository, and word the
 * refusals. A destination is addressed by its position, so an index holds only until the list
 * changes.
 */
#include "pl/flow/destinations.hpp"
#include "pl/flow/rollback.hpp"
#include "pl/flow/setting_check.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <set>

#include "pl/base/dates.hpp"
#include "pl/base/edit_distance.hpp"
#include "pl/base/text.hpp"
#include "pl/base/unicode.hpp"
#include "pl/detect/source.hpp"
#include "pl/json/json.hpp"
#include "pl/library/context.hpp"
#include "pl/publish/common.hpp"
#include "pl/publish/input.hpp"
#include "pl/publish/kinds/apple.hpp"
#include "pl/publish/kinds/bucket_dest.hpp"
#include "pl/publish/kinds/command.hpp"
#include "pl/publish/kinds/github.hpp"
#include "pl/publish/kinds/gitlab.hpp"
#include "pl/publish/kinds/homebrew.hpp"
#include "pl/publish/kinds/npm.hpp"
#include "pl/publish/kinds/server.hpp"
#include "pl/publish/registry.hpp"
#include "pl/publish/request.hpp"
#include "pl/publish/settings.hpp"
#include "pl/runner/own_command.hpp"
#include "pl/model/host.hpp"

namespace pl::flow::destinations {

namespace {

using model::DestinationConfig;
namespace command = publish::command;

// Compared with text::char_count after trimming, so it limits characters, not bytes.
constexpr size_t kMaxLabel = 120;
// apply_overrides recognises a generated label by this text, alone or followed by a repository in
// brackets. With other words here, labels already stored would count as the person's own and no
// longer follow the repository.
constexpr std::string_view kGitHubReleases = "GitHub Releases";

// One wording for the three places that turn an agent away: place, change_destination_noted and
// refuse_agent_kind.
Error own_command_refusal() {
  return msg(fmt::format(
      "Your own command is set up by the person, {}. An agent cannot add it or change its commands or secret "
      "variables, because they run on {} with the person's keys. Once it is set up you can request_publish to it.",
      model::app_here() ? "in the Portlark app (Publish) or with `portlark destinations`"
                        : "with `portlark destinations`",
      model::this_computer()));
}

bool is_command(std::string_view kind) { return kind == command::kKind; }

// The two halves of clean_destination: the kind known, the label and every
// key and value trimmed; then the kind's own rules on the values.
Result<DestinationConfig> trimmed(DestinationConfig config);
Status kind_checks(const DestinationConfig& config);

// Gives a copy of the value, or nothing when the key is absent. A key held with an empty value
// still gives an empty string, which is why place tests an old scope for both.
std::optional<std::string> setting(const DestinationConfig& d, std::string_view key) {
  auto it = d.settings.find(std::string(key));
  if (it == d.settings.end()) return std::nullopt;
  return it->second;
}

// Settings compared for duplicates: an own command's scope is its own.
std::map<std::string, std::string> compared(const DestinationConfig& d) {
  // At the time of the comparison a stored command already has its scope while the incoming one
  // has not yet been given its own, so with the scope left in, the same command added twice would
  // look like two.
  auto s = d.settings;
  if (is_command(d.kind)) s.erase("scope");
  return s;
}

// Stricter than compared: label, environment, channel and an own command's scope count too. It
// decides whether an edit changed anything, and whether an equal destination is left after a
// removal.
bool same_destination(const DestinationConfig& a, const DestinationConfig& b) {
  return a.kind == b.kind && a.label == b.label && a.settings == b.settings && a.environment == b.environment &&
         a.channel == b.channel;
}

// Sets the date on the copy in memory only. Callers run it before the product is written or copied
// out, so that what they return carries the same date.
void touch(model::Product& product) { product.updated = dates::now_rfc3339(); }

// What the locked part of an add or replace decided, for the clean-ups after it.
struct Decided {
  // The product as it stands after the edit, copied out because the lambda's reference ends with
  // the update.
  model::Product product;
  size_t index = 0;
  // The earlier form, set only when a replace really altered something. Empty means there are no
  // secrets to forget and no requests to withdraw.
  std::optional<DestinationConfig> previous;
  // Set when an own command got a new scope in place of a missing or unusable one, so put_inner
  // must call migrate_legacy for it.
  bool migrate = false;
};

// Adds or replaces on the product as stored under the lock (steps that need it).
Status place(model::Product& p, std::optional<size_t> index, DestinationConfig config, bool agent, bool from_setup,
             Decided& out) {
  // False for an add and also for an index past the end, so the reads of the old entry below stay
  // in range. The index past the end is refused further down.
  const bool replaces_existing = index && *index < p.destinations.size();
  // Both kinds matter: testing only the new one would let an agent overwrite a person's own
  // command with a destination of another kind. The old kind is read here because this is the list
  // as it stands during the update.
  if (agent && (publish::settings::is_person_only_kind(config.kind) ||
                (replaces_existing && publish::settings::is_person_only_kind(p.destinations[*index].kind))))
    return std::unexpected(own_command_refusal());

  if (config.kind == publish::apple::kMacAppStoreKind || config.kind == publish::apple::kTestflightKind ||
      config.kind == publish::apple::kAppStoreKind) {
    // Fills in the product's own bundle id where the destination names none. It has to come before
    // the duplicate check: a stored destination already had the id filled in, so a second add
    // without one would otherwise not compare equal to it.
    const std::string bundle = p.bundle_id ? std::string(text::trim_unicode(*p.bundle_id)) : std::string();
    if (!config.settings.contains("bundle_id") && !bundle.empty()) config.settings["bundle_id"] = bundle;
  }

  // A destination added twice is one; two the setup file lists stay two.
  if (!index && !from_setup) {
    for (size_t i = 0; i < p.destinations.size(); ++i) {
      const DestinationConfig& d = p.destinations[i];
      // For kinds other than an own command the label does not make a second destination: adding
      // the same settings under a new name gives back the index of the first, whose name stays.
      // Two own commands with equal settings but different labels are kept apart. The add counts
      // as a success and leaves out.previous empty, so nothing is withdrawn.
      if (d.kind == config.kind && compared(d) == compared(config) && (!is_command(d.kind) || d.label == config.label)) {
        out.index = i;
        touch(p);
        out.product = p;
        return ok();
      }
    }
  }

  if (is_command(config.kind)) {
    // Read before the erase, since a scope that comes with the configuration is never taken as it
    // stands. It is used only on a setup load, and only if it belongs to this product.
    const std::optional<std::string> carried = setting(config, "scope");
    config.settings.erase("scope");
    std::optional<std::string> scope;
    if (from_setup) {
      if (carried && own_command::is_scope_of(*carried, p.id)) scope = carried;
      else out.migrate = true;
    } else if (replaces_existing && is_command(p.destinations[*index].kind)) {
      // On a replace the scope comes from the stored destination, not from the caller, so an
      // edited command goes on using the same scope.
      const auto old = setting(p.destinations[*index], "scope");
      // A stored scope that is absent or empty asks for a migration. One that is filled but is not
      // this product's is replaced by a new scope without one.
      if (old && own_command::is_scope_of(*old, p.id)) scope = old;
      else out.migrate = !old || old->empty();
    }
    // A plain add, or a command put over a destination of another kind, arrives here with no scope
    // and gets a new one, with no migration since there is no earlier command to carry over.
    config.settings["scope"] = scope ? *scope : own_command::new_scope(p.id);
  }

  if (index) {
    // Checked against the list being updated, because it may have become shorter since the caller
    // picked the index.
    if (*index >= p.destinations.size()) return std::unexpected(gone());
    DestinationConfig& old = p.destinations[*index];
    // Copied before the assignment below, as old refers to the very entry that is overwritten.
    // Saving a destination unchanged leaves previous empty, so its waiting requests stay.
    if (!same_destination(old, config)) out.previous = old;
    old = std::move(config);
    out.index = *index;
  } else {
    p.destinations.push_back(std::move(config));
    out.index = p.destinations.size() - 1;
  }
  touch(p);
  out.product = p;
  return ok();
}

}  // namespace

Error gone() { return msg("That destination is no longer there."); }

// The shared path of every add, replace and change here. The earlier form is needed only so that
// clean_to_save can pass over values the destination already holds. The caller may hand it in as
// was; otherwise it is read from the store, and a product that cannot be read is left for
// update_product to report.
Result<Put> put_inner(Context& ctx, std::string_view product_id, std::optional<size_t> index,
                      DestinationConfig config, bool agent, bool from_setup, const DestinationConfig* was) {
  std::optional<DestinationConfig> before;
  if (was != nullptr)
    before = *was;
  else if (index)
    if (auto stored = ctx.store.product(product_id); stored && *index < stored->destinations.size())
      before = stored->destinations[*index];
  // Runs before the update, so a refused value leaves the stored product as it was.
  DestinationConfig clean = PL_TRY(clean_to_save(std::move(config), before ? &*before : nullptr));
  if (agent) {
    PL_TRY(refuse_agent_kind(clean.kind));
    PL_TRY(refuse_agent_settings(clean.settings));
  }
  Decided decided;
  // The lambda hands place its own copy of clean, which place then completes with a bundle id or a
  // scope.
  PL_TRY(ctx.store.update_product(
      product_id, [&](model::Product& p) { return place(p, index, clean, agent, from_setup, decided); }));

  // The withdrawals run even when the migration fails: no request may stay
  // waiting for a form of the destination that is gone.
  Status migrated = ok();
  // Uses decided.product, so it must come before the move into put on the next line. The outcome
  // is kept and returned at the end.
  if (decided.migrate) migrated = command::migrate_legacy(ctx, decided.product.destinations[decided.index]);
  Put put{std::move(decided.product), decided.index, 0};
  // A setup load withdraws once all is written: a destination it only moves keeps its requests.
  if (decided.previous && !from_setup) {
    // Given the list as saved, so that secrets which the new form or another destination still
    // uses are kept.
    forget_removed_secrets(ctx, *decided.previous, put.product.destinations);
    put.withdrawn = withdraw_for(ctx, product_id, *decided.previous, false);
  }
  // The product is already saved at this point. An error here tells of the migration and does not
  // mean that the destination was left out.
  if (!migrated) return std::unexpected(migrated.error());
  return put;
}

Result<Put> put_destination_noted(Context& ctx, std::string_view product_id, std::optional<size_t> index,
                                  DestinationConfig config, bool agent) {
  return put_inner(ctx, product_id, index, std::move(config), agent, false);
}

// The same as put_destination_noted for callers that have no use for the number of withdrawn
// requests.
Result<std::pair<model::Product, size_t>> put_destination(Context& ctx, std::string_view product_id,
                                                          std::optional<size_t> index, DestinationConfig config,
                                                          bool agent) {
  Put put = PL_TRY(put_destination_noted(ctx, product_id, index, std::move(config), agent));
  return std::pair{std::move(put.product), put.index};
}

// Lays the overrides over the stored destination and saves the result as a replace at the same
// index, so the cleaning, the agent checks and the withdrawals of put_inner apply here too.
Result<Changed> change_destination_noted(Context& ctx, std::string_view product_id, size_t index,
                                         const Overrides& overrides, bool agent) {
  const model::Product product = PL_TRY(ctx.store.product(product_id));
  if (index >= product.destinations.size()) return std::unexpected(gone());
  if (agent && publish::settings::is_person_only_kind(product.destinations[index].kind))
    return std::unexpected(own_command_refusal());
  // The overrides are checked themselves because a blank one erases its key. put_inner sees only
  // the settings that are left and could not tell that a key had been cleared.
  if (agent) PL_TRY(refuse_agent_settings(overrides));
  DestinationConfig changed = product.destinations[index];
  PL_TRY(apply_overrides(changed, overrides));
  Put put = PL_TRY(put_inner(ctx, product_id, index, std::move(changed), agent, false));
  return Changed{std::move(put.product), put.withdrawn};
}

Result<Changed> drop_destination_noted(Context& ctx, std::string_view product_id, size_t index) {
  DestinationConfig removed;
  model::Product saved = PL_TRY(ctx.store.update_product(product_id, [&](model::Product& p) -> Result<model::Product> {
    if (index >= p.destinations.size()) return std::unexpected(gone());
    // Kept for the clean-ups after the update, which need the settings as they were before the
    // entry was erased.
    removed = p.destinations[index];
    p.destinations.erase(p.destinations.begin() + static_cast<std::ptrdiff_t>(index));
    touch(p);
    return p;
  }));
  forget_removed_secrets(ctx, removed, saved.destinations);
  // One the same stays (a setup load moved it): its requests still hold.
  const bool stays = std::ranges::any_of(saved.destinations, [&](const DestinationConfig& d) {
    return same_destination(d, removed);
  });
  // If the list held two equal destinations and one was dropped, the other still matches, so the
  // count is 0 and the requests go on waiting.
  const uint64_t withdrawn = stays ? 0 : withdraw_for(ctx, product_id, removed, true);
  return Changed{std::move(saved), withdrawn};
}

Result<model::Product> drop_destination(Context& ctx, std::string_view product_id, size_t index) {
  return PL_TRY(drop_destination_noted(ctx, product_id, index)).product;
}

// Builds the new settings in a copy. The one failure, a repository that cannot be read, returns
// from inside the loop, before config is touched, so the caller never gets a half-changed
// destination.
Status apply_overrides(DestinationConfig& config, const Overrides& overrides) {
  const auto labels = label_keys(config);
  auto settings = config.settings;
  for (const auto& [typed, given] : overrides) {
    std::string key(text::trim_unicode(typed));
    // An exact key wins over a label. Otherwise the typed word is looked up among the kind's
    // labels without regard to case, and a word that matches neither is kept as a key, which
    // setting_notes can then report.
    if (!settings.contains(key))
      if (auto it = labels.find(text::unicode_lower(key)); it != labels.end()) key = it->second;
    const std::string value(text::trim_unicode(given));
    // A blank value means clear this setting. A repository is brought to owner/name first, so the
    // comparison further down is between two values of one form.
    if (value.empty())
      settings.erase(key);
    else
      settings[key] = key == "repo" ? PL_TRY(parse_repo(value)) : value;
  }
  auto repo = settings.find("repo");
  const std::optional<std::string> new_repo =
      repo == settings.end() ? std::nullopt : std::optional<std::string>(repo->second);
  const std::string& label = config.label;
  // A label counts as generated when it is empty, the bare text, or that text with something in
  // brackets. With the repository changed from a/b to c/d, "GitHub Releases (a/b)" becomes "GitHub
  // Releases (c/d)", while a name such as "Nightly" stays.
  const bool generated = label.empty() || label == kGitHubReleases ||
                         (label.starts_with(std::string(kGitHubReleases) + " (") && label.ends_with(')'));
  if (config.kind == publish::github::kKind && new_repo != setting(config, "repo") && generated)
    config.label = new_repo ? fmt::format("{} ({})", kGitHubReleases, *new_repo) : std::string(kGitHubReleases);
  // Must follow the label step, which reads the old repository from config.settings.
  config.settings = std::move(settings);
  return ok();
}

namespace {

// The refusal of a kind word the registry lacks, with the kinds there are and
// the nearest one: a slip of two letters at most, or a word people use for one.
std::string unknown_kind(std::string_view word, const std::vector<publish::DestinationInfo>& kinds) {
  // Words too far from a kind's own name for the edit distance to find. They serve only the
  // suggestion, and one that matches skips the distance search; the destination is refused either
  // way.
  static constexpr std::pair<std::string_view, std::string_view> kAliases[] = {
      {"ssh", publish::server::kKind},          {"sftp", publish::server::kKind},
      {"rsync", publish::server::kKind},        {"s3", publish::bucket::kKind},
      {"r2", publish::bucket::kKind},           {"homebrew-tap", publish::homebrew::kKind},
      {"brew", publish::homebrew::kKind},       {"github", publish::github::kKind},
      {"gitlab", publish::gitlab::kKind}};
  const std::string lower = text::to_ascii_lower(text::trim_unicode(word));
  std::optional<std::string> nearest;
  for (const auto& [alias, kind] : kAliases)
    if (lower == alias) nearest = std::string(kind);
  // The first of the closest kinds in catalogue order, two edits away at most.
  size_t best = 3;
  if (!nearest)
    for (const auto& k : kinds)
      if (const size_t d = text::edit_distance(lower, k.kind); d < best) {
        best = d;
        nearest = k.kind;
      }
  std::string names;
  for (const auto& k : kinds) names += (names.empty() ? "" : ", ") + k.kind;
  return fmt::format("Portlark does not know the destination {}.{} Known kinds: {}.", word,
                     nearest ? fmt::format(" Did you mean {}?", *nearest) : std::string(), names);
}

Result<DestinationConfig> trimmed(DestinationConfig config) {
  const auto kinds = publish::registry::all();
  // The kind is compared exactly as given. Another case or a space around it is refused, though
  // unknown_kind trims and lowers the word when it looks for a suggestion.
  const auto known = std::find_if(kinds.begin(), kinds.end(), [&](const auto& k) { return k.kind == config.kind; });
  if (known == kinds.end()) return std::unexpected(msg(unknown_kind(config.kind, kinds)));
  config.label = std::string(text::trim_unicode(config.label));
  if (config.label.empty()) config.label = known->name;
  if (text::char_count(config.label) > kMaxLabel) return std::unexpected(msg("Keep the name under 120 characters."));
  // The name is shown beside every plan and request: one holding a tab, a
  // line break or a direction override could pass for another.
  if (auto why = text_refusal("The name", config.label, TextRule{kMaxSettingBytes, false, "a destination's name"}))
    return std::unexpected(msg(std::move(*why)));
  config.environment = std::string(text::trim_unicode(config.environment));

  std::map<std::string, std::string> settings;
  for (const auto& [k, v] : config.settings) {  // in key order, so the last of equal trimmed keys wins
    // A blank key or value is dropped, so a cleaned destination has no empty settings and later
    // code need only ask whether a key is there. With " repo" and "repo" both given, the space
    // sorts first and the plain key's value stays, unless that value is blank, in which case the
    // first one remains.
    std::string key(text::trim_unicode(k)), value(text::trim_unicode(v));
    if (!key.empty() && !value.empty()) settings[key] = std::move(value);
  }
  config.settings = std::move(settings);
  return config;
}

// Stops at the first refusal, and each refusal goes through refused_setting with the key it
// concerns. It expects trimmed values, so it runs after trimmed.
Status kind_checks(const DestinationConfig& config) {
  if (is_command(config.kind))
    if (auto checked = command::check_settings(config.settings); !checked)
      return std::unexpected(refused_setting("commands", checked.error()));
  if (config.kind == publish::npm::kKind)
    if (auto registry = setting(config, "registry")) {
      // Checked as it is set, not first when a publish reads it.
      if (auto checked = publish::npm::check_registry(config.label, *registry); !checked)
        return std::unexpected(refused_setting("registry", checked.error().display()));
      // Reached only once the registry has passed, because the account is checked against its
      // normalised form. With no registry set, neither check runs.
      if (auto checked = publish::npm::check_account(config, publish::npm::normalise(*registry)); !checked)
        return std::unexpected(refused_setting("account", checked.error().display()));
    }
  // Optional: an absent value passes. Text that does not read as a number is refused, and so is 0.
  if (auto minutes = setting(config, "timeout_minutes")) {
    const auto n = text::read_u64(*minutes);
    if (!n || *n == 0)
      return std::unexpected(refused_setting("timeout_minutes", fmt::format(
          "timeout_minutes is how many minutes one command may run, a whole number above zero (not \"{}\"), for "
          "example 30.",
          *minutes)));
  }
  return ok();
}

}  // namespace

// Trims and applies the kind's rules, without the check of each typed value that clean_to_save
// adds between the two.
Result<DestinationConfig> clean_destination(DestinationConfig config) {
  DestinationConfig clean = PL_TRY(trimmed(std::move(config)));
  PL_TRY(kind_checks(clean));
  return clean;
}

Result<DestinationConfig> clean_to_save(DestinationConfig config, const DestinationConfig* before) {
  DestinationConfig clean = PL_TRY(trimmed(std::move(config)));
  // Every value as typed, before the kind's own rules read it; one the
  // destination already holds is not asked again.
  PL_TRY(check_settings(clean, before));
  PL_TRY(kind_checks(clean));
  return clean;
}

// The clean-up of secrets that put_inner leaves out during a setup load. It compares each
// destination from before with the list now stored, so it belongs after the whole load is written.
// If the product cannot be read, nothing is deleted.
void forget_after_load(Context& ctx, std::string_view product_id, const std::vector<DestinationConfig>& before) {
  auto product = ctx.store.product(product_id);
  if (!product) return;
  for (const DestinationConfig& d : before) forget_removed_secrets(ctx, d, product->destinations);
}

// Deletes the secrets of a removed own command that no remaining destination uses. Other kinds,
// and commands without a scope, are left alone.
void forget_removed_secrets(Context& ctx, const DestinationConfig& removed,
                            const std::vector<DestinationConfig>& remaining) {
  if (!is_command(removed.kind)) return;
  const auto scope = publish::common::opt(removed, "scope");
  if (!scope) return;
  // Accounts still used by destinations that share the removed one's scope. If the removed command
  // used A and B and a remaining one uses B, only A is deleted.
  std::set<std::string> in_use;
  for (const DestinationConfig& d : remaining) {
    if (d.kind != removed.kind || publish::common::opt(d, "scope") != scope) continue;
    // Another profile may hold other values under the same names: leave them all.
    if (setting(d, "account") != setting(removed, "account")) return;
    for (auto& account : command::env_accounts(d)) in_use.insert(std::move(account));
  }
  for (const std::string& account : command::env_accounts(removed))
    if (!in_use.contains(account)) (void)ctx.secrets.delete_(account);
}

namespace {

// Whether a waiting rollback sends a site's older files to `old` as it was
// configured when the rollback was asked.
bool rollback_sends_to(const approvals::Approval& a, const DestinationConfig& old) {
  // A rollback's payload keeps its publishes in the list "resends", each with its own "input".
  // Without such a list the answer is no, and an entry that cannot be read is passed over.
  const json::Value* all = a.payload.find("resends");
  const json::Array* list = all ? all->as_array() : nullptr;
  if (!list) return false;
  return std::ranges::any_of(*list, [&](const json::Value& kept) {
    const json::Value* given = kept.find("input");
    if (!given) return false;
    auto input = json::from_value<publish::PublishInput>(*given);
    return input && publish::request_is_for(*input, old);
  });
}

}  // namespace

// Rejects the product's waiting requests for which why gives a note; nothing returned leaves the
// request alone. The note is stored with the rejection.
uint64_t withdraw_waiting_if(Context& ctx, std::string_view product_id,
                             const std::function<std::optional<std::string>(const approvals::Approval&)>& why) {
  uint64_t count = 0;
  for (const approvals::Approval& a : ctx.approvals.list(true)) {
    if (a.product_id != product_id) continue;
    const auto note = why(a);
    if (!note) continue;
    auto rejected = ctx.approvals.reject_with_note(a.id, *note);
    // Counts only the rejections the store confirms. One that fails or answers false is left out,
    // and the loop goes on to the next request.
    if (rejected && *rejected) ++count;
  }
  return count;
}

// The flag changes only the wording. Pass the destination as it was before the edit, since
// requests are matched against the settings they were asked with.
uint64_t withdraw_for(Context& ctx, std::string_view product_id, const DestinationConfig& old, bool removed) {
  if (removed)
    return withdraw_waiting(
        ctx, product_id, old,
        fmt::format("Withdrawn: {} was removed after this was asked. Add the destination again and ask again.",
                    old.label),
        fmt::format("Withdrawn: {} was removed after this was asked. Ask for the rollback again.", old.label));
  return withdraw_waiting(
      ctx, product_id, old,
      fmt::format("Withdrawn: {} was changed after this was asked. Ask again to publish with the new settings.",
                  old.label),
      fmt::format("Withdrawn: {} was changed after this was asked. Ask for the rollback again.", old.label));
}

// Matches a publish by its own input and a rollback by the publishes it would send again, with a
// separate note for each. Other actions, and a publish whose payload cannot be read, stay waiting.
uint64_t withdraw_waiting(Context& ctx, std::string_view product_id, const DestinationConfig& old,
                          std::string_view note, std::string_view rollback_note) {
  return withdraw_waiting_if(ctx, product_id, [&](const approvals::Approval& a) -> std::optional<std::string> {
    if (a.action == "publish") {
      auto input = json::from_value<publish::PublishInput>(a.payload);
      if (input && publish::request_is_for(*input, old)) return std::string(note);
    } else if (a.action == rollback::kAction && rollback_sends_to(a, old)) {
      return std::string(rollback_note);
    }
    return std::nullopt;
  });
}

// Takes the product by value and returns it, so the caller gets the new date that was stored.
Result<model::Product> save(Context& ctx, model::Product product) {
  touch(product);
  PL_TRY(ctx.store.save_product(product));
  return product;
}

// Builds a configuration without checking it; trimming and the kind's rules come when it is
// cleaned. A key listed twice keeps its last value.
DestinationConfig config(std::string_view kind, std::string_view label,
                         const std::vector<std::pair<std::string, std::string>>& settings) {
  DestinationConfig d;
  d.kind = std::string(kind);
  d.label = std::string(label);
  for (const auto& [k, v] : settings) d.settings[k] = v;
  d.channel = model::Channel::stable;
  return d;
}

// Falls back to the kind word itself, so a message can still name a kind that the registry does
// not list.
std::string name_of(std::string_view kind) {
  for (const auto& info : publish::registry::all())
    if (info.kind == kind) return info.name;
  return std::string(kind);
}

// Maps each setting's label, in lower case, to its key, so that people can type what they see on
// screen. An unknown kind gives an empty map, and requirements that are not settings are left out.
std::map<std::string, std::string> label_keys(const DestinationConfig& config) {
  std::map<std::string, std::string> out;
  auto kind = publish::registry::destination(config.kind);
  if (!kind) return out;
  auto add = [&](const std::vector<publish::Requirement>& list) {
    for (const auto& r : list)
      if (r.kind == publish::RequirementKind::setting) out[text::unicode_lower(r.label)] = r.key;
  };
  add(kind->info().requirements);
  // Added second, so where a label appears in both lists the key that fits this configuration
  // wins.
  add(kind->requirements(config));
  return out;
}

// Tells of settings the kind does not use, without refusing them. A kind with no listed keys gets
// no notes, as there would be nothing to compare with.
std::vector<std::string> setting_notes(const DestinationConfig& config, const Overrides& overrides) {
  if (publish::settings::setting_keys(config.kind).empty()) return {};
  const std::string known = known_settings_text(config.kind);
  const auto labels = label_keys(config);
  std::vector<std::string> notes;
  for (const auto& [typed, value] : overrides) {
    // A blank value clears a setting, so there is no point in noting that the key is unknown.
    if (text::trim_unicode(value).empty()) continue;
    const std::string key(text::trim_unicode(typed));
    if (publish::settings::reads_setting(config.kind, key) || labels.contains(text::unicode_lower(key))) continue;
    notes.push_back(fmt::format("{} is not a setting {} uses (it uses: {}).", key, name_of(config.kind), known));
  }
  return notes;
}

Status refuse_agent_kind(std::string_view kind) {
  if (publish::settings::is_person_only_kind(kind)) return std::unexpected(own_command_refusal());
  return ok();
}

// Looks at the names alone, not the values, and ignores case, so a capital letter does not get a
// name through. The message shows the name as it was typed.
Status refuse_agent_settings(const Overrides& overrides) {
  for (const auto& [typed, value] : overrides) {
    const std::string key(text::trim_unicode(typed));
    if (auto why = publish::settings::refused_for_agents_and_files(text::to_ascii_lower(key)))
      return std::unexpected(msg(fmt::format("{} is not set through MCP: {}.", key, *why)));
  }
  return ok();
}

// Gives nothing for a count of 0, so callers have no line to show when no request was affected.
std::optional<std::string> withdrawn_line(uint64_t count) {
  if (count == 0) return std::nullopt;
  if (count == 1) return "1 waiting request for it was withdrawn.";
  return fmt::format("{} waiting requests for it were withdrawn.", count);
}

// An MCP requester is told what the person does, since the removal is not its own to make; anyone
// else gets the command directly.
std::string remove_how(std::string_view product_id, size_t number, approvals::Requester requester) {
  if (requester == approvals::Requester::mcp)
    return fmt::format("To remove it, the person runs `portlark destinations remove {} {}`{}.", product_id, number,
                       model::app_here() ? " or removes it in the Portlark app (Publish)" : "");
  return fmt::format("To remove it: `portlark destinations remove {} {}`.", product_id, number);
}

// Suggestions are numbered from 1, unlike destinations, whose numbers start at 0.
std::string no_such_suggestion(size_t asked, size_t count) {
  if (count == 0)
    return "There are no suggestions left for this product. Name the kind you want (for example this-mac) instead of "
           "a number.";
  return fmt::format(
      "There is no suggestion {}: the numbers go from 1 to {}, and they change after each add. Name the kind you "
      "want instead of a number.",
      asked, count);
}

// Whatever form parse_github accepts, the result is written as owner/name.
Result<std::string> parse_repo(std::string_view text) {
  auto repo = detect::source::parse_github(text);
  if (!repo)
    return std::unexpected(msg(fmt::format(
        "\"{}\" is not a repository. Write it as owner/name, for example tovik/tiny.", text::trim_unicode(text))));
  return fmt::format("{}/{}", repo->owner, repo->repo);
}

namespace {

// Digits with at most one leading "+", within the index type; anything else
// is a word.
std::optional<size_t> as_index(std::string_view text) {
  // Taken off by hand because from_chars does not accept a plus sign. "+3" gives 3 and "007" gives
  // 7, while "++3", "-1" and "12a" are words.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || !std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  size_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // A run of digits too large for size_t ends here and is then looked up as a label or kind.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

// Tries a number first, then a label, then a kind, the last two without regard to case. for_agent
// changes only the hint given when the product has no destinations.
Result<size_t> resolve_destination_on(const model::Product& product, std::string_view text, bool for_agent) {
  const std::string_view typed = text::trim_unicode(text);
  const size_t count = product.destinations.size();
  if (auto index = as_index(typed)) {
    // Any text that reads as a number is settled here. One past the end is refused and not tried
    // as a label, so a destination labelled "7" is reached by its position and not by that name.
    if (*index < count) return *index;
    return std::unexpected(not_found(fmt::format("destination {} of {} (it has {})", *index, product.name, count)));
  }
  const std::string wanted = text::unicode_lower(typed);
  // A label names its destination; a kind word only when one destination has that kind.
  std::vector<size_t> by_label, by_kind;
  for (size_t i = 0; i < count; ++i) {
    const auto& d = product.destinations[i];
    if (text::unicode_lower(d.label) == wanted)
      by_label.push_back(i);
    else if (text::unicode_lower(d.kind) == wanted)
      by_kind.push_back(i);
  }
  // Kinds count only when no label matched. If one destination is labelled "server" and another is
  // of the kind server, typing "server" picks the first.
  const auto& matches = by_label.empty() ? by_kind : by_label;
  if (matches.size() == 1) return matches.front();
  // Does not guess between several matches: it lists them with the numbers this function accepts.
  if (matches.size() > 1) {
    std::string which;
    for (size_t i : matches)
      which += fmt::format("{}{}: {} ({})", which.empty() ? "" : ", ", i, product.destinations[i].label,
                           product.destinations[i].kind);
    return std::unexpected(msg(fmt::format("{} has {} destinations that {} names: {}. Name one by its number, such as "
                                           "{}, or by a label only it has.",
                                           product.name, matches.size(), typed, which, matches.front())));
  }
  std::string known;
  for (size_t i = 0; i < count; ++i) {
    if (!known.empty()) known += ", ";
    known += fmt::format("{}: {} ({})", i, product.destinations[i].label, product.destinations[i].kind);
  }
  if (known.empty())
    known = for_agent ? "none yet; add one with add_destination" : "none yet; add one with portlark destinations add";
  return std::unexpected(not_found(fmt::format("destination {} of {}. Known: {}", typed, product.name, known)));
}

Result<size_t> resolve_destination(const model::Product& product, std::string_view text) {
  return resolve_destination_on(product, text, false);
}

}  // namespace pl::flow::destinations
