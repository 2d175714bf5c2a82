#include "pl/base/unicode.hpp"

#include "pl/base/text.hpp"

#include <unicode/uchar.h>

namespace pl::text {

bool is_unicode_alnum(char32_t c) {
  const auto u = static_cast<UChar32>(c);
  if (u_hasBinaryProperty(u, UCHAR_ALPHABETIC)) return true;
  return (U_GET_GC_MASK(u) & U_GC_N_MASK) != 0;
}

bool is_unicode_upper(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_UPPERCASE); }
bool is_unicode_lower(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_LOWERCASE); }

size_t char_count(std::string_view s) {
  size_t n = 0;
  for (size_t i = 0; i < s.size(); ++n) decode_at(s, i);
  return n;
}

std::string_view first_chars(std::string_view s, size_t n) {
  size_t i = 0;
  for (size_t k = 0; k < n && i < s.size(); ++k) decode_at(s, i);
  return s.substr(0, i);
}

std::string_view last_chars(std::string_view s, size_t n) {
  const size_t total = char_count(s);
  if (total <= n) return s;
  return s.substr(first_chars(s, total - n).size());
}

}  // namespace pl::text
