// Product lookup and the hints around a product's folder.
#include "pl/flow/products.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <system_error>

#include "pl/detect/detection.hpp"
#include "pl/base/fsx.hpp"
#include "pl/flow/destinations.hpp"
#include "pl/flow/project_setup.hpp"
#include "pl/jobs/manager.hpp"
#include "pl/json/codec.hpp"
#include "pl/publish/input.hpp"
#include "pl/library/context.hpp"
#include "pl/release/history.hpp"
#include "pl/runner/own_pins.hpp"
#include "pl/store/store.hpp"
#include "pl/base/text.hpp"
#include "pl/model/host.hpp"

namespace pl::flow::products {

namespace {

namespace fs = std::filesystem;
using detect::source::ImportInput;

std::optional<std::string> github_key(std::string_view url) {
  auto repo = detect::source::parse_github(url);
  if (!repo) return std::nullopt;
  return text::to_ascii_lower(fmt::format("{}/{}", repo->owner, repo->repo));
}

std::string git_key(std::string_view url) {
  while (url.ends_with('/')) url.remove_suffix(1);
  while (url.ends_with(".git")) url.remove_suffix(4);
  return text::to_ascii_lower(url);
}

}  // namespace

Result<model::Product> find_product_on(const store::Store& store, std::string_view query, bool for_agent) {
  const std::string wanted(text::trim_unicode(query));
  auto products = PL_TRY(store.products());
  for (const auto& p : products)
    if (p.id == wanted) return p;
  const std::string low = text::unicode_lower(wanted);
  std::vector<const model::Product*> hits;
  for (const auto& p : products)
    if (text::unicode_lower(p.name) == low || text::unicode_lower(p.id) == low) hits.push_back(&p);
  if (hits.empty()) {
    for (const auto& p : products)
      if (text::unicode_lower(detect::last_name(p.root)) == low) hits.push_back(&p);
  }
  if (hits.size() == 1) return *hits[0];
  if (hits.empty())
    return std::unexpected(
        not_found(fmt::format("product {} ({} shows the products)", wanted, for_agent ? "list_products" : "portlark list")));
  std::string names;
  for (const auto* p : hits) {
    if (!names.empty()) names += "; ";
    names += fmt::format("{} ({}) in {}", p->name, p->id, text::from_utf8_lossy(p->root.native()));
  }
  return std::unexpected(msg(fmt::format("more than one product matches {}: {}. Use its id ({})", wanted, names,
                                         for_agent ? "list_products shows them" : "portlark list")));
}

Result<model::Product> find_product(const store::Store& store, std::string_view query) {
  return find_product_on(store, query, false);
}

Status ensure_folder(const model::Product& product, bool for_agent) {
  // Read in the window, the sentence names its Locate: it has no command line to point at.
  const std::string how = !for_agent && front_end() == FrontEnd::Desktop ? model::folder_hint(product, FrontEnd::Desktop)
                                                                          : relink_how(product.id, for_agent);
  if (auto sentence = product.folder_not_found(how))
    return std::unexpected(msg(std::move(*sentence)));
  return ok();
}

std::string relink_how(std::string_view id, bool for_agent) {
  if (for_agent && model::app_here())
    return "Ask the person to move it back, or to use Locate folder on the product in the Portlark app.";
  if (for_agent)
    return fmt::format("Ask the person to move it back, or to point Portlark at it with portlark relink {} <folder>.",
                       id);
  return fmt::format("Point Portlark at it again with portlark relink {} <folder>.", id);
}

std::string anyway_how(bool for_agent) {
  return for_agent ? "set anyway: true, then give it a build command with add_build_target"
                   : "use --anyway, then give it a build command with portlark target add";
}

bool already_in_library(const store::Store& store, const ImportInput& input) {
  auto products = store.products();
  if (!products) return false;
  if (const auto* local = input.get_if<ImportInput::Local>()) {
    const fs::path given = fsx::canonical_or_self(local->path);
    for (const auto& p : *products)
      if (fsx::same_components(fsx::canonical_or_self(p.root), given)) return true;
    return false;
  }
  if (const auto* gh = input.get_if<ImportInput::GitHub>()) {
    const auto key = github_key(gh->url);
    if (!key) return false;
    for (const auto& p : *products) {
      const auto* s = p.source.get_if<model::Source::GitHub>();
      if (s != nullptr && github_key(s->url) == key) return true;
    }
    return false;
  }
  if (const auto* git = input.get_if<ImportInput::Git>()) {
    const std::string key = git_key(git->url);
    for (const auto& p : *products) {
      const auto* s = p.source.get_if<model::Source::Git>();
      if (s != nullptr && git_key(s->url) == key) return true;
    }
  }
  return false;
}

Result<std::string> check_tag_prefix(std::string_view prefix) {
  const std::string_view t = text::trim_unicode(prefix);
  auto allowed = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '-' || c == '/';
  };
  // Every allowed character is one byte, so the length in bytes is the length in characters.
  const bool good = !t.empty() && t.size() <= 40 && t.front() != '-' && t.front() != '/' && t.front() != '.' &&
                    t.find("..") == std::string_view::npos && t.find("//") == std::string_view::npos &&
                    std::ranges::all_of(t, allowed);
  if (!good)
    return std::unexpected(msg(fmt::format(
        "`{}` is not a tag prefix. Use letters, digits and . _ - / (for example v or cli-v), up to 40 characters.",
        prefix)));
  return std::string(t);
}

