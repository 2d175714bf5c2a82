#include "pl/base/text.hpp"

#include <charconv>

#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace pl::text {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool cont(unsigned char b) { return (b & 0xC0) == 0x80; }

// Length of the valid sequence at s[i], or 0 with `bad` set to the length of its
// invalid part (the maximal prefix of a valid sequence, at least one byte).
size_t sequence_at(std::string_view s, size_t i, size_t& bad) {
  auto at = [&](size_t k) -> int { return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : -1; };
  int b0 = at(0);
  bad = 1;
  if (b0 < 0x80) return 1;
  int lo = 0x80, hi = 0xBF, width = 0;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    width = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    width = 3;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    width = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  int b1 = at(1);
  if (b1 < lo || b1 > hi) return 0;
  for (int k = 2; k < width; ++k) {
    bad = static_cast<size_t>(k);
    int b = at(k);
    if (b < 0 || !cont(static_cast<unsigned char>(b))) return 0;
  }
  return static_cast<size_t>(width);
}

char32_t scalar(std::string_view s, size_t i, size_t len) {
  auto b = [&](size_t k) { return static_cast<char32_t>(static_cast<unsigned char>(s[i + k])); };
  switch (len) {
    case 1: return b(0);
    case 2: return ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
    case 3: return ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
    default: return ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
  }
}

// Decodes the scalar value that ends just before `end`, or nothing when the
// bytes there are not a valid sequence.
bool decode_before(std::string_view s, size_t end, char32_t& c, size_t& len) {
  size_t start = end;
  for (size_t k = 0; k < 4 && start > 0; ++k) {
    --start;
    if (!cont(static_cast<unsigned char>(s[start]))) break;
  }
  size_t bad = 0;
  size_t n = sequence_at(s, start, bad);
  if (n == 0 || start + n != end) return false;
  c = scalar(s, start, n);
  len = n;
  return true;
}

}  // namespace

size_t utf8_sequence(std::string_view s, size_t i, size_t* bad) {
  size_t b = 0;
  size_t n = sequence_at(s, i, b);
  if (n == 0 && bad) *bad = b;
  return n;
}

char32_t decode_at(std::string_view s, size_t& i) {
  size_t bad = 0;
  size_t n = sequence_at(s, i, bad);
  if (n == 0) {
    i += bad;
    return kReplacement;
  }
  char32_t c = scalar(s, i, n);
  i += n;
  return c;
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

bool is_utf8(std::string_view bytes) {
  size_t i = 0;
  while (i < bytes.size()) {
    size_t bad = 0;
    size_t n = sequence_at(bytes, i, bad);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string from_utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  size_t i = 0;
  while (i < bytes.size()) {
    size_t bad = 0;
    size_t n = sequence_at(bytes, i, bad);
    if (n == 0) {
      append_utf8(out, kReplacement);
      i += bad;
    } else {
      out.append(bytes.substr(i, n));
      i += n;
    }
  }
  return out;
}

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

bool has_unicode_space(std::string_view s) {
  for (size_t i = 0; i < s.size();)
    if (is_unicode_space(decode_at(s, i))) return true;
  return false;
}

std::string_view trim_unicode_start(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    size_t bad = 0;
    size_t n = sequence_at(s, i, bad);
    if (n == 0 || !is_unicode_space(scalar(s, i, n))) break;
    i += n;
  }
  return s.substr(i);
}

std::string_view trim_unicode_end(std::string_view s) {
  size_t end = s.size();
  char32_t c = 0;
  size_t len = 0;
  while (end > 0 && decode_before(s, end, c, len) && is_unicode_space(c)) end -= len;
  return s.substr(0, end);
}

std::string_view trim_unicode(std::string_view s) { return trim_unicode_end(trim_unicode_start(s)); }

std::string_view cut_at_char_boundary(std::string_view s, size_t max_bytes) {
  if (s.size() <= max_bytes) return s;
  size_t end = max_bytes;
  while (end > 0 && cont(static_cast<unsigned char>(s[end]))) --end;
  return s.substr(0, end);
}

bool is_ascii(std::string_view s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

std::string to_ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

std::string to_ascii_upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_upper(c);
  return out;
}

bool eq_ignore_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
}

bool starts_with_ignore_ascii_case(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && eq_ignore_ascii_case(s.substr(0, prefix.size()), prefix);
}

std::optional<uint64_t> read_u64(std::string_view s) {
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  uint64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

std::string count(uint64_t n, std::string_view noun) {
  std::string out = std::to_string(n);
  out += ' ';
  out += noun;
  if (n != 1) out += 's';
  return out;
}

std::string sh_quote(std::string_view word) {
  std::string out;
  out.reserve(word.size() + 2);
  out += '\'';
  for (char c : word) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  out += '\'';
  return out;
}

std::string unicode_lower(std::string_view s) {
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())))
      .toLower(icu::Locale::getRoot())
      .toUTF8String(out);
  return out;
}

}  // namespace pl::text
