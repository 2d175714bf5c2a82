// The compliance report: its order, the app bundles' checks, the release
// entitlements and the privacy manifest. The project groups are in
// compliance_manifests.cpp.
#include "pl/package/compliance.hpp"

#include <algorithm>
#include <array>
#include <string>

#include <fmt/format.h>

#include "pl/base/fsx.hpp"
#include "pl/base/text.hpp"
#include "pl/package/project_files.hpp"

namespace pl::package::compliance {

namespace {

using model::Platform;
using model::Stack;

// Which Info.plist usage strings an entitlement set to true asks for.
struct UsageRow {
  std::string_view entitlement;
  std::vector<std::string_view> keys;  // any one satisfies it; the first is the one to add
};

// Built on the first call and shared afterwards. The order counts where two rows ask for the same
// key: needed_by names the first one that is on, so audio-input is reported before microphone.
const std::array<UsageRow, 7>& usage_table() {
  static const std::array<UsageRow, 7> rows = {{
      {"com.apple.security.device.camera", {"NSCameraUsageDescription"}},
      {"com.apple.security.device.audio-input", {"NSMicrophoneUsageDescription"}},
      {"com.apple.security.device.microphone", {"NSMicrophoneUsageDescription"}},
      {"com.apple.security.personal-information.location",
       {"NSLocationUsageDescription", "NSLocationWhenInUseUsageDescription"}},
      {"com.apple.security.personal-information.addressbook", {"NSContactsUsageDescription"}},
      {"com.apple.security.personal-information.calendars",
       {"NSCalendarsUsageDescription", "NSCalendarsFullAccessUsageDescription"}},
      {"com.apple.security.personal-information.photos-library", {"NSPhotoLibraryUsageDescription"}},
  }};
  return rows;
}

// A text value that exists and is not blank.
bool is_set(const json::Object& dict, std::string_view key) {
  // A missing key, a value that is not text and a text of blanks all count as not set, so the
  // caller reports them alike.
  const json::Value* v = dict.find(key);
  const std::string* s = v ? v->as_string() : nullptr;
  return s && !text::trim_unicode(*s).empty();
}

bool is_true(const json::Object& dict, std::string_view key) {
  const json::Value* v = dict.find(key);
  return v && v->as_bool() == true;
}

// The kind or the extension alone is enough, so a bundle recorded under another kind is still
// checked.
bool is_app(const model::Artifact& a) {
  if (a.kind == "app") return true;
  fs::path p = a.path;
  if (!p.has_filename()) p = p.parent_path();  // "Notes.app/"
  return p.extension() == ".app";
}

// Files that do not parse are dropped, so the result can be shorter than the input and its
// positions do not match the paths. That is why get_task_allow takes the paths and reads the files
// itself: it has to name them.
std::vector<json::Object> read_dicts(const std::vector<fs::path>& files) {
  std::vector<json::Object> out;
  for (const auto& f : files)
    if (auto d = plist_dict(f)) out.push_back(std::move(*d));
  return out;
}

// The usage strings one app must explain, sorted, each once.
std::vector<std::string> usage_keys(const json::Object& info, const std::vector<json::Object>& entitlements) {
  std::vector<std::string> keys;
  // Keys already in the plist are listed even when their text is empty; app_checks then fails the
  // empty ones.
  for (const auto& [key, value] : info)
    if (key.starts_with("NS") && key.ends_with("UsageDescription")) keys.push_back(key);
  for (const auto& row : usage_table()) {
    const bool required =
        std::ranges::any_of(entitlements, [&](const json::Object& d) { return is_true(d, row.entitlement); });
    if (!required) continue;
    // Any accepted key that is present will do. With the location entitlement on,
    // NSLocationWhenInUseUsageDescription alone adds nothing here; with neither key there,
    // NSLocationUsageDescription is added as the missing one.
    if (std::ranges::none_of(row.keys, [&](std::string_view k) { return info.contains(k); }))
      keys.emplace_back(row.keys.front());
  }
  // unique only removes neighbours, so the sort must come first. Doubles do occur: audio-input and
  // microphone both on add NSMicrophoneUsageDescription twice. The sort also gives the report a
  // fixed order.
  std::ranges::sort(keys);
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  return keys;
}

// The first required entitlement that this usage string satisfies.
std::optional<std::string_view> needed_by(std::string_view key, const std::vector<json::Object>& entitlements) {
  for (const auto& row : usage_table()) {
    if (std::ranges::find(row.keys, key) == row.keys.end()) continue;
    if (std::ranges::any_of(entitlements, [&](const json::Object& d) { return is_true(d, row.entitlement); }))
      return row.entitlement;
  }
  // Reached for a key that is in the plist although no entitlement asks for it; the caller then
  // says only that the string is empty.
  return std::nullopt;
}

void app_checks(const model::Product& product, const fs::path& app, const std::vector<fs::path>& entitlement_paths,
                const std::vector<json::Object>& entitlements, std::vector<Check>& out) {
  // The path follows the macOS bundle layout, with Info.plist inside Contents.
  const fs::path plist = app / "Contents" / "Info.plist";
  auto info = plist_dict(plist);
  // A single failure stands in for all the plist checks below, which would otherwise each report a
  // missing key and hide the real cause.
  if (!info) {
    out.push_back(Check("plist.readable", Level::fail, "Info.plist is missing or unreadable",
                        text::from_utf8_lossy(plist.native()))
                      .with_fix("Build the app again; every app bundle needs Contents/Info.plist."));
    return;
  }

  struct Required {
    std::string_view id, key, label;
  };
  for (const Required& r : {Required{"plist.bundle-id", "CFBundleIdentifier", "Bundle identifier"},
                            Required{"plist.version", "CFBundleShortVersionString", "Version (CFBundleShortVersionString)"},
                            Required{"plist.build", "CFBundleVersion", "Build number (CFBundleVersion)"}}) {
    if (is_set(*info, r.key))
      out.emplace_back(std::string(r.id), Level::pass, fmt::format("{} is set", r.label), "");
    else
      out.push_back(Check(std::string(r.id), Level::fail, fmt::format("{} is missing", r.label), std::string(r.key))
                        .with_fix(fmt::format("Set {} in the app's Info.plist.", r.key)));
  }

  const json::Value* id = info->find("CFBundleIdentifier");
  // Compared only when both sides have an id. A product without one has nothing to match, and an
  // app without one has already failed plist.bundle-id above. A difference is a warning, not a
  // failure.
  if (product.bundle_id && id && id->as_string()) {
    const std::string& app_id = *id->as_string();
    if (app_id == *product.bundle_id)
      out.emplace_back("plist.bundle-id-match", Level::pass, "Bundle identifier matches the product", "");
    else
      out.push_back(Check("plist.bundle-id-match", Level::warn, "Bundle identifier differs from the product",
                          fmt::format("The app says {}, the product says {}.", app_id, *product.bundle_id))
                        .with_fix("Use the same bundle id everywhere, or update the product."));
  }

  if (is_set(*info, "LSMinimumSystemVersion"))
    out.emplace_back("plist.min-macos", Level::pass, "Minimum macOS version is set", "");
  else
    out.push_back(Check("plist.min-macos", Level::warn, "No minimum macOS version", "LSMinimumSystemVersion")
                      .with_fix("Set LSMinimumSystemVersion so older Macs see a clear message instead of a crash."));

  // Either key will do: the first names an icon file in the bundle, the second an icon in an asset
  // catalog.
  if (is_set(*info, "CFBundleIconFile") || is_set(*info, "CFBundleIconName"))
    out.emplace_back("plist.icon", Level::pass, "App icon is set", "");
  else
    out.push_back(Check("plist.icon", Level::warn, "No app icon", "CFBundleIconFile and CFBundleIconName are both empty.")
                      .with_fix("Add an icon (Assets, Icon set makes an .icns)."));

  for (const auto& key : usage_keys(*info, entitlements)) {
    // The id contains the key, as in "usage.NSCameraUsageDescription", so every usage string has a
    // check of its own.
    const std::string id_text = "usage." + key;
    if (is_set(*info, key)) {
      out.emplace_back(id_text, Level::pass, fmt::format("{} explains the request", key), "");
      continue;
    }
    auto entitlement = needed_by(key, entitlements);
    out.push_back(Check(id_text, Level::fail, fmt::format("{} is missing or empty", key),
                        entitlement ? fmt::format("The entitlement {} needs it.", *entitlement) : "The string is empty.")
                      .with_fix(fmt::format("Add {} to Info.plist with one sentence on why the app asks.", key)));
  }

  if (auto c = get_task_allow(entitlement_paths)) out.push_back(std::move(*c));
}

void privacy_manifest(const fs::path& root, std::vector<Check>& out) {
  // Only the presence of a file with this name is tested; what it declares is not looked at here.
  if (!project_files(root, {"PrivacyInfo.xcprivacy"}, 5).empty()) {
    out.emplace_back("ios.privacy-manifest", Level::pass, "Privacy manifest present", "");
    return;
  }
  out.push_back(Check("ios.privacy-manifest", Level::warn, "No PrivacyInfo.xcprivacy",
                      "The App Store asks for a privacy manifest when the app or its SDKs use required reason APIs.")
                    .with_fix("Add a Privacy manifest in Xcode (File, New, File, App Privacy)."));
}

}  // namespace

bool entitlement_files(const fs::path& /*path*/, std::string_view name) {
  // Names with "debug" in any letter case are left out, such as "AppDebug.entitlements":
  // development builds normally allow debugging and would fail the release check. Only the file's
  // own name counts, not the folder it is in.
  return name.size() > 12 && text::is_utf8(name) && name.ends_with(".entitlements") &&
         text::to_ascii_lower(name).find("debug") == std::string::npos;
}

std::optional<Check> get_task_allow(const std::vector<fs::path>& files) {
  // Without any entitlements file there is nothing to judge, so the report gets no line at all
  // instead of a pass.
  if (files.empty()) return std::nullopt;
  std::vector<std::string> on;
  for (const auto& f : files) {
    auto d = plist_dict(f);
    // All files are gone through before the result is made, so one check names every file that has
    // the key on.
    if (d && is_true(*d, "com.apple.security.get-task-allow")) on.push_back(fsx::file_name_text(f));
  }
  if (on.empty())
    return Check("entitlements.get-task-allow", Level::pass, "Release entitlements do not allow debugging", "");
  return Check("entitlements.get-task-allow", Level::fail, "Release entitlements allow debugging",
               fmt::format("get-task-allow is on in {}", fmt::join(on, ", ")))
      .with_fix("Remove com.apple.security.get-task-allow from release entitlements; notarization refuses it.");
}

// The order of the calls is the order of the report: apps as they were built, then the project
// groups. Each group adds to the same list, and none stops the ones after it.
std::vector<Check> compliance(const model::Product& product, const std::vector<model::Artifact>& built) {
  std::vector<Check> out;
  const fs::path& root = product.root;

  // Collected once for all apps: the parsed dictionaries decide which usage strings are required,
  // and the paths go to get_task_allow.
  const auto entitlement_paths = project_files_where(root, 4, entitlement_files);
  const auto entitlements = read_dicts(entitlement_paths);
  bool any_app = false;
  for (const auto& a : built) {
    if (!is_app(a)) continue;
    any_app = true;
    app_checks(product, a.path, entitlement_paths, entitlements, out);
  }
  // app_checks already covers the entitlements for each app; this keeps the check in the report
  // when no app was built.
  if (!any_app)
    if (auto c = get_task_allow(entitlement_paths)) out.push_back(std::move(*c));

  if (product.has_enabled({Platform::i_o_s, Platform::i_pad_o_s})) privacy_manifest(root, out);
  if (product.has_stack({Stack::web_extension}) || product.has_enabled({Platform::browser_extension}))
    extension_checks(root, out);
  // Called for every product, unlike its neighbours, so any test of whether it applies belongs
  // inside it.
  android_checks(root, out);
  // The platform or the stack is enough, so a site built with one of these stacks is checked even
  // if the web platform is not enabled.
  if (product.has_enabled({Platform::web}) ||
      product.has_stack({Stack::vite, Stack::astro, Stack::svelte_kit, Stack::nuxt, Stack::remix, Stack::static_site}))
    web_checks(root, out);
  if (product.has_stack({Stack::node_package})) npm_checks(root, out);
  if (product.has_stack({Stack::rust_crate})) crate_checks(root, out);
  if (product.has_stack({Stack::python_package})) pypi_checks(root, out);
  return out;
}

}  // namespace pl::package::compliance
