#include <gtest/gtest.h>

#include "pl/base/text.hpp"

namespace {

using namespace pl::text;

TEST(Text, FromUtf8LossyReplacesEachInvalidSequence) {
  struct Case {
    std::string in, out;
  };
  const std::string r = "\xEF\xBF\xBD";
  const Case cases[] = {
      {"plain", "plain"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"a\xFF" "b", "a" + r + "b"},
      {"\xE2\x82", r},                             // truncated three-byte sequence: one replacement
      {"\xE2\x82" "A", r + "A"},
      {"\xF0\x9F\x98", r},                         // truncated four-byte sequence
      {"\xED\xA0\x80", r + r + r},                 // surrogate: the lead byte cannot go on with A0
      {"\xC0\xAF", r + r},                         // overlong form
      {"\xF4\x90\x80\x80", r + r + r + r},         // above U+10FFFF
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(from_utf8_lossy(c.in), c.out) << c.in;
    EXPECT_EQ(is_utf8(c.in), c.in == c.out) << c.in;
  }
}

TEST(Text, TrimUnicodeUsesTheWhiteSpaceSet) {
  EXPECT_EQ(trim_unicode(" \t\n x y \r\v\f"), "x y");
  EXPECT_EQ(trim_unicode("\u00A0\u2003\u3000name\u2029\u202F\u0085"), "name");
  EXPECT_EQ(trim_unicode("\u200Bkeep\u200B"), "\u200Bkeep\u200B");  // zero width space is not white space
  EXPECT_EQ(trim_unicode("   "), "");
  EXPECT_EQ(trim_unicode("a\xFF "), "a\xFF");
}

TEST(Text, CutAtCharBoundary) {
  EXPECT_EQ(cut_at_char_boundary("abc", 5), "abc");
  EXPECT_EQ(cut_at_char_boundary("abc", 2), "ab");
  EXPECT_EQ(cut_at_char_boundary("a\xC3\xA9", 2), "a");
  EXPECT_EQ(cut_at_char_boundary("\xF0\x9F\x98\x80z", 3), "");
  EXPECT_EQ(cut_at_char_boundary(std::string(70000, 'a'), 65536).size(), 65536u);
}

TEST(Text, AsciiCase) {
  EXPECT_EQ(to_ascii_lower("AbC\xC3\x89"), "abc\xC3\x89");
  EXPECT_EQ(to_ascii_upper("abc-1"), "ABC-1");
  EXPECT_TRUE(eq_ignore_ascii_case("Content-Length", "content-length"));
  EXPECT_FALSE(eq_ignore_ascii_case("a", "ab"));
  EXPECT_TRUE(starts_with_ignore_ascii_case("HTTP/1.1", "http/"));
}

TEST(Text, UnicodeLowerIsFull) {
  EXPECT_EQ(pl::text::unicode_lower("\u00C9COLE Stra\u00DFe"), "\u00E9cole stra\u00DFe");
  EXPECT_EQ(pl::text::unicode_lower("\u0130"), "i\u0307");              // one capital, two characters
  EXPECT_EQ(pl::text::unicode_lower("\u039F\u0394\u039F\u03A3"), "\u03BF\u03B4\u03BF\u03C2");  // final sigma
}

TEST(Text, ReadU64) {
  struct Case {
    const char* text;
    std::optional<uint64_t> value;
  };
  const Case cases[] = {
      {"42", 42},          {"+7", 7},           {"007", 7},          {"18446744073709551615", UINT64_MAX},
      {"", std::nullopt},  {"+", std::nullopt}, {"++1", std::nullopt}, {"-1", std::nullopt},
      {" 1", std::nullopt}, {"1 ", std::nullopt}, {"0x10", std::nullopt}, {"18446744073709551616", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(read_u64(c.text), c.value) << c.text;
}

}  // namespace
