// React Native and Expo apps: Gradle bundles and an Xcode archive, with Expo's
// prebuild first when the native folders are not there yet.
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

// Expo's configuration: app.json, else app.config.json, read as JSON5 as Expo
// reads it, else the one plain object app.config.ts or app.config.js
// exports. A file that does not read so is left out with a note saying why.
struct ExpoConfig {
  json::Value value;
  std::string file = "app.json";
  bool unreadable = false;
};

ExpoConfig expo_config(Acc& acc, const Dir& dir) {
  using Reader = std::optional<Result<json::Value>> (*)(const fs::path&);
  struct Source {
    const char* name;
    Reader read;
    const char* problem;  // how the note says it does not read
  };
  constexpr const char* kJson5 = "could not be read, even as JSON5";
  constexpr const char* kModule = "does not export one plain object Portlark can read";
  constexpr Source kSources[] = {{"app.json", read_json5, kJson5},         {"app.config.json", read_json5, kJson5},
                                 {"app.config.ts", read_exported_object, kModule},
                                 {"app.config.js", read_exported_object, kModule},
                                 {"app.config.mjs", read_exported_object, kModule},
                                 {"app.config.cjs", read_exported_object, kModule}};
  for (const Source& source : kSources) {
    auto read = source.read(dir.folder / source.name);
    if (!read) continue;
    ExpoConfig found{json::Value(), source.name};
    if (*read) {
      found.value = std::move(**read);
    } else {
      found.unreadable = true;
      acc.note(fmt::format("{} {} ({}), so the app's name, version and identifiers are left out, and the iOS build "
                           "waits until `expo prebuild` has made the ios folder.",
                           dir.rel_dir.empty() ? std::string(source.name) : dir.rel_dir + "/" + source.name,
                           source.problem, read->error().display()));
    }
    return found;
  }
  return {};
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

  const ExpoConfig config = expo_config(acc, dir);
  const json::Value& appjson = config.value;
  const json::Value* expo = appjson.find("expo");
  const json::Value& cfg = expo ? *expo : appjson;

  auto name = text_of(cfg.find("name"));
  if (!name) name = text_of(appjson.find("displayName"));
  if (!name) name = web::text_member(pkg, "name");
  acc.name(dir.depth, 1, name);

  if (is_expo) {
    acc.version(dir.rel_dir, config.file, VersionFormat::app_json, text_of(cfg.find("version")));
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

  const JsInstall install = js_install(acc.root, dir.folder, pkg);
  const Pm pm = install.manager;
  const std::string and_rel = joined(dir.rel_dir, "android");
  const std::string ios_rel = joined(dir.rel_dir, "ios");
  const bool has_android = is_dir(dir.folder / "android");
  const bool has_ios = is_dir(dir.folder / "ios");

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

  // Without a readable configuration the Xcode project's name is unknown:
  // Expo names it after the app, never after the npm package.
  if (is_expo && !has_ios && config.unreadable) return;
  if (is_expo || has_ios) {
    std::optional<std::string> project;
    if (has_ios) project = first_with_ext(dir.folder / "ios", "xcodeproj");
    if (!project) {
      auto named = text_of(cfg.find("name"));
      if (!named) named = web::text_member(pkg, "name");  // as Expo fills in a name the configuration lacks
      project = ascii_alnum(named.value_or(""));
    }
    const std::string& p = *project;
    const std::string archive = "build/" + p + ".xcarchive";

    std::vector<model::CommandSpec> build = install.commands;
    if (has_ios)
      build.push_back(model::CommandSpec("pod", {"install"}).in_dir(ios_rel));
    else
      build.push_back(pm.exec("expo", {"prebuild", "--platform", "ios"}).in_dir(dir.rel_dir));
    build.push_back(model::CommandSpec("xcodebuild", {"-workspace", p + ".xcworkspace", "-scheme", p, "-configuration",
                                                      "Release", "-destination", "generic/platform=iOS",
                                                      "-archivePath", archive, "archive"})
                        .in_dir(ios_rel));
    auto t = target("ios-app", "iOS app", model::Platform::i_o_s, stack, std::move(build),
                    {out(ios_rel, glob_escape(archive))}, {"pod"});
    acc.target("ios-app", dir.rel_dir, std::move(t));
    if (is_expo)
      acc.note(fmt::format("Expo builds run `expo prebuild` and the native tools on {}; EAS cloud builds are not used.",
                           model::this_computer()));
  }
}

}  // namespace pl::detect::stacks
