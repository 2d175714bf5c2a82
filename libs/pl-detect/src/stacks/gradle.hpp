#pragma once
// What a Gradle build says about its plugins: the builds its settings include
// (plugin builds such as build-logic and buildSrc, never products of their
// own), the plugin ids a module's script applies, through the version catalog
// too, and whether those make the module an Android application.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "pl/detect/stacks/acc.hpp"

namespace pl::detect::stacks::gradle {

namespace fs = std::filesystem;

// The folders of the builds that `settings` includes (`includeBuild`),
// relative to `folder`, then "buildSrc" when it is a folder there. Folders
// outside `folder` are left out.
std::vector<std::string> included_builds(const fs::path& folder, std::string_view settings);
// Those of them that build Gradle plugins (buildSrc always): part of the
// build, never products of their own.
std::vector<std::string> plugin_builds(const fs::path& folder, std::string_view settings);

// Whether the module script `module_text` of the build in `folder` makes an
// Android application: it names the plugin com.android.application, applies
// it through a version catalog alias or a convention plugin of an included
// build, or sets an applicationId in its defaultConfig. A catalog that is no
// TOML gets a note.
bool android_app(Acc& acc, const fs::path& folder, const std::string& rel_dir, std::string_view module_text,
                 std::string_view settings);

}  // namespace pl::detect::stacks::gradle
