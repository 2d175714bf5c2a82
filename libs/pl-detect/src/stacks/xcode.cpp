// Xcode projects: macOS and iOS archive targets, the project's name, bundle
// identifier and versions, read from the project file by hand.
#include <system_error>

#include "common.hpp"
#include "pl/base/fsx.hpp"
#include "pl/detect/stacks/apple.hpp"
#include "pl/detect/stacks/dir.hpp"
#include "pl/detect/stacks/helpers.hpp"
#include "pl/base/text.hpp"

namespace pl::detect::stacks {

namespace {

std::string_view trim_quotes(std::string_view v) {
  while (!v.empty() && v.front() == '"') v.remove_prefix(1);
  while (!v.empty() && v.back() == '"') v.remove_suffix(1);
  return v;
}

// The value of one `KEY = value` piece, or empty when the piece sets another key.
std::string_view setting_value(std::string_view piece, std::string_view key) {
  piece = text::trim_unicode(piece);
  while (piece.starts_with('{')) piece.remove_prefix(1);
  piece = text::trim_unicode(piece);
  if (!piece.starts_with(key)) return {};
  std::string_view rest = text::trim_unicode_start(piece.substr(key.size()));
  if (!rest.starts_with('=')) return {};  // a longer key such as KEY_SUFFIX
  return trim_quotes(text::trim_unicode(rest.substr(1)));
}

// CFBundleShortVersionString of Info.plist text, when it is a plain <string>.
std::optional<std::string> plist_short_version(std::string_view plist) {
  constexpr std::string_view kKey = "<key>CFBundleShortVersionString</key>";
  size_t at = plist.find(kKey);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = text::trim_unicode_start(plist.substr(at + kKey.size()));
  if (!rest.starts_with("<string>")) return std::nullopt;
  rest.remove_prefix(std::string_view("<string>").size());
  size_t end = rest.find("</string>");
  if (end == std::string_view::npos) return std::nullopt;
  std::string_view value = text::trim_unicode(rest.substr(0, end));
  // An unexpanded build setting is filled in by Xcode, not a version of its own.
  if (value.empty() || value.find("$(") != std::string_view::npos) return std::nullopt;
  return std::string(value);
}

bool any_equal(const std::vector<std::string>& values, std::string_view word) {
  for (const auto& v : values)
    if (v == word) return true;
  return false;
}

struct Project {
  std::string flag;       // -workspace or -project
  std::string container;  // the .xcworkspace or .xcodeproj
  std::string scheme;
  bool pods = false;      // a workspace beside a Podfile installs its pods first
};

struct Kind {
  const char* id;
  const char* name;
  model::Platform platform;
  const char* destination;
  std::string archive;
  std::string pattern;  // inside the detected folder, before `out`
};

void add_target(Acc& acc, const Dir& dir, const Project& p, const Kind& k) {
  std::vector<model::CommandSpec> build;
  if (p.pods) build.push_back(model::CommandSpec("pod", {"install"}).in_dir(dir.rel_dir));
  build.push_back(model::CommandSpec("xcodebuild", {p.flag, p.container, "-scheme", p.scheme, "-configuration",
                                                    "Release", "-destination", k.destination, "-archivePath",
                                                    k.archive, "archive"})
                      .in_dir(dir.rel_dir));
  auto t = target(k.id, k.name, k.platform, model::Stack::xcode, std::move(build), {out(dir.rel_dir, k.pattern)});
  acc.target(k.id, dir.rel_dir, std::move(t));
}

}  // namespace

std::vector<std::string> pbx_values(std::string_view text, std::string_view key) {
  std::vector<std::string> values;
  auto take = [&](std::string_view piece) {
    std::string_view v = setting_value(piece, key);
    if (v.empty() || any_equal(values, v)) return;
    values.emplace_back(v);
  };
  while (true) {
    size_t end = text.find_first_of("\n;");
    take(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return values;
}

void xcode(Acc& acc, const Dir& dir) {
  const auto proj = first_with_ext(dir.folder, "xcodeproj");
  if (!proj) return;
  const auto ws = first_with_ext(dir.folder, "xcworkspace");
  const std::string pbx_file = *proj + ".xcodeproj/project.pbxproj";
  const std::string pbx = read(dir.folder / pbx_file).value_or(std::string());

  acc.stack(model::Stack::xcode);
  acc.name(dir.depth, 2, *proj);

  for (const auto& id : pbx_values(pbx, "PRODUCT_BUNDLE_IDENTIFIER")) {
    if (text::to_ascii_lower(id).find("test") != std::string::npos || id.find("$(") != std::string::npos) continue;
    acc.bundle(dir.depth, 2, id);
    break;
  }

  const auto marketing = pbx_values(pbx, "MARKETING_VERSION");
  acc.version(dir.rel_dir, pbx_file, VersionFormat::xcode_project,
              marketing.empty() ? std::nullopt : std::optional<std::string_view>(marketing.front()));
  for (const std::string& file : {*proj + "/Info.plist", std::string("Info.plist")}) {
    auto plist = read(dir.folder / file);
    if (!plist) continue;
    if (auto v = plist_short_version(*plist)) acc.version(dir.rel_dir, file, VersionFormat::info_plist, *v);
  }

  const auto sdk = pbx_values(pbx, "SDKROOT");
  std::string plats;
  for (const auto& p : pbx_values(pbx, "SUPPORTED_PLATFORMS")) plats += (plats.empty() ? "" : " ") + p;
  const bool mac = any_equal(sdk, "macosx") || plats.find("macosx") != std::string::npos;
  const bool ios = any_equal(sdk, "iphoneos") || plats.find("iphoneos") != std::string::npos;

  Project p;
  p.flag = ws ? "-workspace" : "-project";
  p.container = ws ? *ws + ".xcworkspace" : *proj + ".xcodeproj";
  p.scheme = ws ? *ws : *proj;
  p.pods = ws && is_file(dir.folder / "Podfile");

  if (mac || !ios) {
    std::string archive = "build/" + p.scheme + ".xcarchive";
    std::string pattern = glob_escape(archive) + "/Products/Applications/*.app";
    add_target(acc, dir, p,
               {"macos-app", "macOS app", model::Platform::mac_o_s, "generic/platform=macOS", archive, pattern});
  }
  if (ios) {
    std::string archive = "build/" + p.scheme + "-iOS.xcarchive";
    std::string pattern = glob_escape(archive);
    add_target(acc, dir, p, {"ios-app", "iOS app", model::Platform::i_o_s, "generic/platform=iOS", archive, pattern});
  }
  if (!mac && !ios) acc.note("The Xcode project does not name its platform, so a macOS app is assumed.");
  acc.note("Xcode builds use the scheme named after the project; Portlark checks the real scheme list when it builds.");
}

}  // namespace pl::detect::stacks
