// Native Android projects (Gradle with an application module).
#include <system_error>

#include "common.hpp"
#include "gradle.hpp"
#include "pl/base/fsx.hpp"
#include "pl/detect/stacks/dir.hpp"
#include "pl/detect/stacks/helpers.hpp"

namespace pl::detect::stacks {

// Recognises a Gradle folder whose `app` module builds an Android application, and records its
// details and two release targets in `acc`. Cheap file checks come first, then
// `gradle::android_app` decides from the script and settings text. The folder is claimed only
// after that check passes, so a rejected one stays open to others.
void android(Acc& acc, const Dir& dir) {
  if (!is_file(dir.folder / "settings.gradle") && !is_file(dir.folder / "settings.gradle.kts") &&
      !is_file(dir.folder / "gradlew"))
    return;
  // The Kotlin script wins when both exist. The choice also fixes the path and format recorded
  // with the version, so the three must agree.
  const bool kts = is_file(dir.folder / "app/build.gradle.kts");
  const std::string app_script = kts ? "app/build.gradle.kts" : "app/build.gradle";
  const auto app_text = read(dir.folder / app_script);
  if (!app_text) return;
  // With neither settings file, as when only `gradlew` is present, this stays empty and later
  // steps get "" instead.
  std::optional<std::string> settings = read(dir.folder / "settings.gradle.kts");
  if (!settings) settings = read(dir.folder / "settings.gradle");
  // A library or any other Gradle build is left to the later recognisers.
  if (!gradle::android_app(acc, dir.folder, dir.rel_dir, *app_text, settings.value_or(""))) return;

  acc.stack(model::Stack::android);
  // The folder and all below it, the plugin builds it includes among them.
  acc.claimed.insert(dir.folder);
  acc.name(dir.depth, 2, gradle_value(settings.value_or(""), "rootProject.name"));
  acc.bundle(dir.depth, 2, gradle_value(*app_text, "applicationId"));
  acc.version(dir.rel_dir, app_script, kts ? VersionFormat::gradle_kts : VersionFormat::gradle,
              gradle_value(*app_text, "versionName"));
  acc.icon(4, dir.folder / "app/src/main/ic_launcher-playstore.png");
  // Both targets below run `gradlew`, yet they are still added without it.
  if (!is_file(dir.folder / "gradlew"))
    acc.note("No Gradle wrapper (gradlew) was found; add one with `gradle wrapper`.");

  // With product flavors each flavor's release lands in a folder of its own.
  const bool flavors = app_text->find("productFlavors") != std::string::npos;
  std::vector<std::string> bundles = {out(dir.rel_dir, "app/build/outputs/bundle/release/*.aab")};
  std::vector<std::string> apks = {out(dir.rel_dir, "app/build/outputs/apk/release/*.apk")};
  if (flavors) {
    // The layouts differ: a flavor `free` gives `bundle/freeRelease/` but `apk/free/release/`. The
    // unflavored patterns stay in the lists.
    bundles.push_back(out(dir.rel_dir, "app/build/outputs/bundle/*Release/*.aab"));
    apks.push_back(out(dir.rel_dir, "app/build/outputs/apk/*/release/*.apk"));
  }
  // Running the wrapper through `sh` works even when its executable bit is unset.
  auto aab = target("android-aab", "Android App Bundle", model::Platform::android, model::Stack::android,
                    {model::CommandSpec("sh", {"gradlew", "bundleRelease"}).in_dir(dir.rel_dir)}, std::move(bundles),
                    {"java"});
  acc.target("android-aab", dir.rel_dir, std::move(aab));
  auto apk = target("android-apk", "Android APK", model::Platform::android, model::Stack::android,
                    {model::CommandSpec("sh", {"gradlew", "assembleRelease"}).in_dir(dir.rel_dir)}, std::move(apks),
                    {"java"});
  acc.target("android-apk", dir.rel_dir, std::move(apk));
}

}  // namespace pl::detect::stacks
