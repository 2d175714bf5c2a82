#pragma once
// Where the disk-image builder's package lies: the application's own
// resources when they hold it, else the folder a development checkout keeps.

#include <filesystem>
#include <optional>

namespace pl::package {

namespace fs = std::filesystem;

// "{program's folder}/../Resources/vendor" when it holds a folder "dmgbuild"
// (the program resolved through /proc/self/exe), else the library's own
// "vendor" source folder fixed at build time. Never fails.
fs::path vendor_dir();

// What vendor_dir answers for a program at `program` (a resolved path), the
// test override aside.
fs::path vendor_dir_of(const fs::path& program);

// For tests only: vendor_dir answers this folder while it is set; none
// returns to the real answer. Process-wide.
void set_vendor_dir_for_tests(std::optional<fs::path> dir);

}  // namespace pl::package
