#include "pl/base/text.hpp"

#include <fmt/format.h>

#include <algorithm>

#include <charconv>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "base/icu_lib.hpp"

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

bool is_control_text(char32_t c, bool lines) {
  if (lines && (c == '\n' || c == '\t')) return false;
  return c < 0x20 || (c >= 0x7f && c <= 0x9f) || c == 0x2028 || c == 0x2029 || (c >= 0x202a && c <= 0x202e) ||
         (c >= 0x2066 && c <= 0x2069);
}

std::optional<char32_t> first_control(std::string_view s, bool lines) {
  for (size_t i = 0; i < s.size();) {
    const char32_t c = decode_at(s, i);
    if (is_control_text(c, lines)) return c;
  }
  return std::nullopt;
}

std::string without_controls(std::string_view s, bool lines) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();)
    if (const char32_t c = decode_at(s, i); !is_control_text(c, lines)) append_utf8(out, c);
  return out;
}

bool is_invisible(char32_t c) { return c == 0x00ad || c == 0x200b || (c >= 0x2060 && c <= 0x2064) || c == 0xfeff; }

std::string control_name(char32_t c) {
  char code[16];
  std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(c));
  switch (c) {
    case '\n': return std::string("a line break (") + code + ")";
    case '\r': return std::string("a carriage return (") + code + ")";
    case '\t': return std::string("a tab (") + code + ")";
    case 0: return std::string("a NUL character (") + code + ")";
    case 0x1b: return std::string("an escape character (") + code + ")";
    case 0x85: return std::string("a next-line character (") + code + ")";
    case 0x2028: return std::string("a line separator (") + code + ")";
    case 0x2029: return std::string("a paragraph separator (") + code + ")";
    case 0x00ad: return std::string("a soft hyphen (") + code + ")";
    case 0x200b: return std::string("a zero-width space (") + code + ")";
    case 0x2060: return std::string("a word joiner (") + code + ")";
    case 0xfeff: return std::string("a zero-width no-break space (") + code + ")";
    default:
      if ((c >= 0x202a && c <= 0x202e) || (c >= 0x2066 && c <= 0x2069))
        return std::string("a bidirectional control (") + code + ")";
      if (c >= 0x2061 && c <= 0x2064) return std::string("an invisible operator (") + code + ")";
      return std::string("the control character ") + code;
  }
}

bool is_terminal_safe(std::string_view s, bool lines) {
  // Printable ASCII (and line feeds and tabs with `lines`) needs no look at characters.
  const auto plain = [lines](unsigned char c) {
    return (c >= 0x20 && c < 0x7f) || (lines && (c == '\n' || c == '\t'));
  };
  // Eight bytes at a time: a word none of whose bytes is below 0x20 or from
  // 0x7f up is printable ASCII. The test may flag a word that is (a carry
  // after 0xFF), never miss one that is not; a flagged word is looked at byte
  // by byte.
  constexpr uint64_t kOnes = 0x0101010101010101ULL, kHighs = 0x8080808080808080ULL;
  size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    uint64_t w;
    std::memcpy(&w, s.data() + i, 8);
    const uint64_t below = (w - kOnes * 0x20) & ~w & kHighs;
    const uint64_t high = ((w + kOnes) | w) & kHighs;
    if ((below | high) == 0) continue;
    size_t j = 0;
    while (j < 8 && plain(static_cast<unsigned char>(s[i + j]))) ++j;
    if (j < 8) {
      i += j;
      break;
    }
  }
  while (i < s.size() && plain(static_cast<unsigned char>(s[i]))) ++i;
  // The rest from the first byte that is not plain ASCII, character by character.
  const std::string_view rest = s.substr(i);
  return rest.empty() || (is_utf8(rest) && !first_control(rest, lines));
}

