// Gradle plugins as today's Android templates apply them: through the version
// catalog's aliases, and through convention plugins of an included build.
#include "gradle.hpp"

#include <algorithm>
#include <map>
#include <optional>
#include <system_error>
#include <unordered_set>

#include <fmt/format.h>

#include "common.hpp"
#include "pl/base/regex.hpp"
#include "pl/base/text.hpp"
#include "pl/detect/stacks/extra.hpp"
#include "pl/detect/stacks/helpers.hpp"
#include "pl/json/toml.hpp"

namespace pl::detect::stacks::gradle {

namespace {

// Decides whether a module builds an Android application, and which included builds make Gradle
// plugins. android_app tries plain searches of the module's script first, then resolves aliases
// through the map from catalog_plugins, and only then reads the sources of the builds that
// included_builds lists. applied gathers ids and accessors from the module's script as well as
// from those sources, and convention_applies_android compares the two. plugin_builds starts from
// the same list but looks only for markers in build scripts. Everything is found by searching
// text; no script is run.
constexpr std::string_view kAndroidApp = "com.android.application";
// An included build is read only this far: its scripts and sources, not a whole tree.
constexpr size_t kMaxEntries = 4000;
// build_sources keeps the whole text of each file it returns, so this bounds memory, while
// kMaxEntries bounds the walk.
constexpr size_t kMaxFiles = 400;

// The catalog accessor of a plugin key: "android-application", "android_application"
// and "android.application" are all libs.plugins.android.application.
std::string accessor(std::string_view key) {
  // Both sides of a comparison must pass through here. Lower-casing makes androidApp and
  // androidapp equal, so a difference in case alone does not hide a match.
  std::string out = text::to_ascii_lower(key);
  std::replace_if(out.begin(), out.end(), [](char c) { return c == '-' || c == '_'; }, '.');
  return out;
}

// gradle/libs.versions.toml's plugin ids by accessor.
std::map<std::string, std::string> catalog_plugins(Acc& acc, const fs::path& folder, const std::string& rel_dir) {
  std::map<std::string, std::string> out;
  auto text = read(folder / "gradle" / "libs.versions.toml");
  if (!text) return out;
  auto doc = json::from_toml(*text);
  if (!doc) {
    const std::string path = rel_dir.empty() ? "gradle/libs.versions.toml" : rel_dir + "/gradle/libs.versions.toml";
    acc.note(fmt::format("{} could not be read as TOML ({}), so the plugins it names are not known.", path,
                         doc.error().display()));
    return out;
  }
  const json::Value* plugins = doc->find("plugins");
  const json::Object* table = plugins ? plugins->as_object() : nullptr;
  if (!table) return out;
  for (const auto& [key, value] : *table) {
    std::string id;
    // Two forms are read: "com.example.app:1.2" is cut at the colon to com.example.app, and a
    // table gives its id entry. A value with neither leaves id empty and is dropped below.
    if (const std::string* s = value.as_string())
      id = s->substr(0, s->find(':'));  // "id:version"
    else if (const json::Value* named = value.find("id"); named && named->as_string())
      id = *named->as_string();
    id = std::string(text::trim_unicode(id));
    if (!id.empty()) out[accessor(key)] = std::move(id);
  }
  return out;
}

// What a script applies: plugin ids, and the catalog accessors it names.
struct Applied {
  std::vector<std::string> ids;
  std::vector<std::string> accessors;

  bool has(std::string_view id) const { return index(ids, id_set).contains(std::string(id)); }
  bool names(std::string_view acc) const { return index(accessors, accessor_set).contains(accessor(acc)); }