Result<model::Product> set_tag_prefix(const store::Store& store, std::string_view query, std::string_view prefix) {
  const std::string checked = PL_TRY(check_tag_prefix(prefix));
  const model::Product found = PL_TRY(find_product_on(store, query, false));
  return store.update_product(found.id, [&](model::Product& p) -> model::Product {
    if (checked == "v")
      p.tag_prefix.reset();
    else
      p.tag_prefix = checked;
    p.updated = store::now_rfc3339();
    return p;
  });
}

namespace {

// What a recorded file under the old folder is in the new one.
enum class Moved { taken, differs, missing };

// The recorded files of earlier work, looked up in the folder the product
// moved to: the same path below it, the same kind of entry, and the same
// SHA-256 where any record of that path holds one, so other files of the
// same names are not taken for them. Each path is decided once, after every
// record has been seen (`see`), and the same way in every record. A record
// is carried whole or not at all (`carry`): a build that pointed half at the
// new folder and half at the old one would be ready to one reader and gone
// to the next.
class MovedFiles {
 public:
  MovedFiles(fs::path from, fs::path to) : from_(std::move(from)), to_(std::move(to)) {}

  void see(const model::Artifact& a) {
    if (!below(a)) return;
    auto& [sha, moved] = paths_[a.path.native()];
    if (!sha && a.sha256) sha = a.sha256;
  }
  // `left`: some of the record's files are in the new folder, not all as
  // recorded, so it stays where it was; `untouched`: none of them is.
  enum class Carry { carried, left, untouched };
  Carry carry(std::vector<model::Artifact>& files) {
    std::vector<std::pair<size_t, fs::path>> moves;
    std::vector<std::pair<std::string, Moved>> judged;
    for (size_t i = 0; i < files.size(); ++i) {
      auto rest = below(files[i]);
      if (!rest) continue;
      const Moved m = decided(files[i]);
      judged.emplace_back(text::from_utf8_lossy(rest->native()), m);
      if (m == Moved::taken) moves.emplace_back(i, to_ / *rest);
    }
    if (judged.empty()) return Carry::untouched;
    if (moves.size() == judged.size()) {
      for (auto& [i, there] : moves) files[i].path = std::move(there);
      for (const auto& [name, m] : judged) add(found_, name);
      return Carry::carried;
    }
    // Nothing of it in the new folder: a checkout without the built files says nothing.
    if (std::ranges::none_of(judged, [](const auto& j) { return j.second != Moved::missing; })) return Carry::untouched;
    for (const auto& [name, m] : judged) {
      if (m == Moved::differs) add(differs_, name);
      if (m == Moved::missing) add(missing_, name);
    }
    return Carry::left;
  }
  const std::vector<std::string>& found_names() const { return found_; }
  const std::vector<std::string>& differs_names() const { return differs_; }
  const std::vector<std::string>& missing_names() const { return missing_; }