std::string terminal_safe(std::string_view s, bool lines) {
  // Most texts hold nothing to escape: handed back as they are.
  if (is_terminal_safe(s, lines)) return std::string(s);
  std::string out;
  out.reserve(s.size() + 16);
  for (size_t i = 0; i < s.size();) {
    size_t bad = 0;
    const size_t n = sequence_at(s, i, bad);
    if (n == 0) {
      append_utf8(out, kReplacement);
      i += bad;
      continue;
    }
    const char32_t c = scalar(s, i, n);
    if (!is_control_text(c, lines)) {
      out.append(s.substr(i, n));
      i += n;
      continue;
    }
    i += n;
    char buf[16];
    switch (c) {
      case 0x1b: out += "\\e"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      case 0x07: out += "\\a"; continue;
      case 0x08: out += "\\b"; continue;
      case 0x0c: out += "\\f"; continue;
      case 0x0b: out += "\\v"; continue;
      default: break;
    }
    if (c < 0x80)
      std::snprintf(buf, sizeof buf, "\\x%02X", static_cast<unsigned>(c));
    else
      std::snprintf(buf, sizeof buf, "\\u%04X", static_cast<unsigned>(c));
    out += buf;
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

std::string join_words(const std::vector<std::string>& words) {
  std::string out;
  for (size_t i = 0; i < words.size(); ++i) out += (i == 0 ? "" : i + 1 == words.size() ? " and " : ", ") + words[i];
  return out;
}

std::string count(uint64_t n, std::string_view noun) {
  std::string out = std::to_string(n);
  out += ' ';
  out += noun;
  if (n != 1) out += 's';
  return out;
}

std::optional<size_t> conflict_line(std::string_view text) {
  std::optional<size_t> open;
  size_t line = 1;
  // A marker is its seven characters at a line's start, then a space or the line's end.
  const auto marks = [](std::string_view l, std::string_view mark) {
    return l.starts_with(mark) && (l.size() == mark.size() || l[mark.size()] == ' ' || l[mark.size()] == '\r');
  };
  for (size_t at = 0; at <= text.size(); ++line) {
    const size_t end = std::min(text.find('\n', at), text.size());
    const std::string_view l = text.substr(at, end - at);
    if (!open && marks(l, "<<<<<<<")) open = line;
    else if (open && marks(l, ">>>>>>>")) return open;
    at = end + 1;
  }
  return std::nullopt;
}

std::optional<std::string> conflict_words(std::string_view text) {
  auto line = conflict_line(text);
  if (!line) return std::nullopt;
  return fmt::format("it holds git's merge-conflict markers (<<<<<<< at line {})", *line);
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

namespace {

// UTF-8 to UTF-16 and back as ICU's own strings convert (an invalid sequence
// becomes U+FFFD); false for a text past ICU's lengths.
bool to_utf16(const icu_lib::Common& icu, std::string_view s, std::u16string& out) {
  if (s.size() > INT32_MAX / 4) return false;
  out.resize(s.size() + 1);  // never more units than bytes
  int32_t len = 0;
  UErrorCode status = U_ZERO_ERROR;
  icu.strFromUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &len, s.data(), static_cast<int32_t>(s.size()),
                         0xFFFD, nullptr, &status);
  if (U_FAILURE(status)) return false;
  out.resize(static_cast<size_t>(len));
  return true;
}

std::string to_utf8(const icu_lib::Common& icu, const std::u16string& s) {
  std::string out(s.size() * 3 + 1, '\0');  // at most three bytes a unit
  int32_t len = 0;
  UErrorCode status = U_ZERO_ERROR;
  icu.strToUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &len, s.data(), static_cast<int32_t>(s.size()),
                       0xFFFD, nullptr, &status);
  out.resize(U_FAILURE(status) ? 0 : static_cast<size_t>(len));
  return out;
}

using CaseMap = int32_t (*)(UChar*, int32_t, const UChar*, int32_t, const char*, UErrorCode*);

// Full case mapping in the root locale; ASCII only without ICU.
std::string case_mapped(std::string_view s, bool upper) {
  const icu_lib::Common* icu = icu_lib::common();
  std::u16string in;
  if (!icu || !to_utf16(*icu, s, in)) return upper ? to_ascii_upper(s) : to_ascii_lower(s);
  CaseMap map = upper ? icu->strToUpper : icu->strToLower;
  std::u16string out(in.size() + 8, u'\0');
  for (;;) {
    UErrorCode status = U_ZERO_ERROR;
    int32_t len = map(out.data(), static_cast<int32_t>(out.size()), in.data(), static_cast<int32_t>(in.size()), "",
                      &status);
    if (status == U_BUFFER_OVERFLOW_ERROR && static_cast<size_t>(len) > out.size()) {
      out.resize(static_cast<size_t>(len));
      continue;
    }
    if (U_FAILURE(status)) return upper ? to_ascii_upper(s) : to_ascii_lower(s);
    out.resize(static_cast<size_t>(len));
    return to_utf8(*icu, out);
  }
}

// One transliterator for the process, never closed; ICU transliterators are
// not safe for concurrent use, hence the mutex.
struct Transliteration {
  std::mutex mutex;
  UTransliterator* to_ascii = nullptr;
};

Transliteration& transliteration() {
  static auto* t = [] {
    auto* tr = new Transliteration();
    if (const icu_lib::I18n* icu = icu_lib::i18n()) {
      UErrorCode status = U_ZERO_ERROR;
      tr->to_ascii = icu->openU(u"Any-Latin; Latin-ASCII", -1, UTRANS_FORWARD, nullptr, 0, nullptr, &status);
      if (U_FAILURE(status)) tr->to_ascii = nullptr;
    }
    return tr;
  }();
  return *t;
}

}  // namespace

std::string unicode_lower(std::string_view s) { return case_mapped(s, false); }
std::string unicode_upper(std::string_view s) { return case_mapped(s, true); }

std::string latin_ascii(std::string_view s) {
  const icu_lib::Common* icu = icu_lib::common();
  std::u16string u;
  if (!icu || !to_utf16(*icu, s, u)) return std::string(s);
  auto& tr = transliteration();
  if (tr.to_ascii) {
    std::lock_guard lock(tr.mutex);
    // The result may be longer than the text: tried again with the room it asked for.
    for (size_t room = u.size() * 4 + 16;;) {
      std::u16string buf = u;
      buf.resize(room);
      int32_t len = static_cast<int32_t>(u.size()), limit = len;
      UErrorCode status = U_ZERO_ERROR;
      icu_lib::i18n()->transUChars(tr.to_ascii, buf.data(), &len, static_cast<int32_t>(buf.size()), 0, &limit,
                                   &status);
      if (status == U_BUFFER_OVERFLOW_ERROR && static_cast<size_t>(len) > room) {
        room = static_cast<size_t>(len) + 16;
        continue;
      }
      if (U_SUCCESS(status)) {
        buf.resize(static_cast<size_t>(len));
        u = std::move(buf);
      }
      break;
    }
  }
  return to_utf8(*icu, u);
}

}  // namespace pl::text
