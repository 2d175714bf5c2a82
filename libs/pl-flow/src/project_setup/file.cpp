// Reading the setup file with the guards a file from a shared repository
// needs, and saving this Mac's setup into it.
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <sys/stat.h>

#include <cerrno>
#include <functional>

#include "pl/base/dates.hpp"
#include "pl/base/fsx.hpp"
#include "pl/eco/report/redact.hpp"
#include "pl/flow/destinations.hpp"
#include "pl/flow/project_setup.hpp"
#include "pl/flow/setting_check.hpp"
#include "pl/json/codec.hpp"
#include "pl/json/in_order.hpp"
#include "pl/json/json.hpp"
#include "pl/base/text.hpp"
#include "pl/library/context.hpp"
#include "pl/model/host.hpp"
#include "pl/publish/registry.hpp"
#include "pl/store/durable.hpp"

namespace pl::flow::project_setup {

namespace {

bool is_link(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// The whole setup but the save stamp.
bool same_content(const ProjectSetup& a, const ProjectSetup& b) {
  ProjectSetup x = a;
  x.saved = b.saved;
  x.saved_by = b.saved_by;
  return x == b;
}

// A destination's kind, name and environment as the file holds them: one
// line without control text, as when they are typed, since every list and
// plan shows them.
std::optional<std::string> destination_text_refusal(const SetupDestination& d) {
  const TextRule rule{destinations::kMaxSettingBytes, false, "a name"};
  if (auto why = text_refusal("The destination's kind", d.kind, rule)) return why;
  if (auto why = text_refusal("The destination's name", d.label, rule)) return why;
  return text_refusal("The destination's environment", d.environment, rule);
}

// ---- What this version does not read

template <class T>
bool known(std::string_view key) {
  return std::apply([&](const auto&... f) { return ((f.key == key) || ...); }, json::Record<T>::fields);
}

// A key as the file spells it, quoted, so no text of the file reaches a note as it is.
std::string spelled(std::string_view key) { return json::to_compact(json::Value(key)); }
// A name from the file as it is, or spelled when it holds control text.
std::string named(std::string_view name) { return text::first_control(name) ? spelled(name) : std::string(name); }

const json::Array* array_at(const json::Value& v, std::string_view key) {
  const json::Value* found = v.find(key);
  return found ? found->as_array() : nullptr;
}

json::Array* steps_of(json::Value& v) {
  json::Object* o = v.as_object();
  json::Value* found = o ? o->find("steps") : nullptr;
  return found ? found->as_array() : nullptr;
}

std::string text_at(const json::Value& v, std::string_view key) {
  const json::Value* found = v.find(key);
  const std::string* text = found ? found->as_string() : nullptr;
  return text ? *text : std::string();
}

bool known_kind(std::string_view kind) { return publish::registry::destination(kind) != nullptr; }

// Each unknown key of `object`, as `say(key)`.
template <class T, class Say>
void unknown_keys(const json::Value* object, Say&& say) {
  const json::Object* o = object ? object->as_object() : nullptr;
  if (o == nullptr) return;
  for (const auto& [key, value] : *o)
    if (!known<T>(key)) say(key);
}

std::vector<std::string> raw_labels(const json::Array& destinations) {
  std::vector<std::string> labels;
  for (const auto& d : destinations) labels.push_back(text_at(d, "label"));
  return labels;
}

// What this version makes of `raw` read as a T and written again: a key of
// `raw` it lacks, at any depth, is one this version does not read.
template <class T>
std::optional<json::Value> own_form(const json::Value& raw) {
  auto parsed = json::from_value<T>(raw);
  if (!parsed) return std::nullopt;
  return json::to_value_in_order(*parsed);
}

// Called for each key this version does not read: `at` names it within its
// entry (\"shell\" of \"build\" entry 1); `place` is the object of what is
// saved that holds it again, or null when there is none (reading, or that
// part of the file changed on this computer).
using Unread = std::function<void(const std::string& at, const std::string& key, const json::Value& value,
                                  json::Object* place)>;

// Each key of `from` that `own` (its own form) lacks, its top level only when
// `top`; `into` is the same part of what is saved. Below the top, an object or
// a list's entry is still the file's while this computer's form of it is the
// one read: a list's entry is found by that form, so it keeps its keys when
// others are added, removed or moved.
void each_unread(const json::Value& from, const json::Value& own, json::Value* into, bool top, const std::string& where,
                 const Unread& found) {
  if (const json::Object* f = from.as_object()) {
    json::Object* place = into ? into->as_object() : nullptr;
    for (const auto& [k, v] : *f) {
      const std::string at = where.empty() ? spelled(k) : fmt::format("{} of {}", spelled(k), where);
      const json::Value* o = own.find(k);
      if (o == nullptr) {
        if (top) found(at, k, v, place);
        continue;
      }
      json::Value* next = place ? place->find(k) : nullptr;
      if (next != nullptr && o->as_array() == nullptr && !(*next == *o)) next = nullptr;
      each_unread(v, *o, next, true, at, found);
    }
  } else if (const json::Array* f = from.as_array()) {
    const json::Array* o = own.as_array();
    if (o == nullptr || o->size() != f->size()) return;
    json::Array* list = into ? into->as_array() : nullptr;
    std::vector<bool> taken(list ? list->size() : 0, false);
    for (size_t i = 0; i < f->size(); ++i) {
      json::Value* next = nullptr;
      for (size_t j = 0; j < taken.size() && next == nullptr; ++j)
        if (!taken[j] && (*list)[j] == (*o)[i]) {
          taken[j] = true;
          next = &(*list)[j];
        }
      each_unread((*f)[i], (*o)[i], next, true, fmt::format("{} entry {}", where, i + 1), found);
    }
  }
}

// The keys of `raw` read as a T that this version does not read, each named
// within it; its top level too when `top`.
template <class T>
std::vector<std::string> unread_keys(const json::Value* raw, bool top) {
  std::vector<std::string> out;
  if (raw == nullptr) return out;
  if (auto own = own_form<T>(*raw))
    each_unread(*raw, *own, nullptr, top, "",
                [&](const std::string& at, const std::string&, const json::Value&, json::Object*) { out.push_back(at); });
  return out;
}

// The notes on what the file holds that this Portlark does not read: keys it
// does not know, in the sections it reads. (A destination of an unknown kind
// is named by sanitising.)
Notes unread_notes(const json::Value& raw) {
  Notes notes;
  constexpr std::string_view kTail = ": this Portlark does not read it (it stays in the file).";
  unknown_keys<ProjectSetup>(&raw, [&](const std::string& k) { notes.push_back(fmt::format("Left out {}{}", spelled(k), kTail)); });
  if (const json::Array* list = array_at(raw, "destinations")) {
    const auto labels = raw_labels(*list);
    for (size_t i = 0; i < list->size(); ++i) {
      if (!known_kind(text_at((*list)[i], "kind"))) continue;
      unknown_keys<SetupDestination>(&(*list)[i], [&](const std::string& k) {
        notes.push_back(fmt::format("Left out {} of {}{}", spelled(k), model::destination_name(labels, i), kTail));
      });
    }
  }
  const auto say = [&](const std::vector<std::string>& keys, std::string_view of) {
    for (const auto& at : keys) notes.push_back(fmt::format("Left out {} of {}{}", at, of, kTail));
  };
  if (const json::Array* list = array_at(raw, "targets"))
    for (const auto& t : *list) {
      const std::string of = fmt::format("the build target {}", named(text_at(t, "id")));
      unknown_keys<SetupTarget>(&t, [&](const std::string& k) { say({spelled(k)}, of); });
      say(unread_keys<CustomTarget>(t.find("custom"), true), of);
    }
  say(unread_keys<SetupSigning>(raw.find("signing"), true), "the signing settings");
  say(unread_keys<SetupDmg>(raw.find("dmg"), true), "the DMG layout");
  unknown_keys<release::Scenario>(raw.find("scenario"), [&](const std::string& k) { say({spelled(k)}, "the Ship steps"); });
  if (const json::Value* scenario = raw.find("scenario"))
    if (const json::Array* steps = array_at(*scenario, "steps"))
      for (const auto& step : *steps) say(unread_keys<release::ScenarioStep>(&step, true), "a Ship step");
  unknown_keys<SetupUpdateKeys>(raw.find("update_keys"),
                                [&](const std::string& k) { say({spelled(k)}, "the update keys"); });
  return notes;
}

// Two build targets of one id cannot be told apart: the second would take
// the first one's place without a word.
std::optional<std::string> repeated_target(const ProjectSetup& setup) {
  for (size_t i = 0; i < setup.targets.size(); ++i)
    for (size_t j = 0; j < i; ++j)
      if (setup.targets[j].id == setup.targets[i].id) return setup.targets[i].id;
  return std::nullopt;
}

// What a save keeps of the file it replaces that this version cannot read,
// with a note for each: a setup saved by a newer Portlark loses nothing when
// an older one saves over it.
struct KeptUnread {
  json::Value value;  // the new setup, in record order, with what was kept
  Notes notes;
};

void keep_keys_of(const json::Value& from, json::Value& into, const auto& known_here, const std::string& of,
                  Notes& notes) {
  const json::Object* f = from.as_object();
  json::Object* t = into.as_object();
  if (f == nullptr || t == nullptr) return;
  for (const auto& [k, v] : *f) {
    if (known_here(k)) continue;
    json::set_in_place(*t, k, v);
    notes.push_back(fmt::format("{}{} stays in the file: this Portlark does not read it.", spelled(k), of));
  }
}

// Puts back each key of `from` (read as a T) this version does not read, in
// its place in `into`, said in `notes`; one whose place is not the file's any
// more is said to be left out. `into` null: the entry is gone here.
template <class T>
void keep_unread_in(const json::Value* from, json::Value* into, const std::string& of, Notes& notes) {
  if (from == nullptr) return;
  const auto own = own_form<T>(*from);
  if (!own) return;
  each_unread(*from, *own, into, true, "",
              [&](const std::string& at, const std::string& key, const json::Value& value, json::Object* place) {
                if (place == nullptr) {
                  notes.push_back(fmt::format("Left out {}{}: it was in an entry {} changed.", at, of,
                                              model::this_computer()));
                  return;
                }
                json::set_in_place(*place, key, value);
                notes.push_back(fmt::format("{}{} stays in the file: this Portlark does not read it.", at, of));
              });
}

template <class T>
void keep_section(const json::Value& raw, json::Object& top, std::string_view key, const std::string& of, Notes& notes) {
  keep_unread_in<T>(raw.find(key), top.find(key), of, notes);
}

// `before`: the file as read (and cleaned); `setup`: what is saved now.
KeptUnread keep_unread(const json::Value& raw, const ProjectSetup& before, const ProjectSetup& setup) {
  KeptUnread out{json::to_value_in_order(setup), {}};
  json::Object& top = *out.value.as_object();
  keep_keys_of(raw, out.value, known<ProjectSetup>, "", out.notes);

  // Destinations: one of a kind this version does not know goes after the
  // others, so the positions the Ship steps count stay those of the known ones.
  std::vector<std::optional<size_t>> unknown_at;
  std::vector<std::string> unknown_names;
  if (const json::Array* was = array_at(raw, "destinations")) {
    json::Array& list = *top.find("destinations")->as_array();
    const auto labels = raw_labels(*was);
    // The same destination in the new list: its kind and label, of two of
    // one name first the one with the same settings, then the n-th of them.
    // So a key stays with its own destination when one of two of a name is
    // removed or the two change places.
    std::vector<std::optional<size_t>> pair_of(was->size());
    std::vector<bool> paired(list.size(), false);
    for (bool exact : {true, false})
      for (size_t i = 0; i < was->size(); ++i) {
        const json::Value& d = (*was)[i];
        const std::string kind = text_at(d, "kind"), label = text_at(d, "label");
        const json::Value* settings = d.find("settings");
        const json::Object* given = settings ? settings->as_object() : nullptr;
        if (pair_of[i] || !known_kind(kind) || (exact && (given == nullptr || given->empty()))) continue;
        for (size_t j = 0; j < paired.size(); ++j) {
          if (paired[j] || text_at(list[j], "kind") != kind || text_at(list[j], "label") != label) continue;
          const json::Value* now = list[j].find("settings");
          if (exact && (now == nullptr || !(*now == *settings))) continue;
          paired[j] = true;
          pair_of[i] = j;
          break;
        }
      }
    unknown_at.assign(was->size(), std::nullopt);
    for (size_t i = 0; i < was->size(); ++i) {
      const json::Value& d = (*was)[i];
      const std::string kind = text_at(d, "kind");
      const std::string name = model::destination_name(labels, i);
      if (!known_kind(kind)) {
        unknown_at[i] = list.size();
        unknown_names.push_back(name);
        list.push_back(d);
        // Its kind and label passed the reader's check of their text.
        out.notes.push_back(fmt::format("The destination {} stays in the file: this Portlark does not know {}.", name, kind));
        continue;
      }
      if (pair_of[i]) keep_keys_of(d, list[*pair_of[i]], known<SetupDestination>, " of " + name, out.notes);
    }
  }
  if (const json::Array* was = array_at(raw, "targets")) {
    json::Array& list = *top.find("targets")->as_array();
    for (const json::Value& t : *was) {
      const std::string id = text_at(t, "id");
      auto now = std::ranges::find_if(list, [&](const json::Value& n) { return text_at(n, "id") == id; });
      const std::string of = " of the build target " + named(id);
      json::Value* into = now == list.end() ? nullptr : &*now;
      if (into != nullptr) keep_keys_of(t, *into, known<SetupTarget>, of, out.notes);
      // Its own command's keys stay with the target of that id.
      json::Value* custom = into && into->as_object() ? into->as_object()->find("custom") : nullptr;
      keep_unread_in<CustomTarget>(t.find("custom"), custom, of, out.notes);
    }
  }
  keep_section<SetupSigning>(raw, top, "signing", " of the signing settings", out.notes);
  keep_section<SetupDmg>(raw, top, "dmg", " of the DMG layout", out.notes);
  if (const json::Value* from = raw.find("scenario"); from && top.find("scenario"))
    keep_keys_of(*from, *top.find("scenario"), known<release::Scenario>, " of the Ship steps", out.notes);
  if (const json::Value* from = raw.find("update_keys"); from && top.find("update_keys"))
    keep_keys_of(*from, *top.find("update_keys"), known<SetupUpdateKeys>, " of the update keys", out.notes);

  // Ship steps that publish to a kept destination, put back where they
  // stood, and the keys of a step this version does not read, put back with
  // their step, while this computer's steps are the ones the file gave.
  const json::Value* raw_scenario = raw.find("scenario");
  const json::Array* raw_steps = raw_scenario ? array_at(*raw_scenario, "steps") : nullptr;
  if (raw_steps == nullptr) return out;
  std::vector<size_t> to_kept;
  std::vector<std::string> step_keys;  // each named within its step
  for (const json::Value& step : *raw_steps) {
    if (auto parsed = json::from_value<release::ScenarioStep>(step))
      if (const auto* publish = parsed->as<release::ScenarioStep::Publish>();
          publish && publish->destination < unknown_at.size() && unknown_at[publish->destination])
        to_kept.push_back(*unknown_at[publish->destination]);
    for (auto& at : unread_keys<release::ScenarioStep>(&step, true)) step_keys.push_back(std::move(at));
  }
  if (to_kept.empty() && step_keys.empty()) return out;
  json::Value* scenario = top.find("scenario");
  json::Array* steps = scenario ? steps_of(*scenario) : nullptr;
  if (steps == nullptr || setup.scenario != before.scenario) {
    const std::string not_the_file =
        fmt::format("the Ship steps of {} are not the file's any more", model::this_computer());
    if (!to_kept.empty())
      out.notes.push_back(fmt::format("Left out {}: {}.",
                                      text::count(to_kept.size(), "Ship step that publishes to a kept destination"),
                                      not_the_file));
    for (const auto& key : step_keys)
      out.notes.push_back(fmt::format("Left out {} of a Ship step: {}.", key, not_the_file));
    return out;
  }
  // Every other step is the one reading the file kept, in the same order.
  json::Array rebuilt;
  Notes kept_keys;
  size_t next = 0;
  const size_t count = unknown_at.size();
  for (const json::Value& step : *raw_steps) {
    auto parsed = json::from_value<release::ScenarioStep>(step);
    if (!parsed) return out;
    json::Value made;
    if (const auto* publish = parsed->as<release::ScenarioStep::Publish>(); publish && publish->destination >= count) {
      continue;
    } else if (auto at = publish ? unknown_at[publish->destination] : std::nullopt) {
      made = json::to_value_in_order(release::ScenarioStep(release::ScenarioStep::Publish{*at}));
    } else if (const auto* check = parsed->as<release::ScenarioStep::Check>(); check && eco::report::secret_shape(check->url)) {
      continue;
    } else {
      if (next >= steps->size()) return out;
      made = (*steps)[next++];
    }
    keep_unread_in<release::ScenarioStep>(&step, &made, " of a Ship step", kept_keys);
    rebuilt.push_back(std::move(made));
  }
  if (next != steps->size()) return out;
  *steps = std::move(rebuilt);
  out.notes.insert(out.notes.end(), kept_keys.begin(), kept_keys.end());
  return out;
}

struct RawRead {
  FileRead read;
  std::optional<json::Value> raw;  // the file in its own order, when it was read
};

RawRead read_raw(const fs::path& root);

}  // namespace

fs::path file_path(const fs::path& root) { return root / kFolder / kFile; }

FileRead read_inner(const fs::path& root) { return read_raw(root).read; }

namespace {

RawRead read_raw(const fs::path& root) {
  const fs::path path = file_path(root);
  const std::string shown = path.string();
  // One byte past the limit tells a file that is too large.
  auto bytes = fsx::read_project_prefix(path, kReadLimit + 1);
  if (!bytes) {
    const auto* io = bytes.error().get_if<error::Io>();
    if (io && (io->errnum == ENOENT || io->errnum == ENOTDIR)) return {NothingThere{}, {}};
    if (io && io->errnum == 0)
      return {ReadFailure{fmt::format("{} is a link or not a plain file, so Portlark does not read it.", shown)}, {}};
    return {ReadFailure{fmt::format("{} could not be read ({}).", shown, bytes.error().display())}, {}};
  }
  if (bytes->size() > kReadLimit)
    return {ReadFailure{fmt::format("{} is larger than 1 MB, so Portlark does not read it.", shown)}, {}};
  if (auto generic = json::parse_value(*bytes); generic && generic->as_object())
    if (const auto* schema = generic->find("schema"); schema && schema->type() != json::Value::Type::Float)
      if (auto n = schema->as_u64(); n && *n > kSchema)
        return {ReadFailure{
                    fmt::format("{} was made by a newer Portlark (schema {}). Update Portlark to use it.", shown, *n),
                    true},
                {}};
  auto setup = parse(*bytes);
  if (!setup) return {ReadFailure{fmt::format("{} could not be read ({}).", shown, setup.error().display())}, {}};
  // Each value as written passes the same check as one typed at the command
  // line (a setting the kind does not have, a control character, a value too
  // long, the kind's own rule), or the whole file is refused: a file taken in
  // part would set up a destination other than the one it describes. What a
  // shared file must not carry (secrets, this computer's paths and programs)
  // is left out below with a note instead.
  // Every destination is checked, so one sentence names every problem.
  std::vector<std::string> problems;
  if (auto id = repeated_target(*setup))
    problems.push_back(fmt::format("{} (build target {}): two build targets of the file have this id, so one would "
                                   "take the other's place. Give one another id.",
                                   shown, *id));
  for (size_t i = 0; i < setup->destinations.size(); ++i) {
    const SetupDestination& d = setup->destinations[i];
    // The file is named once, each problem after it by its destination.
    const auto said = [&](std::string_view which, std::string_view why) {
      return problems.empty() ? fmt::format("{} ({}): {}", shown, which, why) : fmt::format("Also {}: {}", which, why);
    };
    if (auto why = destination_text_refusal(d)) {
      problems.push_back(said(fmt::format("destination {} of the file", i + 1), *why));
      continue;
    }
    if (!publish::registry::destination(d.kind)) continue;  // a kind of a newer Portlark: left out with a note
    const model::DestinationConfig config{d.kind, d.label, d.settings, d.environment, d.channel};
    const model::DestinationConfig paths{d.kind, d.label, d.paths, d.environment, d.channel};
    const bool plain_label = !d.label.empty() && !eco::report::secret_shape(d.label);
    const std::string which =
        plain_label ? fmt::format("destination {}", d.label) : fmt::format("destination {} of the file", i + 1);
    for (const auto* c : {&config, &paths})
      if (auto checked = destinations::check_settings(*c); !checked) {
        problems.push_back(said(which, checked.error().display()));
        break;
      }
  }
  if (!problems.empty()) return {ReadFailure{fmt::format("{}", fmt::join(problems, " ")), false, true}, {}};
  Notes notes = sanitize(root, *setup);
  // The same bytes parsed once more, in the file's own order, for what this version does not read.
  auto raw = json::parse_in_order(*bytes);
  if (raw) {
    Notes unread = unread_notes(*raw);
    notes.insert(notes.end(), unread.begin(), unread.end());
  }
  return {Noted{std::move(*setup), std::move(notes)}, raw ? std::optional<json::Value>(std::move(*raw)) : std::nullopt};
}

}  // namespace

Status check_before_add(const fs::path& root) {
  const FileRead read = read_inner(root);
  const auto* failure = std::get_if<ReadFailure>(&read);
  if (failure == nullptr || !failure->refused) return ok();
  return std::unexpected(destinations::refused_setting(
      kShown, failure->message + " Nothing was added: fix the file, then add the folder again."));
}

Result<std::optional<Noted>> read_noted(const fs::path& root) {
  FileRead read = read_inner(root);
  if (auto* failure = std::get_if<ReadFailure>(&read)) {
    if (failure->refused)
      return std::unexpected(destinations::refused_setting(kShown, failure->message + " Nothing was taken from it."));
    return std::unexpected(msg(failure->newer ? failure->message : failure->message + " Nothing was taken from it."));
  }
  if (auto* noted = std::get_if<Noted>(&read)) return std::optional<Noted>(std::move(*noted));
  return std::optional<Noted>();
}

Result<SaveOutcome> save(Context& context, const model::Product& product) {
  Noted built = PL_TRY(from_library(context, product));
  ProjectSetup& setup = built.setup;
  for (size_t i = 0; i < setup.destinations.size(); ++i)
    if (auto why = destination_text_refusal(setup.destinations[i]))
      return std::unexpected(msg(fmt::format("Destination {} cannot go into {}: {} Rename it, then save again. "
                                             "Nothing was written.",
                                             i + 1, kShown, *why)));
  const fs::path folder = product.root / kFolder;
  const fs::path path = folder / kFile;
  if (is_link(folder))
    return std::unexpected(msg(".toviklabs is a link, so the setup was not saved: replace it with a plain folder."));
  if (is_link(path))
    return std::unexpected(
        msg(fmt::format("{} is a link, so the setup was not saved: replace it with a plain file.", kShown)));
  SaveOutcome out{path.string(), false, built.notes, {}, ""};
  RawRead existing = read_raw(product.root);
  if (const auto* failure = std::get_if<ReadFailure>(&existing.read))
    return std::unexpected(msg(failure->newer ? failure->message
                                              : failure->message + " It was not replaced: fix or delete it, then save again."));
  const Noted* old = std::get_if<Noted>(&existing.read);
  if (old != nullptr) {
    // A Mac without the project's update keys never removes them from the file.
    if (!setup.update_keys.tauri) setup.update_keys.tauri = old->setup.update_keys.tauri;
    if (!setup.update_keys.sparkle) setup.update_keys.sparkle = old->setup.update_keys.sparkle;
  }
  const auto kept = [&] { return keep_unread(*existing.raw, old->setup, setup); };
  if (old != nullptr && same_content(setup, old->setup)) {
    if (existing.raw) out.kept = kept().notes;
    out.message = fmt::format("Already saved in {}; nothing changed.", kShown);
    return out;
  }
  setup.saved = dates::now_rfc3339();
  std::string text = file_text(setup);
  if (old != nullptr && existing.raw) {
    KeptUnread with = kept();
    if (!with.notes.empty()) text = json::to_pretty(with.value) + "\n";
    out.kept = std::move(with.notes);
  }
  if (eco::report::secret_shape(text))
    return std::unexpected(msg("The setup was not saved: something in it looks like a secret. Nothing was written."));
  PL_TRY(store::write_atomic(path, text));
  out.written = true;
  out.message = fmt::format("Saved setup to {}. Commit it to share it.", kShown);
  return out;
}

}  // namespace pl::flow::project_setup
