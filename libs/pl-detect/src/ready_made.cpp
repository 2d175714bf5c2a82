// Ready-made builds as products, and relinking a product whose folder or file moved.
#include <fmt/format.h>

#include <algorithm>
#include <system_error>

#include "pl/base/dates.hpp"
#include "pl/detect/artifact.hpp"
#include "pl/detect/detect.hpp"
#include "pl/detect/import.hpp"
#include "pl/base/fsx.hpp"
#include "pl/store/store.hpp"
#include "pl/base/text.hpp"

namespace pl::detect::import {

namespace {

std::string shown(const fs::path& path) { return text::from_utf8_lossy(path.native()); }

bool exists_following_links(const fs::path& path) {
  std::error_code ec;
  const auto st = fs::status(path, ec);
  return !ec && fs::exists(st);
}

Result<fs::path> canonical_file(const fs::path& path) {
  std::error_code ec;
  fs::path out = fs::canonical(path, ec);
  if (ec) return std::unexpected(io_error(ec.value()));
  return out;
}

// A web build is its own folder; any other build lives in the folder that holds it.
fs::path build_root(const fs::path& canonical_path, const model::Artifact& found) {
  if (found.kind == "web" || !canonical_path.has_parent_path()) return canonical_path;
  return canonical_path.parent_path();
}

// What a ready-made build tells about itself, as a detection of nothing to build.
Detection ready_made_detection(const fs::path& canonical_path, const model::Artifact& found) {
  std::string name = display_name(canonical_path);
  const auto dot = name.rfind('.');
  if (found.kind != "web" && dot != std::string::npos && dot != 0) name.resize(dot);
  Detection d;
  if (found.kind == "app") {
    artifact::AppInfo info = artifact::app_info(canonical_path);
    // An empty display name in the plist would leave the product without a name.
    if (info.name && !text::trim_unicode(*info.name).empty()) name = std::move(*info.name);
    d.version = std::move(info.version);
    d.bundle_id = std::move(info.bundle_id);
  }
  d.name = std::move(name);
  d.ready_made = true;
  d.notes.push_back(
      fmt::format("Imported as a ready-made {} build for {}; Portlark can package and publish it but not rebuild it.",
                  found.kind, model::label(found.platform)));
  return d;
}

bool same_build(const model::Product& p, const fs::path& canonical_path) {
  const auto* a = p.source.get_if<model::Source::Artifact>();
  return a != nullptr && model::same_path(a->path, canonical_path);
}

// The stored product of the same build, made again from the build as it is now:
// only its dates, environments and destinations stay.
Status remake(model::Product& stored, const fs::path& root, const model::Source& source, const Detection& detection) {
  model::Product fresh = product_from(stored.id, root, source, detection);
  fresh.added = stored.added;
  fresh.updated = dates::now_rfc3339();
  fresh.environments = stored.environments;
  fresh.destinations = stored.destinations;
  PL_TRY(model::check_paths(fresh));
  stored = std::move(fresh);
  return ok();
}

}  // namespace

const std::array<std::string_view, 21> kReadyMadeEndings = {
    ".app", ".xcarchive", ".dmg", ".pkg", ".zip", ".tar.gz", ".tgz", ".ipa",      ".apk", ".aab",  ".exe",
    ".msi", ".msix",      ".msixbundle", ".appimage", ".deb", ".rpm", ".crx", ".xpi", ".crate", ".whl"};

std::string not_an_artifact(const fs::path& path) {
  std::string endings;
  for (auto ending : kReadyMadeEndings) {
    if (!endings.empty()) endings += ", ";
    endings += ending;
  }
  return fmt::format("{} is not a build Portlark knows. Use a file ending in {} or a folder with index.html.",
                     display_name(path), endings);
}

std::optional<std::string> artifact_refusal(const fs::path& path) {
  if (!exists_following_links(path)) return fmt::format("file not found: {}", shown(path));
  const fs::path resolved = fsx::canonical_or_self(path);
  if (artifact::identify_artifact(resolved)) return std::nullopt;
  return not_an_artifact(resolved);
}

Result<ImportOutcome> import_artifact(const store::Store& store, const fs::path& path, const BeforeAdd& before_add) {
  if (!exists_following_links(path)) return std::unexpected(msg(fmt::format("file not found: {}", shown(path))));
  const fs::path canonical_path = PL_TRY(canonical_file(path));
  const auto found = artifact::identify_artifact(canonical_path);
  if (!found) return std::unexpected(msg(not_an_artifact(canonical_path)));
  const fs::path root = build_root(canonical_path, *found);
  const Detection detection = ready_made_detection(canonical_path, *found);
  const model::Source source = model::Source::Artifact{canonical_path};
  const auto is_same = [&](const model::Product& p) { return same_build(p, canonical_path); };

  const auto products = PL_TRY(store.products());
  const auto known = std::find_if(products.begin(), products.end(), is_same);
  const auto remake_here = [&](model::Product& stored) { return remake(stored, root, source, detection); };
  if (known != products.end())
    return save_import(store, known->id, {}, is_same, remake_here, detection.notes);
  model::Product product = product_from(free_id(detection.name, products), root, source, detection);
  PL_TRY(model::check_paths(product));
  return save_import(store, std::nullopt, std::move(product), is_same, remake_here, detection.notes, before_add);
}

std::optional<std::string> looks_different(const model::Product& product, const fs::path& folder,
                                           const Detection& detection, std::string_view how) {
  const std::string old_folder = last_name(product.root);
  const bool named_after_product = !old_folder.empty() && text::eq_ignore_ascii_case(old_folder, product.name);
  std::string reason;
  if (detection.targets.empty() && !product.targets.empty()) {
    reason = fmt::format("has nothing to build in it, while {} has targets", product.name);
  } else {
    // A product named after its folder carries no project name to compare.
    if (named_after_product || detection.name.empty() || text::eq_ignore_ascii_case(detection.name, product.name))
      return std::nullopt;
    const std::string new_folder = last_name(folder);
    if (!new_folder.empty() && text::eq_ignore_ascii_case(new_folder, product.name)) return std::nullopt;
    reason = fmt::format("is a project called {}, not {}", detection.name, product.name);
  }
  return fmt::format("{} {}. That is not the same project, so {} was not changed. If it is, {}.", shown(folder),
                     reason, product.name, how);
}

Result<Relinked> relink_product_checked(const store::Store& store, std::string_view id, const fs::path& path,
                                        const std::optional<std::string>& how) {
  const model::Product product = PL_TRY(store.product(id));
  Relinked out;

  if (product.source.is_artifact()) {
    if (!exists_following_links(path)) return std::unexpected(msg(fmt::format("file not found: {}", shown(path))));
    const fs::path canonical_path = PL_TRY(canonical_file(path));
    const auto found = artifact::identify_artifact(canonical_path);
    if (!found)
      return std::unexpected(
          msg(fmt::format("{} is not a ready-made build Portlark knows.", display_name(canonical_path))));
    const fs::path root = build_root(canonical_path, *found);
    PL_TRY(store.update_product(id, [&](model::Product& stored) -> Status {
      model::Product moved = stored;
      moved.root = root;
      moved.source = model::Source::Artifact{canonical_path};
      moved.updated = dates::now_rfc3339();
      PL_TRY(model::check_paths(moved));
      stored = std::move(moved);
      out.product = stored;
      return ok();
    }));
    return out;
  }

  const fs::path folder = PL_TRY(canonical_dir(path));
  const auto products = PL_TRY(store.products());
  for (const auto& p : products) {
    if (p.id != product.id && fsx::same_components(root_of(p.root), folder))
      return std::unexpected(
          msg(fmt::format("{} is already in the library as {} (id {}).", shown(folder), p.name, p.id)));
  }
  const Detection detection = detect_any(folder);
  if (how) {
    if (auto refusal = looks_different(product, folder, detection, *how)) return std::unexpected(msg(std::move(*refusal)));
  }
  std::vector<std::string> carried;
  PL_TRY(store.update_product(id, [&](model::Product& stored) -> Status {
    // Rebuilt against the product as stored under the lock, so a change made
    // meanwhile (a destination, a switched-off target) is kept.
    model::Product fresh = product_from(stored.id, folder, stored.source, detection);
    carried = carry_over(fresh, stored);
    PL_TRY(model::check_paths(fresh));
    stored = std::move(fresh);
    out.product = stored;
    return ok();
  }));
  out.notes = detection.notes;
  out.notes.insert(out.notes.end(), carried.begin(), carried.end());
  return out;
}

Result<Relinked> relink_product(const store::Store& store, std::string_view id, const fs::path& path) {
  return relink_product_checked(store, id, path, std::nullopt);
}

}  // namespace pl::detect::import
