// Arbitrary bytes as the other project files detection reads, each in a
// folder of its own kind so every reader meets them: Gradle scripts and
// settings, Maven and .NET XML, a solution, Cargo and Python TOML, setup
// files, pubspec and site YAML, CMake, an Info.plist beside an Xcode
// project, a Dockerfile, go.mod and a .gemspec, and the release
// files (GoReleaser, electron-builder, fastlane) read for an existing setup.
// Nothing may crash or run away; what the walk proposes keeps the shapes
// callers rely on.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string_view>

#include "pl/detect/detect.hpp"
#include "pl/detect/existing.hpp"
#include "project_folder.hpp"

namespace {

// Kinds that live side by side share a folder, so one walk meets them all.
constexpr const char* kFiles[] = {
    "java/build.gradle", "java/settings.gradle", "java/pom.xml",
    "android/settings.gradle.kts", "android/app/build.gradle.kts",
    "native/CMakeLists.txt", "native/App.csproj", "native/App.sln",
    "cargo/Cargo.toml", "cargo/go.mod", "cargo/Dockerfile", "cargo/lark.gemspec",
    "python/pyproject.toml", "setup/setup.cfg", "setup/setup.py",
    "flutter/pubspec.yaml", "site/hugo.yaml", "site/_config.yml", "xcode/Lark/Info.plist",
    ".goreleaser.yaml", "electron-builder.yml", "fastlane/Appfile",
};

const fuzz::ProjectFolder& project() {
  static const fuzz::ProjectFolder folder(
      "pl-project-files-fuzz",
      {{"android/gradlew", "#!/bin/sh\n"},
       {"cargo/src/main.rs", "fn main() {}\n"},
       {"flutter/lib/main.dart", "void main() {}\n"},
       {"site/content/index.md", "# Lark\n"},
       {"site/Gemfile", "gem 'jekyll'\n"},
       {"cargo/main.go", "package main\n\nfunc main() {}\n"},
       {"xcode/Lark.xcodeproj/project.pbxproj",
        "{ objects = { A = { isa = PBXNativeTarget; name = Lark; productType = \"com.apple.product-type.application\"; "
        "}; }; }\n"}});
  return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const fuzz::ProjectFolder& folder = project();
  for (const char* file : kFiles) folder.put(file, text);
  const pl::detect::Detection d = pl::detect::detect_any(folder.root());
  std::set<std::string> ids;
  for (const auto& t : d.targets)
    if (t.id.empty() || !ids.insert(t.id).second) std::abort();
  // Outputs stay inside the project: no root, no component climbing out.
  for (const auto& t : d.targets)
    for (const auto& o : t.outputs)
      if (o.starts_with('/') || o == ".." || o.starts_with("../") || o.find("/../") != std::string::npos ||
          o.ends_with("/.."))
        std::abort();
  (void)pl::detect::existing::existing_setup(folder.root());
  return 0;
}
