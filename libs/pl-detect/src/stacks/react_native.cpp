// React Native and Expo apps: Gradle bundles and an Xcode archive, with Expo's
// prebuild first when the native folders are not there yet.
#include <algorithm>
#include <system_error>

#include <fmt/format.h>

#include "common.hpp"
#include "pl/base/fsx.hpp"
#include "pl/detect/stacks/apple.hpp"
#include "pl/detect/stacks/dir.hpp"
#include "pl/detect/stacks/helpers.hpp"
#include "pl/detect/stacks/pm.hpp"
#include "pl/base/text.hpp"
#include "web.hpp"
#include "pl/model/host.hpp"

namespace pl::detect::stacks {

namespace {

std::optional<std::string_view> text_of(const json::Value* v) {
  const std::string* s = v ? v->as_string() : nullptr;
  if (!s) return std::nullopt;
  return std::string_view(*s);
}

std::string joined(const std::string& rel_dir, std::string_view sub) {
  return rel_dir.empty() ? std::string(sub) : rel_dir + "/" + std::string(sub);
}

// Expo names the generated Xcode project after the app with everything but
// ASCII letters and digits left out.
std::string ascii_alnum(std::string_view name) {
  std::string kept;
  for (char c : name)
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) kept += c;
  return kept;
}

// An icon named by app.json, only inside the project: an absolute path or one
// that climbs out would offer a file that is not the project's.
std::optional<fs::path> project_icon(const fs::path& folder, std::string_view rel) {
  const fs::path p(rel);
  if (p.empty() || p.has_root_path()) return std::nullopt;
  for (const auto& part : p)
    if (part == "..") return std::nullopt;
  return folder / p.lexically_normal();
}

// Another object's members under this one's, objects merged member by member,
// as a spread of `config` followed by the module's own members gives them.
json::Value merged(json::Value under, const json::Value& over) {
  json::Object* base = under.as_object();
  const json::Object* top = over.as_object();
  if (!base || !top) return over;
  for (const auto& [key, value] : *top) {
    json::Value* mine = base->find(key);
    base->set(key, mine ? merged(std::move(*mine), value) : value);
  }
  return under;
}

// The app's part of a configuration: its "expo" member when it has one.
json::Value app_part(json::Value whole) {
  if (json::Value* expo = whole.as_object() ? whole.as_object()->find("expo") : nullptr; expo && expo->as_object())
    return std::move(*expo);
  return whole;
}

// The values detection takes from the configuration, and how a note names them.
struct Wanted {
  const char* path;
  const char* label;
};
constexpr Wanted kWanted[] = {{"name", "name"},
                              {"version", "version"},
                              {"ios.bundleIdentifier", "iOS bundle identifier"},
                              {"android.package", "Android package"},
                              {"icon", "icon"}};

// "name", "name and version", "name, version and icon".
std::string listed(const std::vector<std::string>& words) {
  std::string out;
  for (size_t i = 0; i < words.size(); ++i)
    out += (i == 0 ? "" : i + 1 == words.size() ? " and " : ", ") + words[i];
  return out;
}

// Expo's configuration as Expo reads it: the static app.json (else
// app.config.json) as JSON5, then the dynamic app.config.ts, .js, .mjs or
// .cjs, whose exported object, or the object its exported function returns,
// is the app's configuration, with the static one under it when it spreads
// the `config` it is handed. What cannot be read is left out, and one note
// per file names it.
struct ExpoConfig {
  json::Value value;                        // the app's part
  std::optional<std::string> version_file;  // the file that writes the version
  bool name_unread = false;                 // the app's name is in a file Portlark cannot read
  std::vector<std::string> notes;
};

ExpoConfig expo_config(const Dir& dir) {
  auto shown = [&](std::string_view file) {
    return dir.rel_dir.empty() ? std::string(file) : dir.rel_dir + "/" + std::string(file);
  };
  constexpr const char* kLeftOut = "so the app's name, version and identifiers are left out";
  ExpoConfig out;

  std::optional<json::Value> fixed;
  std::string fixed_file;
  for (const char* file : {"app.json", "app.config.json"}) {
    auto read = read_json5(dir.folder / file);
    if (!read) continue;
    fixed_file = file;
    if (*read) {
      fixed = app_part(std::move(**read));
    } else {
      out.name_unread = true;
      out.notes.push_back(fmt::format("{} could not be read, even as JSON5 ({}), {}", shown(file),
                                      read->error().display(), kLeftOut));
    }
    break;
  }
  auto from_fixed = [&] {
    if (!fixed) return;
    out.value = *fixed;
    if (const json::Value* v = fixed->find("version"); v && v->as_string()) out.version_file = fixed_file;
  };

  for (const char* file : {"app.config.ts", "app.config.js", "app.config.mjs", "app.config.cjs"}) {
    auto read = read_config_module(dir.folder / file);
    if (!read) continue;
    if (!*read) {
      const std::string problem =
          fmt::format("{} does not export one plain object Portlark can read ({})", shown(file), read->error().display());
      if (fixed) {
        out.notes.push_back(fmt::format("{}, so what it sets is left out and {} is read alone", problem, fixed_file));
        from_fixed();
      } else {
        out.name_unread = true;
        out.notes.push_back(fmt::format("{}, {}", problem, kLeftOut));
      }
      return out;
    }
    ConfigModule& module = **read;
    // Members under "expo" are named as the app's own.
    const bool nested = module.value.find("expo") && module.value.find("expo")->as_object();
    std::vector<std::string> computed;
    for (std::string path : module.computed) {
      if (nested) {
        if (!path.starts_with("expo.")) continue;
        path.erase(0, 5);
      }
      computed.push_back(std::move(path));
    }
    const std::string top = nested ? "expo." : "";
    const bool spreads = std::find(module.spreads.begin(), module.spreads.end(), top) != module.spreads.end();
    json::Value own = app_part(std::move(module.value));
    std::vector<std::string> unread;
    for (const Wanted& w : kWanted) {
      const std::string_view path = w.path;
      const bool left_out = std::any_of(computed.begin(), computed.end(), [&](const std::string& c) {
        return path == c || (path.starts_with(c) && path[c.size()] == '.');
      });
      if (!left_out) continue;
      unread.emplace_back(w.label);
      if (path == "name") out.name_unread = true;
    }
    // The file that writes the version is the one whose text holds it.
    const json::Value* own_version = own.find("version");
    if (std::find(computed.begin(), computed.end(), "version") != computed.end())
      out.version_file.reset();
    else if (own_version && own_version->as_string())
      out.version_file = file;
    else if (spreads && fixed && fixed->find("version") && fixed->find("version")->as_string())
      out.version_file = fixed_file;
    out.value = spreads && fixed ? merged(*fixed, own) : std::move(own);
    // A value the module works out replaces the static one: neither is taken.
    for (const std::string& path : computed) {
      json::Value* at = &out.value;
      std::string_view rest = path;
      while (at && at->as_object()) {
        const size_t dot = rest.find('.');
        if (dot == std::string_view::npos) {
          at->as_object()->erase(rest);
          break;
        }
        at = at->as_object()->find(rest.substr(0, dot));
        rest.remove_prefix(dot + 1);
      }
    }
    if (!unread.empty())
      out.notes.push_back(fmt::format("{} works out the app's {} when it runs, so Portlark leaves {} out", shown(file),
                                      listed(unread), unread.size() == 1 ? "it" : "them"));
    return out;
  }
  from_fixed();
  return out;
}

}  // namespace

