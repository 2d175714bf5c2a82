/*
 * Collects what the stack recognisers find in a project and settles it into one Detection. The Acc
 * methods only filter and append candidates, each with a depth and a rank where several may
 * compete, so recognisers can report in any number and the choice waits until the end. finish then
 * picks the winners, makes target ids unique, drops crates used only through a path and works out
 * which folders the product lives in. The order of acc.targets matters to the last steps, because
 * image tags are matched to finished targets by position.
 */
#include "pl/detect/stacks/acc.hpp"

#include <algorithm>
#include <map>
#include <system_error>
#include <unordered_set>

#include <fmt/format.h>

#include "pl/base/fsx.hpp"
#include "pl/store/names.hpp"
#include "pl/base/text.hpp"

namespace pl::detect::stacks {

namespace {

// Blank text counts as absent, so an empty field in a project file never becomes a candidate that
// beats a real one.
std::optional<std::string> trimmed(std::optional<std::string_view> value) {
  if (!value) return std::nullopt;
  auto t = text::trim_unicode(*value);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

bool version_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '+' ||
         c == '-' || c == '_';
}

// The smallest depth wins, then the smallest rank. Both comparisons are strict, so a full tie
// keeps the candidate recorded first. Depth 0 with rank 5 beats depth 1 with rank 0.
template <class V>
std::optional<V> best(const std::vector<Candidate<V>>& list) {
  const Candidate<V>* win = nullptr;
  for (const auto& c : list)
    if (!win || c.depth < win->depth || (c.depth == win->depth && c.rank < win->rank)) win = &c;
  if (!win) return std::nullopt;
  return win->value;
}

// Path components as text, without empty and "." ones.
std::vector<std::string> components(std::string_view folder) {
  std::vector<std::string> out;
  for (const auto& c : fs::path(folder)) {
    // Dropping "/" as well makes "/a/./b/" and "a/b" give the same two components. A ".." is kept
    // as it stands.
    if (c.empty() || c == "." || c == "/") continue;
    out.push_back(text::from_utf8_lossy(c.native()));
  }
  return out;
}

std::string join(const std::vector<std::string>& parts, size_t n) {
  std::string out;
  for (size_t i = 0; i < n && i < parts.size(); ++i) {
    if (i) out += '/';
    out += parts[i];
  }
  return out;
}

// Images built from the product's folder are tagged with that folder's slug
// ("{slug}:latest"), as a Dockerfile there is, never with a name some
// project file gives; several of them add their own folder's ("{slug}-api").
void tag_product_images(const Acc& acc, Detection& d) {
  const size_t images = static_cast<size_t>(
      std::count_if(acc.targets.begin(), acc.targets.end(), [](const ProposedTarget& p) { return p.product_image; }));
  // The same index names the same target in both lists only because finished_targets puts
  // acc.targets first, in their order, and appends crate targets after them. Reordering there
  // would put tags on the wrong builds.
  for (size_t i = 0; i < acc.targets.size() && i < d.targets.size(); ++i) {
    const ProposedTarget& p = acc.targets[i];
    if (!p.product_image) continue;
    std::string tag = store::slug(folder_name(acc.root));
    // With two images, the one in "services/api" gets "{slug}-api:latest", while one built at the
    // top folder keeps the plain tag. A single image is never given a suffix.
    if (images > 1 && !p.folder.empty()) {
      auto parts = components(p.folder);
      if (!parts.empty()) tag += "-" + store::slug(parts.back());
    }
    for (auto& c : d.targets[i].build) {
      auto t = std::find(c.args.begin(), c.args.end(), "-t");
      // Only the argument after the first "-t" is rewritten; a docker command without one stays as
      // the recogniser proposed it.
      if (c.program == "docker" && t != c.args.end() && t + 1 != c.args.end()) *(t + 1) = tag + ":latest";
    }
  }
}

}  // namespace

// Several recognisers may meet the same problem, so an identical text is kept once, at its first
// place.
void Acc::note(std::string text) {
  if (std::find(notes.begin(), notes.end(), text) == notes.end()) notes.push_back(std::move(text));
}

void Acc::name(size_t depth, uint8_t rank, std::optional<std::string_view> value) {
  if (auto v = trimmed(value)) names.push_back({std::move(*v), depth, rank});
}

void Acc::bundle(size_t depth, uint8_t rank, std::optional<std::string_view> value) {
  auto v = trimmed(value);
  // "$(" starts a reference to a build setting that has not been filled in, which is no usable
  // identifier.
  if (!v || v->find("$(") != std::string::npos) return;
  bundles.push_back({std::move(*v), depth, rank});
}

void Acc::summary(size_t depth, std::optional<std::string_view> value) {
  // Rank is 0 for every summary, so at equal depth the one recorded first wins.
  if (auto v = trimmed(value)) summaries.push_back({std::move(*v), depth, 0});
}

void Acc::icon(uint8_t rank, fs::path path) {
  std::error_code ec;
  // Every icon has depth 0, so rank alone decides between them. A path that is missing or cannot
  // be examined is passed over without an error.
  if (fs::is_regular_file(path, ec)) icons.push_back({std::move(path), 0, rank});
}

void Acc::stack(model::Stack s) {
  if (std::find(stacks.begin(), stacks.end(), s) == stacks.end()) stacks.push_back(std::move(s));
}

void Acc::target(std::string id, std::string folder, model::Target t) {
  targets.push_back({std::move(id), std::move(folder), std::move(t)});
}

// Records the version one file states. Any "$" or "{" in the value, as in "{{version}}", marks a
// template and drops it without a note. The order of calls matters: the first file kept becomes
// the product's version in chosen_version, and the first unusable text is the one reported.
void Acc::version(std::string_view folder, std::string_view file, VersionFormat format,
                  std::optional<std::string_view> value) {
  auto v = trimmed(value);
  if (!v) return;
  // A placeholder or template, filled in by some build step.
  if (v->find_first_of("${") != std::string::npos) return;
  std::string path = folder.empty() ? std::string(file) : (fs::path(folder) / file).string();
  // The first record for a path keeps its format and value; a later one for the same file is
  // ignored before it can add a note.
  for (const auto& f : version_files)
    if (fsx::same_components(f.path, path)) return;
  // A version with control characters is no version Portlark rewrites; it is
  // named without them.
  if (text::first_control(*v) || !text::is_utf8(*v)) {
    const std::string shown(text::trim_unicode(text::without_controls(*v)));
    // Shown with its controls written visibly, so the person sees what to take out.
    note(fmt::format("{} has version \"{}\" with control characters in it, which Portlark left out here; write the "
                     "version without them.",
                     path, text::terminal_safe(*v)));
    // Only the first unusable version is remembered; later ones still get their own note.
    if (!version_invalid) version_invalid = shown;
    return;
  }
  // A text that fails here is noted but not yet dropped: if it has only version characters it is
  // still recorded below, so chosen_version can report it as the invalid version of the first
  // file.
  if (!is_release_version(*v) && !short_marketing_version(format, *v)) {
    auto suggestion = suggest_version(*v);
    std::string hint = suggestion ? "use " + *suggestion : "use three numbers, like 1.0.0";
    note(fmt::format("{} has version \"{}\" which Portlark cannot read as a version ({}).", path, *v, hint));
    if (!version_invalid) version_invalid = *v;
  }
  // Only texts a version file can be rewritten with safely are kept.
  if (!std::all_of(v->begin(), v->end(), version_char)) return;
  version_files.push_back({std::move(path), format, std::move(*v)});
}

bool is_path_dep(const Acc& acc, const fs::path& crate) {
  // Only the crate's path is made canonical here. The entries of path_deps are compared as they
  // were stored, so they have to be in the same form to match.
  const fs::path canonical = fsx::canonical_or_self(crate);
  return std::any_of(acc.path_deps.begin(), acc.path_deps.end(),
                     [&](const fs::path& d) { return fsx::same_components(d, canonical); });
}

std::vector<model::Target> finished_targets(const Acc& acc) {
  std::vector<ProposedTarget> all = acc.targets;
  // Filtering at the end rather than when a crate is recorded lets a path dependency found later
  // still exclude it.
  for (const auto& c : acc.crate_targets)
    if (!is_path_dep(acc, c.crate)) all.push_back({"crate", c.folder, c.target});
  std::map<std::string, size_t> counts;
  for (const auto& p : all) ++counts[p.id];

  std::vector<model::Target> out;
  std::unordered_set<std::string> taken;
  for (auto& p : all) {
    std::string id = p.id;
    // Three "crate" targets in "", "cli" and "tools/cli" become "crate", "crate-cli" and
    // "crate-cli-2": the folder is added only to ids used at least twice, and the loop below
    // numbers what still collides.
    if (counts[p.id] >= 2 && !p.folder.empty()) {
      auto parts = components(p.folder);
      id += '-';
      if (!parts.empty()) id += store::slug(parts.back());
    }
    if (taken.contains(id)) {
      for (size_t n = 2;; ++n) {
        std::string next = fmt::format("{}-{}", id, n);
        if (!taken.contains(next)) {
          id = std::move(next);
          break;
        }
      }
    }
    taken.insert(id);
    p.target.id = std::move(id);
    model::fit_to_host(p.target, acc.host);
    out.push_back(std::move(p.target));
  }
  return out;
}

// Keeps the recorded order, on which chosen_version relies when it takes the front entry.
std::vector<VersionFile> finished_version_files(const Acc& acc) {
  std::vector<VersionFile> out;
  for (const auto& f : acc.version_files) {
    // A library used only through a path carries its own number, not the product's.
    const bool dropped = std::any_of(acc.crate_versions.begin(), acc.crate_versions.end(), [&](const CrateVersion& c) {
      return fsx::same_components(c.path, f.path) && is_path_dep(acc, c.crate);
    });
    if (!dropped) out.push_back(f);
  }
  return out;
}

// Names the folders the product was found in, from where its builds run and where its version
// files lie. An empty result means the top folder, or that there was nothing to go by.
std::vector<std::string> found_in(const Acc& acc, const std::vector<model::Target>& finished) {
  std::vector<std::vector<std::string>> folders;
  for (const auto& t : finished)
    for (const auto& c : t.build) folders.push_back(components(c.cwd));
  for (const auto& f : finished_version_files(acc))
    folders.push_back(components(fs::path(f.path).parent_path().native()));
  if (folders.empty()) return {};
  if (std::any_of(folders.begin(), folders.end(), [](const auto& f) { return f.empty(); })) return {};

  // Shrinks to the number of leading components all folders share. "apps/web" and "apps/api" share
  // 1; neither is "apps" itself, so both are listed. If "apps" were among them, it alone would be
  // the answer.
  size_t shared = folders.front().size();
  for (const auto& f : folders) {
    size_t n = 0;
    while (n < shared && n < f.size() && f[n] == folders.front()[n]) ++n;
    shared = n;
  }
  for (const auto& f : folders)
    if (f.size() == shared) return {join(f, shared)};

  std::vector<std::string> out;
  // Every folder here is longer than the shared part, so one more component always exists.
  // "apps/web/src" and "apps/web" both shorten to "apps/web" and are merged below.
  for (const auto& f : folders) out.push_back(join(f, shared + 1));
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

ChosenVersion chosen_version(const Acc& acc) {
  const std::vector<VersionFile> files = finished_version_files(acc);
  // Without a version file, the first text that was turned down is still passed on, so the reason
  // can be shown.
  if (files.empty()) return {std::nullopt, acc.version_invalid};
  const std::string& first = files.front().version;
  // A short marketing version ("0.99") is the version as the app shows it;
  // what needs three fields reads it through release_form.
  if (is_release_version(first) || short_marketing_version(files.front().format, first)) return {first, std::nullopt};
  return {std::nullopt, first};
}

std::string chosen_name(const Acc& acc) {
  if (auto n = best(acc.names)) return *n;
  return folder_name(acc.root);
}
std::optional<std::string> chosen_bundle_id(const Acc& acc) { return best(acc.bundles); }
std::optional<std::string> chosen_summary(const Acc& acc) { return best(acc.summaries); }
std::optional<fs::path> chosen_icon(const Acc& acc) { return best(acc.icons); }

// The steps build on each other: found_in and the image tags need the finished targets, and the
// filter on unreadable files needs found_in and version_files. drop_control_text comes last so
// that it sees every field filled in.
Detection finish(const Acc& acc) {
  Detection d;
  d.targets = finished_targets(acc);
  d.found_in = found_in(acc, d.targets);
  auto v = chosen_version(acc);
  d.version = std::move(v.version);
  d.version_invalid = std::move(v.invalid);
  d.name = chosen_name(acc);
  tag_product_images(acc, d);
  d.bundle_id = chosen_bundle_id(acc);
  d.summary = chosen_summary(acc);
  d.icon = chosen_icon(acc);
  d.stacks = acc.stacks;
  d.version_files = finished_version_files(acc);
  d.notes = acc.notes;
  // Only where the product's own files are: the top folder, where it was
  // found, or beside a version file; a broken example below says nothing of it.
  const auto folder_of = [](const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
  };
  for (const UnreadableFile& f : acc.unreadable_version_files) {
    const std::string folder = folder_of(f.path);
    // With the product found in "app", an unreadable "app/package.json" is kept, while
    // "examples/x/package.json" is dropped unless a version file lies in that same folder.
    const bool own = folder.empty() || std::ranges::find(d.found_in, folder) != d.found_in.end() ||
                     std::ranges::any_of(d.version_files, [&](const VersionFile& v) { return folder_of(v.path) == folder; });
    if (own) d.unreadable_version_files.push_back(f);
  }
  drop_control_text(d);
  return d;
}

}  // namespace pl::detect::stacks
