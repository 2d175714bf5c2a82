/*
 * Collects the release settings a project already has in its goreleaser, electron-builder,
 * fastlane and Tauri files into one ExistingSetup. The tree is walked once, then the sorted file
 * list is read in three passes: goreleaser, electron-builder, and last Appfile together with
 * Tauri. Single fields are filled only while empty, so an earlier pass beats a later one and,
 * within a pass, a shallower file beats a deeper one. Update endpoints accumulate across files
 * instead. Each stored value carries the relative path and key it came from.
 */
#include "pl/detect/existing.hpp"

#include <algorithm>
#include <array>
#include <deque>
#include <system_error>

#include "pl/detect/source.hpp"
#include "pl/detect/stacks/helpers.hpp"
#include "pl/base/fsx.hpp"
#include "pl/json/document.hpp"
#include "pl/base/text.hpp"
#include "pl/json/json.hpp"

namespace pl::detect::existing {

namespace {

// Compared with the exact folder name at each level. The root itself is not tested, so a project
// that lives in a folder called build is still read.
constexpr std::array<std::string_view, 10> kPruned = {"node_modules", "build",  ".venv", "DerivedData", ".git",
                                                      "Pods",         "dist",   "target", "vendor",     ".build"};
// A name added here also needs a branch in one of the passes of existing_setup, or the file is
// found and then ignored.
constexpr std::array<std::string_view, 11> kWanted = {
    "Appfile",         "Tauri.toml",           "tauri.conf.json",       "package.json",
    "goreleaser.yml",  "goreleaser.yaml",      ".goreleaser.yml",       ".goreleaser.yaml",
    "electron-builder.yml", "electron-builder.yaml", "electron-builder.json"};

bool one_of(std::string_view name, std::span<const std::string_view> names) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// A file directly in the root has depth 1.
struct Candidate {
  size_t depth;
  fs::path path;
};

// The configuration files up to kWalkDepth below root, shallowest first, then
// by path component by component; links are never followed.
std::vector<Candidate> candidates(const fs::path& root) {
  std::vector<Candidate> found;
  // A queue rather than recursion: folders are opened level by level, each with its own depth, the
  // root being 0.
  std::deque<std::pair<fs::path, size_t>> folders{{root, 0}};
  while (!folders.empty()) {
    auto [folder, depth] = std::move(folders.front());
    folders.pop_front();
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    // A folder that cannot be opened is passed over and the rest of the walk goes on.
    if (ec) continue;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      const fs::path& p = it->path();
      const std::string name = p.filename().native();
      std::error_code sec;
      // symlink_status describes the link itself, so a linked folder or file matches neither
      // branch below and a link cycle cannot trap the walk.
      auto st = fs::symlink_status(p, sec);
      if (sec) continue;
      if (fs::is_directory(st)) {
        // Files in a folder of depth d count as d + 1. With a kWalkDepth of 3, folders of depth 0,
        // 1 and 2 would be opened and the deepest files would have depth 3.
        if (depth + 1 < kWalkDepth && !one_of(name, kPruned)) folders.emplace_back(p, depth + 1);
      } else if (fs::is_regular_file(st) && one_of(name, kWanted)) {
        found.push_back({depth + 1, p});
      }
    }
  }
  // Directory iteration has no defined order. Sorting makes the winner the same on each run
  // wherever the first value found is kept.
  std::sort(found.begin(), found.end(), [](const Candidate& a, const Candidate& b) {
    if (a.depth != b.depth) return a.depth < b.depth;
    return a.path.compare(b.path) < 0;
  });
  return found;
}

std::optional<std::string> read_text(const fs::path& path) {
  auto text = fsx::read_project_text(path, kConfigFileLimit);
  if (!text) return std::nullopt;
  return std::move(*text);
}

// Missing and malformed JSON look the same to the caller, and neither leaves a note in the setup;
// read_yaml does note a parse problem.
std::optional<json::Value> read_json(const fs::path& path) {
  auto text = read_text(path);
  if (!text) return std::nullopt;
  auto v = json::parse_value(*text);
  if (!v) return std::nullopt;
  return std::move(*v);
}

std::optional<json::Value> read_toml(const fs::path& path) {
  auto text = read_text(path);
  if (!text) return std::nullopt;
  return stacks::parse_toml(*text);
}

// An empty key list reads v itself. The result is a view into v, so it must not outlive that
// value.
std::optional<std::string_view> text_at(const json::Value* v, std::initializer_list<std::string_view> keys) {
  if (!v) return std::nullopt;
  const json::Value* at = keys.size() ? v->at_path(keys) : v;
  if (!at || !at->as_string()) return std::nullopt;
  return *at->as_string();
}

// The first value wins. An empty value leaves the field open, so a later file can still fill it.
void take(std::optional<Found>& field, std::optional<std::string> value, std::string origin) {
  if (!field && value) field = Found{std::move(*value), std::move(origin)};
}

std::string origin(std::string_view rel_path, std::string_view key) {
  return std::string(rel_path) + " (" + std::string(key) + ")";
}

bool is_web(std::string_view s) { return s.starts_with("https://") || s.starts_with("http://"); }

// Takes the release repository and the Homebrew tap independently; a config may supply either one
// alone.
void goreleaser(const json::Value& config, const std::string& label, ExistingSetup& setup) {
  if (!setup.github)
    take(setup.github,
         repo_name(text_at(&config, {"release", "github", "owner"}), text_at(&config, {"release", "github", "name"})),
         origin(label, "release.github"));
  if (setup.tap) return;
  // Casks are tried before brews, whatever their order in the file, and the first entry with a
  // usable owner and name ends the search.
  for (std::string_view list : {"homebrew_casks", "brews"}) {
    const json::Value* entries = config.find(list);
    if (!entries || !entries->as_array()) continue;
    for (const auto& entry : *entries->as_array()) {
      const json::Value* repo = entry.find("repository");
      // The tap key is consulted only when repository is absent or not an object. A repository
      // object without a usable name moves on to the next entry.
      if (!repo || !repo->as_object()) repo = entry.find("tap");
      if (!repo || !repo->as_object()) continue;
      if (auto name = repo_name(text_at(repo, {"owner"}), text_at(repo, {"name"}))) {
        setup.tap = Found{std::move(*name), origin(label, list)};
        return;
      }
    }
  }
}

// "https://github.com/{owner}/{name}/releases" followed by "/" or the end.
std::optional<std::string> github_of_endpoint(std::string_view url) {
  const std::string start = "https://" + std::string(source::kGitHubHost) + "/";
  if (!url.starts_with(start)) return std::nullopt;
  url.remove_prefix(start.size());
  // For "acme/app/releases/latest" the slashes are at a = 4 and b = 8, the rest is
  // "releases/latest" and the result is "acme/app".
  const size_t a = url.find('/');
  if (a == std::string_view::npos) return std::nullopt;
  const size_t b = url.find('/', a + 1);
  if (b == std::string_view::npos) return std::nullopt;
  std::string_view rest = url.substr(b + 1);
  // "releases" has 8 characters, so the character at index 8 must be a slash if there is one;
  // "releases-old" is refused.
  if (!rest.starts_with("releases") || (rest.size() > 8 && rest[8] != '/')) return std::nullopt;
  return repo_name(url.substr(0, a), url.substr(a + 1, b - a - 1));
}

void tauri(const json::Value& config, const std::string& label, ExistingSetup& setup) {
  const json::Value* list = config.at_path({"plugins", "updater", "endpoints"});
  // Tauri 1 keeps its updater settings under "tauri", Tauri 2 under "plugins". The older place is
  // read only when the newer one is absent.
  if (!list) list = config.at_path({"tauri", "updater", "endpoints"});
  if (!list || !list->as_array()) return;
  const std::string from = origin(label, "updater endpoints");
  // Holds this file's web URLs in order, including those already known from another file, for the
  // repository lookup after the loop.
  std::vector<std::string> here;
  for (const auto& item : *list->as_array()) {
    if (!item.as_string()) continue;
    std::string url(text::trim_unicode(*item.as_string()));
    if (!is_web(url)) continue;
    here.push_back(url);
    const bool known = std::any_of(setup.endpoints.begin(), setup.endpoints.end(),
                                   [&](const Found& f) { return f.value == url; });
    if (!known) setup.endpoints.push_back(Found{url, from});
  }
  // The first endpoint that points at GitHub releases names the repository, unless an earlier file
  // or pass already did.
  for (const auto& url : here) take(setup.github, github_of_endpoint(url), from);
}

// True for an empty string, so callers rule that out first: appfile skips empty values and plain
// never returns one.
bool all_chars(std::string_view s, bool (*ok)(char)) { return std::all_of(s.begin(), s.end(), ok); }
bool ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// The lines `key "value"`, `key('value')` of a fastlane Appfile.
void appfile(std::string_view text, const std::string& label, ExistingSetup& setup) {
  while (!text.empty()) {
    const size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = text::trim_unicode(line);
    if (line.empty() || line.starts_with('#')) continue;

    size_t i = 0;
    // The key ends at "(" or at white space. decode_at moves next past a whole code point, so a
    // multi-byte space is recognised and no character is split.
    while (i < line.size() && line[i] != '(') {
      size_t next = i;
      if (text::is_unicode_space(text::decode_at(line, next))) break;
      i = next;
    }
    // In app_identifier("com.acme.app") the key ends at i = 14, the loop below skips the bracket
    // and the quote is found at 15.
    const std::string_view key = line.substr(0, i);
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '(')) ++i;
    // An unquoted argument such as ENV["APPLE_ID"] is not a literal, so the line is skipped.
    if (i >= line.size() || (line[i] != '"' && line[i] != '\'')) continue;
    // The closing quote must be the same character as the opening one; whatever follows it, such
    // as a comment, is ignored.
    const size_t close = line.find(line[i], i + 1);
    if (close == std::string_view::npos) continue;
    const std::string_view value = line.substr(i + 1, close - i - 1);
    // "#{" starts Ruby interpolation, whose value is not known from the text.
    if (value.empty() || value.find("#{") != std::string_view::npos) continue;