void react_native(Acc& acc, const Dir& dir) {
  if (!dir.pkg) return;
  const json::Value& pkg = *dir.pkg;
  const bool is_expo = has_dep(pkg, "expo");
  const model::Stack stack = is_expo ? model::Stack::expo : model::Stack::react_native;
  acc.stack(stack);
  acc.claimed.insert(dir.folder / "android");
  acc.claimed.insert(dir.folder / "ios");

  ExpoConfig config = expo_config(dir);
  const json::Value& cfg = config.value;
  const bool has_android = is_dir(dir.folder / "android");
  const bool has_ios = is_dir(dir.folder / "ios");

  // The Xcode project: the one in the ios folder, else the one prebuild makes,
  // named after the app, and an app without a name after its npm package.
  // When the name is worked out as the app is configured, only prebuild
  // knows it: the build takes the workspace it finds then (no project here).
  std::optional<std::string> project;
  if (has_ios) project = first_with_ext(dir.folder / "ios", "xcodeproj");
  if (!project) {
    auto named = text_of(cfg.find("name"));
    if (!named && config.name_unread && is_expo) {
      if (!config.notes.empty())
        config.notes.back() += "; the iOS build takes the workspace `expo prebuild` makes in ios/, whatever it is named";
    } else {
      if (!named) named = web::text_member(pkg, "name");
      project = ascii_alnum(named.value_or(""));
      if (project->empty()) project = ascii_alnum(folder_name(dir.folder));
    }
  }
  for (const std::string& n : config.notes) acc.note(n + ".");

  auto name = text_of(cfg.find("name"));
  if (!name) name = text_of(cfg.find("displayName"));
  if (!name) name = web::text_member(pkg, "name");
  acc.name(dir.depth, 1, name);

  if (is_expo) {
    if (config.version_file)
      acc.version(dir.rel_dir, *config.version_file, VersionFormat::app_json, text_of(cfg.find("version")));
    acc.bundle(dir.depth, 0, text_of(cfg.at_path({"ios", "bundleIdentifier"})));
    acc.bundle(dir.depth, 1, text_of(cfg.at_path({"android", "package"})));
    if (auto icon = text_of(cfg.find("icon")))
      if (auto path = project_icon(dir.folder, *icon)) acc.icon(2, std::move(*path));
  }

  acc.version(dir.rel_dir, "package.json", VersionFormat::package_json, web::text_member(pkg, "version"));
  acc.summary(dir.depth, web::text_member(pkg, "description"));

  std::optional<std::string> gradle = read(dir.folder / "android/app/build.gradle");
  if (!gradle) gradle = read(dir.folder / "android/app/build.gradle.kts");
  if (gradle) {
    acc.bundle(dir.depth, 1, gradle_value(*gradle, "applicationId"));
    const bool groovy = is_file(dir.folder / "android/app/build.gradle");
    acc.version(dir.rel_dir, groovy ? "android/app/build.gradle" : "android/app/build.gradle.kts",
                groovy ? VersionFormat::gradle : VersionFormat::gradle_kts, gradle_value(*gradle, "versionName"));
  }

  // The iOS app's own marketing version moves with the others in a bump.
  if (is_dir(dir.folder / "ios")) xcode_versions(acc, dir.folder / "ios", joined(dir.rel_dir, "ios"));

  const JsInstall install = js_install(acc, dir.folder, pkg);
  const Pm pm = install.manager;
  const std::string and_rel = joined(dir.rel_dir, "android");
  const std::string ios_rel = joined(dir.rel_dir, "ios");

  if (is_expo || has_android) {
    struct Row {
      const char* id;
      const char* name;
      const char* task;
      const char* output;
    };
    for (const Row& row : {Row{"android-aab", "Android App Bundle", "bundleRelease",
                               "app/build/outputs/bundle/release/*.aab"},
                           Row{"android-apk", "Android APK", "assembleRelease", "app/build/outputs/apk/release/*.apk"}}) {
      std::vector<model::CommandSpec> build = install.commands;
      if (!has_android) build.push_back(pm.exec("expo", {"prebuild", "--platform", "android"}).in_dir(dir.rel_dir));
      build.push_back(model::CommandSpec("sh", {"gradlew", row.task}).in_dir(and_rel));
      auto t = target(row.id, row.name, model::Platform::android, stack, std::move(build), {out(and_rel, row.output)},
                      {"java"});
      acc.target(row.id, dir.rel_dir, std::move(t));
    }
  }

  // An Expo app always gets its iOS build: prebuild makes the ios folder,
  // whatever form the configuration takes.
  if (is_expo || has_ios) {
    // Unknown here, the names are filled in from the workspace when it builds.
    const std::string p = project ? *project : std::string("*");
    const std::string workspace = project ? p + ".xcworkspace" : std::string(kMadeWorkspace);
    const std::string archive = "build/" + p + ".xcarchive";

    std::vector<model::CommandSpec> build = install.commands;
    if (has_ios)
      build.push_back(model::CommandSpec("pod", {"install"}).in_dir(ios_rel));
    else
      build.push_back(pm.exec("expo", {"prebuild", "--platform", "ios"}).in_dir(dir.rel_dir));
    build.push_back(model::CommandSpec("xcodebuild", {"-workspace", workspace, "-scheme", p, "-configuration",
                                                      "Release", "-destination", "generic/platform=iOS",
                                                      "-archivePath", archive, "archive"})
                        .in_dir(ios_rel));
    auto t = target("ios-app", "iOS app", model::Platform::i_o_s, stack, std::move(build),
                    {out(ios_rel, project ? glob_escape(archive) : archive)}, {"pod"});
    acc.target("ios-app", dir.rel_dir, std::move(t));
    if (is_expo)
      acc.note(fmt::format("Expo builds run `expo prebuild` and the native tools on {}; EAS cloud builds are not used.",
                           model::this_computer()));
  }
}

}  // namespace pl::detect::stacks
