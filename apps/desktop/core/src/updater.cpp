#include "pl/desktop/updater.hpp"

#include <system_error>

#include "pl/base/fsx.hpp"

namespace pl::desktop::updater {

bool is_release_at(const std::filesystem::path& program) {
  const auto contents = program.parent_path().parent_path();
  if (contents.empty() || contents == program.parent_path()) return false;
  auto bytes = fsx::read_all(contents / "Info.plist");
  return bytes && bytes->find("SUFeedURL") != std::string::npos;
}

bool is_release() {
  std::error_code ec;
  auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  return !ec && is_release_at(self);
}

void check() {}

}  // namespace pl::desktop::updater
