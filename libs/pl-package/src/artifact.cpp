/*
 * Describes one built file by its size from stat, which follows links, and the digest of its
 * content; if either fails, an error comes back instead of a record.
 */
#include "pl/package/artifact.hpp"

#include <sys/stat.h>

#include "pl/package/checksum.hpp"

namespace pl::package {

Result<model::Artifact> artifact(const fs::path& path, std::string_view kind, model::Platform platform) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::unexpected(last_os_error());
  std::string digest = PL_TRY(checksum::sha256_file(path));
  return model::Artifact{path, std::string(kind), platform, static_cast<uint64_t>(st.st_size), std::move(digest)};
}

}  // namespace pl::package
