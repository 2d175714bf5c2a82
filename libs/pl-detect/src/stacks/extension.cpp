// Browser extensions (manifest.json with manifest_version), packed into a ZIP
// by web-ext when the project uses it, else by the system's zip. A manifest
// that names files a build makes is built by its package first; extensions
// made by WXT or Plasmo are packed by their own tool.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <unordered_set>
#include <utility>

#include <fmt/format.h>

#include "build_output.hpp"
#include "common.hpp"
#include "pl/base/fsx.hpp"
#include "pl/base/text.hpp"
#include "pl/detect/detection.hpp"
#include "pl/detect/stacks/dir.hpp"
#include "pl/detect/stacks/extra.hpp"
#include "pl/detect/stacks/helpers.hpp"
#include "pl/detect/stacks/pm.hpp"
#include "pl/json/json.hpp"
#include "pl/model/webext.hpp"
#include "pl/store/names.hpp"
#include "web.hpp"

namespace pl::detect::stacks {

namespace {

// The message a "__MSG_key__" reference names, from the default locale's
// messages.json (keys compared without case, as browsers do).
std::optional<std::string> message(const fs::path& folder, const json::Value& manifest, std::string_view ref) {
  if (!ref.starts_with("__MSG_") || !ref.ends_with("__") || ref.size() <= 8) return std::nullopt;
  const std::string key = text::to_ascii_lower(ref.substr(6, ref.size() - 8));
  const json::Value* locale = manifest.find("default_locale");
  const std::string* l = locale ? locale->as_string() : nullptr;
  if (!l || l->empty() || l->find('/') != std::string::npos || *l == "..") return std::nullopt;
  const auto messages = read_jsonc(folder / "_locales" / *l / "messages.json");
  const json::Object* o = messages ? messages->as_object() : nullptr;
  if (!o) return std::nullopt;
  for (const auto& [name, entry] : *o) {
    if (text::to_ascii_lower(name) != key) continue;
    const json::Value* m = entry.find("message");
    if (const std::string* s = m ? m->as_string() : nullptr) return *s;
  }
  return std::nullopt;
}

// A text member, with a localised message reference resolved; none when the
// reference names no message the extension ships.
std::optional<std::string> manifest_text(const fs::path& folder, const json::Value& manifest, std::string_view key) {
  const json::Value* v = manifest.find(key);
  const std::string* s = v ? v->as_string() : nullptr;
  if (!s) return std::nullopt;
  if (s->starts_with("__MSG_")) return message(folder, manifest, *s);
  return *s;
}

// An icon key: an optional "+" and decimal digits, up to 2^32 - 1.
std::optional<uint32_t> icon_size(std::string_view key) {
  if (key.starts_with('+')) key.remove_prefix(1);
  if (key.empty()) return std::nullopt;
  uint64_t n = 0;
  for (char c : key) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<uint64_t>(c - '0');
    if (n > UINT32_MAX) return std::nullopt;
  }
  return static_cast<uint32_t>(n);
}

// The browser reads paths from the extension's own folder, a leading "/"
// included; a path that climbs out would name a file that is not the project's.
std::optional<fs::path> extension_file(const fs::path& folder, std::string_view rel) {
  while (rel.starts_with("./")) rel.remove_prefix(2);
  while (rel.starts_with('/')) rel.remove_prefix(1);
  const fs::path p(rel);
  if (p.empty() || p.has_root_path()) return std::nullopt;
  for (const auto& part : p)
    if (part == "..") return std::nullopt;
  return folder / p;
}

// The path of the icon with the largest size key; on equal sizes the later one.
std::optional<std::string_view> largest_icon(const json::Value& manifest) {
  const json::Value* icons = manifest.find("icons");
  const json::Object* o = icons ? icons->as_object() : nullptr;
  if (!o) return std::nullopt;
  std::optional<uint32_t> best_size;
  std::optional<std::string_view> best;
  for (const auto& [key, value] : *o) {
    const auto size = icon_size(key);
    const std::string* path = value.as_string();
    if (!size || !path || (best_size && *size < *best_size)) continue;
    best_size = size;
    best = *path;
  }
  return best;
}

// The files a browser loads from the folder when the extension starts (its
// scripts, pages and icons) that a build makes: paths that name no file here,
// or sources only a bundler reads (`bundled`: the build writes the extension
// into its output folder, never beside the manifest).
struct Unbuilt {
  bool bundled = false;
  bool imports = false;  // bundled because its scripts import npm packages
  std::vector<std::string> files;
  // The manifest is a source the package's build completes (it has no
  // "manifest_version" yet): only the build's copy loads in a browser.
  bool completed = false;
  bool any() const { return completed || !files.empty(); }
};

// Whether a script imports an npm package by its name ("import x from
// 'pkg'", "const x = require('pkg')"): only a bundler finds those.
bool imports_package(std::string_view script) {
  std::vector<std::string> named =
      extra::capture_all(R"((?m)^\s*import\s+(?:[\w$*{}\s,]+?\s+from\s+)?["']([^"'\n]+)["'])", script);
  for (auto& n : extra::capture_all(R"((?m)^\s*(?:const|let|var)\s+[\w${}\s,:]+=\s*require\(\s*["']([^"'\n]+)["'])",
                                    script))
    named.push_back(std::move(n));
  return std::any_of(named.begin(), named.end(), [](const std::string& n) {
    return !n.empty() && n.front() != '.' && n.front() != '/' && n.find(':') == std::string::npos;
  });
}

