// Saving imported products, and the checks the front ends make before they add a folder.
#include <fmt/format.h>

#include <algorithm>
#include <system_error>

#include "pl/base/crypto.hpp"
#include "pl/base/dates.hpp"
#include "pl/detect/detect.hpp"
#include "pl/detect/import.hpp"
#include "pl/detect/version.hpp"
#include "pl/base/fsx.hpp"
#include "pl/model/host.hpp"
#include "pl/store/store.hpp"
#include "pl/base/text.hpp"

namespace pl::detect::import {

namespace {

std::string shown(const fs::path& path) { return text::from_utf8_lossy(path.native()); }

bool taken(std::string_view id, const std::vector<model::Product>& products) {
  return std::any_of(products.begin(), products.end(), [&](const model::Product& p) { return p.id == id; });
}

std::string outputs_text(const std::vector<std::string>& outputs) {
  std::string out;
  for (const auto& o : outputs) out += (out.empty() ? "" : ", ") + o;
  return out.empty() ? std::string("none") : out;
}

// Keeps the person's parts of an edited detected target in `fresh`, the
// target as detected now. What detection gives now becomes the remembered
// form, so a change under the edit is told once; a part the project now
// gives as the person set it is no edit any more.
std::optional<std::string> keep_edit(model::Target& fresh, const model::Target& stored) {
  model::TargetEdit was = *stored.edited_from;
  std::vector<std::string> now, kept;
  const auto part = [&](auto& slot, auto& in_fresh, const auto& mine, std::string_view what, auto shown) {
    if (!slot) return;
    if (in_fresh == mine) {
      slot.reset();
      return;
    }
    if (in_fresh != *slot) {
      now.push_back(fmt::format("{} {}", what, shown(in_fresh)));
      kept.push_back(fmt::format("{} {}", what, shown(mine)));
      slot = in_fresh;
    }
    in_fresh = mine;
  };
  const auto same = [](const std::string& s) { return s; };
  part(was.name, fresh.name, stored.name, "the name", same);
  part(was.platform, fresh.platform, stored.platform,
       "the platform", [](model::Platform p) { return std::string(model::label(p)); });
  part(was.outputs, fresh.outputs, stored.outputs, "the outputs", outputs_text);
  if (was.build && fresh.build == stored.build && fresh.requires_ == stored.requires_) {
    was.build.reset();
    was.requires_.reset();
  }
  if (was.build) {
    const bool moved = fresh.build != *was.build || fresh.requires_ != was.requires_.value_or(fresh.requires_);
    if (moved) {
      now.push_back(fmt::format("the command {}", model::display_all(fresh.build)));
      kept.push_back(fmt::format("the command {}", model::display_all(stored.build)));
      was.build = fresh.build;
      was.requires_ = fresh.requires_;
    }
    fresh.build = stored.build;
    fresh.requires_ = stored.requires_;
  }
  fresh.edited_from = was.empty() ? std::nullopt : std::optional<model::TargetEdit>(std::move(was));
  if (now.empty()) return std::nullopt;
  return fmt::format("The project now gives the target {} {}; your {} ({}) {} kept.", stored.id, text::join_words(now),
                     kept.size() == 1 ? "change" : "changes", text::join_words(kept), kept.size() == 1 ? "is" : "are");
}

}  // namespace

bool is_own_build(const model::Target& t) { return t.stack.is_other() && t.stack.text() == kOwnBuild; }

std::optional<std::vector<fs::path>> separate_projects(const Detection& detection, const fs::path& folder) {
  if (detection.found_in.size() < 2) return std::nullopt;
  std::vector<fs::path> out;
  out.reserve(detection.found_in.size());
  for (const auto& sub : detection.found_in) out.push_back(folder / sub);
  return out;
}

std::string separate_projects_text(std::string_view folder, const std::vector<fs::path>& projects) {
  constexpr size_t kShown = 10;
  std::string lines;
  for (size_t i = 0; i < projects.size() && i < kShown; ++i) {
    if (i > 0) lines += '\n';
    lines += "  " + text::from_utf8_lossy(projects[i].native());
  }
  const std::string more =
      projects.size() > kShown ? fmt::format("\n  and {} more", projects.size() - kShown) : std::string();
  return fmt::format(
      "{} holds {} separate projects, so there is no one product to describe:\n{}{}\nLook at each folder on its own "
      "(detect <folder>), or add each one.",
      folder, projects.size(), lines, more);
}

std::string free_id(std::string_view name, const std::vector<model::Product>& products) {
  std::string base = store::slug(name);
  const std::string_view trimmed = text::trim_unicode(name);
  if (base == "product" && !trimmed.empty() && !text::eq_ignore_ascii_case(trimmed, "product")) {
    // Names that keep no ASCII letter or digit still get ids of their own.
    base = "product-" + crypto::sha256_hex(trimmed).substr(0, 6);
  }
  if (!taken(base, products)) return base;
  for (uint64_t n = 2;; ++n) {
    std::string id = fmt::format("{}-{}", base, n);
    if (!taken(id, products)) return id;
  }
}

Result<std::string> unique_id(const store::Store& store, std::string_view name) {
  const auto products = PL_TRY(store.products());
  return free_id(name, products);
}

std::vector<std::string> carry_over(model::Product& fresh, const model::Product& stored) {
  std::vector<std::string> notes;
  fresh.added = stored.added;
  // Who added it stays: a refresh is not a new add.
  fresh.added_by = stored.added_by;
  fresh.updated = dates::now_rfc3339();
  fresh.environments = stored.environments;
  fresh.destinations = stored.destinations;
  fresh.tag_prefix = stored.tag_prefix;
  if (!fresh.icon && stored.icon) {
    std::error_code ec;
    if (fs::is_regular_file(*stored.icon, ec)) fresh.icon = stored.icon;
  }
  const auto own_has = [&](std::string_view id) {
    return std::any_of(stored.targets.begin(), stored.targets.end(),
                       [&](const model::Target& t) { return is_own_build(t) && t.id == id; });
  };
  const auto detected_as = [&](const std::string& id) {
    return std::find_if(stored.targets.begin(), stored.targets.end(),
                        [&](const model::Target& t) { return t.id == id && !is_own_build(t); });
  };
  // The stored targets a detected one of now stands for.
  std::vector<const model::Target*> taken;
  for (auto& target : fresh.targets) {
    // A detected target as stored: under the id it had to take while one of
    // the person's own commands holds the plain id, or under the plain id;
    // each falls back to the other (the own command came or went since).
    const std::string moved_aside = target.id + "-detected";
    const bool aside = own_has(target.id);
    auto twin = detected_as(aside ? moved_aside : target.id);
    if (twin == stored.targets.end()) twin = detected_as(aside ? target.id : moved_aside);
    if (twin == stored.targets.end()) continue;
    taken.push_back(&*twin);
    // The person's changes of it, and their switch, except that this machine
    // never takes on a target only another one can build.
    if (twin->edited_from)
      if (auto note = keep_edit(target, *twin)) notes.push_back(std::move(*note));
    target.enabled = twin->enabled && model::builds_on(target, model::this_host());
  }
  for (const auto& own : stored.targets) {
    if (!is_own_build(own)) continue;
    for (auto& target : fresh.targets) {
      if (target.id == own.id) {
        target.id += "-detected";
        break;
      }
    }
    fresh.targets.push_back(own);
  }
  for (const auto& gone : stored.targets) {
    if (!gone.edited_from || is_own_build(gone)) continue;
    if (std::find(taken.begin(), taken.end(), &gone) == taken.end())
      notes.push_back(fmt::format("The project no longer has the target {} ({}), so your changes to it went with it.",
                                  gone.id, gone.name));
  }
  return notes;
}

std::optional<std::string> same_name_note(const store::Store& store, std::string_view name, std::string_view id) {
  auto products = store.products();
  if (!products) return std::nullopt;
  for (const auto& p : *products) {
    if (p.id != id && text::eq_ignore_ascii_case(p.name, name))
      return fmt::format("Another product is also called {} (id {}, in {}). This one is {}.", name, p.id,
                         shown(p.root), id);
  }
  return std::nullopt;
}

namespace {

// Appends to a library read under its locks; an id taken meanwhile moves on.
void append_new(store::Library& library, model::Product& product) {
  if (taken(product.id, library.products)) product.id = free_id(product.name, library.products);
  library.products.push_back(product);
}

// The stored product rebuilt from a fresh detection, keeping the person's setup.
Status rebuild(model::Product& stored, const fs::path& folder, const model::Source& source,
               const Detection& detection, const std::optional<version::TagVersion>& tagged,
               std::vector<std::string>& notes) {
  model::Product fresh = product_from(stored.id, folder, source, detection);
  notes = carry_over(fresh, stored);
  if (tagged) fresh.version = tagged->version;
  PL_TRY(model::check_paths(fresh));
  stored = std::move(fresh);
  return ok();
}

}  // namespace

Status save_new(const store::Store& store, model::Product& product) {
  return store.update_library([&](store::Library& library) { append_new(library, product); });
}

Detection detect_as_added(const fs::path& path) {
  Detection detection = detect_any(path);
  if (auto tagged = version::version_from_tags(detection, path, model::Product().effective_tag_prefix()))
    detection.version = std::move(tagged->version);
  return detection;
}

Result<ImportOutcome> upsert(const store::Store& store, const fs::path& folder, const model::Source& source,
                             const MatchRule& match, const BeforeAdd& before_add) {
  const Detection detection = detect_any(folder);
  const bool local = source.get_if<model::Source::Local>() != nullptr;
  const auto same_thing = [&](const model::Product& p) {
    return (!local || fsx::same_components(root_of(p.root), folder)) && match(p);
  };
  const auto products = PL_TRY(store.products());
  const auto found = std::find_if(products.begin(), products.end(), same_thing);
  // A tool whose files hold no version takes its newest release tag's; git
  // is asked before any lock is taken.
  std::optional<version::TagVersion> tagged;
  // The notes of keeping the person's changes, from the one rebuild that was saved.
  std::vector<std::string> carried;
  const auto rebuild_here = [&](model::Product& stored) {
    return rebuild(stored, folder, source, detection, tagged, carried);
  };
  const auto with_carried = [&](Result<ImportOutcome> saved) -> Result<ImportOutcome> {
    if (saved && saved->updated) saved->notes.insert(saved->notes.end(), carried.begin(), carried.end());
    return saved;
  };
  if (found != products.end()) {
    tagged = version::version_from_tags(detection, folder, found->effective_tag_prefix());
    return with_carried(save_import(store, found->id, {}, same_thing, rebuild_here, detection.notes));
  }
  model::Product product = product_from(free_id(detection.name, products), folder, source, detection);
  PL_TRY(model::check_paths(product));
  const auto now = PL_TRY(store.products());
  product.tag_prefix = product.default_tag_prefix(now);
  tagged = version::version_from_tags(detection, folder, product.effective_tag_prefix());
  if (tagged) product.version = tagged->version;
  return with_carried(
      save_import(store, std::nullopt, std::move(product), same_thing, rebuild_here, detection.notes, before_add));
}

Result<ImportOutcome> save_import(const store::Store& store, const std::optional<std::string>& known,
                                  model::Product fresh, const MatchRule& same, const Remake& remake,
                                  std::vector<std::string> notes, const BeforeAdd& before_add) {
  ImportOutcome outcome;
  outcome.notes = std::move(notes);
  if (known) {
    model::Product saved;
    PL_TRY(store.update_product(*known, [&](model::Product& stored) -> Status {
      // Made against the product as stored under the lock, so a change made
      // meanwhile by another process is carried over rather than lost.
      PL_TRY(remake(stored));
      saved = stored;
      return ok();
    }));
    outcome.product = std::move(saved);
    outcome.updated = true;
    return outcome;
  }
  bool twin = false;
  PL_TRY(store.update_library([&](store::Library& library) -> Status {
    auto it = std::find_if(library.products.begin(), library.products.end(), same);
    if (it == library.products.end()) {
      append_new(library, fresh);
      if (before_add) before_add(fresh);
      return ok();
    }
    PL_TRY(remake(*it));
    fresh = *it;
    twin = true;
    return ok();
  }));
  if (!twin) {
    if (auto note = same_name_note(store, fresh.name, fresh.id)) outcome.notes.push_back(std::move(*note));
  }
  outcome.product = std::move(fresh);
  outcome.updated = twin;
  return outcome;
}

Result<fs::path> canonical_dir(const fs::path& path) {
  std::error_code ec;
  const auto st = fs::status(path, ec);
  if (fs::is_directory(st)) {
    fs::path canonical = fs::canonical(path, ec);
    if (ec) return std::unexpected(io_error(ec.value()));
    return canonical;
  }
  if (fs::exists(st)) return std::unexpected(msg(fmt::format("{} is a file, not a folder.", shown(path))));
  return std::unexpected(msg(fmt::format("folder not found: {}", shown(path))));
}

std::string display_name(const fs::path& path) {
  std::string name = last_name(path);
  return name.empty() ? shown(path) : name;
}

fs::path root_of(const fs::path& path) { return fsx::canonical_or_self(path); }

}  // namespace pl::detect::import
