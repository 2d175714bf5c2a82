#include "pl/detect/refresh.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "pl/detect/detect.hpp"
#include "pl/detect/version.hpp"
#include "pl/json/codec.hpp"
#include "pl/store/store.hpp"

namespace pl::detect::refresh {

std::optional<std::string> VersionCheck::note() const {
  if (!before || !product.version) return std::nullopt;
  if (tag)
    return fmt::format("The git tag {0} says version {1}, not {2} as Portlark had it. Using {1}.", *tag,
                       *product.version, *before);
  return fmt::format("The project files say version {0}, not {1} as Portlark had it. Using {0}.", *product.version,
                     *before);
}

std::optional<std::string> VersionCheck::tag_bump_note() const {
  if (!tag) return std::nullopt;
  return fmt::format("No project file holds the version (it comes from the git tag {}), so the new version becomes "
                     "an annotated tag on the release's commit once its Ship steps have run; no file is written.",
                     *tag);
}

std::vector<VersionFile> VersionCheck::disagreeing() const {
  std::vector<VersionFile> out;
  for (const VersionFile* f : refresh::disagreeing(files)) out.push_back(*f);
  return out;
}

Result<VersionCheck> refresh_version(const store::Store& store, std::string_view product_id) {
  VersionCheck check;
  check.product = PL_TRY(store.product(product_id));
  if (check.product.source.is_artifact()) {
    check.ready_made = true;
    return check;
  }
  Detection found = detect_any(check.product.root);
  check.files = std::move(found.version_files);
  check.version_invalid = std::move(found.version_invalid);
  check.unreadable = std::move(found.unreadable_version_files);
  std::optional<std::string> detected = found.version;
  if (auto tagged = version::version_from_tags(found, check.product.root, check.product.effective_tag_prefix())) {
    // A version saved past the newest tag is a release on its way: its tag
    // comes when its Ship steps have run.
    const auto waiting = store.doc<std::string>(product_id, kTagWaitsDoc);
    const bool on_its_way = check.product.version && waiting && *waiting == check.product.version &&
                            version::ahead_of_tag(*check.product.version, tagged->version);
    detected = on_its_way ? *check.product.version : std::move(tagged->version);
    check.tag = std::move(tagged->tag);
  }
  if (!detected || check.product.version == detected) return check;

  // Compared again with the product as stored now, under the locks.
  check.product = PL_TRY(store.update_product(product_id, [&](model::Product& p) -> model::Product {
    if (p.version == detected) return p;
    // "0.99.0" stored for a file that says "0.99" is the same version.
    if (!p.version || release_form(*p.version) != release_form(*detected)) check.before = p.version;
    p.version = detected;
    p.updated = store::now_rfc3339();
    return p;
  }));
  return check;
}

Status tag_waits(const store::Store& store, std::string_view product_id, std::string_view version) {
  return store.put_doc(product_id, kTagWaitsDoc, std::string(version));
}

Status tag_made(const store::Store& store, std::string_view product_id) {
  return store.remove_doc(product_id, kTagWaitsDoc);
}

std::optional<std::string> unreadable_text(std::span<const UnreadableFile> files) {
  if (files.empty()) return std::nullopt;
  std::string out;
  for (const UnreadableFile& f : files) out += fmt::format("{}{} cannot be read ({})", out.empty() ? "" : "; ", f.path, f.why);
  return out;
}

std::string unreadable_fix(std::span<const UnreadableFile> files) {
  const bool merge = std::ranges::any_of(files, [](const UnreadableFile& f) {
    return f.why.find("merge-conflict") != std::string::npos;
  });
  return merge ? "Finish the merge in it (keep one side, remove the markers) and commit"
               : "Mend the file so it reads again";
}

std::vector<const VersionFile*> disagreeing(std::span<const VersionFile> files) {
  std::vector<std::string_view> versions;
  for (const auto& f : files) versions.push_back(f.version);
  std::sort(versions.begin(), versions.end());
  if (std::unique(versions.begin(), versions.end()) - versions.begin() < 2) return {};
  std::vector<const VersionFile*> out;
  for (const auto& f : files) out.push_back(&f);
  return out;
}

std::string files_with_versions(std::span<const VersionFile* const> files) {
  std::string out;
  for (const VersionFile* f : files) {
    if (!out.empty()) out += ", ";
    out += fmt::format("{} {}", f->path, f->version);
  }
  return out;
}

std::string files_with_versions(std::span<const VersionFile> files) {
  std::vector<const VersionFile*> refs;
  for (const auto& f : files) refs.push_back(&f);
  return files_with_versions(refs);
}

}  // namespace pl::detect::refresh