Unbuilt missing_files(const fs::path& folder, const json::Value& manifest) {
  std::vector<std::string> named;
  auto take = [&](const json::Value* v) {
    if (!v) return;
    if (const std::string* s = v->as_string()) named.push_back(*s);
    if (const json::Array* a = v->as_array())
      for (const auto& item : *a)
        if (const std::string* s = item.as_string()) named.push_back(*s);
    if (const json::Object* o = v->as_object())
      for (const auto& [key, item] : *o)
        if (const std::string* s = item.as_string()) named.push_back(*s);
  };
  for (auto path : std::initializer_list<std::initializer_list<std::string_view>>{
           {"background", "service_worker"}, {"background", "scripts"}, {"background", "page"},
           {"action", "default_popup"}, {"browser_action", "default_popup"}, {"page_action", "default_popup"},
           {"action", "default_icon"}, {"browser_action", "default_icon"}, {"options_page"}, {"options_ui", "page"},
           {"devtools_page"}, {"side_panel", "default_path"}, {"sidebar_action", "default_panel"},
           {"chrome_url_overrides"}, {"icons"}})
    take(manifest.at_path(path));
  if (const json::Value* scripts = manifest.find("content_scripts"); scripts && scripts->as_array())
    for (const auto& entry : *scripts->as_array()) {
      take(entry.find("js"));
      take(entry.find("css"));
    }
  std::vector<std::string> missing;
  // Sources no browser runs (TypeScript, JSX, components) are what a bundler
  // turns into the extension.
  for (const auto& n : named)
    for (std::string_view source : {".ts", ".tsx", ".jsx", ".mts", ".vue", ".svelte"})
      if (std::string_view(n).ends_with(source) && !std::string_view(n).ends_with(".d.ts")) {
        missing.push_back(n);
        break;
      }
  if (!missing.empty()) return {true, false, std::move(missing)};
  // Scripts, and the scripts its pages load, that import npm packages.
  std::vector<fs::path> scripts;
  for (const auto& n : named) {
    auto file = extension_file(folder, n);
    if (!file) continue;
    if (n.ends_with(".js") || n.ends_with(".mjs")) scripts.push_back(*file);
    if (!n.ends_with(".html")) continue;
    const auto page = read(*file);
    if (!page) continue;
    for (const auto& src : extra::capture_all(R"re(<script\b[^>]*\bsrc\s*=\s*["']([^"']+)["'])re", *page))
      if (src.find("://") == std::string::npos && !src.starts_with('/'))
        if (auto script = extension_file(file->parent_path(), src)) scripts.push_back(*script);
  }
  for (const auto& script : scripts)
    if (auto text = read(script); text && imports_package(*text)) {
      auto shown_file = fsx::strip_prefix(script, folder);
      missing.push_back(shown_file ? text::from_utf8_lossy(shown_file->generic_string()) : script.filename().string());
    }
  if (!missing.empty()) return {true, true, std::move(missing)};
  std::unordered_set<std::string_view> listed;
  for (const auto& n : named) {
    if (n.find("://") != std::string::npos || n.starts_with("__MSG_") || listed.contains(n)) continue;
    auto file = extension_file(folder, n);
    if (!file || is_file(*file)) continue;
    listed.insert(n);
    missing.push_back(n);
  }
  return {false, false, std::move(missing)};
}

