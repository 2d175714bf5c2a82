/*
 * Finds the folder of vendored resources: an override set for tests comes first, then a folder
 * placed relative to the running program, then the compiled-in path.
 */
#include "pl/package/vendor.hpp"

#include "pl/base/locked.hpp"

namespace pl::package {

namespace {

Locked<std::optional<fs::path>>& override_dir() {
  static auto* dir = new Locked<std::optional<fs::path>>();  // never destroyed
  return *dir;
}

}  // namespace

fs::path vendor_dir() {
  if (auto set = override_dir().with([](const std::optional<fs::path>& d) { return d; }); set && *set) return **set;
  std::error_code ec;
  const fs::path program = fs::canonical("/proc/self/exe", ec);
  return ec ? fs::path(PL_PACKAGE_VENDOR_DIR) : vendor_dir_of(program);
}

fs::path vendor_dir_of(const fs::path& program) {
  std::error_code ec;
  if (program.has_parent_path()) {
    // For /opt/app/bin/tool this is /opt/app/Resources/vendor, taken if it holds a dmgbuild
    // folder.
    const fs::path vendor = program.parent_path().parent_path() / "Resources" / "vendor";
    if (fs::is_directory(vendor / "dmgbuild", ec)) return vendor;
  }
  return PL_PACKAGE_VENDOR_DIR;
}

// An empty optional brings the ordinary lookup back.
void set_vendor_dir_for_tests(std::optional<fs::path> dir) {
  (void)override_dir().with([&](std::optional<fs::path>& d) { d = std::move(dir); });
}

}  // namespace pl::package
