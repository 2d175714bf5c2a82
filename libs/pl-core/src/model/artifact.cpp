#include "pl/model/artifact.hpp"

#include "pl/base/text.hpp"

namespace pl::model {

Status check_path(const std::filesystem::path& p) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(p.native().data());
  const size_t size = p.native().size();
  for (size_t i = 0; i < size;) {
    if (bytes[i] < 0x80) {
      ++i;
      continue;
    }
    size_t len = text::utf8_sequence(p.native(), i);
    if (len == 0) return std::unexpected(json_error("path contains invalid UTF-8 characters"));
    i += len;
  }
  return ok();
}

Status check_paths(const Artifact& a) { return check_path(a.path); }

}  // namespace pl::model
