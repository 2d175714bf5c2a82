// Taking the setup file when a product is added or its folder moved: only
// the sections where this Mac has nothing of its own, the rest named as
// conflicts. Also the guards of the update keys the file names.
#include <fmt/format.h>

#include <algorithm>

#include "pl/base/text.hpp"
#include "pl/detect/detect.hpp"
#include "pl/flow/feeds.hpp"
#include "pl/flow/project_setup.hpp"
#include "pl/flow/signing.hpp"
#include "pl/json/codec.hpp"
#include "pl/library/context.hpp"
#include "pl/package/notary/profiles.hpp"
#include "pl/package/sign/identity.hpp"
#include "pl/release/sparkle.hpp"
#include "pl/release/tauri.hpp"
#include "pl/store/secrets.hpp"
#include "pl/store/store.hpp"
#include "pl/model/host.hpp"

namespace pl::flow::project_setup {

namespace {

// An empty or absent section offers nothing to take. If this Mac has signing and the file has
// none, merge_on_add names signing as a conflict and leaves it alone.
bool file_lacks(Sec sec, const ProjectSetup& file) {
  switch (sec) {
    case Sec::environments: return file.environments.empty();
    case Sec::build_targets: return file.targets.empty();
    case Sec::destinations: return file.destinations.empty();
    case Sec::signing: return !file.signing;
    case Sec::dmg_layout: return !file.dmg;
    case Sec::ship_steps: return !file.scenario;
  }
  return true;
}

// Detection afresh agrees with every switch this Mac kept on a detected target.
bool switches_untouched(const model::Product& product) {
  const detect::Detection found = detect::detect(product.root);
  return std::ranges::all_of(product.targets, [&](const model::Target& t) {
    auto d = std::ranges::find_if(found.targets, [&](const model::Target& f) { return f.id == t.id; });
    // A target that fresh detection no longer finds has no switch to compare with, so it counts as
    // untouched. One found enabled but kept disabled makes the result false.
    return d == found.targets.end() || d->enabled == t.enabled;
  });
}

// Decides whether the file may fill a section. False sends a differing section to the conflicts.
bool nothing_of_its_own(Context& ctx, const model::Product& product, Sec sec) {
  switch (sec) {
    case Sec::environments: return product.environments.empty();
    case Sec::build_targets:
      // Detected targets alone do not block taking the file's list; a target of the user's own or
      // a changed switch does.
      return std::ranges::none_of(product.targets, is_own_target) && switches_untouched(product);
    case Sec::destinations: return product.destinations.empty();
    case Sec::signing: return signing::signing_settings(ctx.store, product.id) == signing::SigningSettings{};
    case Sec::dmg_layout: {
      auto doc = ctx.store.doc<package::DmgLayout>(product.id, package::dmg::kDocument);
      return !doc || !*doc;
    }
    case Sec::ship_steps: {
      auto doc = ctx.store.doc<release::Scenario>(product.id, release::scenario::doc_name);
      return !doc || !*doc;
    }
  }
  return false;
}

// " (saved 2025-01-02 by Portlark 0.1.0)", or nothing without a whole date.
std::string saved_part(const ProjectSetup& file) {
  const std::string& saved = file.saved;
  // The date is the first ten bytes, so 2025-01-02T09:00 gives 2025-01-02. The mask finds a UTF-8
  // continuation byte (10xxxxxx) at index 10, where the cut would split a character; such a value
  // gives no text at all.
  if (saved.size() < 10 || (saved.size() > 10 && (static_cast<unsigned char>(saved[10]) & 0xC0) == 0x80)) return "";
  const std::string by = file.saved_by.empty() ? "" : " by " + file.saved_by;
  return fmt::format(" (saved {}{})", saved.substr(0, 10), by);
}

std::string taken_words(const std::vector<std::string>& changed, const ProjectSetup& file) {
  // Works on a copy, because merge_on_add still looks for the plain destinations label in the
  // original list afterwards.
  std::vector<std::string> words = changed;
  for (auto& w : words)
    if (w == label(Sec::destinations)) w = text::count(file.destinations.size(), "destination");
  return join_words(words);
}

void append(Notes& to, const Notes& more) { to.insert(to.end(), more.begin(), more.end()); }

}  // namespace

// Sorts each differing section into taken or conflicts, applies the taken ones and reports the
// rest. Problems become notes instead of errors, so adding a product can go on. An artifact
// product or a missing file gives an empty Merge.
Merge merge_on_add(Context& ctx, const model::Product& product, bool is_new) {
  Merge out;
  if (product.source.is_artifact()) return out;
  FileRead read = read_inner(product.root);
  if (std::holds_alternative<NothingThere>(read)) return out;
  // Set before the failure check, so the caller learns which file was found even when it could not
  // be read.
  out.path = file_path(product.root);
  if (const auto* failure = std::get_if<ReadFailure>(&read)) {
    out.notes.push_back(failure->newer ? failure->message : failure->message + " Nothing was taken from it.");
    return out;
  }
  Noted& noted = std::get<Noted>(read);
  out.setup = noted.setup;
  // Refers to the copy held in out, so out.setup must not be replaced while the sections are being
  // compared and applied.
  const ProjectSetup& file = *out.setup;
  out.notes = std::move(noted.notes);
  auto mine = from_library(ctx, product);
  if (!mine) {
    out.notes.push_back(mine.error().display());
    return out;
  }

  std::vector<Sec> taken;
  std::vector<std::string> conflicts;
  for (Sec sec : kSecs) {
    // Equal sections are neither taken nor conflicts. If destinations differ, a Mac with none
    // takes the file's, while a Mac with one of its own gets a conflict.
    if (!sec_differs(sec, mine->setup, file)) continue;
    if (!file_lacks(sec, file) && nothing_of_its_own(ctx, product, sec))
      taken.push_back(sec);
    else
      conflicts.emplace_back(label(sec));
  }
  // Update keys are not among the sections handed over for applying, so a mismatch goes straight
  // to the conflicts.
  if (keys_differ(mine->setup.update_keys, file.update_keys)) conflicts.emplace_back("update keys");

  std::vector<std::string> changed;
  // A failed apply leaves changed empty, just as a full match does. This flag keeps the closing
  // note from claiming that the setup matches.
  bool failed = false;
  if (!taken.empty()) {
    if (auto applied = apply_sections(ctx, product, file, taken, false)) {
      append(out.notes, applied->notes);
      changed = std::move(applied->changed);
    } else {
      out.notes.push_back(fmt::format("The project's setup could not be taken: {}", applied.error().display()));
      failed = true;
    }
  }
  if (!changed.empty())
    out.notes.push_back(is_new ? fmt::format("Setup taken from {}{}: {}.", kShown, saved_part(file), taken_words(changed, file))
                               : fmt::format("Filled from {}: {}.", kShown, join_words(changed)));
  if (std::ranges::find(changed, label(Sec::destinations)) != changed.end()) append(out.notes, key_host_notes(file.destinations));
  if (!conflicts.empty())
    out.notes.push_back(fmt::format(
        "The project's setup differs from {here}'s in {}. Nothing was changed. Keep {here}'s: Save setup to project "
        "(portlark setup {} --save). Take the project's: Use project setup (portlark setup {} --load).",
        join_words(conflicts), product.id, product.id, fmt::arg("here", model::this_computer())));
  else if (changed.empty() && !failed)
    out.notes.push_back(fmt::format("Setup matches {}.", kShown));
  // Follows what apply_sections reported as changed, not what was selected for it. Both callers
  // below add their notes about this Mac only when this is true.
  out.took = !changed.empty();
  return out;
}

// Passing false for is_new selects the "Filled from" wording. The notes about this Mac come after
// the merge because they depend on whether something was taken.
Notes apply_on_relink(Context& ctx, const model::Product& product) {
  Merge merged = merge_on_add(ctx, product, false);
  if (merged.took && merged.setup) append(merged.notes, this_mac_notes_sync(ctx, product, *merged.setup));
  return merged.notes;
}

// Adds to the merge a look at whether the signing identity and notary profile named in the file
// exist here. A missing one gives a note and does not undo what was saved.
detect::import::AfterSaved after_save_hook(Context& ctx, const model::Product& product, bool is_new) {
  Merge merged = merge_on_add(ctx, product, is_new);
  detect::import::AfterSaved out;
  if (merged.took && merged.setup) {
    append(merged.notes, this_mac_notes_sync(ctx, product, *merged.setup));
    if (const auto& s = merged.setup->signing) {
      // To codesign, "-" means ad-hoc signing, which has no Keychain identity to look for.
      if (s->identity && *s->identity != "-") {
        // A Keychain that cannot be listed says nothing either way.
        if (auto known = package::sign::all_identities(); known && !signing::identity_known(*known, *s->identity))
          merged.notes.push_back(
              fmt::format("The signing identity {} is not in {}'s {}. It stays saved.", *s->identity,
                          model::this_computer(), model::keychain()));
      }
      // Stays null for an AccountsKey notary, which has no profile name to check.
      const auto* profile = s->notary ? std::get_if<SetupNotary::KeychainProfile>(&s->notary->value) : nullptr;
      if (profile != nullptr &&
          package::notary::profile_exists(text::trim_unicode(profile->name)) == package::notary::ProfileState::no)
        merged.notes.push_back(
            fmt::format("The notarytool profile \"{}\" is not on {}.", profile->name, model::this_computer()));
    }
  }
  out.notes = std::move(merged.notes);
  // Filled in whenever a file was found, even if nothing was taken from it.
  if (!merged.path.empty()) out.from = merged.path;
  return out;
}

// Refuses a new key when the setup file names one of the same kind and this Mac does not hold it.
// With only keys.sparkle set and no Sparkle secret stored, a sparkle request is refused and a
// tauri one passes.
Status guard_new_update_key(secrets::Secrets& secrets, const model::Product& product,
                            std::optional<std::string_view> requested) {
  if (product.source.is_artifact()) return ok();
  auto kind = feeds::key_kind(product, requested);
  if (!kind) return ok();
  auto read = read_noted(product.root);
  if (!read || !*read) return ok();
  const SetupUpdateKeys& keys = (*read)->setup.update_keys;
  // Stays empty unless the file names a key of the requested kind, which the test below reads as
  // nothing to guard.
  std::string account;
  if (*kind == "tauri" && keys.tauri)
    account = release::tauri::tauri_account(product.id);
  else if (*kind == "sparkle" && keys.sparkle)
    account = sparkle::sparkle_account(product.id);
  if (account.empty() || secrets.has(account)) return ok();
  return std::unexpected(msg(fmt::format(
      "This project's updates are checked against the key in {}. A new key would make installed copies reject updates. "
      "Import the key from the other Mac: portlark update-key {} --import <file> (Sparkle), or Releases, Import key "
      "(Tauri).",
      kShown, product.id)));
}

// One missing key of either kind is enough, and both missing still give a single sentence. The
// test is whether a secret is stored under the product's account; it is not compared with the key
// in the file.
std::optional<std::string> update_key_missing_detail(Context& ctx, const model::Product& product) {
  if (product.source.is_artifact()) return std::nullopt;
  auto read = read_noted(product.root);
  if (!read || !*read) return std::nullopt;
  const SetupUpdateKeys& keys = (*read)->setup.update_keys;
  const bool lacks = (keys.tauri && !ctx.secrets.has(release::tauri::tauri_account(product.id))) ||
                     (keys.sparkle && !ctx.secrets.has(sparkle::sparkle_account(product.id)));
  if (!lacks) return std::nullopt;
  return fmt::format("Updates are signed with a key that is not on {}.", model::this_computer());
}

}  // namespace pl::flow::project_setup
