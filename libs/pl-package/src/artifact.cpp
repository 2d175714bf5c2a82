#include "pl/package/artifact.hpp"

#include <sys/stat.h>

#include <fmt/format.h>

#include "pl/detect/artifact.hpp"
#include "pl/base/text.hpp"

namespace pl::package {

Result<model::Artifact> artifact(const fs::path& path, std::string_view kind, model::Platform platform) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::unexpected(last_os_error());
  auto digest = detect::artifact::sha256_file(path);
  if (!digest)
    return std::unexpected(
        msg(fmt::format("cannot read {}: {}", text::from_utf8_lossy(path.native()), digest.error().display())));
  return model::Artifact{path, std::string(kind), platform, static_cast<uint64_t>(st.st_size), std::move(*digest)};
}

}  // namespace pl::package
