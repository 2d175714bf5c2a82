// Taking the setup file's sections into this Mac's library, and the notes on
// what the file sends where and what this Mac still lacks.
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <set>

#include "pl/base/text.hpp"
#include "pl/flow/destinations.hpp"
#include "pl/flow/project_setup.hpp"
#include "pl/flow/signing.hpp"
#include "pl/flow/targets.hpp"
#include "pl/library/context.hpp"
#include "pl/package/dmg/document.hpp"
#include "pl/publish/hosts.hpp"
#include "pl/publish/kinds/bucket_dest.hpp"
#include "pl/publish/kinds/docker.hpp"
#include "pl/publish/kinds/gitlab.hpp"
#include "pl/publish/kinds/npm.hpp"
#include "pl/publish/kinds/pypi.hpp"
#include "pl/publish/kinds/server.hpp"
#include "pl/publish/readiness.hpp"
#include "pl/publish/registry.hpp"
#include "pl/publish/settings.hpp"
#include "pl/release/sparkle.hpp"
#include "pl/release/tauri.hpp"
#include "pl/store/secrets.hpp"
#include "pl/store/store.hpp"
#include "pl/model/host.hpp"

namespace pl::flow::project_setup {

namespace {

using model::DestinationConfig;
using release::ScenarioStep;
namespace settings = publish::settings;

bool has(const std::vector<Sec>& sections, Sec sec) { return std::ranges::find(sections, sec) != sections.end(); }

model::Target custom_target(const SetupTarget& entry) {
  model::Target t;
  t.id = entry.id;
  t.enabled = entry.enabled;
  t.name = entry.custom->name;
  t.platform = entry.custom->platform;
  t.build = entry.custom->build;
  t.outputs = entry.custom->outputs;
  t.requires_ = entry.custom->requires_;
  t.stack = model::Stack::other_named(std::string(detect::import::kOwnBuild));
  return t;
}

// The environments holding something that a replace by `names` removes.
std::vector<std::string> environments_dropped(const std::vector<model::Environment>& mine,
                                              const std::vector<std::string>& names) {
  std::vector<std::string> dropped;
  for (const auto& e : mine)
    if (std::ranges::find(names, e.name) == names.end() && (!e.vars.empty() || !e.secret_keys.empty()))
      dropped.push_back(e.name);
  return dropped;
}

bool apply_environments(model::Product& p, const std::vector<std::string>& names, bool replace, Notes& notes) {
  const auto before = p.environments;
  auto named = [&](const model::Environment& e) { return std::ranges::find(names, e.name) != names.end(); };
  if (replace) {
    const std::vector<std::string> dropped = environments_dropped(p.environments, names);
    if (!dropped.empty())
      notes.push_back(fmt::format("Removed the environments {}: the project's file does not have them.",
                                  fmt::join(dropped, ", ")));
    std::erase_if(p.environments, [&](const model::Environment& e) { return !named(e); });
  }
  for (const auto& name : names)
    if (std::ranges::none_of(p.environments, [&](const model::Environment& e) { return e.name == name; }))
      p.environments.push_back({name, {}, {}});
  return p.environments != before;
}

bool apply_targets(model::Product& p, const std::vector<SetupTarget>& entries, bool replace, Notes& notes) {
  const auto before = p.targets;
  if (replace)
    std::erase_if(p.targets, [&](const model::Target& t) {
      return is_own_target(t) && std::ranges::none_of(entries, [&](const SetupTarget& e) { return e.custom && e.id == t.id; });
    });
  for (const auto& entry : entries) {
    if (!entry.custom) {
      auto it = std::ranges::find_if(p.targets, [&](const model::Target& t) { return !is_own_target(t) && t.id == entry.id; });
      if (it == p.targets.end() || it->enabled == entry.enabled) continue;
      if (!entry.enabled) {
        it->enabled = false;
      } else if (auto system = targets::off_host_of(*it)) {
        notes.push_back(fmt::format("{} needs a {} machine, so it stays off here.", it->name, *system));
      } else {
        it->enabled = true;
      }
      continue;
    }
    model::Target fresh = custom_target(entry);
    auto it = std::ranges::find_if(p.targets, [&](const model::Target& t) { return t.id == entry.id; });
    if (it != p.targets.end() && *it == fresh) continue;
    if (it != p.targets.end() && is_own_target(*it)) {
      *it = fresh;
    } else {
      if (it != p.targets.end()) it->id += "-detected";
      p.targets.push_back(fresh);
    }
    notes.push_back(fmt::format("Build command {} from the project will run: {}", fresh.name, model::display_all(fresh.build)));
  }
  return p.targets != before;
}

Status environments_and_targets(Context& ctx, std::string_view id, const ProjectSetup& file,
                                const std::vector<Sec>& sections, bool replace, Applied& out) {
  model::Product p = PL_TRY(ctx.store.product(id));
  const bool envs = has(sections, Sec::environments) && apply_environments(p, file.environments, replace, out.notes);
  const bool targets = has(sections, Sec::build_targets) && apply_targets(p, file.targets, replace, out.notes);
  if (envs) out.changed.emplace_back(label(Sec::environments));
  if (targets) out.changed.emplace_back(label(Sec::build_targets));
  if (!envs && !targets) return ok();
  p.updated = store::now_rfc3339();
  return ctx.store.save_product(p);
}

bool same_place(const DestinationConfig& a, const DestinationConfig& b) { return a.kind == b.kind && a.label == b.label; }

bool settings_within(const DestinationConfig& wanted, const DestinationConfig& have) {
  return std::ranges::all_of(wanted.settings, [&](const auto& kv) {
    auto it = have.settings.find(kv.first);
    return it != have.settings.end() && it->second == kv.second;
  });
}

// For each of `theirs`, the one of `mine` that is the same destination: the
// same kind and label, and of two of one name first the one whose every
// setting the file gives (a server's host and folder; none is no sign) is the
// same here, then the n-th of that kind and label on each side. So two of one
// name are never taken for one, and a key file here stays with its own server
// when the file lists them in another order or only one of them.
std::vector<std::optional<size_t>> paired(const std::vector<DestinationConfig>& mine,
                                          const std::vector<DestinationConfig>& theirs) {
  std::vector<std::optional<size_t>> out(theirs.size());
  std::vector<bool> taken(mine.size(), false);
  for (bool exact : {true, false})
    for (size_t i = 0; i < theirs.size(); ++i) {
      if (out[i]) continue;
      for (size_t j = 0; j < mine.size(); ++j) {
        if (taken[j] || !same_place(mine[j], theirs[i])) continue;
        if (exact && (theirs[i].settings.empty() || !settings_within(theirs[i], mine[j]))) continue;
        taken[j] = true;
        out[i] = j;
        break;
      }
    }
  return out;
}

// The destinations to write, in order, which of them stands for each of the
// file's, and which of this computer's each one is.
struct Written {
  std::vector<DestinationConfig> list;
  std::vector<size_t> entry_of;
  std::vector<std::optional<size_t>> old_of;  // per entry of `list`
  // Entries of this computer's own commands the file does not have, and the
  // environment each lost because no environment of that name stays.
  std::vector<size_t> kept_alone;
  std::vector<std::pair<size_t, std::string>> lost_environment;
};

// `environments`: the names of the product's environments once the file's
// are taken.
Written to_write(const std::vector<DestinationConfig>& old, const ProjectSetup& file, const fs::path& root,
                 bool replace, const std::vector<std::string>& environments) {
  Written out;
  std::vector<DestinationConfig> configs;
  for (const auto& d : file.destinations) configs.push_back(resolve_dest(root, d));
  out.list = configs;
  out.old_of.assign(configs.size(), std::nullopt);
  for (size_t i = 0; i < configs.size(); ++i) out.entry_of.push_back(i);
  if (!replace) return out;

  const auto pairs = paired(old, configs);
  for (size_t i = 0; i < configs.size(); ++i) {
    if (!pairs[i]) continue;
    const DestinationConfig& mine = old[*pairs[i]];
    DestinationConfig& next = out.list[i];
    out.old_of[i] = pairs[i];
    if (settings::is_person_only_kind(mine.kind)) {
      // Own commands hold this computer's commands: the kept one takes the
      // file's channel, environment and shared settings.
      DestinationConfig kept = mine;
      kept.channel = next.channel;
      kept.environment = next.environment;
      for (const auto& [key, value] : next.settings)
        if (!settings::kept_on_this_mac(kept.kind, key)) kept.settings.insert_or_assign(key, value);
      next = std::move(kept);
      continue;
    }
    // What the file cannot carry (a key file outside the project, a program
    // path...) stays with the destination it belongs to.
    for (const auto& key : kept_here(root, mine))
      if (!next.settings.contains(key)) next.settings.emplace(key, mine.settings.at(key));
  }
  // This computer's own commands the file does not have stay, after the file's.
  for (size_t j = 0; j < old.size(); ++j) {
    if (!settings::is_person_only_kind(old[j].kind) || std::ranges::find(pairs, std::optional<size_t>(j)) != pairs.end())
      continue;
    DestinationConfig kept = old[j];
    if (!kept.environment.empty() && std::ranges::find(environments, kept.environment) == environments.end()) {
      out.lost_environment.emplace_back(out.list.size(), kept.environment);
      kept.environment.clear();
    }
    out.kept_alone.push_back(out.list.size());
    out.old_of.push_back(j);
    out.list.push_back(std::move(kept));
  }
  return out;
}

// What entry `j` of `written` is checked against, as the writing checks it:
// the destination of this computer it stands for wherever that stood (a value
// it already holds is not asked again), else the one it replaces.
const DestinationConfig* checked_against(const Written& written, const std::vector<DestinationConfig>& old, size_t j) {
  if (written.old_of[j]) return &old[*written.old_of[j]];
  return j < old.size() ? &old[j] : nullptr;
}

std::vector<std::string> names_of(const std::vector<model::Environment>& environments) {
  std::vector<std::string> out;
  for (const auto& e : environments) out.push_back(e.name);
  return out;
}

// The product position each of the file's destinations ended at.
Result<std::vector<size_t>> apply_destinations(Context& ctx, std::string_view id, const ProjectSetup& file,
                                               const fs::path& root, bool replace, Applied& out) {
  const model::Product p = PL_TRY(ctx.store.product(id));
  const std::vector<DestinationConfig> old = p.destinations;
  // The environments were taken first, so the product's are those after the load.
  const Written written = to_write(old, file, root, replace, names_of(p.environments));
  const auto& list = written.list;
  const auto& entry_of = written.entry_of;
  for (size_t k : written.kept_alone)
    out.notes.push_back(fmt::format("{} stays: it runs your own commands on {}, and the file does not have it. Save "
                                    "to put it in the file (portlark setup {} --save).",
                                    model::destination_name(list, k), model::this_computer(), id));
  for (const auto& [k, environment] : written.lost_environment)
    out.notes.push_back(fmt::format("{} no longer uses the environment {}: the project's file does not have it.",
                                    model::destination_name(list, k), environment));

  std::vector<size_t> final_at(list.size());
  for (size_t j = 0; j < list.size(); ++j) {
    const std::optional<size_t> at = replace && j < old.size() ? std::optional<size_t>(j) : std::nullopt;
    const DestinationConfig* was = replace ? checked_against(written, old, j) : nullptr;
    auto put = PL_TRY(destinations::put_inner(ctx, id, at, list[j], false, true, was));
    out.withdrawn += put.withdrawn;
    final_at[j] = put.index;
  }
  if (replace) {
    for (size_t k = old.size(); k > list.size(); --k) {
      auto dropped = PL_TRY(destinations::drop_destination_noted(ctx, id, k - 1));
      out.withdrawn += dropped.withdrawn;
    }
    destinations::forget_after_load(ctx, id, old);
  }
  const model::Product now = PL_TRY(ctx.store.product(id));
  // The requests for each one written over that is now nowhere: one the load
  // only moved keeps its requests, which are for it as it still is.
  for (size_t j = 0; replace && j < std::min(old.size(), list.size()); ++j) {
    if (std::ranges::find(now.destinations, old[j]) != now.destinations.end()) continue;
    const bool removed = std::ranges::find(written.old_of, std::optional<size_t>(j)) == written.old_of.end();
    out.withdrawn += destinations::withdraw_for(ctx, id, old[j], removed);
  }
  if (now.destinations != old) out.changed.emplace_back(label(Sec::destinations));
  std::vector<size_t> positions;
  for (size_t i = 0; i < entry_of.size(); ++i) positions.push_back(final_at[entry_of[i]]);
  return positions;
}

Status apply_signing(Context& ctx, std::string_view id, const ProjectSetup& file, const fs::path& root, Applied& out) {
  const signing::SigningSettings mine = signing::signing_settings(ctx.store, id);
  signing::SigningSettings next;
  const SetupSigning s = file.signing.value_or(SetupSigning{});
  next.identity = s.identity;
  next.installer_identity = s.installer_identity;
  if (s.entitlements)
    if (auto full = from_rel(root, *s.entitlements)) next.entitlements = *full;
  if (s.notary) {
    if (const auto* profile = std::get_if<SetupNotary::KeychainProfile>(&s.notary->value))
      next.notary = package::KeychainProfile{profile->name};
    else
      next.notary = package::FromAccounts{};
  } else if (mine.notary && std::holds_alternative<package::ApiKey>(*mine.notary)) {
    // An API key file lives on this Mac only; the file cannot say anything about it.
    next.notary = mine.notary;
  }
  if (next == mine) return ok();
  PL_TRY(signing::save_signing_settings(ctx.store, id, next));
  out.changed.emplace_back(label(Sec::signing));
  return ok();
}

Status apply_dmg(Context& ctx, std::string_view id, const ProjectSetup& file, const fs::path& root, Applied& out) {
  if (!file.dmg) {
    PL_TRY(ctx.store.remove_doc(id, package::dmg::kDocument));
    out.changed.emplace_back(label(Sec::dmg_layout));
    return ok();
  }
  package::DmgLayout layout = *file.dmg;
  // Cleaned when the file was read; checked again in case the project changed since.
  if (layout.background.kind == package::DmgBackground::Kind::Image) {
    auto full = from_rel(root, text::from_utf8_lossy(layout.background.value));
    layout.background = full ? package::DmgBackground::image(*full) : package::DmgBackground::none();
  }
  std::vector<package::DmgExtra> extras;
  for (auto extra : layout.extras)
    if (auto full = from_rel(root, text::from_utf8_lossy(extra.path.native()))) {
      extra.path = *full;
      extras.push_back(std::move(extra));
    }
  layout.extras = std::move(extras);
  if (auto saved = package::dmg::save_layout(ctx.store, id, layout); !saved) {
    std::string why = saved.error().display();
    if (why.ends_with('.')) why.pop_back();
    out.notes.push_back(fmt::format("The project's DMG layout was not used: {}.", why));
    return ok();
  }
  out.changed.emplace_back(label(Sec::dmg_layout));
  return ok();
}

// The product position of the file's destination `at`, matched by kind,
// label and settings, then by kind and settings alone.
std::optional<size_t> matched(const model::Product& p, const ProjectSetup& file, const fs::path& root, uint64_t at) {
  if (at >= file.destinations.size()) return std::nullopt;
  const DestinationConfig wanted = resolve_dest(root, file.destinations[at]);
  const auto& have = p.destinations;
  for (size_t i = 0; i < have.size(); ++i)
    if (same_place(have[i], wanted) && settings_within(wanted, have[i])) return i;
  if (wanted.settings.empty()) return std::nullopt;
  for (size_t i = 0; i < have.size(); ++i)
    if (have[i].kind == wanted.kind && settings_within(wanted, have[i])) return i;
  return std::nullopt;
}

Status apply_steps(Context& ctx, std::string_view id, const ProjectSetup& file, const fs::path& root,
                   const std::optional<std::vector<size_t>>& positions, Applied& out) {
  if (!file.scenario) {
    PL_TRY(ctx.store.remove_doc(id, release::scenario::doc_name));
    out.changed.emplace_back(label(Sec::ship_steps));
    return ok();
  }
  const model::Product p = PL_TRY(ctx.store.product(id));
  release::Scenario scenario{file.scenario->name, {}};
  for (const auto& step : file.scenario->steps) {
    const auto* publish = step.as<ScenarioStep::Publish>();
    if (publish == nullptr) {
      scenario.steps.push_back(step);
      continue;
    }
    std::optional<size_t> at;
    if (positions) {
      if (publish->destination < positions->size() && (*positions)[publish->destination] < p.destinations.size())
        at = (*positions)[publish->destination];
    } else {
      at = matched(p, file, root, publish->destination);
    }
    if (at)
      scenario.steps.push_back(ScenarioStep::Publish{*at});
    else
      out.notes.push_back(fmt::format("Left out a Ship step that publishes to a destination {} does not have.",
                                      model::this_computer()));
  }
  PL_TRY(release::save_scenario(ctx.store, id, scenario));
  out.changed.emplace_back(label(Sec::ship_steps));
  return ok();
}

// The host of an address: after any "scheme://" and user part, up to the path.
std::string host_of_address(std::string_view value) {
  if (auto scheme = value.find("://"); scheme != std::string_view::npos) value.remove_prefix(scheme + 3);
  if (auto at = value.rfind('@'); at != std::string_view::npos) value.remove_prefix(at + 1);
  value = value.substr(0, value.find_first_of("#/?"));
  return std::string(value);
}

// `use`: what the file has the secret do there, {} the host. A token is
// sent; an SSH key and a bucket's secret key only sign, and never leave.
struct HostRow {
  std::string_view kind;
  std::string_view setting;
  std::string_view use;
};
constexpr HostRow kHostRows[] = {
    {publish::npm::kKind, "registry", "sends your npm token to {}"},
    {publish::pypi::kKind, "repository_url", "sends your PyPI token to {}"},
    {publish::gitlab::kKind, "host", "sends your GitLab token to {}"},
    {publish::bucket::kKind, "endpoint", "signs its requests to {} with your bucket access key"},
    {publish::server::kKind, "host", "signs in to {} with your SSH key"},
    {publish::docker::kKind, "image", "sends your registry token to {}"},
};

std::vector<std::string> public_hosts(std::string_view kind) {
  namespace hosts = publish::hosts;
  if (kind == publish::npm::kKind) {
    // npm itself says which registry is the public one; without npm none is.
    if (auto registry = hosts::npm_public_registry()) return {host_of_address(*registry)};
    return {};
  }
  if (kind == publish::pypi::kKind) return {std::string(hosts::kPypiUploadHost), std::string(hosts::kPypiHost)};
  if (kind == publish::gitlab::kKind) return {std::string(hosts::kGitLabHost)};
  if (kind == publish::docker::kKind) return {std::string(hosts::kDockerHubHost), std::string(hosts::kGhcrHost)};
  return {};
}

// A setting no setup file carries, so each computer sets its own: the
// commands of an own-command destination, a key file (one inside the project
// travels, but keys seldom live there).
bool set_on_each_computer(std::string_view kind, const publish::Requirement& r) {
  if (settings::kept_on_this_mac(kind, r.key)) return !r.optional;
  return r.key == "key_path";
}

Notes key_notes(Context& ctx, const model::Product& product, const ProjectSetup& file) {
  Notes notes;
  auto missing = [&](const std::optional<std::string>& key, const std::string& account, std::string_view name,
                     std::string_view how) {
    if (key && !ctx.secrets.has(account))
      notes.push_back(fmt::format(
          "The project's {} updates are signed with a key {} does not hold. Import it before you release ({}).",
          name, model::this_computer(), how));
  };
  missing(file.update_keys.tauri, release::tauri::tauri_account(product.id), "Tauri", "Releases, Import key");
  missing(file.update_keys.sparkle, sparkle::sparkle_account(product.id), "Sparkle",
          "portlark update-key --import <file>");
  return notes;
}

}  // namespace

DestinationConfig resolve_dest(const fs::path& root, const SetupDestination& d) {
  DestinationConfig config{d.kind, d.label, d.settings, d.environment, d.channel};
  for (const auto& [key, rel] : d.paths)
    if (auto full = from_rel(root, rel)) config.settings.insert_or_assign(key, full->string());
  return config;
}

Notes key_host_notes(const std::vector<SetupDestination>& destinations) {
  Notes notes;
  std::vector<std::string> labels;
  for (const auto& d : destinations) labels.push_back(d.label);
  for (size_t i = 0; i < destinations.size(); ++i)
    for (const auto& row : kHostRows) {
      const SetupDestination& d = destinations[i];
      if (row.kind != d.kind) continue;
      auto it = d.settings.find(std::string(row.setting));
      if (it == d.settings.end()) continue;
      const std::string_view value = text::trim_unicode(it->second);
      if (value.empty()) continue;
      const std::string host = d.kind == publish::docker::kKind ? publish::docker::registry_of(value) : host_of_address(value);
      const auto known = public_hosts(d.kind);
      if (std::ranges::find(known, host) != known.end()) continue;
      notes.push_back(fmt::format("{}: the file {}. Check it is the host you mean before you publish.",
                                  model::destination_name(labels, i), fmt::format(fmt::runtime(row.use), host)));
    }
  return notes;
}

Notes this_mac_notes_sync(Context& ctx, const model::Product& product, const ProjectSetup& file) {
  Notes notes;
  if (auto p = ctx.store.product(product.id)) {
    const auto kinds = publish::registry::all();
    for (size_t i = 0; i < p->destinations.size(); ++i) {
      const DestinationConfig& d = p->destinations[i];
      auto info = std::ranges::find_if(kinds, [&](const publish::DestinationInfo& k) { return k.kind == d.kind; });
      if (info == kinds.end()) continue;
      for (const auto& r : publish::setup_status(*info, d, ctx.secrets).missing)
        if (r.kind == publish::RequirementKind::secret)
          notes.push_back(fmt::format("{} for {} is not on {}: {}", r.label, d.label, model::this_computer(),
                                      publish::accounts_set_command(r.key)));
      // What no file carries, set on each computer: a key file, own commands.
      for (const auto& r : publish::registry::requirements_for(d)) {
        if (r.kind != publish::RequirementKind::setting || !set_on_each_computer(d.kind, r)) continue;
        if (auto it = d.settings.find(r.key); it != d.settings.end() && !text::trim_unicode(it->second).empty())
          continue;
        notes.push_back(fmt::format(
            "{}: the setting {} ({}) stays on each computer, and {} has none for it{}. Set it: portlark destinations "
            "set {} {} --set {}=<value>",
            model::destination_name(p->destinations, i), r.label, r.key, model::this_computer(),
            r.optional ? fmt::format(" ({})", r.help) : std::string(), p->id, i, r.key));
      }
    }
  }
  auto keys = key_notes(ctx, product, file);
  notes.insert(notes.end(), keys.begin(), keys.end());
  return notes;
}

Result<Applied> apply_sections(Context& ctx, const model::Product& product, const ProjectSetup& file,
                               const std::vector<Sec>& sections, bool replace) {
  Applied out;
  const std::string id = product.id;
  const fs::path& root = product.root;
  if (has(sections, Sec::environments) || has(sections, Sec::build_targets))
    PL_TRY(environments_and_targets(ctx, id, file, sections, replace, out));
  std::optional<std::vector<size_t>> positions;
  if (has(sections, Sec::destinations)) positions = PL_TRY(apply_destinations(ctx, id, file, root, replace, out));
  if (has(sections, Sec::signing)) PL_TRY(apply_signing(ctx, id, file, root, out));
  if (has(sections, Sec::dmg_layout)) PL_TRY(apply_dmg(ctx, id, file, root, out));
  if (has(sections, Sec::ship_steps)) PL_TRY(apply_steps(ctx, id, file, root, positions, out));
  return out;
}

Result<LoadPreview> load_preview(Context& ctx, const model::Product& product) {
  if (product.source.is_artifact()) return std::unexpected(msg("A ready-made file has no project folder to keep setup in."));
  auto read = PL_TRY(read_noted(product.root));
  if (!read) return std::unexpected(msg(fmt::format("This project has no setup file ({}). Save one first.", kShown)));
  const ProjectSetup& file = read->setup;
  LoadPreview out;
  out.left_out = read->notes;
  const Noted mine = PL_TRY(from_library(ctx, product));
  for (Sec sec : kSecs)
    if (sec_differs(sec, mine.setup, file)) out.changes.emplace_back(label(sec));
  const auto changes = [&](Sec sec) { return std::ranges::find(out.changes, label(sec)) != out.changes.end(); };
  const model::Product now = PL_TRY(ctx.store.product(product.id));
  // An environment's variables go with it.
  if (changes(Sec::environments))
    for (const auto& name : environments_dropped(now.environments, file.environments))
      out.removed.push_back(
          fmt::format("The environment {} is removed with its variables: the file does not have it.", name));
  if (!changes(Sec::destinations)) return out;

  const std::vector<DestinationConfig>& old = now.destinations;
  const Written written =
      to_write(old, file, product.root, true, changes(Sec::environments) ? file.environments : names_of(now.environments));
  const auto& list = written.list;
  // Each is checked exactly as it will be saved, so none fails once the replace has begun.
  std::vector<std::string> problems;
  bool same = list.size() == old.size();
  for (size_t j = 0; j < list.size(); ++j) {
    auto clean = destinations::clean_to_save(list[j], checked_against(written, old, j));
    if (!clean)
      problems.push_back(fmt::format("{}: {}", list[j].label, clean.error().display()));
    else
      same = same && *clean == old[j];
  }
  if (!problems.empty())
    return std::unexpected(msg(fmt::format("{} cannot be taken: {} Nothing was taken from it.", kShown,
                                           fmt::join(problems, " "))));
  // The file differs only by what stays on this computer (its own commands):
  // taking it changes nothing there.
  if (same) {
    std::erase(out.changes, std::string(label(Sec::destinations)));
    return out;
  }
  for (size_t j = 0; j < old.size(); ++j) {
    const std::string name = model::destination_name(old, j);
    const auto at = std::ranges::find(written.old_of, std::optional<size_t>(j));
    if (at == written.old_of.end()) {
      // Another destination of the file takes its place: a rename, as far as this computer can tell.
      if (j < list.size() && !written.old_of[j] && list[j].kind == old[j].kind)
        out.removed.push_back(fmt::format("{} is replaced by the file's {}.", name, list[j].label));
      else
        out.removed.push_back(fmt::format("{} is removed: the file does not have it.", name));
      continue;
    }
    const size_t k = static_cast<size_t>(at - written.old_of.begin());
    std::vector<std::string> lost;
    for (const auto& [key, value] : old[j].settings)
      if (!list[k].settings.contains(key)) lost.push_back(key);
    if (!lost.empty())
      out.removed.push_back(fmt::format("{} loses {} {}: the file does not carry {}.", name,
                                        lost.size() == 1 ? "the setting" : "the settings", join_words(lost),
                                        lost.size() == 1 ? "it" : "them"));
    for (const auto& [entry, environment] : written.lost_environment)
      if (entry == k)
        out.removed.push_back(fmt::format("{} is left without an environment: the file does not have {}.", name,
                                          environment));
  }
  return out;
}

namespace {

// Takes the file once load_preview has found it can be taken whole.
Result<LoadOutcome> take(Context& ctx, const model::Product& product) {
  auto read = PL_TRY(read_noted(product.root));
  if (!read) return std::unexpected(msg(fmt::format("This project has no setup file ({}). Save one first.", kShown)));
  const ProjectSetup& file = read->setup;
  LoadOutcome out;
  out.notes = read->notes;
  const Noted mine = PL_TRY(from_library(ctx, product));
  std::vector<Sec> sections;
  for (Sec sec : kSecs)
    if (sec_differs(sec, mine.setup, file)) sections.push_back(sec);
  Applied applied = PL_TRY(apply_sections(ctx, product, file, sections, true));
  out.notes.insert(out.notes.end(), applied.notes.begin(), applied.notes.end());
  if (std::ranges::find(applied.changed, label(Sec::destinations)) != applied.changed.end()) {
    auto hosts = key_host_notes(file.destinations);
    out.notes.insert(out.notes.end(), hosts.begin(), hosts.end());
  }
  if (keys_differ(mine.setup.update_keys, file.update_keys))
    out.notes.push_back(fmt::format("{}'s update key is not the project's. Import the project's key before you "
                                    "release.",
                                    model::this_computer_label()));
  auto lacking = this_mac_notes_sync(ctx, product, file);
  out.notes.insert(out.notes.end(), lacking.begin(), lacking.end());
  out.changed = std::move(applied.changed);
  out.withdrawn = applied.withdrawn;
  return out;
}

}  // namespace

Result<LoadOutcome> load(Context& ctx, const model::Product& product, const LoadPreview& told) {
  // The library as it is now, not as it was when the person was asked.
  const model::Product now = PL_TRY(ctx.store.product(product.id));
  if (PL_TRY(load_preview(ctx, now)) != told)
    return std::unexpected(msg(fmt::format(
        "The project's setup file or {}'s setup changed after you were told what taking it does, so nothing was "
        "taken. Look at it again.",
        model::this_computer())));
  return take(ctx, now);
}

Result<LoadOutcome> load(Context& ctx, const model::Product& product) {
  // A file that cannot be taken whole is refused before anything changes.
  PL_TRY(load_preview(ctx, product));
  return take(ctx, product);
}

}  // namespace pl::flow::project_setup
