// Flutter apps: pubspec.yaml and the platform folders it claims.
#include <system_error>

#include <fmt/format.h>

#include "common.hpp"
#include "pl/base/fsx.hpp"
#include "pl/base/text.hpp"
#include "pl/detect/existing.hpp"
#include "pl/detect/stacks/apple.hpp"
#include "pl/detect/stacks/dir.hpp"
#include "pl/detect/stacks/helpers.hpp"

namespace pl::detect::stacks {

namespace {

// One build target. The folder decides whether the row applies, and the output is relative to the
// project folder and may be a pattern or a directory.
struct PlatformRow {
  const char* folder;
  const char* id;
  const char* name;
  const char* sub;  // after `flutter build`
  const char* output;
  model::Platform platform;
  const char* host;  // the only system that builds it, or null
};

// Rows may share a folder: a single android/ yields both an APK and an App Bundle target, told
// apart by id.
constexpr PlatformRow kRows[] = {
    {"android", "android-apk", "Android APK", "apk", "build/app/outputs/flutter-apk/app-release.apk",
     model::Platform::android, nullptr},
    {"android", "android-aab", "Android App Bundle", "appbundle", "build/app/outputs/bundle/release/app-release.aab",
     model::Platform::android, nullptr},
    {"ios", "ios-ipa", "iOS app", "ipa", "build/ios/ipa/*.ipa", model::Platform::i_o_s, nullptr},
    {"macos", "macos-app", "macOS app", "macos", "build/macos/Build/Products/Release/*.app", model::Platform::mac_o_s,
     nullptr},
    {"web", "web", "Website", "web", "build/web", model::Platform::web, nullptr},
    {"windows", "windows-app", "Windows app", "windows", "build/windows/x64/runner/Release", model::Platform::windows,
     "windows"},
    {"linux", "linux-app", "Linux app", "linux", "build/linux/x64/release/bundle", model::Platform::linux, "linux"},
};

// The pubspec's top-level texts as YAML reads them: block scalars folded or
// kept with their chomping, quotes and comments gone. A file libyaml refuses
// is read by the line reader, as before.
class Pubspec {
 public:
  // Parses text_, as the parameter has already been moved from. doc_ stays empty when parsing
  // fails or the top level is not a mapping, and that sends both plugin() and top() to their
  // line-based fallbacks.
  explicit Pubspec(std::string text) : text_(std::move(text)) {
    auto read = existing::parse_yaml(text_, existing::Scalars::text);
    if (read.value && read.value->as_object()) doc_ = std::move(read.value);
  }

  // A plugin's "flutter:" block names "plugin:": its platform folders hold
  // the plugin's code, not an app.
  bool plugin() const {
    if (doc_) {
      const json::Value* f = doc_->find("flutter");
      // A bare "flutter:" with no mapping under it is not an object, so it counts as no plugin.
      return f && f->as_object() && f->as_object()->contains("plugin");
    }
    // Fallback scan: an unindented line opens or closes the flutter block. With "flutter:" and
    // then "  plugin:", the first line sets in_flutter and the second returns true.
    bool in_flutter = false;
    std::string_view rest = text_;
    while (!rest.empty()) {
      const size_t end = rest.find('\n');
      std::string_view line = rest.substr(0, end);
      // The last line may lack a newline; dropping all that remains then ends the loop.
      rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
      // Skipped before the indentation test, so an unindented comment inside the flutter block
      // does not close it.
      if (line.empty() || line.front() == '#') continue;
      if (line.front() != ' ' && line.front() != '\t') {
        in_flutter = line.starts_with("flutter:");
        continue;
      }
      if (in_flutter && text::trim_unicode(line).starts_with("plugin:")) return true;
    }
    return false;
  }

  // With a parsed document, a missing key and a value that is not a string both give nullopt; the
  // raw text is not consulted again.
  std::optional<std::string> top(std::string_view key) const {
    if (!doc_) return yaml_top(text_, key);
    const json::Value* v = doc_->find(key);
    const std::string* s = v ? v->as_string() : nullptr;
    return s ? std::optional<std::string>(*s) : std::nullopt;
  }

