// Arbitrary bytes as an Xcode project file: the settings scan, and the
// project in a folder as the walk reads it (its objects, application target,
// build configurations and the local Swift packages it names), beside a
// Package.swift of the same bytes. Nothing may crash or run away.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string_view>

#include "pl/detect/detect.hpp"
#include "pl/detect/stacks/apple.hpp"
#include "project_folder.hpp"

namespace stacks = pl::detect::stacks;

namespace {

const fuzz::ProjectFolder& project() {
  static const fuzz::ProjectFolder folder(
      "pl-xcode-fuzz",
      {{"Lark/Info.plist", "<plist><dict><key>CFBundleShortVersionString</key><string>1.0</string></dict></plist>"},
       {"Packages/LarkCore/Package.swift",
        "let package = Package(name: \"LarkCore\", products: [.library(name: \"LarkCore\")])\n"}});
  return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (const char* key : {"PRODUCT_BUNDLE_IDENTIFIER", "MARKETING_VERSION", "SDKROOT", "path"})
    for (const auto& v : stacks::pbx_values(text, key))
      if (v.empty()) std::abort();
  (void)stacks::swift_executables(text);
  (void)stacks::names_after(text, ".library(");

  const fuzz::ProjectFolder& folder = project();
  folder.put("Lark.xcodeproj/project.pbxproj", text);
  folder.put("Tool/Package.swift", text);
  const pl::detect::Detection d = pl::detect::detect_any(folder.root());
  std::set<std::string> ids;
  for (const auto& t : d.targets)
    if (t.id.empty() || !ids.insert(t.id).second) std::abort();
  return 0;
}
