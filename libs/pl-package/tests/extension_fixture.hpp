#pragma once
// The extension folder of the packing examples: a manifest and an icon that
// belong in the package, and a dependency, a git folder, store pictures and a
// key that do not.

#include <filesystem>

#include "testkit/testkit.hpp"

namespace package_tests {

inline void write_sample_extension(const std::filesystem::path& dir) {
  for (const char* f : {"manifest.json", "icons/16.png", "node_modules/x/index.js", ".git/config",
                        "store-assets/shot.png", "key.pem"})
    testkit::write_file(dir / f, f);
}

}  // namespace package_tests