// A `web-ext build` one of a package's scripts runs: the script to run, where
// web-ext reads the extension and where it writes the ZIP (both relative to
// the package, where the script runs), from the command's own flags, else
// from the package's "webExt" settings or web-ext-config file.
struct WebExtBuild {
  std::string script;
  std::string source;     // empty for the package's own folder
  std::string artifacts;  // "web-ext-artifacts" unless named
  std::optional<std::string> problem;  // why the web-ext-config file was left out
};

// The words of a shell command after `from`, up to the end of that command.
std::vector<std::string> command_words(std::string_view text, size_t from) {
  auto commands = shell_commands(text.substr(std::min(from, text.size())));
  return commands.empty() ? std::vector<std::string>{} : std::move(commands.front());
}

// The value of a flag among the words: "-s x", "--source-dir x", "--source-dir=x".
std::optional<std::string> flag_value(const std::vector<std::string>& words, std::string_view shorter,
                                      std::string_view longer) {
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string& w = words[i];
    if ((w == shorter || w == longer) && i + 1 < words.size()) return words[i + 1];
    if (w.starts_with(longer) && w.size() > longer.size() && w[longer.size()] == '=') return w.substr(longer.size() + 1);
  }
  return std::nullopt;
}

std::optional<WebExtBuild> web_ext_build(const fs::path& folder, const std::string& rel, const json::Value& pkg) {
  const json::Value* scripts_v = pkg.find("scripts");
  const json::Object* scripts = scripts_v ? scripts_v->as_object() : nullptr;
  if (!scripts) return std::nullopt;
  std::vector<std::pair<std::string, size_t>> runs;  // script name, where its `web-ext build` ends
  for (const auto& [name, value] : *scripts) {
    const std::string* text = value.as_string();
    if (!text) continue;
    auto at = extra::capture(R"(\b(web-ext\s+build)\b)", *text);
    if (!at) continue;
    runs.emplace_back(name, text->find(*at) + at->size());
  }
  if (runs.empty()) return std::nullopt;
  // The script that packs: one named for it, else the first; "build" runs it
  // when it runs web-ext itself or calls that script by name.
  auto rank = [](const std::string& name) {
    constexpr std::string_view kOrder[] = {"build", "package", "zip", "pack", "bundle", "dist", "release"};
    return static_cast<size_t>(std::find(std::begin(kOrder), std::end(kOrder), name) - std::begin(kOrder));
  };
  std::stable_sort(runs.begin(), runs.end(), [&](const auto& a, const auto& b) { return rank(a.first) < rank(b.first); });
  const auto& [packs, end] = runs.front();
  WebExtBuild out{packs, "", "web-ext-artifacts", std::nullopt};
  if (const json::Value* b = scripts->find("build");
      b && b->as_string() && packs != "build" && web::calls_script(*b->as_string(), packs))
    out.script = "build";

  // Settings first, the command's flags over them.
  std::optional<json::Value> config;
  if (const json::Value* v = pkg.find("webExt"); v && v->as_object()) config = *v;
  for (const char* file : {"web-ext-config.mjs", "web-ext-config.cjs", "web-ext-config.js"}) {
    if (config) break;
    auto read = read_exported_object(folder / file);
    if (!read) continue;
    if (*read) {
      config = std::move(**read);
    } else {
      out.problem = fmt::format("{} does not export one plain object Portlark can read ({}), so the source and "
                                "artifacts folders it may set are left out.",
                                shown_in(rel, file), read->error().display());
      break;
    }
  }
  std::optional<std::string> source, artifacts;
  if (config) {
    if (const std::string* s = text_at(*config, {"sourceDir"})) source = *s;
    if (const std::string* s = text_at(*config, {"artifactsDir"})) artifacts = *s;
  }
  const std::vector<std::string> words = command_words(*scripts->find(packs)->as_string(), end);
  if (auto s = flag_value(words, "-s", "--source-dir")) source = s;
  if (auto a = flag_value(words, "-a", "--artifacts-dir")) artifacts = a;
  if (auto s = usable_folder(source)) out.source = *s;
  if (auto a = usable_folder(artifacts)) out.artifacts = *a;
  return out;
}

