// Xcode projects: macOS and iOS archive targets, the project's name, bundle
// identifier and versions, read from the project file by hand.
#include <algorithm>
#include <map>
#include <system_error>
#include <unordered_set>

#include <fmt/format.h>

#include "common.hpp"
#include "pl/base/fsx.hpp"
#include "pl/detect/stacks/apple.hpp"
#include "pl/detect/stacks/dir.hpp"
#include "pl/detect/stacks/helpers.hpp"
#include "pl/base/regex.hpp"
#include "pl/base/text.hpp"
#include "pl/model/command.hpp"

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

// One object of a project file: its isa and the text between its braces.
struct PbxObject {
  std::string isa;
  std::string_view body;
};

// Where each "{" of the project file closes, passing over quoted strings:
// one pass, so a file of braces that never close costs no more than one that
// does. Pairs of (just past the "{", the "}"), by their opening.
std::vector<std::pair<size_t, size_t>> brace_pairs(std::string_view text) {
  std::vector<std::pair<size_t, size_t>> pairs;
  std::vector<size_t> open;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') {
      for (++i; i < text.size() && text[i] != '"'; ++i)
        if (text[i] == '\\') ++i;
    } else if (c == '{') {
      open.push_back(i + 1);
    } else if (c == '}' && !open.empty()) {
      pairs.emplace_back(open.back(), i);
      open.pop_back();
    }
  }
  std::sort(pairs.begin(), pairs.end());
  return pairs;
}

// The project file's objects by id: every "ID /* comment */ = { isa = X; ... };".
std::map<std::string, PbxObject, std::less<>> pbx_objects(std::string_view pbx) {
  std::map<std::string, PbxObject, std::less<>> out;
  // An id starts a word, and a comment after it is short: a line of one
  // endless name or comment is read once, not once for each of its letters.
  auto re = regex::Regex::compile(
      R"re((?<![A-Za-z0-9_])([A-Za-z0-9_]+)\s*(?:/\*[^\n]{0,512}?\*/\s*)?=\s*\{\s*isa\s*=\s*([A-Za-z0-9_]+)\s*;)re");
  if (!re) return out;
  const auto pairs = brace_pairs(pbx);
  for (const auto& m : re->find_all(pbx)) {
    const size_t open = pbx.find('{', m[0]->begin) + 1;
    const auto pair = std::lower_bound(pairs.begin(), pairs.end(), std::pair<size_t, size_t>{open, 0});
    if (pair == pairs.end() || pair->first != open) continue;  // never closed
    const size_t close = pair->second;
    out.emplace(std::string(pbx.substr(m[1]->begin, m[1]->end - m[1]->begin)),
                PbxObject{std::string(pbx.substr(m[2]->begin, m[2]->end - m[2]->begin)), pbx.substr(open, close - open)});
  }
  return out;
}

// The first value a setting has in the text, its trailing comment left out.
std::string first_value(std::string_view body, std::string_view key) {
  auto values = pbx_values(body, key);
  if (values.empty()) return {};
  std::string_view v = values.front();
  if (size_t comment = v.find("/*"); comment != std::string_view::npos) v = text::trim_unicode(v.substr(0, comment));
  return std::string(trim_quotes(v));
}