 private:
  // Looked up once for each id of every convention plugin: a set, made on first use.
  static const std::unordered_set<std::string>& index(const std::vector<std::string>& list,
                                                      std::optional<std::unordered_set<std::string>>& set) {
    // The set is filled from the list at the first lookup and not refreshed, so ids and accessors
    // must be complete before has or names is called; applied fills both before it returns.
    if (!set) set.emplace(list.begin(), list.end());
    return *set;
  }
  mutable std::optional<std::unordered_set<std::string>> id_set, accessor_set;
};

Applied applied(std::string_view script, const std::map<std::string, std::string>& catalog) {
  Applied out;
  out.ids = extra::capture_all(R"re(\bid\s*\(?\s*["']([A-Za-z0-9_.\-]+)["'])re", script);
  for (auto& id : extra::capture_all(R"re(\bapply\s*\(?\s*plugin\s*[:=]\s*["']([A-Za-z0-9_.\-]+)["'])re", script))
    out.ids.push_back(std::move(id));
  for (const auto& a : extra::capture_all(R"re(\balias\s*\(?\s*libs\.plugins\.([A-Za-z0-9_.]+))re", script)) {
    out.accessors.push_back(accessor(a));
    // With android-application mapped to com.android.application,
    // alias(libs.plugins.android.application) adds that id as if the script had written it out.
    if (auto it = catalog.find(accessor(a)); it != catalog.end()) out.ids.push_back(it->second);
  }
  return out;
}

bool applies_android(std::string_view script, const std::map<std::string, std::string>& catalog) {
  // The plain search also catches calls in plugin sources, such as
  // pluginManager.apply("com.android.application"), which the patterns in applied do not match;
  // applied then covers the aliases.
  return script.find(kAndroidApp) != std::string_view::npos || applied(script, catalog).has(kAndroidApp);
}

bool source_file(const fs::path& p) {
  const std::string ext = p.extension().string();
  return ext == ".kts" || ext == ".gradle" || ext == ".kt" || ext == ".groovy" || ext == ".java";
}

// The scripts and sources of an included build, passing over build outputs,
// dot-folders and links.
std::vector<std::pair<fs::path, std::string>> build_sources(const fs::path& build) {
  std::vector<std::pair<fs::path, std::string>> out;
  std::error_code ec;
  fs::recursive_directory_iterator it(build, fs::directory_options::skip_permission_denied, ec);
  size_t seen = 0;
  for (; !ec && it != fs::recursive_directory_iterator() && seen < kMaxEntries; it.increment(ec), ++seen) {
    const fs::path& p = it->path();
    const std::string name = p.filename().string();
    std::error_code e;
    if (it->is_symlink(e)) {
      it.disable_recursion_pending();
      continue;
    }
    if (it->is_directory(e)) {
      // Only entries below the build's folder are tested, so an included build whose own folder is
      // called build is still read.
      if (name == "build" || name.starts_with('.')) it.disable_recursion_pending();
      continue;
    }
    if (!source_file(p)) continue;
    if (auto text = read(p)) out.emplace_back(p, std::move(*text));
    if (out.size() >= kMaxFiles) break;
  }
  return out;
}

// Whether a convention plugin of the included build, applied by the module,
// applies the Android application plugin: a precompiled script plugin named
// after the id, or a plugin registered with that id (or catalog accessor)
// whose implementation class applies it.
bool convention_applies_android(const fs::path& build, const Applied& module,
                                const std::map<std::string, std::string>& catalog) {
  const auto sources = build_sources(build);
  std::vector<std::string> classes;
  for (const auto& [path, text] : sources) {
    // The id of a script plugin is taken from its file name without the extension:
    // my.android-app.gradle.kts gives my.android-app.
    std::string stem = path.filename().string();
    for (std::string_view ext : {".gradle.kts", ".gradle"}) {
      if (stem.ends_with(ext)) {
        stem.resize(stem.size() - ext.size());
        break;
      }
    }
    if (module.has(stem) && applies_android(text, catalog)) return true;

    // register("x") { id = "…" (or libs.plugins.…); implementationClass = "C" }
    auto impl = regex::Regex::compile(R"re(implementationClass\s*(?:=|\.set\s*\()?\s*["']([A-Za-z0-9_.$]+)["'])re");
    if (!impl) continue;
    size_t from = 0;
    for (const auto& m : impl->find_all(text)) {
      // The window runs from the end of the previous implementationClass to this one, so it relies
      // on id standing before implementationClass. With x.a for class A and then x.b for class B,
      // a module that applies x.b finds only x.a in the first window and x.b in the second, so
      // just B is collected.
      const std::string_view window = std::string_view(text).substr(from, m[0]->begin - from);
      from = m[0]->end;
      const auto ids = extra::capture_all(R"re(\bid\s*(?:=|\.set\s*\()?\s*\(?\s*["']([A-Za-z0-9_.\-]+)["'])re", window);
      const auto accessors = extra::capture_all(R"re(\blibs\.plugins\.([A-Za-z0-9_.]+?)(?:\.get\(\)|\s|$))re", window);
      const bool ours = std::any_of(ids.begin(), ids.end(), [&](const std::string& id) { return module.has(id); }) ||
                        std::any_of(accessors.begin(), accessors.end(), [&](const std::string& a) {
                          auto it = catalog.find(accessor(a));
                          return module.names(a) || (it != catalog.end() && module.has(it->second));
                        });
      if (!ours) continue;
      std::string cls(text.substr(m[1]->begin, m[1]->end - m[1]->begin));
      // A source file declares the class by its simple name, so com.example.AppPlugin is looked
      // for as AppPlugin.
      if (size_t dot = cls.rfind('.'); dot != std::string::npos) cls.erase(0, dot + 1);
      classes.push_back(std::move(cls));
    }
  }
  // Runs after all files have been seen, since the walk may reach a class before the script that
  // registers it. Word boundaries keep App from matching AppPlugin; the whole file that declares
  // the class is then searched, not just the class body.
  for (const auto& cls : classes) {
    auto re = regex::Regex::compile(fmt::format(R"re(\bclass\s+{}\b)re", cls));
    if (!re) continue;
    for (const auto& [path, text] : sources)
      if (re->find(text) && applies_android(text, catalog)) return true;
  }
  return false;
}

}  // namespace

