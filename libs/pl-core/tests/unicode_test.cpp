/*
 * Checks letter classes and the counting and cutting of UTF-8 text by scalar value, with samples
 * from several scripts that ASCII-only or byte-wise code would get wrong.
 */
#include "pl/base/unicode.hpp"

#include <gtest/gtest.h>

#include "pl/base/text.hpp"

namespace {

namespace text = pl::text;

TEST(Unicode, LettersAndNumbers) {
  for (char32_t c : {U'a', U'Z', U'é', U'Ж', U'漢', U'7', U'٣', U'½', U'Ⅻ'}) EXPECT_TRUE(text::is_unicode_alnum(c)) << static_cast<uint32_t>(c);
  for (char32_t c : {U' ', U'-', U'_', U'.', U'\u2014', U'\u00a0', U'€'}) EXPECT_FALSE(text::is_unicode_alnum(c)) << static_cast<uint32_t>(c);
}

TEST(Unicode, UpperAndLowerCase) {
  for (char32_t c : {U'A', U'É', U'Ж', U'Ⅻ'}) EXPECT_TRUE(text::is_unicode_upper(c) && !text::is_unicode_lower(c)) << static_cast<uint32_t>(c);
  for (char32_t c : {U'a', U'é', U'ж', U'ß', U'ⅻ'}) EXPECT_TRUE(text::is_unicode_lower(c) && !text::is_unicode_upper(c)) << static_cast<uint32_t>(c);
  // The first sample is a titlecase letter, a third case that is neither upper nor lower.
  for (char32_t c : {U'ǅ', U'7', U'漢', U' '}) EXPECT_FALSE(text::is_unicode_upper(c) || text::is_unicode_lower(c)) << static_cast<uint32_t>(c);
}

TEST(Unicode, CountsAndCutsScalarValues) {
  EXPECT_EQ(text::char_count(""), 0u);
  // The four characters take 1, 2, 3 and 4 bytes, so a byte count would give 10.
  EXPECT_EQ(text::char_count("aé漢😀"), 4u);
  // The literal is split because "b" would otherwise be read as another hex digit of the escape.
  EXPECT_EQ(text::char_count("a\xff" "b"), 3u) << "an invalid byte counts as one";
  EXPECT_EQ(text::first_chars("aé漢😀", 2), "aé");
  EXPECT_EQ(text::first_chars("aé", 5), "aé");
  EXPECT_EQ(text::last_chars("aé漢😀", 2), "漢😀");
  EXPECT_EQ(text::last_chars("aé", 5), "aé");
  EXPECT_EQ(text::last_chars("aé", 0), "");
}

}  // namespace
