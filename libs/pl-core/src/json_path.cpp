#include "pl/json/path.hpp"

#include "pl/json/document.hpp"

namespace pl::json {

namespace {

// Length of the valid UTF-8 sequence at s[i], or 0 when it is not one
// (overlong forms, surrogates and values past U+10FFFF included).
size_t utf8_len(std::string_view s, size_t i) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  if (c < 0x80) return 1;
  size_t n;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (i + n > s.size()) return 0;
  if (b(i + 1) < lo || b(i + 1) > hi) return 0;
  for (size_t k = 2; k < n; ++k)
    if ((b(i + k) & 0xC0) != 0x80) return 0;
  return n;
}

std::string lossy(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    size_t n = utf8_len(s, i);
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
    size_t n = utf8_len(s, i);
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
