// Building the setup file's content from this Mac's library, and cleaning any
// setup, built or read, of what must not be shared.
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <set>

#include "pl/base/text.hpp"
#include "pl/detect/import.hpp"
#include "pl/detect/source.hpp"
#include "pl/eco/report/redact.hpp"
#include "pl/flow/project_setup.hpp"
#include "pl/flow/signing.hpp"
#include "pl/flow/targets.hpp"
#include "pl/json/codec.hpp"
#include "pl/json/json.hpp"
#include "pl/library/context.hpp"
#include "pl/publish/readiness.hpp"
#include "pl/publish/registry.hpp"
#include "pl/publish/settings.hpp"
#include "pl/release/sparkle.hpp"
#include "pl/release/tauri.hpp"
#include "pl/store/store.hpp"
#include "pl/model/host.hpp"

namespace pl::flow::project_setup {

namespace {

using eco::report::secret_shape;
using package::DmgBackground;
using release::ScenarioStep;
namespace settings = publish::settings;

// True for an absolute path or one under the home folder, judged by the text alone. "~" by itself,
// "~name/x" and "docs/a.md" are false.
bool is_path_value(std::string_view value) { return value.starts_with('/') || value.starts_with("~/"); }

std::string outside_note(const Error& e) { return e.display(); }

// ---- sanitising, one section at a time

void clean_targets(ProjectSetup& setup, Notes& notes) {
  // Entries are moved from setup.targets into this list and the list takes its place at the end,
  // so order is kept and a skipped target simply never arrives. A target whose id has a secret's
  // shape goes without a note.
  std::vector<SetupTarget> kept;
  for (auto& target : setup.targets) {
    if (secret_shape(target.id)) continue;
    // A target without its own command carries just an id and its enabled flag, so the checks
    // below have nothing to look at.
    if (!target.custom) {
      kept.push_back(std::move(target));
      continue;
    }
    CustomTarget& custom = *target.custom;
    // First, so no later note repeats a name that could move the cursor.
    if (auto checked = targets::check_target(custom.name, custom.build, custom.outputs); !checked) {
      notes.push_back(fmt::format("Left out a build command: {}", checked.error().display()));
      continue;
    }
    // The outputs and the working folder of every command must pass. One that fails drops the
    // whole target, not just the command it belongs to.
    bool inside = targets::check_outputs(custom.outputs).has_value();
    for (const auto& command : custom.build) inside = inside && targets::check_folder(command.cwd).has_value();
    if (!inside) {
      notes.push_back(
          fmt::format("Left out the build command {}: its folder or output is outside the project.", custom.name));
      continue;
    }
    // A secret in a variable costs only that variable, and the command stays. A secret in the
    // program, folder or arguments cannot be cut out without changing what runs, so it drops the
    // whole target.
    bool holds_secret = false;
    for (auto& command : custom.build) {
      for (auto it = command.env.begin(); it != command.env.end();) {
        if (sensitive_env_name(it->first) || secret_shape(it->first) || secret_shape(it->second)) {
          // The note gives the variable's name but not its value, and is written before the erase
          // because erasing invalidates the iterator it reads from.
          notes.push_back(fmt::format("Left out the variable {} of the build command {}: it looks like a secret.",
                                      it->first, custom.name));
          it = command.env.erase(it);
        } else {
          ++it;
        }
      }
      bool secret = secret_shape(command.program) || secret_shape(command.cwd) ||
                    std::ranges::any_of(command.args, [](const std::string& a) { return secret_shape(a); });
      if (secret) {
        notes.push_back(fmt::format("Left out the build command {}: it looks like it holds a secret.", custom.name));
        holds_secret = true;
        break;
      }
    }
    // The last reasons to drop a target, none of which adds a note here: a command already
    // reported in the loop above, an empty build list, or a secret's shape in the name or an
    // output.
    if (holds_secret || custom.build.empty() || secret_shape(custom.name) ||
        std::ranges::any_of(custom.outputs, [](const std::string& o) { return secret_shape(o); }))
      continue;
    kept.push_back(std::move(target));
  }
  setup.targets = std::move(kept);
}

// Matches any of the words anywhere in the key, whatever its ASCII case: "Deploy_Token" matches
// through "token". It looks at the key alone, so setting_refusal weighs a match against what the
// destination's kind reads.
bool has_secret_word(std::string_view key) {
  static constexpr std::array<std::string_view, 6> words = {"token", "secret", "password", "passwd", "credential",
                                                            "private"};
  const std::string lower = text::to_ascii_lower(key);
  return std::ranges::any_of(words, [&](std::string_view w) { return lower.find(w) != std::string::npos; });
}

// Why a shared setting is left out, or none when it stays.
std::optional<std::string> setting_refusal(const fs::path& root, const SetupDestination& d, std::string_view name,
                                           const std::set<std::string>& secret_keys, const std::string& key,
                                           const std::string& value) {
  // The checks run in order and the first that matches supplies the note, so the specific reasons
  // come before the general "does not save it". The notes give the key and the destination but not
  // the value.
  auto note = [&](std::string_view why) { return fmt::format("Left out the setting {} of {}: {}", key, name, why); };
  if (settings::kept_on_this_mac(d.kind, key))
    return note(fmt::format("your own commands stay on {}.", model::this_computer()));
  if (settings::is_tool_path(key)) return note(fmt::format("it is a program path on {}.", model::this_computer()));
  if (settings::is_test_only(key))
    return note("it only exists for tests and changes where your keys go or whom Portlark trusts.");
  if (secret_keys.contains(key)) return note("it looks like a secret.");
  // A suspicious word in the key counts only when the kind does not read that setting. A setting
  // the kind does read may have such a name and goes on to the checks of its value.
  if (has_secret_word(key) && !settings::reads_setting(d.kind, key)) return note("it looks like a secret.");
  if (!settings::shareable_in_setup(d.kind, key)) return note("Portlark does not save it.");
  // The value is tested alone and then joined to its key, which also catches text that only looks
  // like a secret when written as an assignment.
  if (secret_shape(value) || secret_shape(key + "=" + value)) return note("it looks like a secret.");
  // This return has to sit between its neighbours: after the secret checks, so a remote path is
  // still tested for those, and before the path check, which would refuse a remote "/srv/app" as a
  // path of another computer.
  if (settings::is_remote_path(d.kind, key)) return std::nullopt;
  if (is_path_value(value))
    return note(fmt::format("it is a path on another {}.", model::this_host() == model::Host::mac ? "Mac" : "computer"));
  // A relative path must still resolve through from_rel, whose error becomes the note. A blank
  // value names no file and is let through.
  if (settings::is_path_setting(key) && !text::trim_unicode(value).empty())
    if (auto r = from_rel(root, value); !r) return fmt::format("{} (setting {} of {})", outside_note(r.error()), key, name);
  return std::nullopt;
}

// The new position of each input destination; none for one left out.
std::vector<std::optional<uint64_t>> clean_destinations(const fs::path& root, ProjectSetup& setup, Notes& notes) {
  std::set<std::string> known;
  for (const auto& info : publish::registry::all()) known.insert(info.kind);
  // Gets exactly one entry for each input destination, whether kept or not, because clean_scenario
  // indexes it with the old positions. With three destinations and the second of an unknown kind,
  // it ends as 0, none, 1.
  std::vector<std::optional<uint64_t>> moved;
  std::vector<SetupDestination> kept;
  // Each note names its destination, by number too where labels repeat.
  std::vector<std::string> labels;
  // The labels are copied before the loop, which renames destinations and moves them away. One
  // with a secret's shape is replaced by its kind here, so no note built from these names repeats
  // it.
  for (const auto& d : setup.destinations) labels.push_back(secret_shape(d.label) ? d.kind : d.label);
  for (size_t i = 0; i < setup.destinations.size(); ++i) {
    SetupDestination& d = setup.destinations[i];
    const std::string name = model::destination_name(labels, i);
    if (!known.contains(d.kind)) {
      notes.push_back(fmt::format("Left out the destination {}: this Portlark does not know {}.", name, d.kind));
      moved.push_back(std::nullopt);
      continue;
    }
    if (secret_shape(d.label)) {
      d.label = d.kind;
      notes.push_back("Renamed a destination: its name looked like a secret.");
    }
    if (secret_shape(d.environment)) d.environment.clear();
    // Built after the label and environment are cleaned but while the settings are still complete,
    // so the requirements are worked out from all that the destination came with.
    model::DestinationConfig config{d.kind, d.label, d.settings, d.environment, d.channel};
    std::set<std::string> secret_keys;
    // The keys the registry itself marks as secrets for this configuration. They are refused
    // whatever their name or value looks like.
    for (const auto& r : publish::registry::requirements_for(config))
      if (r.kind == publish::RequirementKind::secret) secret_keys.insert(r.key);
    for (auto it = d.settings.begin(); it != d.settings.end();) {
      if (auto why = setting_refusal(root, d, name, secret_keys, it->first, it->second)) {
        notes.push_back(std::move(*why));
        it = d.settings.erase(it);
      } else {
        ++it;
      }
    }
    // Paths are held apart from settings and stored relative to the project. Each must belong to a
    // setting that can be shared, must not be a secret key, and must resolve through from_rel.
    for (auto it = d.paths.begin(); it != d.paths.end();) {
      std::optional<std::string> why;
      if (!settings::shareable_in_setup(d.kind, it->first) || secret_keys.contains(it->first))
        why = fmt::format("Left out the setting {} of {}: Portlark does not save it.", it->first, name);
      else if (auto r = from_rel(root, it->second); !r)
        why = fmt::format("{} (setting {} of {})", outside_note(r.error()), it->first, name);
      if (why) {
        notes.push_back(std::move(*why));
        it = d.paths.erase(it);
      } else {
        ++it;
      }
    }
    // The size before the push is the index this destination is about to get, so this line has to
    // come before the next one.
    moved.push_back(kept.size());
    kept.push_back(std::move(d));
  }
  setup.destinations = std::move(kept);
  return moved;
}

void clean_signing(const fs::path& root, ProjectSetup& setup, Notes& notes) {
  if (!setup.signing) return;
  SetupSigning& s = *setup.signing;
  // Both identities go through the same check by pointer, so a reset here changes the setup
  // itself. Each is judged separately, and losing one leaves the other in place.
  for (auto* identity : {&s.identity, &s.installer_identity})
    if (*identity && secret_shape(**identity)) {
      identity->reset();
      notes.push_back("Left out a signing identity: it looks like a secret.");
    }
  if (s.entitlements)
    if (auto r = from_rel(root, *s.entitlements); !r) {
      s.entitlements.reset();
      notes.push_back(fmt::format("{} (entitlements)", outside_note(r.error())));
    }
  // Only a keychain profile carries a name to test; any other form of notary setting stays as it
  // is.
  if (s.notary)
    if (const auto* p = std::get_if<SetupNotary::KeychainProfile>(&s.notary->value); p && secret_shape(p->name)) {
      s.notary.reset();
      notes.push_back("Left out the notarytool profile name: it looks like a secret.");
    }
  // When nothing is left, the section itself goes, so a setup has either no signing section or one
  // that says something. The reference s must not be used after this reset.
  if (!s.notary && !s.identity && !s.installer_identity && !s.entitlements) setup.signing.reset();
}

void clean_dmg(const fs::path& root, ProjectSetup& setup, Notes& notes) {
  if (!setup.dmg) return;
  SetupDmg& dmg = *setup.dmg;
  // Only an image background holds a path. Other kinds pass untouched, and an image that from_rel
  // refuses becomes no background rather than dropping the whole layout.
  if (dmg.background.kind == DmgBackground::Kind::Image)
    if (auto r = from_rel(root, text::from_utf8_lossy(dmg.background.value)); !r) {
      dmg.background = DmgBackground::none();
      notes.push_back(fmt::format("{} (DMG background)", outside_note(r.error())));
    }
  // The extras are judged one by one: a refused file is noted and removed, and the others keep
  // their order.
  std::erase_if(dmg.extras, [&](const package::DmgExtra& extra) {
    auto r = from_rel(root, text::from_utf8_lossy(extra.path.native()));
    if (r) return false;
    notes.push_back(fmt::format("{} (DMG file)", outside_note(r.error())));
    return true;
  });
  if (secret_shape(dmg.volume_name)) {
    dmg.volume_name.clear();
    notes.push_back("Left out the DMG name: it looks like a secret.");
  }
}

// Must run after clean_destinations, since publish steps hold positions in the old list. With
// moved as 0, none, 1, a step for 2 is rewritten to 1, a step for 1 is dropped, and a step for 3
// is dropped as out of range.
void clean_scenario(ProjectSetup& setup, const std::vector<std::optional<uint64_t>>& moved, Notes& notes) {
  if (!setup.scenario) return;
  std::vector<ScenarioStep> kept;
  for (auto& step : setup.scenario->steps) {
    if (const auto* publish = step.as<ScenarioStep::Publish>()) {
      // The range is tested before moved is indexed, because the position may come from a file and
      // can be any number.
      if (publish->destination >= moved.size()) {
        notes.push_back("Left out a Ship step that publishes to a destination that is not in the file.");
      } else if (!moved[publish->destination]) {
        notes.push_back("Left out a Ship step that publishes to a destination that was left out.");
      } else {
        kept.push_back(ScenarioStep::Publish{*moved[publish->destination]});
      }
      continue;
    }
    if (const auto* check = step.as<ScenarioStep::Check>(); check && secret_shape(check->url)) {
      notes.push_back("Left out a Ship step that checks a URL: it looks like a secret.");
      continue;
    }
    kept.push_back(std::move(step));
  }
  setup.scenario->steps = std::move(kept);
  // The name is replaced, not cleared, so the scenario keeps a readable one. An empty list of
  // steps does not remove the scenario.
  if (secret_shape(setup.scenario->name)) setup.scenario->name = "Ship";
}

// Each key is judged by is_public_key alone, and an absent key is left absent without a note. The
// note does not repeat the refused text.
void clean_update_keys(ProjectSetup& setup, Notes& notes) {
  for (auto* key : {&setup.update_keys.tauri, &setup.update_keys.sparkle})
    if (*key && !is_public_key(**key)) {
      key->reset();
      notes.push_back("Left out an update key: it is not a public key.");
    }
}

// A destination uses an environment of the same file, or none: one the
// file's environments leave out would be removed by the load that sets the
// destination up.
void clean_destination_environments(ProjectSetup& setup, Notes& notes) {
  // Taken from the destinations that are left, so the names and numbers in these notes follow the
  // cleaned list, not the input.
  std::vector<std::string> labels;
  for (const auto& d : setup.destinations) labels.push_back(d.label);
  for (size_t i = 0; i < setup.destinations.size(); ++i) {
    SetupDestination& d = setup.destinations[i];
    if (d.environment.empty() || std::ranges::find(setup.environments, d.environment) != setup.environments.end())
      continue;
    notes.push_back(fmt::format("Left out the environment {} of {}: the file's environments do not have it.",
                                d.environment, model::destination_name(labels, i)));
    d.environment.clear();
  }
}

// Trims each name, then drops blanks, secrets, names with control text and repeats, keeping the
// first of each in order. " prod " and "prod" become one "prod". Nothing is noted.
void clean_environments(ProjectSetup& setup) {
  std::vector<std::string> kept;
  for (const auto& name : setup.environments) {
    std::string trimmed(text::trim_unicode(name));
    // A name with control text would reach the plans that name the environment.
    if (trimmed.empty() || secret_shape(trimmed) || text::first_control(trimmed) ||
        std::ranges::find(kept, trimmed) != kept.end())
      continue;
    kept.push_back(std::move(trimmed));
  }
  setup.environments = std::move(kept);
}

// ---- building, one section at a time

// `name`: the destination as the notes name it.
SetupDestination destination_of(const fs::path& root, const model::DestinationConfig& config, std::string_view name,
                                Notes& notes) {
  // The initialisers follow this struct's field order, with channel before environment, which
  // differs from DestinationConfig. The last two are settings and paths, filled below.
  SetupDestination d{config.kind, config.label, config.channel, config.environment, {}, {}};
  for (const auto& [key, value] : config.settings) {
    // These values are carried as they are, and sanitize judges them later. Tool paths and remote
    // paths are among them though they may start with "/", because making them relative to the
    // project would be wrong or would give a misleading note.
    if (value.empty() || !is_path_value(value) || key.starts_with("tool_path.") ||
        settings::is_remote_path(config.kind, key)) {
      d.settings.emplace(key, value);
      continue;
    }
    // The home folder is expanded first, so that "~/app/icon.png" can be recognised as a file
    // inside a project at that place.
    if (auto rel = to_rel(root, detect::source::expand_home(value)))
      d.paths.emplace(key, std::move(*rel));
    else
      notes.push_back(
          fmt::format("The setting {} of {} is {}, outside the project, so it was left out.", key, name, value));
  }
  return d;
}

// Turns the stored signing settings into the form that can be shared: identities by name, the
// entitlements relative to the project, and the notary choice without any key. Nothing to share
// gives no section.
std::optional<SetupSigning> signing_of(Context& context, const model::Product& product, Notes& notes) {
  const auto stored = signing::signing_settings(context.store, product.id);
  SetupSigning s{stored.identity, stored.installer_identity, std::nullopt, std::nullopt};
  if (stored.entitlements) {
    if (auto rel = to_rel(product.root, *stored.entitlements))
      s.entitlements = std::move(*rel);
    else
      notes.push_back(fmt::format("The entitlements file {} is outside the project, so it was left out.",
                                  stored.entitlements->string()));
  }
  // A profile is carried by name and an Accounts key only as a marker with no data. Any other form
  // points at a key file, so it is left out, with a note on how to move the key.
  if (stored.notary) {
    if (const auto* profile = std::get_if<package::KeychainProfile>(&*stored.notary))
      s.notary = SetupNotary{SetupNotary::KeychainProfile{profile->name}};
    else if (std::holds_alternative<package::FromAccounts>(*stored.notary))
      s.notary = SetupNotary{SetupNotary::AccountsKey{}};
    else
      notes.push_back(fmt::format("Notarization uses a key file on {}, so it was not saved. Move it to "
                                  "Accounts (portlark signing {} --move-notary-key).",
                                  model::this_computer(), product.id));
  }
  if (!s.identity && !s.installer_identity && !s.entitlements && !s.notary) return std::nullopt;
  return s;
}

std::optional<SetupDmg> dmg_of(Context& context, const model::Product& product, Notes& notes) {
  auto stored = context.store.doc<package::DmgLayout>(product.id, package::dmg::kDocument);
  // A failed read and a missing document are treated alike: the setup gets no DMG section and no
  // note says so.
  if (!stored || !*stored) return std::nullopt;
  SetupDmg dmg = std::move(**stored);
  if (dmg.background.kind == DmgBackground::Kind::Image) {
    if (auto rel = to_rel(product.root, dmg.background.image_path())) {
      dmg.background.value = std::move(*rel);
    } else {
      // The note is written before the background is reset, as it still needs the path.
      notes.push_back(fmt::format("The DMG background {} is outside the project, so it was left out.",
                                  text::from_utf8_lossy(dmg.background.value)));
      dmg.background = DmgBackground::none();
    }
  }
  std::erase_if(dmg.extras, [&](package::DmgExtra& extra) {
    auto rel = to_rel(product.root, extra.path);
    if (rel) {
      extra.path = std::move(*rel);
      return false;
    }
    notes.push_back(fmt::format("The DMG file {} is outside the project, so it was left out.",
                                text::from_utf8_lossy(extra.path.native())));
    return true;
  });
  return dmg;
}

// Runs a key lookup and folds its failure into "no key", so an unreadable key does not stop the
// setup from being built. When saving over an existing file, save then takes the missing key from
// that file.
template <class F>
std::optional<std::string> key_or_none(F&& read) {
  auto key = read();
  return key ? *key : std::nullopt;
}

}  // namespace

bool is_own_target(const model::Target& t) { return detect::import::is_own_build(t); }

// Matches a word anywhere in the name, whatever its ASCII case, and leans towards leaving out:
// "npm_token" matches, and so does "TOKENIZER_PATH". clean_targets removes the variable on a
// match, even if its value looks harmless.
bool sensitive_env_name(std::string_view name) {
  static constexpr std::array<std::string_view, 6> words = {"TOKEN", "SECRET", "PASSWORD", "PASSWD", "API_KEY",
                                                            "PRIVATE"};
  const std::string upper = text::to_ascii_upper(name);
  return std::ranges::any_of(words, [&](std::string_view w) { return upper.find(w) != std::string::npos; });
}

// Checks form only: at most 400 bytes, all from the standard base64 alphabet. A space, line break,
// "-" or "_" fails it, so a key with a comment line is refused. An empty string passes.
bool is_public_key(std::string_view key) {
  if (key.size() > 400) return false;
  return std::ranges::all_of(key, [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' ||
           c == '=';
  });
}

// Changes the setup in place and returns a note for most of what it left out. Two orders matter:
// destinations before the scenario, which needs their new positions, and environments before the
// destinations' environments, which are compared with the trimmed names.
Notes sanitize(const fs::path& root, ProjectSetup& setup) {
  Notes notes;
  clean_targets(setup, notes);
  const auto moved = clean_destinations(root, setup, notes);
  clean_signing(root, setup, notes);
  clean_dmg(root, setup, notes);
  clean_scenario(setup, moved, notes);
  clean_update_keys(setup, notes);
  clean_environments(setup);
  clean_destination_environments(setup, notes);
  return notes;
}

// Finds which settings would not travel by sending this one destination through the same building
// and cleaning as a real save, then listing the keys that did not come out. A new rule in sanitize
// is therefore picked up here by itself.
std::vector<std::string> kept_here(const fs::path& root, const model::DestinationConfig& config) {
  Notes ignored;
  ProjectSetup one;
  one.destinations.push_back(destination_of(root, config, config.label, ignored));
  // Its environment is this computer's to judge, not the file's list.
  one.environments.push_back(config.environment);
  sanitize(root, one);
  std::vector<std::string> out;
  for (const auto& [key, value] : config.settings) {
    // A destination of an unknown kind is dropped by sanitize, so the list can be empty. The test
    // comes before the index, and then every key is reported as kept here.
    const bool carried = !one.destinations.empty() &&
                         (one.destinations[0].settings.contains(key) || one.destinations[0].paths.contains(key));
    if (!carried) out.push_back(key);
  }
  return out;
}

// Collects the product's sections from the library as they are, then cleans them together. It
// writes nothing and leaves the saved stamp unset; save fills that in once it knows the content
// changed.
Result<Noted> from_library(Context& context, const model::Product& product) {
  if (product.source.is_artifact()) return std::unexpected(msg("A ready-made file has no project folder to keep setup in."));
  Noted out;
  ProjectSetup& setup = out.setup;
  setup.saved_by = kSavedBy;
  for (const auto& t : product.targets) {
    SetupTarget st{t.id, t.enabled, std::nullopt};
    // Only a target that is the user's own build carries its full command. Others are saved as id
    // and enabled flag.
    if (is_own_target(t)) st.custom = CustomTarget{t.name, t.platform, t.build, t.outputs, t.requires_};
    setup.targets.push_back(std::move(st));
  }
  // One entry is added for each destination, in the product's order, so the positions in the
  // stored Ship steps stay valid until sanitize renumbers both.
  for (size_t i = 0; i < product.destinations.size(); ++i)
    setup.destinations.push_back(destination_of(product.root, product.destinations[i],
                                                model::destination_name(product.destinations, i), out.notes));
  setup.signing = signing_of(context, product, out.notes);
  setup.dmg = dmg_of(context, product, out.notes);
  if (auto scenario = context.store.doc<release::Scenario>(product.id, release::scenario::doc_name); scenario)
    setup.scenario = std::move(*scenario);
  setup.update_keys.tauri = key_or_none([&] { return release::tauri::tauri_public_key(context.secrets, product.id); });
  setup.update_keys.sparkle = key_or_none([&] { return sparkle::sparkle_public_key(context.secrets, product.id); });
  for (const auto& e : product.environments) setup.environments.push_back(e.name);
  // Runs last, when every section is present, because it checks sections against each other. Its
  // notes follow those made while building.
  auto cleaned = sanitize(product.root, setup);
  out.notes.insert(out.notes.end(), cleaned.begin(), cleaned.end());
  return out;
}

}  // namespace pl::flow::project_setup