// The nearest package.json from the folder up to the detected folder.
struct Package {
  fs::path folder;
  std::string rel;
  json::Value manifest;
};
std::optional<Package> enclosing_package(const Acc& acc, const fs::path& folder) {
  for (fs::path at = folder;; at = at.parent_path()) {
    if (auto pkg = read_json(at / "package.json")) {
      auto rel = fsx::strip_prefix(at, acc.root);
      return Package{at, rel ? text::from_utf8_lossy(rel->generic_string()) : std::string(), std::move(*pkg)};
    }
    if (fsx::same_components(at, acc.root) || !fsx::inside(at, acc.root) || at == at.parent_path()) return std::nullopt;
  }
}

// The output folder of the package's own website target, relative to the
// package; none without one.
std::optional<std::string> site_output(const Acc& acc, const std::string& rel) {
  const std::string prefix = out(rel, "");
  for (const auto& p : acc.targets) {
    if (p.id != "web" || p.folder != rel || p.target.outputs.size() != 1) continue;
    std::string_view o = p.target.outputs.front();
    if (!rel.empty() && !o.starts_with(prefix)) continue;
    if (!rel.empty()) o.remove_prefix(prefix.size());
    if (!o.empty() && !has_wildcard(o)) return std::string(o);
  }
  return std::nullopt;
}

// The package's own website target goes: its build makes the extension.
void drop_site_of(Acc& acc, const std::string& rel) {
  std::vector<model::Stack> gone;
  std::erase_if(acc.targets, [&](const ProposedTarget& p) {
    if (p.id != "web" || p.folder != rel) return false;
    gone.push_back(p.target.stack);
    return true;
  });
  for (const auto& stack : gone) {
    const bool used = std::any_of(acc.targets.begin(), acc.targets.end(),
                                  [&](const ProposedTarget& p) { return p.target.stack == stack; });
    if (!used) std::erase(acc.stacks, stack);
  }
}

void add_target(Acc& acc, const std::string& rel, std::vector<CommandSpec> commands, const std::string& output) {
  acc.target("extension-zip", rel,
             target("extension-zip", "Browser extension", model::Platform::browser_extension,
                    model::Stack::web_extension, std::move(commands), {out(rel, output)}));
}

// A version kept only because npm wants one: 0.0.0, with or without a tag.
bool placeholder_version(std::string_view v) {
  return v == "0.0.0" || v.starts_with("0.0.0-") || v.starts_with("0.0.0+");
}

// The package that builds an add-on holds its tooling: a version of its own
// that differs from the release version of the add-on's manifest (in `rel`)
// is no version of the add-on's, so it is no version file, with a note.
void tooling_gives_way(Acc& acc, const Package& package, const std::string& rel) {
  const std::string manifest = shown_in(rel, "manifest.json"), file = shown_in(package.rel, "package.json");
  auto path_is = [](const std::string& path) {
    return [&path](const VersionFile& f) { return fsx::same_components(f.path, path); };
  };
  const auto own = std::find_if(acc.version_files.begin(), acc.version_files.end(), path_is(manifest));
  if (own == acc.version_files.end() || !is_release_version(own->version) || placeholder_version(own->version)) return;
  const std::string version = own->version;
  const auto tooling = std::find_if(acc.version_files.begin(), acc.version_files.end(), path_is(file));
  if (tooling == acc.version_files.end() || tooling->version == version) return;
  acc.note(fmt::format("{} says version {}, but it only builds the add-on: {} says {}, the version Portlark reads "
                       "and raises.",
                       file, tooling->version, manifest, version));
  acc.version_files.erase(tooling);
}

