#include "utf8.hpp"

namespace pl::utf8 {

namespace {
unsigned char at(std::string_view s, size_t i) { return static_cast<unsigned char>(s[i]); }
}  // namespace

size_t valid_len(std::string_view s, size_t i, size_t* bad) {
  unsigned char c = at(s, i);
  size_t need;
  unsigned char lo = 0x80, hi = 0xBF;  // bounds of the second byte
  if (c < 0x80) return 1;
  if (c >= 0xC2 && c <= 0xDF) need = 2;
  else if (c >= 0xE0 && c <= 0xEF) {
    need = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;  // no surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    if (bad) *bad = 1;
    return 0;
  }
  for (size_t k = 1; k < need; ++k) {
    unsigned char lower = k == 1 ? lo : 0x80, upper = k == 1 ? hi : 0xBF;
    if (i + k >= s.size() || at(s, i + k) < lower || at(s, i + k) > upper) {
      if (bad) *bad = k;
      return 0;
    }
  }
  return need;
}

bool valid(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    size_t n = valid_len(s, i);
    if (!n) return false;
    i += n;
  }
  return true;
}

std::string lossy(std::string_view s) {
  if (valid(s)) return std::string(s);
  std::string out;
  out.reserve(s.size() + 8);
  for (size_t i = 0; i < s.size();) {
    size_t bad = 0, n = valid_len(s, i, &bad);
    if (n) {
      out.append(s.substr(i, n));
      i += n;
    } else {
      out.append("\uFFFD");
      i += bad;
    }
  }
  return out;
}

char32_t decode(std::string_view s, size_t i, size_t* len) {
  size_t n = valid_len(s, i);
  if (len) *len = n ? n : 1;
  unsigned char c = at(s, i);
  if (n <= 1) return c;
  char32_t cp = c & (0x7F >> n);
  for (size_t k = 1; k < n; ++k) cp = (cp << 6) | (at(s, i + k) & 0x3F);
  return cp;
}

bool is_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

bool has_space(std::string_view s) {
  for (size_t i = 0, n = 0; i < s.size(); i += n)
    if (is_space(decode(s, i, &n))) return true;
  return false;
}

std::string_view trim(std::string_view s) {
  size_t b = 0, n = 0;
  while (b < s.size() && is_space(decode(s, b, &n))) b += n;
  size_t e = s.size();
  while (e > b) {
    // Step back to the start of the last code point.
    size_t p = e - 1;
    while (p > b && (at(s, p) & 0xC0) == 0x80) --p;
    if (!is_space(decode(s, p, &n)) || p + n != e) break;
    e = p;
  }
  return s.substr(b, e - b);
}

}  // namespace pl::utf8