    // A value that fails its shape check leaves the field empty, so a later line or another
    // Appfile can still provide it.
    if (key == "app_identifier" && !setup.app_identifier &&
        all_chars(value, [](char c) { return ascii_alnum(c) || c == '.' || c == '-' || c == '_'; }))
      setup.app_identifier = Found{std::string(value), origin(label, key)};
    else if (key == "apple_id" && !setup.apple_id && value.find('@') != std::string_view::npos)
      setup.apple_id = Found{std::string(value), origin(label, key)};
    else if (key == "team_id" && !setup.team_id && value.size() == 10 && all_chars(value, ascii_alnum))
      setup.team_id = Found{std::string(value), origin(label, key)};
  }
}

}  // namespace

// Accepts only a literal, single-line value. Templates such as "{{ .Env.OWNER }}" or "${NAME}"
// cannot be resolved here and count as absent. Trimming comes first, so a trailing newline does no
// harm but an inner one refuses the value.
std::optional<std::string> plain(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  std::string_view t = text::trim_unicode(*text);
  if (t.empty() || t.find("{{") != std::string_view::npos || t.find("${") != std::string_view::npos ||
      t.find('\n') != std::string_view::npos)
    return std::nullopt;
  return std::string(t);
}

// Both halves must be present and literal: " acme " and "app" give "acme/app", while an owner that
// itself contains a slash gives nothing.
std::optional<std::string> repo_name(std::optional<std::string_view> owner, std::optional<std::string_view> name) {
  auto o = plain(owner);
  auto n = plain(name);
  const auto ok = [](const std::string& s) {
    return all_chars(s, [](char c) { return ascii_alnum(c) || c == '-' || c == '_' || c == '.'; });
  };
  if (!o || !n || !ok(*o) || !ok(*n)) return std::nullopt;
  return *o + "/" + *n;
}

