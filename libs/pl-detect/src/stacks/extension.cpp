// Browser extensions (manifest.json with manifest_version), packed into a ZIP
// by web-ext when the project uses it, else by the system's zip. A manifest
// that names files a build makes is built by its package first; extensions
// made by WXT or Plasmo are packed by their own tool.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <utility>

#include <fmt/format.h>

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

std::string shown(const std::string& rel, std::string_view file) {
  return rel.empty() ? std::string(file) : rel + "/" + std::string(file);
}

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
  std::vector<std::string> files;
};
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
  if (!missing.empty()) return {true, std::move(missing)};
  for (const auto& n : named) {
    if (n.find("://") != std::string::npos || n.starts_with("__MSG_")) continue;
    auto file = extension_file(folder, n);
    if (!file || is_file(*file) || std::find(missing.begin(), missing.end(), n) != missing.end()) continue;
    missing.push_back(n);
  }
  return {false, std::move(missing)};
}

// A folder named in a build configuration, as a relative folder inside the
// package; none for the package itself, absolute paths and ones that climb out.
std::optional<std::string> usable_folder(std::optional<std::string> named) {
  if (!named) return std::nullopt;
  std::string_view v = *named;
  while (v.starts_with("./")) v.remove_prefix(2);
  while (v.size() > 1 && v.ends_with('/')) v.remove_suffix(1);
  const fs::path p(v);
  if (v.empty() || v == "." || p.is_absolute() || v.find("<%") != std::string_view::npos ||
      v.find("${") != std::string_view::npos || std::any_of(p.begin(), p.end(), [](const fs::path& c) { return c == ".."; }))
    return std::nullopt;
  return std::string(v);
}

// The folder a gulp or Grunt task file writes into: of the folders its
// `dest(…)` calls or `dest:` settings name (a name given to a constant or a
// setting followed once), the one that holds all the others, else the one
// named most often, else the first.
std::optional<std::string> task_dest(std::string_view text) {
  std::vector<std::string> folders;
  auto add = [&](std::optional<std::string> named) {
    if (auto f = usable_folder(std::move(named))) folders.push_back(std::move(*f));
  };
  for (const auto& v : extra::capture_all(R"(\bdest\s*\(\s*["'`]([^"'`]+)["'`])", text)) add(v);
  for (const auto& v : extra::capture_all(R"(\bdest\s*:\s*["'`]([^"'`]+)["'`])", text)) add(v);
  // `dest(DEST)` or `dest(paths.out)`: the text that name is given.
  for (const auto& name : extra::capture_all(R"(\bdest\s*\(\s*(?:[A-Za-z_$][\w$]*\.)?([A-Za-z_$][\w$]*)\s*[,)])", text)) {
    std::string escaped;  // "$" is a name's letter here, an anchor in the pattern
    for (char c : name) escaped += c == '$' ? std::string("\\$") : std::string(1, c);
    add(extra::capture(fmt::format(R"((?<![\w$]){}\s*[:=]\s*["'`]([^"'`]+)["'`])", escaped), text));
  }
  if (folders.empty()) return std::nullopt;
  auto holds = [](std::string_view outer, std::string_view inner) {
    return inner == outer || (inner.starts_with(outer) && inner.size() > outer.size() && inner[outer.size()] == '/');
  };
  for (const auto& f : folders)
    if (std::all_of(folders.begin(), folders.end(), [&](const std::string& o) { return holds(f, o); })) return f;
  const std::string* best = &folders.front();
  long best_count = 0;
  for (const auto& f : folders) {
    const long n = std::count(folders.begin(), folders.end(), f);
    if (n > best_count) {
      best = &f;
      best_count = n;
    }
  }
  return *best;
}

// The folder a package's build writes into, as its build script, its Vite,
// webpack, Rollup or esbuild configuration, or its gulp or Grunt tasks name
// it; else, `guessed`, "build" when that is there without "dist", else "dist".
// `named_in` is the text that names the folder, when a file of the package's.
struct BuildOutput {
  std::string folder;
  bool guessed = false;
  std::string named_in;
};
BuildOutput build_output(const fs::path& folder, const json::Value& pkg) {
  const json::Value* script = pkg.at_path({"scripts", "build"});
  if (const std::string* s = script ? script->as_string() : nullptr)
    if (auto named = usable_folder(extra::capture(
            R"((?:--outDir|--out-dir|--outdir|--dist-dir|--output-path)[= ]+["']?([^\s"'&;|]+))", *s)))
      return {*named, false, *s};
  struct Config {
    std::initializer_list<const char*> files;
    const char* pattern;
  };
  const Config configs[] = {
      {{"vite.config.ts", "vite.config.js", "vite.config.mts", "vite.config.mjs"}, R"(outDir\s*:\s*["']([^"']+)["'])"},
      {{"webpack.config.js", "webpack.config.ts", "webpack.config.cjs", "webpack.config.mjs"},
       R"(path\s*:\s*path\.(?:resolve|join)\(\s*__dirname\s*,\s*["']([^"']+)["'])"},
      {{"rollup.config.js", "rollup.config.mjs", "rollup.config.ts"}, R"(\bdir\s*:\s*["']([^"']+)["'])"},
      {{"esbuild.config.js", "esbuild.config.mjs", "build.mjs", "build.js"}, R"(\boutdir\s*:\s*["']([^"']+)["'])"},
  };
  for (const Config& c : configs)
    for (const char* config : c.files)
      if (auto text = read(folder / config))
        if (auto named = usable_folder(extra::capture(c.pattern, *text))) return {*named, false, std::move(*text)};
  for (const char* tasks : {"gulpfile.js", "gulpfile.mjs", "gulpfile.cjs", "gulpfile.ts", "gulpfile.babel.js",
                            "Gruntfile.js", "Gruntfile.cjs", "Gruntfile.ts", "gruntfile.js"})
    if (auto text = read(folder / tasks))
      if (auto named = task_dest(*text)) return {*named, false, std::move(*text)};
  if (is_dir(folder / "build") && !is_dir(folder / "dist")) return {"build", true, {}};
  return {"dist", true, {}};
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
  std::vector<std::string> words;
  std::string word;
  char quote = 0;
  for (size_t i = from; i <= text.size(); ++i) {
    const char c = i < text.size() ? text[i] : ' ';
    if (quote) {
      if (c == quote) quote = 0;
      else word += c;
      continue;
    }
    if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '&' || c == '|' || c == ';' || c == '\n') {
      break;
    } else if (c == ' ' || c == '\t') {
      if (!word.empty()) words.push_back(std::exchange(word, {}));
    } else {
      word += c;
    }
  }
  if (!word.empty() && !quote) words.push_back(std::move(word));
  return words;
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
                                shown(rel, file), read->error().display());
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
    if (!o.empty() && o.find_first_of("*?[") == std::string_view::npos) return std::string(o);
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

