#include "pl/json/path.hpp"

#include "pl/json/document.hpp"
#include "utf8.hpp"

namespace pl::json {

namespace {

std::string lossy(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    size_t n = utf8::seq_len(s, i);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(s, i, n);
      i += n;
    }
  }
  return out;
}

}  // namespace

Status check_path_utf8(const std::filesystem::path& p) {
  if (path_is_utf8(p)) return ok();
  return std::unexpected(json_error("path contains invalid UTF-8 characters"));
}

bool path_is_utf8(const std::filesystem::path& p) {
  std::string_view s = p.native();
  for (size_t i = 0; i < s.size();) {
    size_t n = utf8::seq_len(s, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

Status Codec<std::filesystem::path>::read(In in, std::filesystem::path& out) {
  if (in.kind() != Kind::String) return std::unexpected(in.type_error("path string"));
  out = std::filesystem::path(std::string(in.str()));
  return ok();
}

void Codec<std::filesystem::path>::write(Writer& w, const std::filesystem::path& p) {
  if (path_is_utf8(p))
    w.string(p.native());
  else
    w.string(lossy(p.native()));
}

Value Codec<std::filesystem::path>::to_value(const std::filesystem::path& p) {
  return Value(path_is_utf8(p) ? p.native() : lossy(p.native()));
}

}  // namespace pl::json