 private:
  std::optional<fs::path> below(const model::Artifact& a) const {
    auto rest = fsx::strip_prefix(a.path, from_);
    if (!rest || rest->empty()) return std::nullopt;
    return rest;
  }
  static void add(std::vector<std::string>& names, const std::string& name) {
    if (std::ranges::find(names, name) == names.end()) names.push_back(name);
  }
  Moved decided(const model::Artifact& a) {
    auto& [sha, moved] = paths_[a.path.native()];
    if (!sha && a.sha256) sha = a.sha256;
    if (!moved) moved = look(a.path, to_ / *below(a), sha);
    return *moved;
  }
  static Moved look(const fs::path& was_at, const fs::path& there, const std::optional<std::string>& sha) {
    std::error_code ec;
    const fs::file_status was = fs::symlink_status(was_at, ec);
    const fs::file_status is = fs::symlink_status(there, ec);
    if (ec || !fs::exists(is)) return Moved::missing;
    const bool folder = fs::is_directory(is);
    if (!folder && !fs::is_regular_file(is)) return Moved::differs;
    // The old one may still be there: it is the same kind of entry.
    if (fs::exists(was) && fs::is_directory(was) != folder) return Moved::differs;
    if (sha && !folder) {
      auto digest = own_pins::sha256_file(there);
      if (!digest || *digest != *sha) return Moved::differs;
    }
    return Moved::taken;
  }
  fs::path from_, to_;
  // By the old path: a recorded SHA-256, and what the new folder holds there once decided.
  std::map<std::string, std::pair<std::optional<std::string>, std::optional<Moved>>> paths_;
  std::vector<std::string> found_, differs_, missing_;
};

// "a, b and c", in path order.
std::string listed(std::vector<std::string> names) {
  std::ranges::sort(names);
  return project_setup::join_words(names);
}

bool makes_packages(jobs::JobKind kind) {
  return kind == jobs::JobKind::package || kind == jobs::JobKind::sign || kind == jobs::JobKind::notarize;
}

// The files of the product's finished builds, packages and releases carried
// from `from` to its new folder, with the notes that say what was found.
std::vector<std::string> carry_recorded_files(Context& ctx, const model::Product& product, const fs::path& from) {
  if (fsx::same_components(from, product.root)) return {};
  MovedFiles moved(from, product.root);
  std::vector<jobs::JobRecord> records = ctx.jobs->list(product.id, jobs::kNoLimit);
  // A live job still writes its own record.
  std::erase_if(records, [](const jobs::JobRecord& job) { return jobs::is_live(job.state); });
  for (const jobs::JobRecord& job : records)
    for (const model::Artifact& a : job.artifacts) moved.see(a);
  for (const pl::release::Release& r : pl::release::history::releases(ctx.store, product.id))
    for (const model::Artifact& a : r.artifacts) moved.see(a);
  // What has to be made again for the records left behind: a build, and a
  // package only where packaging made one of them.
  bool packages_left = false;
  using Carry = MovedFiles::Carry;
  for (jobs::JobRecord& job : records) {
    const Carry done = moved.carry(job.artifacts);
    if (done == Carry::carried) (void)ctx.jobs->save(job);
    if (done == Carry::left && makes_packages(job.kind)) packages_left = true;
  }
  (void)ctx.store.update_doc<std::vector<pl::release::Release>>(
      product.id, pl::release::history::kReleasesDoc, [&](std::vector<pl::release::Release>& list) {
        for (pl::release::Release& r : list) moved.carry(r.artifacts);
      });
  std::vector<std::string> notes;
  const std::string root = product.root.string();
  if (const auto& found = moved.found_names(); !found.empty())
    notes.push_back(fmt::format(
        "Found {} of the earlier builds, packages and releases in {}: {} as built there, with no build again.",
        listed(found), root, found.size() == 1 ? "it counts" : "they count"));
  const std::string_view again = packages_left ? "build and package again" : "build again";
  if (const auto& other = moved.differs_names(); !other.empty()) {
    const bool one = other.size() == 1;
    notes.push_back(fmt::format("{} in {} {} not the {} built before (the checksum or kind differs), so {} as gone, "
                                "and so does what was built with {}: {}.",
                                listed(other), root, one ? "is" : "are", one ? "file" : "files",
                                one ? "it counts" : "they count", one ? "it" : "them", again));
  }
  if (const auto& missing = moved.missing_names(); !missing.empty()) {
    const bool one = missing.size() == 1;
    notes.push_back(fmt::format("{} {} not in {}, so what was built with {} counts as gone: {}.", listed(missing),
                                one ? "is" : "are", root, one ? "it" : "them", again));
  }
  return notes;
}

// Publish requests waiting for a yes run in the folder they were filed for,
// with its files: after a move they could only fail, so they are withdrawn
// with a note, as a destination's change withdraws them.
std::optional<std::string> withdraw_old_folder_requests(Context& ctx, const model::Product& product,
                                                        const fs::path& from) {
  if (fsx::same_components(from, product.root)) return std::nullopt;
  const std::string to = text::from_utf8_lossy(product.root.native());
  const auto for_old_folder = [&](const approvals::Approval& a) -> std::optional<std::string> {
    if (a.action != "publish") return std::nullopt;
    auto input = json::from_value<publish::PublishInput>(a.payload);
    if (!input || !fsx::same_components(input->product.root, from)) return std::nullopt;
    // Named as the request names it: a relink may rename the product after its new folder.
    return fmt::format("Withdrawn: {} moved to {} after this was asked. Ask again to publish from there.",
                       input->product.name, to);
  };
  const uint64_t count = destinations::withdraw_waiting_if(ctx, product.id, for_old_folder);
  if (count == 0) return std::nullopt;
  return fmt::format("{} filed for the old folder {} withdrawn: ask again to publish from {}.",
                     text::count(count, "waiting publish request"), count == 1 ? "was" : "were", to);
}

// The relink, the recorded files carried to the new folder, the waiting
// publish requests of the old one withdrawn, then the notes of taking the new
// folder's setup file. The one relink of every front end (the command line's
// relink, the window's Locate).
Result<detect::import::Relinked> relink_then_setup(Context& ctx, std::string_view id, const fs::path& path,
                                                   const std::optional<std::string>& how) {
  std::optional<fs::path> before;
  if (auto stored = ctx.store.product(id)) before = stored->root;
  detect::import::Relinked relinked = PL_TRY(detect::import::relink_product_checked(ctx.store, id, path, how));
  if (before) {
    for (auto& note : carry_recorded_files(ctx, relinked.product, *before)) relinked.notes.push_back(std::move(note));
    if (auto note = withdraw_old_folder_requests(ctx, relinked.product, *before))
      relinked.notes.push_back(std::move(*note));
  }
  for (auto& note : project_setup::apply_on_relink(ctx, relinked.product)) relinked.notes.push_back(std::move(note));
  return relinked;
}

}  // namespace