// The package's build writes the extension into `output` (relative to the
// package): built with its script and taken from there, in place of the
// package's website, and named by the extension before the package. `note`
// says why, from the build command and the output folder as shown.
void from_package_build(Acc& acc, const Package& package, const std::optional<std::string>& ext_name,
                        const std::string& output,
                        const std::function<std::string(const std::string&, const std::string&)>& note) {
  JsInstall install = js_install(acc.root, package.folder, package.manifest);
  std::vector<CommandSpec> commands = std::move(install.commands);
  commands.push_back(install.manager.run("build").in_dir(package.rel));
  acc.note(note(commands.back().display(), shown(package.rel, output)));
  drop_site_of(acc, package.rel);
  acc.name(static_cast<size_t>(std::distance(fs::path(package.rel).begin(), fs::path(package.rel).end())), 2,
           ext_name);
  add_target(acc, package.rel, std::move(commands), output);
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
    const bool reads_built = !unbuilt.files.empty() && fsx::inside(source, package_folder) &&
                             !fsx::same_components(source, package_folder);
    if (!reads_here && !reads_built) continue;
    JsInstall install = js_install(acc.root, package.folder, package.manifest);
    std::vector<CommandSpec> commands = std::move(install.commands);
    // The build that makes the files first, when packing is a script of its own.
    if (!unbuilt.files.empty() && build->script != "build" && web::has_build_script(package.manifest))
      commands.push_back(install.manager.run("build").in_dir(package.rel));
    commands.push_back(install.manager.run(build->script).in_dir(package.rel));
    if (!unbuilt.files.empty()) drop_site_of(acc, package.rel);
    add_target(acc, package.rel, std::move(commands), build->artifacts + "/*.zip");
    return true;
  }
  return false;
}

}  // namespace