// The package's build writes the extension into `built.folder` (relative
// to the package), or the ZIP `built.zip` of it: built with its script and
// taken from there, in place of the package's website, and named by the
// extension before the package. `note` says why, from the build command, the
// folder as shown and what is taken ("it from dist/", "the ZIP it writes, …").
void from_package_build(Acc& acc, const Package& package, const std::optional<std::string>& ext_name,
                        const BuildOutput& built,
                        const std::function<std::string(const std::string&, const std::string&, const std::string&)>& note) {
  JsInstall install = js_install(acc, package.folder, package.manifest);
  std::vector<CommandSpec> commands = std::move(install.commands);
  commands.push_back(install.manager.run("build").in_dir(package.rel));
  const std::string folder = shown_in(package.rel, built.folder);
  std::string taken = built.zip ? fmt::format("the ZIP it writes, {}", shown_in(package.rel, *built.zip))
                                : fmt::format("it from {}/", folder);
  if (!built.zip && built.search)
    taken = fmt::format("the folder of {}/ that holds the built manifest.json, once the build has run, since its "
                        "configuration does not say which folder the add-on is",
                        folder);
  acc.note(note(commands.back().display(), folder, taken));
  drop_site_of(acc, package.rel);
  acc.name(static_cast<size_t>(std::distance(fs::path(package.rel).begin(), fs::path(package.rel).end())), 2,
           ext_name);
  // A pattern of folders ends in "/": only folders match it.
  add_target(acc, package.rel, std::move(commands), built.zip ? *built.zip : built.folder + (built.search ? "/" : ""));
}

std::string list_of(const std::vector<std::string>& names) {
  constexpr size_t kShown = 3;
  std::string out;
  for (size_t i = 0; i < names.size() && i < kShown; ++i) out += (i ? ", " : "") + names[i];
  if (names.size() > kShown) out += fmt::format(" and {} more", names.size() - kShown);
  return out;
}

// The walk depth of a folder relative to the detected folder.
size_t depth_of(const std::string& rel) {
  return static_cast<size_t>(std::distance(fs::path(rel).begin(), fs::path(rel).end()));
}

// The extension in `dir` packed by a `web-ext build` of the nearest package
// or of the top folder's package: one that reads this folder, or, when the
// manifest names files a build makes, one that reads a folder of the package
// (the one the build writes). Its ZIP files are the output. False when no
// such script is there.
bool packed_by_web_ext(Acc& acc, const Dir& dir, const std::optional<Package>& enclosing, const Unbuilt& unbuilt) {
  std::vector<Package> packages;
  if (enclosing) packages.push_back(*enclosing);
  if (!enclosing || !enclosing->rel.empty())
    if (auto top = read_json(acc.root / "package.json")) packages.push_back({acc.root, "", std::move(*top)});
  const fs::path here = fsx::canonical_or_self(dir.folder);
  for (const Package& package : packages) {
    const auto build = web_ext_build(package.folder, package.rel, package.manifest);
    if (!build) continue;
    if (build->problem) acc.note(*build->problem);
    const fs::path source = fsx::canonical_or_self(package.folder / build->source);
    const bool reads_here = fsx::same_components(source, here);
    const fs::path package_folder = fsx::canonical_or_self(package.folder);
    // A manifest the build completes is packed from where the build writes it, never from beside its source.
    const bool reads_built = unbuilt.any() && fsx::inside(source, package_folder) &&
                             !fsx::same_components(source, package_folder) && !(unbuilt.completed && reads_here);
    if ((!reads_here || unbuilt.completed) && !reads_built) continue;
    JsInstall install = js_install(acc, package.folder, package.manifest);
    std::vector<CommandSpec> commands = std::move(install.commands);
    // The build that makes the files first, when packing is a script of its own.
    if (unbuilt.any() && build->script != "build" && web::has_build_script(package.manifest))
      commands.push_back(install.manager.run("build").in_dir(package.rel));
    commands.push_back(install.manager.run(build->script).in_dir(package.rel));
    if (unbuilt.any()) drop_site_of(acc, package.rel);
    add_target(acc, package.rel, std::move(commands), build->artifacts + "/*.zip");
    return true;
  }
  return false;
}