 private:
  std::string text_;
  std::optional<json::Value> doc_;
};

}  // namespace

// Name, summary, version, bundle ids and icon are recorded before the plugin check, so a plugin
// still reports them and only goes without targets.
void flutter(Acc& acc, const Dir& dir) {
  acc.stack(model::Stack::flutter);
  // Claimed whether or not they exist yet: `flutter create` makes them later.
  for (const char* sub : {"android", "ios", "macos", "windows", "linux", "web"}) acc.claimed.insert(dir.folder / sub);

  // A pubspec that cannot be read counts as empty text. plugin() is then false, and the platform
  // folders alone decide the targets.
  const Pubspec pubspec(read(dir.folder / "pubspec.yaml").value_or(std::string()));
  acc.name(dir.depth, 2, pubspec.top("name"));
  acc.summary(dir.depth, pubspec.top("description"));
  acc.version(dir.rel_dir, "pubspec.yaml", VersionFormat::pubspec, pubspec.top("version"));

  std::optional<std::string> gradle = read(dir.folder / "android/app/build.gradle");
  // The Kotlin script is tried only when the Groovy one could not be read, so the two are never
  // mixed.
  if (!gradle) gradle = read(dir.folder / "android/app/build.gradle.kts");
  if (gradle) acc.bundle(dir.depth, 2, gradle_value(*gradle, "applicationId"));
  if (auto pbx = read(dir.folder / "ios/Runner.xcodeproj/project.pbxproj")) {
    const auto ids = pbx_values(*pbx, "PRODUCT_BUNDLE_IDENTIFIER");
    // The project file can set the identifier more than once; the first one found is used. The
    // check above matters because front() on an empty list is undefined.
    if (!ids.empty()) acc.bundle(dir.depth, 1, ids.front());
  }
  acc.icon(3, dir.folder / "assets/icon/icon.png");

  // Must come before the loop over kRows, or a plugin's own android/ or ios/ folder would be
  // offered as an app to build.
  if (pubspec.plugin()) {
    acc.note(fmt::format("{} is a Flutter plugin, not an app, so it has no app to build. {}",
                         dir.rel_dir.empty() ? std::string("This folder") : dir.rel_dir,
                         is_dir(dir.folder / "example")
                             ? "The app that shows it is in example/: add that folder as a product to build it."
                             : "Add the app that uses it as a product to build that app."));
    return;
  }

  for (const PlatformRow& row : kRows) {
    // Claiming a folder above did not require it to exist, but a target does.
    if (!is_dir(dir.folder / row.folder)) continue;
    // Declared inside the loop because it is moved into target() below; each row needs a fresh
    // list, which stays empty for rows other than macOS and iOS.
    std::vector<std::string> extra;
    if (row.platform == model::Platform::mac_o_s || row.platform == model::Platform::i_o_s)
      extra = {"xcodebuild", "pod"};
    // The android-aab row, for example, becomes `flutter build appbundle --release`, run in the
    // project's folder, with the output path taken from the same folder.
    auto t = target(row.id, row.name, row.platform, model::Stack::flutter,
                    {model::CommandSpec("flutter", {"build", row.sub, "--release"}).in_dir(dir.rel_dir)},
                    {out(dir.rel_dir, row.output)}, std::move(extra));
    // Rows with a null host skip this step; the windows and linux rows pass through off_host with
    // their system's name before being added.
    if (row.host) t = off_host(std::move(t), row.host);
    acc.target(row.id, dir.rel_dir, std::move(t));
  }

  if (!is_dir(dir.folder / "android") && !is_dir(dir.folder / "ios") && !is_dir(dir.folder / "web"))
    acc.note("This Flutter project has no platform folders yet. Run `flutter create .` to add them.");
}

}  // namespace pl::detect::stacks