std::optional<json::Value> extension_manifest(Acc& acc, const fs::path& folder, const std::string& rel_dir) {
  const fs::path file = folder / "manifest.json";
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(file, ec))) return std::nullopt;
  auto text = fsx::read_project_text(file, kProjectFileLimit);
  if (!text) {
    acc.note(fmt::format("{} could not be read ({}), so no browser extension is looked for in it.",
                         shown(rel_dir, "manifest.json"), text.error().display()));
    return std::nullopt;
  }
  // Browsers allow comments in the manifest.
  auto manifest = json::parse_value(strip_json_comments(*text));
  if (!manifest) {
    if (text->find("manifest_version") != std::string::npos)
      acc.note(fmt::format("{} could not be read as JSON ({}), so the browser extension in it is left out.",
                           shown(rel_dir, "manifest.json"), manifest.error().display()));
    return std::nullopt;
  }
  const json::Object* o = manifest->as_object();
  if (!o || !o->contains("manifest_version")) return std::nullopt;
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

  acc.icon(2, dir.folder / "store-assets" / "icon.png");
  if (auto icon = largest_icon(*manifest))
    if (auto path = extension_file(dir.folder, *icon)) acc.icon(3, std::move(*path));

  // Pages and scripts the manifest names but the folder lacks are made by a
  // build: zipped as it stands, no browser could load the extension.
  const Unbuilt unbuilt = missing_files(dir.folder, *manifest);
  const std::vector<std::string>& missing = unbuilt.files;

  // A package whose build only carries the extension's tooling is named by
  // the extension, before the package's own name.
  const std::optional<Package> enclosing = enclosing_package(acc, dir.folder);
  if (enclosing && enclosing->rel != rel &&
      std::none_of(acc.targets.begin(), acc.targets.end(), [&](const ProposedTarget& p) { return p.folder == enclosing->rel; }))
    acc.name(depth_of(enclosing->rel), 2, ext_name);

  if (packed_by_web_ext(acc, dir, enclosing, unbuilt)) return;

  std::vector<CommandSpec> commands;
  // A web tool copies its public folder into its output and fills the pages
  // in there (Create React App adds the scripts to index.html): zipped as it
  // stands, the pages would run nothing.
  if (missing.empty() && folder_name(dir.folder) == "public")
    if (auto package = enclosing_package(acc, dir.folder); package && package->rel != rel)
      if (auto output = site_output(acc, package->rel); output && web::has_build_script(package->manifest)) {
        from_package_build(acc, *package, ext_name, *output, [&](const std::string& command, const std::string& from) {
          return fmt::format("{}/ is copied into the output of the package's build, which fills its pages in, so "
                             "Portlark builds the extension with `{}` and takes it from {}/.",
                             rel, command, from);
        });
        return;
      }
  // A manifest the package's build copies into an output folder its tasks or
  // configuration name (mentioning the manifest or its folder) is released
  // from there, as the build leaves it.
  if (missing.empty() && enclosing && enclosing->rel != rel && web::has_build_script(enclosing->manifest)) {
    const BuildOutput output = build_output(enclosing->folder, enclosing->manifest);
    const auto from = fsx::strip_prefix(dir.folder, enclosing->folder);
    const std::string inner = from ? text::from_utf8_lossy(from->generic_string()) : std::string();
    const bool copies = !output.guessed && !inner.empty() &&
                        (output.named_in.find("manifest.json") != std::string::npos ||
                         output.named_in.find("'" + inner) != std::string::npos ||
                         output.named_in.find("\"" + inner) != std::string::npos);
    if (copies && !fsx::inside(enclosing->folder / output.folder, dir.folder)) {
      from_package_build(acc, *enclosing, ext_name, output.folder, [&](const std::string& command, const std::string& out_dir) {
        return fmt::format("{} is copied into {}/ by the package's build, so Portlark builds the extension with `{}` "
                           "and takes it from there.",
                           shown(rel, "manifest.json"), out_dir, command);
      });
      return;
    }
  }
  if (!missing.empty()) {
    auto package = enclosing_package(acc, dir.folder);
    const std::string manifest_shown = shown(rel, "manifest.json");
    if (!package || !web::has_build_script(package->manifest)) {
      acc.note(fmt::format("{} names {} ({}), and no package build makes them, so Portlark does not pack it: no "
                           "browser could load it. Add a build command that makes them.",
                           manifest_shown, unbuilt.bundled ? "sources only a bundler reads" : "files that are not beside it",
                           list_of(missing)));
      return;
    }
    if (package->rel != rel || unbuilt.bundled) {
      // A template the build fills in: it writes the extension into its output folder.
      const BuildOutput output = build_output(package->folder, package->manifest);
      from_package_build(acc, *package, ext_name, output.folder,
                         [&](const std::string& command, const std::string& from) {
                           return fmt::format("{} is filled in by the package's build, so Portlark builds the "
                                              "extension with `{}` and takes it from {}/.{}",
                                              manifest_shown, command, from,
                                              output.guessed
                                                  ? " Neither the build script nor its configuration names that "
                                                    "folder, so it is a guess: check where the build writes the "
                                                    "extension, and change the target's output if it is elsewhere."
                                                  : "");
                         });
      return;
    }
    // The build writes the missing files beside the manifest; then it is zipped.
    JsInstall install = js_install(acc.root, package->folder, package->manifest);
    commands = std::move(install.commands);
    commands.push_back(install.manager.run("build").in_dir(package->rel));
  }

  std::string pattern;
  if (dir.pkg && has_dep(*dir.pkg, "web-ext")) {
    JsInstall install = js_install(acc.root, dir.folder, *dir.pkg);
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
  JsInstall install = js_install(acc.root, dir.folder, pkg);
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