// A manifest source without "manifest_version" that the package's build
// completes (one manifest for several browsers, each build adding its
// version of the format): it names the add-on and its version, sets what
// only an extension sets, and nothing only a web app's manifest sets, and a
// package around it has a build script.
bool completed_by_build(const Acc& acc, const fs::path& folder, const json::Value& manifest) {
  const json::Object* o = manifest.as_object();
  if (!o || !web::text_member(manifest, "name") || !web::text_member(manifest, "version")) return false;
  constexpr std::string_view kWebApp[] = {"start_url", "display", "scope", "theme_color", "background_color"};
  constexpr std::string_view kExtension[] = {
      "background", "content_scripts", "permissions", "host_permissions", "optional_permissions", "action",
      "browser_action", "page_action", "options_ui", "options_page", "devtools_page", "side_panel", "sidebar_action",
      "web_accessible_resources", "browser_specific_settings", "content_security_policy", "chrome_url_overrides",
      "omnibox", "default_locale"};
  if (std::any_of(std::begin(kWebApp), std::end(kWebApp), [&](std::string_view k) { return o->contains(k); }) ||
      std::none_of(std::begin(kExtension), std::end(kExtension), [&](std::string_view k) { return o->contains(k); }))
    return false;
  const auto package = enclosing_package(acc, folder);
  return package && web::has_build_script(package->manifest);
}

}  // namespace

std::optional<json::Value> extension_manifest(Acc& acc, const fs::path& folder, const std::string& rel_dir) {
  const fs::path file = folder / "manifest.json";
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(file, ec))) return std::nullopt;
  auto text = fsx::read_project_text(file, kProjectFileLimit);
  if (!text) {
    acc.note(fmt::format("{} could not be read ({}), so no browser extension is looked for in it.",
                         shown_in(rel_dir, "manifest.json"), text.error().display()));
    return std::nullopt;
  }
  // Browsers allow comments in the manifest.
  auto manifest = json::parse_value(strip_json_comments(*text));
  if (!manifest) {
    if (text->find("manifest_version") != std::string::npos)
      acc.note(fmt::format("{} could not be read as JSON ({}), so the browser extension in it is left out.",
                           shown_in(rel_dir, "manifest.json"), manifest.error().display()));
    return std::nullopt;
  }
  const json::Object* o = manifest->as_object();
  if (!o) return std::nullopt;
  if (!o->contains("manifest_version") && !completed_by_build(acc, folder, *manifest)) return std::nullopt;
  return std::move(*manifest);
}

