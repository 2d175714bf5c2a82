#include "pl/base/paths.hpp"

#include <optional>
#include <system_error>

#include "pl/base/fsx.hpp"

namespace pl::paths {

namespace {
std::optional<fs::path>& chosen() {
  static std::optional<fs::path> dir;
  return dir;
}
}  // namespace

Result<fs::path> resources_dir() {
  if (chosen()) return *chosen();
  return resources_dir_for("/proc/self/exe");
}

void use_resources_dir(fs::path dir) { chosen() = std::move(dir); }

Result<fs::path> resources_dir_for(const fs::path& program) {
  std::error_code ec;
  const fs::path self = fs::canonical(program, ec);
  if (ec) return std::unexpected(io_error(ec.value()));
#if defined(PL_BUILD_TREE) && defined(PL_SOURCE_RESOURCES)
  // A program run from the build tree uses the resources in the source tree.
  if (fsx::inside(self, fsx::canonical_or_self(PL_BUILD_TREE))) return fs::path(PL_SOURCE_RESOURCES);
#endif
  return self.parent_path().parent_path() / "share" / "portlark";
}

}  // namespace pl::paths
