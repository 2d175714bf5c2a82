/*
 * Classifies code points, and counts or slices text by decoded character instead of by byte. The
 * classifiers ask ICU when icu_lib::common() yields it and fall back to ASCII ranges otherwise;
 * the slicing helpers share decode_at, which moves the byte index past one character.
 */
#include "pl/base/unicode.hpp"

#include "pl/base/text.hpp"

#include "base/icu_lib.hpp"

namespace pl::text {

namespace {
bool ascii_alpha(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
}  // namespace

// Without ICU on the machine, ASCII's letters and digits only.
bool is_unicode_alnum(char32_t c) {
  const auto u = static_cast<UChar32>(c);
  const icu_lib::Common* icu = icu_lib::common();
  if (!icu) return ascii_alpha(c) || (c >= '0' && c <= '9');
  if (icu->hasBinaryProperty(u, UCHAR_ALPHABETIC)) return true;
  // Alphabetic does not cover digits such as '7', so the general category is turned into a bit and
  // tested against the number group.
  return (U_MASK(icu->charType(u)) & U_GC_N_MASK) != 0;
}

bool is_unicode_upper(char32_t c) {
  const icu_lib::Common* icu = icu_lib::common();
  return icu ? icu->hasBinaryProperty(static_cast<UChar32>(c), UCHAR_UPPERCASE) : c >= 'A' && c <= 'Z';
}
bool is_unicode_lower(char32_t c) {
  const icu_lib::Common* icu = icu_lib::common();
  return icu ? icu->hasBinaryProperty(static_cast<UChar32>(c), UCHAR_LOWERCASE) : c >= 'a' && c <= 'z';
}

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
  // With 5 characters and n = 2, the first 3 are measured in bytes and dropped, so the cut falls
  // between characters.
  return s.substr(first_chars(s, total - n).size());
}

}  // namespace pl::text