// Compares components only and never touches the disk: root "/w/app/" and path
// "/w/app/sub/Appfile" give "sub/Appfile". A path that is not below root comes back whole.
std::string rel(const fs::path& root, const fs::path& path) {
  auto r = root.begin();
  auto p = path.begin();
  // A trailing separator of root leaves an empty last component.
  while (r != root.end() && p != path.end() && *r == *p) ++r, ++p;
  while (r != root.end() && r->empty()) ++r;
  fs::path rest;
  if (r == root.end())
    for (; p != path.end(); ++p) rest /= *p;
  else
    rest = path;
  std::string out = text::from_utf8_lossy(rest.native());
  // The result is a label for origins and notes, not a path to open again.
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

// Expects the electron-builder configuration itself, which for package.json is its "build" object.
// "publish" may be one entry or a list of them.
void electron_publish(const json::Value& config, std::string_view label, ExistingSetup& setup) {
  const json::Value* publish = config.find("publish");
  if (!publish) return;
  const std::string from = origin(label, "publish");
  const auto entry = [&](const json::Value& e) {
    // An entry can be a bare provider name instead of an object. Such a string carries no owner,
    // bucket or url, so it fills no field.
    std::optional<std::string_view> provider = text_at(&e, {});
    if (!provider) provider = text_at(&e, {"provider"});
    if (!provider) return;
    if (*provider == "github" && !setup.github) {
      take(setup.github, repo_name(text_at(&e, {"owner"}), text_at(&e, {"repo"})), from);
    } else if (*provider == "s3" && !setup.bucket) {
      take(setup.bucket, plain(text_at(&e, {"bucket"})), from);
    } else if (*provider == "generic" && !setup.update_url) {
      auto url = plain(text_at(&e, {"url"}));
      if (url && is_web(*url)) setup.update_url = Found{std::move(*url), from};
    }
  };
  if (const auto* list = publish->as_array())
    for (const auto& e : *list) entry(e);
  else
    entry(*publish);
}

ExistingSetup existing_setup(const fs::path& root) {
  ExistingSetup setup;
  const auto files = candidates(root);

  // Goreleaser goes first, so its release repository takes precedence over one found in a publish
  // entry or an updater endpoint.
  for (const auto& c : files) {
    const std::string name = c.path.filename().native();
    if (name != "goreleaser.yml" && name != "goreleaser.yaml" && name != ".goreleaser.yml" &&
        name != ".goreleaser.yaml")
      continue;
    if (auto v = read_yaml(root, c.path, setup)) goreleaser(*v, rel(root, c.path), setup);
  }

  for (const auto& c : files) {
    const std::string name = c.path.filename().native();
    std::optional<json::Value> config;
    if (name == "package.json") {
      // A package.json without a "build" section leaves config empty and is passed over.
      if (auto pkg = read_json(c.path))
        if (const json::Value* build = pkg->find("build")) config = *build;
    } else if (name == "electron-builder.json") {
      config = read_json(c.path);
    } else if (name == "electron-builder.yml" || name == "electron-builder.yaml") {
      config = read_yaml(root, c.path, setup);
    }
    if (config) electron_publish(*config, rel(root, c.path), setup);
  }

  for (const auto& c : files) {
    const std::string name = c.path.filename().native();
    if (name == "Appfile") {
      // An Appfile counts only directly inside a folder named fastlane.
      if (c.path.parent_path().filename() != "fastlane") continue;
      if (auto text = read_text(c.path)) appfile(*text, rel(root, c.path), setup);
    } else if (name == "Tauri.toml" || name == "tauri.conf.json") {
      auto config = name == "Tauri.toml" ? read_toml(c.path) : read_json(c.path);
      if (config) tauri(*config, rel(root, c.path), setup);
    }
  }
  return setup;
}

}  // namespace pl::detect::existing