std::vector<std::string> included_builds(const fs::path& folder, std::string_view settings) {
  std::vector<std::string> out;
  std::unordered_set<std::string> listed;
  for (const auto& named : extra::capture_all(R"re(\bincludeBuild\s*\(?\s*["']([^"'\n]+)["'])re", settings)) {
    // "./build-logic/" and "build-logic" come to the same name after this and the trimming of
    // slashes, so listed holds one entry for both.
    const fs::path rel = fs::path(named).lexically_normal();
    // A build outside the folder, or the folder itself, is not passed over.
    if (rel.empty() || rel == "." || !fsx::inside((folder / rel).lexically_normal(), folder)) continue;
    std::string s = rel.generic_string();
    while (s.ends_with('/')) s.pop_back();
    if (listed.insert(s).second) out.push_back(std::move(s));
  }
  // Gradle builds buildSrc without a line in the settings, so it is added when the folder exists,
  // but not a second time when the settings name it too.
  if (is_dir(folder / "buildSrc") && !listed.contains("buildSrc"))
    out.emplace_back("buildSrc");
  return out;
}

std::vector<std::string> plugin_builds(const fs::path& folder, std::string_view settings) {
  std::vector<std::string> out;
  for (auto& build : included_builds(folder, settings)) {
    // Its own scripts, or those of its projects one folder down, make plugins.
    std::vector<fs::path> scripts;
    std::vector<fs::path> places = {folder / build};
    std::error_code ec;
    size_t seen = 0;
    for (fs::directory_iterator it(folder / build, ec); !ec && it != fs::directory_iterator() && seen < 200;
         it.increment(ec), ++seen) {
      std::error_code e;
      if (it->is_directory(e) && !it->is_symlink(e)) places.push_back(it->path());
    }
    // buildSrc counts without a marker, because Gradle puts its classes on the build scripts'
    // classpath by itself.
    bool plugins = build == "buildSrc";
    for (const auto& place : places) {
      for (const char* name : {"build.gradle.kts", "build.gradle"}) {
        auto text = plugins ? std::nullopt : read(place / name);
        if (!text) continue;
        for (std::string_view marker : {"gradlePlugin", "kotlin-dsl", "java-gradle-plugin", "groovy-gradle-plugin"})
          if (text->find(marker) != std::string::npos) plugins = true;
      }
    }
    if (plugins) out.push_back(std::move(build));
  }
  return out;
}

bool android_app(Acc& acc, const fs::path& folder, const std::string& rel_dir, std::string_view module_text,
                 std::string_view settings) {
  if (module_text.find(kAndroidApp) != std::string_view::npos) return true;
  // Only an application sets an applicationId.
  if (auto re = regex::Regex::compile(R"re((?s)\bdefaultConfig\s*\{[^}]*\bapplicationId\b)re"); re && re->find(module_text))
    return true;
  // Read only after the plain searches have failed, so a module they settle gets no note about a
  // broken catalog.
  const auto catalog = catalog_plugins(acc, folder, rel_dir);
  const Applied module = applied(module_text, catalog);
  if (module.has(kAndroidApp)) return true;
  // A module that names no plugin in a form applied reads cannot match a convention plugin, so the
  // included builds are not walked.
  if (module.ids.empty() && module.accessors.empty()) return false;
  for (const auto& build : included_builds(folder, settings))
    if (convention_applies_android(folder / build, module, catalog)) return true;
  return false;
}

}  // namespace pl::detect::stacks::gradle