Result<detect::import::Relinked> relink(Context& ctx, std::string_view query, const fs::path& folder, bool anyway) {
  const model::Product product = PL_TRY(find_product_on(ctx.store, query, false));
  const fs::path path = detect::source::expand_home(text::from_utf8_lossy(folder.native()));
  const std::optional<std::string> how =
      anyway ? std::nullopt : std::optional<std::string>("run it again with --anyway");
  return relink_then_setup(ctx, product.id, path, how);
}

Result<detect::import::Relinked> relink_id(Context& ctx, std::string_view id, const fs::path& path) {
  return relink_then_setup(ctx, id, path, std::nullopt);
}

std::optional<model::Artifact> moved_with_folder(const model::Artifact& file, const fs::path& from,
                                                 const fs::path& to) {
  MovedFiles moved(from, to);
  moved.see(file);
  std::vector<model::Artifact> found{file};
  if (moved.carry(found) != MovedFiles::Carry::carried) return std::nullopt;
  return found.front();
}

detect::import::ImportOptions import_options(std::optional<std::string> hint) {
  detect::import::ImportOptions options;
  options.as_is_hint = std::move(hint);
  options.after_saved = std::make_shared<const detect::import::AfterSavedStep>(project_setup::after_save_hook);
  return options;
}

}  // namespace pl::flow::products