void extension(Acc& acc, const Dir& dir) {
  const auto manifest = extension_manifest(acc, dir.folder, dir.rel_dir);
  if (!manifest) return;
  const std::string& rel = dir.rel_dir;
  const auto ext_name = manifest_text(dir.folder, *manifest, "name");

  acc.stack(model::Stack::web_extension);
  // The extension's own name before its package's.
  acc.name(dir.depth, 2, ext_name);
  acc.summary(dir.depth, manifest_text(dir.folder, *manifest, "description"));
  const json::Value* version = manifest->find("version");
  acc.version(rel, "manifest.json", VersionFormat::extension_manifest,
              version && version->as_string() ? std::optional<std::string_view>(*version->as_string()) : std::nullopt);

  // The folder of the manifest within a package's folder.
  auto inner_of = [&](const Package& package) {
    const auto from = fsx::strip_prefix(dir.folder, package.folder);
    return from ? text::from_utf8_lossy(from->lexically_normal().generic_string()) : std::string();
  };
  const std::optional<Package> enclosing = enclosing_package(acc, dir.folder);
  // The placeholder version of the add-on's tooling ("0.0.0") is no version
  // of the add-on's: the manifest's is, so a release bump starts from it.
  if (enclosing && version && version->as_string() && !placeholder_version(*version->as_string())) {
    const std::string file = shown_in(enclosing->rel, "package.json");
    std::erase_if(acc.version_files, [&](const VersionFile& f) {
      return fsx::same_components(f.path, file) && placeholder_version(f.version);
    });
  }

  acc.icon(2, dir.folder / "store-assets" / "icon.png");
  if (auto icon = largest_icon(*manifest))
    if (auto path = extension_file(dir.folder, *icon)) acc.icon(3, std::move(*path));

  // Pages and scripts the manifest names but the folder lacks are made by a
  // build: zipped as it stands, no browser could load the extension.
  Unbuilt unbuilt = missing_files(dir.folder, *manifest);
  unbuilt.completed = !manifest->find("manifest_version");
  const std::vector<std::string>& missing = unbuilt.files;
  // Built by its package: the add-on is what that build makes, and the
  // manifest's version is the add-on's.
  auto built_by = [&](const Package& package, const BuildOutput& output, const auto& note) {
    from_package_build(acc, package, ext_name, output, note);
    tooling_gives_way(acc, package, rel);
  };

  // A package whose build only carries the extension's tooling is named by
  // the extension, before the package's own name.
  if (enclosing && enclosing->rel != rel &&
      std::none_of(acc.targets.begin(), acc.targets.end(), [&](const ProposedTarget& p) { return p.folder == enclosing->rel; }))
    acc.name(depth_of(enclosing->rel), 2, ext_name);

  if (packed_by_web_ext(acc, dir, enclosing, unbuilt)) return;

  std::vector<CommandSpec> commands;
  // A web tool copies its public folder into its output and fills the pages
  // in there (Create React App adds the scripts to index.html): zipped as it
  // stands, the pages would run nothing.
  if (missing.empty() && !unbuilt.completed && folder_name(dir.folder) == "public")
    if (auto package = enclosing_package(acc, dir.folder); package && package->rel != rel)
      if (auto output = site_output(acc, package->rel); output && web::has_build_script(package->manifest)) {
        BuildOutput site;
        site.folder = *output;
        built_by(*package, site,
                           [&](const std::string& command, const std::string&, const std::string& taken) {
                             return fmt::format("{}/ is copied into the output of the package's build, which fills its "
                                                "pages in, so Portlark builds the extension with `{}` and takes {}.",
                                                rel, command, taken);
                           });
        return;
      }
  // A manifest the package's build copies into an output folder its tasks or
  // configuration name (mentioning the manifest or its folder) is released
  // from there, as the build leaves it.
  if (missing.empty() && enclosing && enclosing->rel != rel && web::has_build_script(enclosing->manifest)) {
    const BuildOutput output = build_output(acc, enclosing->folder, enclosing->rel, enclosing->manifest, inner_of(*enclosing));
    const std::string inner = inner_of(*enclosing);
    const bool copies = output.copies_manifest ||
                        (!output.guessed && !inner.empty() &&
                         (output.named_in.find("manifest.json") != std::string::npos ||
                          output.named_in.find("'" + inner) != std::string::npos ||
                          output.named_in.find("\"" + inner) != std::string::npos));
    if (copies && !fsx::inside(enclosing->folder / output.folder, dir.folder)) {
      built_by(*enclosing, output,
                         [&](const std::string& command, const std::string& out_dir, const std::string& taken) {
                           return fmt::format("{} is copied into {}/ by the package's build{}, so Portlark builds the "
                                              "extension with `{}` and takes {}.",
                                              shown_in(rel, "manifest.json"), out_dir,
                                              unbuilt.completed ? ", which adds its manifest_version" : "", command,
                                              output.zip || output.search ? taken : std::string("it from there"));
                         });
      return;
    }
  }
  if (unbuilt.any()) {
    auto package = enclosing_package(acc, dir.folder);
    const std::string manifest_shown = shown_in(rel, "manifest.json");
    if (!package || !web::has_build_script(package->manifest)) {
      acc.note(fmt::format("{} names {} ({}), and no package build makes them, so Portlark does not pack it: no "
                           "browser could load it. Add a build command that makes them.",
                           manifest_shown, unbuilt.bundled ? "sources only a bundler reads" : "files that are not beside it",
                           list_of(missing)));
      return;
    }
    if (package->rel != rel || unbuilt.bundled || unbuilt.completed) {
      // A template the build fills in: it writes the extension into its output folder.
      const BuildOutput output = build_output(acc, package->folder, package->rel, package->manifest, inner_of(*package));
      built_by(*package, output,
                         [&](const std::string& command, const std::string&, const std::string& taken) {
                           return fmt::format("{} {}, so Portlark builds the extension with `{}` and takes {}.{}",
                                              manifest_shown,
                                              unbuilt.imports ? "names scripts that import npm packages, which the "
                                                                "package's build bundles"
                                              : unbuilt.completed && missing.empty()
                                                  ? "has no manifest_version: the package's build completes it"
                                                  : "is filled in by the package's build",
                                              command, taken,
                                              output.guessed
                                                  ? " Neither the build script nor its configuration names that "
                                                    "folder, so it is a guess: check where the build writes the "
                                                    "extension, and change the target's output if it is elsewhere."
                                                  : "");
                         });
      return;
    }
    // The build writes the missing files beside the manifest; then it is zipped.
    JsInstall install = js_install(acc, package->folder, package->manifest);
    commands = std::move(install.commands);
    commands.push_back(install.manager.run("build").in_dir(package->rel));
  }

  std::string pattern;
  if (dir.pkg && has_dep(*dir.pkg, "web-ext")) {
    JsInstall install = js_install(acc, dir.folder, *dir.pkg);
    if (commands.empty()) commands = std::move(install.commands);
    commands.push_back(install.manager.exec("web-ext", {"build", "--overwrite-dest"}).in_dir(rel));
    pattern = "web-ext-artifacts/*.zip";
  } else {
    const std::string zip_file = "build/" + store::slug(ext_name ? *ext_name : folder_name(dir.folder)) + ".zip";
    std::vector<std::string> args{"-r", "-X", "-FS", zip_file, ".", "-x"};
    for (auto& p : webext::zip_excludes(webext::referenced_dirs(*manifest))) args.push_back(std::move(p));
    commands.push_back(CommandSpec("mkdir", {"-p", "build"}).in_dir(rel));
    commands.push_back(CommandSpec("zip", std::move(args)).in_dir(rel));
    pattern = "build/*.zip";
  }
  add_target(acc, rel, std::move(commands), pattern);
}