// The names of the shared schemes of the project and of the workspace beside it.
std::vector<std::string> shared_schemes(const fs::path& folder, std::string_view proj, const std::optional<std::string>& ws) {
  std::vector<std::string> out;
  std::vector<fs::path> places = {folder / (std::string(proj) + ".xcodeproj") / "xcshareddata" / "xcschemes"};
  if (ws) places.push_back(folder / (*ws + ".xcworkspace") / "xcshareddata" / "xcschemes");
  for (const auto& place : places) {
    std::error_code ec;
    for (fs::directory_iterator it(place, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
      if (it->path().extension() == ".xcscheme") out.push_back(it->path().stem().string());
  }
  return out;
}

// The build settings of the application target, its Release configuration
// first: of the targets that make an application, the one named as the
// project, else the one a shared scheme names, else the first. None when the
// file lists targets but none makes an application, or lists no targets.
struct AppTarget {
  bool has_targets = false;
  std::vector<std::string_view> settings;  // build settings texts, Release first
};

AppTarget app_target(std::string_view pbx, std::string_view proj, const std::vector<std::string>& schemes) {
  AppTarget out;
  const auto objects = pbx_objects(pbx);
  std::vector<const PbxObject*> apps;
  std::vector<std::string> names;
  for (const auto& [id, o] : objects) {
    if (o.isa != "PBXNativeTarget") continue;
    out.has_targets = true;
    if (first_value(o.body, "productType") != "com.apple.product-type.application") continue;
    apps.push_back(&o);
    names.push_back(first_value(o.body, "name"));
  }
  if (apps.empty()) return out;
  // Objects are kept by id; the file's own order decides among equals.
  std::vector<size_t> order(apps.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return apps[a]->body.data() < apps[b]->body.data(); });
  const PbxObject* chosen = apps[order.front()];
  bool named = false;
  for (size_t i : order) {
    if (names[i] == proj) {
      chosen = apps[i];
      named = true;
      break;
    }
  }
  if (!named) {
    for (size_t i : order) {
      if (std::find(schemes.begin(), schemes.end(), names[i]) != schemes.end()) {
        chosen = apps[i];
        break;
      }
    }
  }
  std::string list_id = first_value(chosen->body, "buildConfigurationList");
  list_id.resize(std::min(list_id.size(), list_id.find_first_of(" \t")));
  const auto list = objects.find(list_id);
  if (list == objects.end()) return out;
  std::string_view configs = list->second.body;
  const size_t open = configs.find("buildConfigurations");
  if (open == std::string_view::npos) return out;
  configs = configs.substr(open);
  configs = configs.substr(0, configs.find(')'));
  std::vector<std::string_view> release, others;
  auto ids = regex::Regex::compile(R"re([(,]\s*([A-Za-z0-9_]+))re");
  if (!ids) return out;
  for (const auto& m : ids->find_all(configs)) {
    auto config = objects.find(configs.substr(m[1]->begin, m[1]->end - m[1]->begin));
    if (config == objects.end() || config->second.isa != "XCBuildConfiguration") continue;
    (first_value(config->second.body, "name") == "Release" ? release : others).push_back(config->second.body);
  }
  out.settings = std::move(release);
  out.settings.insert(out.settings.end(), others.begin(), others.end());
  return out;
}

// The first value of a setting across the texts, passing over unexpanded ones.
std::optional<std::string> setting_in(const std::vector<std::string_view>& texts, std::string_view key) {
  for (auto t : texts)
    for (const auto& v : pbx_values(t, key))
      if (v.find("$(") == std::string::npos) return v;
  return std::nullopt;
}

// The version files of project `proj` in `folder`: the application target's
// MARKETING_VERSION, then a literal CFBundleShortVersionString in the app's
// Info.plist.
void report_versions(Acc& acc, const fs::path& folder, const std::string& rel, const std::string& proj,
                     std::string_view pbx, const AppTarget& app) {
  const std::string pbx_file = proj + ".xcodeproj/project.pbxproj";
  std::optional<std::string> marketing = setting_in(app.settings, "MARKETING_VERSION");
  if (!marketing) {
    const auto all = pbx_values(pbx, "MARKETING_VERSION");
    if (!all.empty()) marketing = all.front();
  }
  acc.version(rel, pbx_file, VersionFormat::xcode_project, marketing);
  for (const std::string& file : {proj + "/Info.plist", std::string("Info.plist")}) {
    auto plist = read(folder / file);
    if (!plist) continue;
    if (auto v = plist_short_version(*plist)) acc.version(rel, file, VersionFormat::info_plist, *v);
  }
}

// The library packages (Package.swift without a program of its own) in the
// folders below `folder`, three levels deep, hidden and build folders passed over.
std::vector<fs::path> library_packages_below(const fs::path& folder) {
  std::vector<fs::path> out;
  std::vector<std::pair<fs::path, int>> open{{folder, 0}};
  while (!open.empty()) {
    auto [at, depth] = std::move(open.back());
    open.pop_back();
    std::error_code ec;
    for (fs::directory_iterator it(at, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
      std::error_code st;
      if (!it->is_directory(st) || it->is_symlink(st)) continue;
      const std::string name = it->path().filename().string();
      if (name.starts_with('.') || name == "build" || name == "DerivedData" || name == "Pods" || name == "node_modules" ||
          name.ends_with(".xcodeproj") || name.ends_with(".xcworkspace"))
        continue;
      if (is_file(it->path() / "Package.swift")) {
        if (swift_executables(read(it->path() / "Package.swift").value_or(std::string())).empty())
          out.push_back(it->path());
        continue;  // a package's own folders are its sources
      }
      if (depth + 1 < 3) open.emplace_back(it->path(), depth + 1);
    }
  }
  return out;
}

// The local Swift packages the project builds as its dependencies: those an
// XCLocalSwiftPackageReference or a file reference names by its path, the
// libraries below the project whose folder a file reference names or whose
// library a package product dependency names, and the libraries kept in a
// "Packages" folder beside the project.
std::vector<fs::path> local_packages(const fs::path& folder, std::string_view pbx) {
  std::vector<fs::path> out;
  auto take = [&](const fs::path& p) {
    if (!is_file(p / "Package.swift")) return;
    fs::path canonical = fsx::canonical_or_self(p);
    if (std::find(out.begin(), out.end(), canonical) == out.end()) out.push_back(std::move(canonical));
  };
  std::vector<std::string> named;  // the last parts of the paths the project names
  for (std::string_view key : {"relativePath", "path"})
    for (const auto& v : pbx_values(pbx, key)) {
      const fs::path p(v);
      if (p.is_absolute() || v.find("$(") != std::string::npos) continue;
      take(folder / p);
      named.push_back(p.filename().string());
    }
  const auto product_list = pbx_values(pbx, "productName");
  const std::unordered_set<std::string> products(product_list.begin(), product_list.end());
  for (const auto& package : library_packages_below(folder)) {
    const bool in_packages = package.parent_path().filename() == "Packages" &&
                             fsx::same_components(package.parent_path().parent_path(), folder);
    const auto libraries = names_after(read(package / "Package.swift").value_or(std::string()), ".library(");
    const bool referenced =
        std::find(named.begin(), named.end(), package.filename().string()) != named.end() ||
        std::any_of(libraries.begin(), libraries.end(),
                    [&](const std::string& l) { return products.contains(l); });
    if (in_packages || referenced) take(package);
  }
  return out;
}

// The dependencies join the detection's; one a shallower folder already
// proposed as a product is taken back.
void claim_local_packages(Acc& acc, const fs::path& folder, std::string_view pbx) {
  for (auto& package : local_packages(folder, pbx)) {
    if (fsx::same_components(package, fsx::canonical_or_self(folder))) continue;
    auto rel = fsx::strip_prefix(package, fsx::canonical_or_self(acc.root));
    if (rel) {
      const std::string folder_rel = text::from_utf8_lossy(rel->generic_string());
      std::erase_if(acc.targets, [&](const ProposedTarget& p) {
        return p.folder == folder_rel && p.target.stack == model::Stack::swift_package;
      });
    }
    acc.swift_deps.insert(std::move(package));
  }
  const bool swift_left = std::any_of(acc.targets.begin(), acc.targets.end(), [](const ProposedTarget& p) {
    return p.target.stack == model::Stack::swift_package;
  });
  if (!swift_left && !acc.swift_deps.empty()) std::erase(acc.stacks, model::Stack::swift_package);
}

}  // namespace

void xcode_versions(Acc& acc, const fs::path& folder, const std::string& rel) {
  const auto proj = first_with_ext(folder, "xcodeproj");
  if (!proj) return;
  const std::string pbx = read(folder / (*proj + ".xcodeproj/project.pbxproj")).value_or(std::string());
  const AppTarget app = app_target(pbx, *proj, shared_schemes(folder, *proj, first_with_ext(folder, "xcworkspace")));
  report_versions(acc, folder, rel, *proj, pbx, app);
}

std::optional<std::string> find_workspace(model::CommandSpec& cmd, const fs::path& workdir) {
  if (cmd.program != "xcodebuild") return std::nullopt;
  auto flag = std::find(cmd.args.begin(), cmd.args.end(), "-workspace");
  if (flag == cmd.args.end() || flag + 1 == cmd.args.end() || flag[1] != kMadeWorkspace) return std::nullopt;
  std::vector<std::string> found;
  std::error_code ec;
  for (fs::directory_iterator it(workdir, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
    if (it->path().extension() == ".xcworkspace") found.push_back(text::from_utf8_lossy(it->path().filename().native()));
  if (found.size() != 1) return std::nullopt;
  const std::string stem = found.front().substr(0, found.front().size() - std::string_view(".xcworkspace").size());
  flag[1] = found.front();
  for (auto at = cmd.args.begin(); at + 1 < cmd.args.end(); ++at) {
    if (*at != "-scheme" && *at != "-archivePath") continue;
    std::string& value = at[1];
    if (const size_t star = value.find('*'); star != std::string::npos) value.replace(star, 1, stem);
  }
  return found.front();
}

std::vector<std::string> pbx_values(std::string_view text, std::string_view key) {
  std::vector<std::string> values;
  std::unordered_set<std::string_view> seen;  // views into the text: each value once, however many there are
  auto take = [&](std::string_view piece) {
    std::string_view v = setting_value(piece, key);
    if (v.empty() || !seen.insert(v).second) return;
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

  // The application target's own settings; a helper (a login item, an
  // extension) listed before it is not the app.
  const AppTarget app = app_target(pbx, *proj, shared_schemes(dir.folder, *proj, ws));
  if (app.has_targets && app.settings.empty())
    acc.note(fmt::format("{} has no application target Portlark can read, so the bundle identifier and version are "
                         "taken from the first build settings that name them.",
                         dir.rel_dir.empty() ? pbx_file : dir.rel_dir + "/" + pbx_file));
  std::optional<std::string> bundle = setting_in(app.settings, "PRODUCT_BUNDLE_IDENTIFIER");
  if (!bundle) {
    for (const auto& id : pbx_values(pbx, "PRODUCT_BUNDLE_IDENTIFIER")) {
      if (text::to_ascii_lower(id).find("test") != std::string::npos || id.find("$(") != std::string::npos) continue;
      bundle = id;
      break;
    }
  }
  acc.bundle(dir.depth, 2, bundle);

  report_versions(acc, dir.folder, dir.rel_dir, *proj, pbx, app);

  claim_local_packages(acc, dir.folder, pbx);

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

  // An iPad app that also runs on the Mac through Mac Catalyst: said so, or
  // in the older form (UIKit for Mac, device family 6 for the Mac).
  auto setting = [&](std::string_view key) {
    std::optional<std::string> value = setting_in(app.settings, key);
    if (!value && app.settings.empty()) {
      const auto all = pbx_values(pbx, key);
      if (!all.empty()) value = all.front();
    }
    return value;
  };
  auto yes = [](const std::optional<std::string>& v) { return v && text::to_ascii_lower(*v) == "yes"; };
  auto mac_family = [](const std::optional<std::string>& families) {
    if (!families) return false;
    std::string_view rest = *families;
    while (!rest.empty()) {
      const size_t comma = rest.find(',');
      if (text::trim_unicode(rest.substr(0, comma)) == "6") return true;
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
    return false;
  };
  const std::optional<std::string> catalyst = setting("SUPPORTS_MACCATALYST");
  const bool catalyst_on = catalyst ? yes(catalyst)
                                    : yes(setting("SUPPORTS_UIKITFORMAC")) || mac_family(setting("TARGETED_DEVICE_FAMILY"));
  const bool on_catalyst = ios && !mac && catalyst_on;

  if (mac || !ios || on_catalyst) {
    std::string archive = "build/" + p.scheme + ".xcarchive";
    std::string pattern = glob_escape(archive) + "/Products/Applications/*.app";
    add_target(acc, dir, p,
               {"macos-app", on_catalyst ? "macOS app (Mac Catalyst)" : "macOS app", model::Platform::mac_o_s,
                on_catalyst ? "generic/platform=macOS,variant=Mac Catalyst" : "generic/platform=macOS", archive,
                pattern});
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
