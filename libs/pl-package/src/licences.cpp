/*
 * Reports the licences of a project's npm and Cargo dependencies and flags those that need a look.
 * npm packages are read from the node_modules folders beside the project's manifests, while crates
 * are named by Cargo.lock and looked up in a folder of downloaded crate sources. A row's note
 * decides its flag: it is passed in, or worked out from the licence text, or says that the crate
 * was not downloaded. The finished report puts flagged rows first and drops repeats.
 */
#include "pl/package/licences.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "pl/base/fsx.hpp"
#include "pl/base/text.hpp"
#include "pl/detect/stacks/helpers.hpp"
#include "pl/json/project_file.hpp"
#include "pl/package/project_files.hpp"
#include "pl/package/sbom.hpp"
#include "pl/store/names.hpp"
#include "pl/model/host.hpp"

namespace pl::package::licences {

namespace {

std::string not_downloaded() {
  return fmt::format("not downloaded on {} (likely for another system)", model::this_computer());
}

// The names in a folder, in the order the file system gives; none when it
// cannot be listed.
std::vector<std::string> names_in(const fs::path& dir) { return fsx::entry_names(dir).value_or(std::vector<std::string>{}); }

// Tries the string form, then an object with a type, then the older licenses array. Names from the
// array are joined with OR, so MIT and GPL-2.0 become "MIT OR GPL-2.0", which is the separator
// classify splits on. Array entries without a name are skipped.
std::optional<std::string> npm_licence(const json::Value& pkg) {
  const json::Value* license = pkg.find("license");
  if (license) {
    if (const std::string* s = license->as_string()) return *s;
    if (const json::Value* type = license->find("type"); type && type->as_string()) return *type->as_string();
  }
  const json::Value* old = pkg.find("licenses");
  if (!old || !old->as_array()) return std::nullopt;
  std::string joined;
  for (const json::Value& e : *old->as_array()) {
    const std::string* name = e.as_string();
    if (const json::Value* type = e.find("type"); type && type->as_string()) name = type->as_string();
    if (!name) continue;
    if (!joined.empty()) joined += " OR ";
    joined += *name;
  }
  if (joined.empty()) return std::nullopt;
  return joined;
}

// The result points into the string passed in, so it must not outlive it. A temporary is fine
// inside a call to entry, which copies the text before the temporary ends.
std::optional<std::string_view> view(const std::optional<std::string>& s) {
  return s ? std::optional<std::string_view>(*s) : std::nullopt;
}

void npm_packages(const fs::path& root, std::vector<DependencyLicence>& out) {
  std::vector<fs::path> folders;
  const fs::path modules = root / "node_modules";
  for (const std::string& name : names_in(modules)) {
    if (name.starts_with('.')) continue;
    // A folder starting with @ is an npm scope, and its packages sit one level further down.
    if (name.starts_with('@')) {
      for (const std::string& inner : names_in(modules / name)) folders.push_back(modules / name / inner);
    } else {
      folders.push_back(modules / name);
    }
  }
  for (const fs::path& folder : folders) {
    const auto pkg = json::read_project_json(folder / "package.json");
    // Folders without a readable package.json, or whose manifest has no name, give no row at all.
    if (!pkg) continue;
    const json::Value* name = pkg->find("name");
    if (!name || !name->as_string()) continue;
    const json::Value* version = pkg->find("version");
    std::optional<std::string_view> v;
    if (version && version->as_string()) v = *version->as_string();
    out.push_back(entry(*name->as_string(), v, "npm", view(npm_licence(*pkg)), std::nullopt));
  }
}

// A crate name or version that could step out of the crate-source folder.
bool unsafe_part(std::string_view s) { return s.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos; }

// Looks in each registry folder for name-version, so foo 1.2.3 is sought as foo-1.2.3, and the
// first one with a readable Cargo.toml decides. When none is found, or that file has no package
// table, the row is the flagged "not downloaded" one.
DependencyLicence crate_row(const sbom::Dep& dep, const fs::path& crates) {
  const std::optional<std::string_view> version = view(dep.version);
  DependencyLicence missing{dep.name, "cargo", dep.version, std::nullopt, not_downloaded(), false, true};
  if (unsafe_part(dep.name) || (dep.version && unsafe_part(*dep.version))) return missing;
  const std::string folder = dep.name + "-" + dep.version.value_or("");
  for (const std::string& registry : names_in(crates)) {
    const auto content = fsx::read_project_string(crates / registry / folder / "Cargo.toml");
    if (!content) continue;
    const auto doc = detect::stacks::parse_toml(*content);
    const json::Value* package = doc ? doc->find("package") : nullptr;
    if (!package || !package->as_object()) return missing;
    std::optional<std::string> licence;
    if (const json::Value* l = package->find("license"); l && l->as_string()) {
      licence = *l->as_string();
    } else if (const json::Value* f = package->find("license-file"); f && f->as_string()) {
      // This wording starts with the prefix classify recognises, so the row gets the "custom or no
      // licence" note.
      licence = "SEE LICENSE IN " + *f->as_string();
    }
    return entry(dep.name, version, "cargo", view(licence), std::nullopt);
  }
  return missing;
}

}  // namespace

// Returns the note to show, or nothing when at least one alternative is free of the copyleft
// words. "MIT OR GPL-3.0" gets no note because MIT can be chosen, while "MIT AND GPL-3.0" counts
// as a single alternative and gets the GPL one.
std::optional<std::string> classify(std::optional<std::string_view> licence) {
  const std::string_view trimmed = licence ? text::trim_unicode(*licence) : std::string_view();
  if (trimmed.empty()) return "no licence declared";
  std::string upper = text::to_ascii_upper(trimmed);
  if (upper == "UNLICENSED" || upper.starts_with("SEE LICENSE IN")) return "custom or no licence";
  std::replace(upper.begin(), upper.end(), '(', ' ');
  std::replace(upper.begin(), upper.end(), ')', ' ');
  // The order matters: AGPL and LGPL contain GPL, and the last loop stops at the first word found.
  // With GPL in front, LGPL-3.0 would be reported as GPL.
  static constexpr std::string_view kWords[] = {"AGPL", "LGPL", "GPL", "SSPL"};
  auto copyleft = [](std::string_view alt) {
    return std::ranges::any_of(kWords, [&](std::string_view w) { return alt.find(w) != std::string_view::npos; });
  };
  std::vector<std::string_view> alternatives;
  for (std::string_view rest = upper;;) {
    const size_t at = rest.find(" OR ");
    // For the last piece the position is npos, and substr then takes all that is left. The pieces
    // are views into upper, which must stay unchanged from here on.
    alternatives.push_back(rest.substr(0, at));
    if (at == std::string_view::npos) break;
    rest.remove_prefix(at + 4);
  }
  if (!std::ranges::all_of(alternatives, copyleft)) return std::nullopt;
  // The first alternative alone names the note, so "GPL-2.0 OR LGPL-2.1" is reported as GPL.
  for (std::string_view w : kWords)
    if (alternatives.front().find(w) != std::string_view::npos) return std::string(w) + " licence: check it fits how you ship";
  return std::nullopt;
}

DependencyLicence entry(std::string_view name, std::optional<std::string_view> version, std::string_view ecosystem,
                        std::optional<std::string_view> licence, std::optional<std::string_view> note) {
  DependencyLicence row;
  row.name = std::string(name);
  row.ecosystem = std::string(ecosystem);
  if (version) row.version = std::string(*version);
  if (licence) row.licence = std::string(*licence);
  // A note passed in replaces the one from classify, and having a note is what flags the row.
  row.note = note ? std::optional<std::string>(std::string(*note)) : classify(licence);
  row.flagged = row.note.has_value();
  return row;
}

std::vector<DependencyLicence> licence_report_with(const fs::path& root, const std::optional<fs::path>& crates) {
  std::vector<fs::path> roots{root};
  // The root is always searched, even without a package.json of its own, and the lookup keeps its
  // folder from being added twice.
  for (const fs::path& manifest : project_files(root, {"package.json"}, 4)) {
    const fs::path dir = manifest.parent_path();
    if (std::ranges::find(roots, dir) == roots.end()) roots.push_back(dir);
  }
  std::vector<DependencyLicence> rows;
  for (const fs::path& r : roots) npm_packages(r, rows);

  // Without a crate folder the Cargo.lock files are not read and the report holds npm rows only.
  if (crates) {
    for (const fs::path& lock : project_files(root, {"Cargo.lock"}, 4)) {
      const auto content = fsx::read_project_text(lock, sbom::kLockfileLimit);
      if (!content) continue;
      for (const sbom::Dep& dep : sbom::cargo_lock(*content)) rows.push_back(crate_row(dep, *crates));
    }
  }

  // A smaller key comes first at each step, and the next key is used only on a tie: flag,
  // ecosystem, name, version.
  std::ranges::stable_sort(rows, [](const DependencyLicence& a, const DependencyLicence& b) {
    if (a.flagged != b.flagged) return a.flagged;
    if (a.ecosystem != b.ecosystem) return a.ecosystem < b.ecosystem;
    if (a.name != b.name) return a.name < b.name;
    return a.version < b.version;  // absent first, then byte order
  });
  auto same = [](const DependencyLicence& a, const DependencyLicence& b) {
    return a.ecosystem == b.ecosystem && a.name == b.name && a.version == b.version;
  };
  // unique drops only neighbouring repeats, so it has to follow the sort. Among repeats with the
  // same flag, the stable sort leaves the row found first in front, and that one is kept.
  rows.erase(std::unique(rows.begin(), rows.end(), same), rows.end());
  return rows;
}

std::vector<DependencyLicence> licence_report(const fs::path& root) {
  return licence_report_with(root, store::home_dir() / ".cargo/registry/src");
}

}  // namespace pl::package::licences