bool extension_framework(Acc& acc, const Dir& dir) {
  if (!dir.pkg) return false;
  const json::Value& pkg = *dir.pkg;
  const bool wxt = has_dep(pkg, "wxt");
  if (!wxt && !has_dep(pkg, "plasmo")) return false;
  web::facts(acc, dir.rel_dir, dir.depth, pkg, model::Stack::web_extension);
  if (!wxt) {
    // Plasmo writes the manifest's name from the package's "manifest" override,
    // else its displayName: the extension's own name, before the package's.
    std::optional<std::string_view> own;
    if (const json::Value* m = pkg.find("manifest")) own = web::text_member(*m, "name");
    if (own && own->starts_with("__MSG_")) own.reset();
    acc.name(dir.depth, 2, own ? own : web::text_member(pkg, "displayName"));
  }
  JsInstall install = js_install(acc, dir.folder, pkg);
  std::vector<CommandSpec> commands = std::move(install.commands);
  const Pm pm = install.manager;
  auto has_script = [&](std::string_view name) { return pkg.at_path({"scripts", name}) != nullptr; };
  if (wxt) {
    // `wxt zip` builds and packs in one step.
    commands.push_back((has_script("zip") ? pm.run("zip") : pm.exec("wxt", {"zip"})).in_dir(dir.rel_dir));
  } else if (has_script("build") && has_script("package")) {
    commands.push_back(pm.run("build").in_dir(dir.rel_dir));
    commands.push_back(pm.run("package").in_dir(dir.rel_dir));
  } else {
    commands.push_back(pm.exec("plasmo", {"build", "--zip"}).in_dir(dir.rel_dir));
  }
  auto t = target("extension-zip", "Browser extension", model::Platform::browser_extension,
                  model::Stack::web_extension, std::move(commands),
                  {out(dir.rel_dir, wxt ? ".output/*.zip" : "build/*.zip")}, {"node"});
  acc.target("extension-zip", dir.rel_dir, std::move(t));
  return true;
}

}  // namespace pl::detect::stacks
