#pragma once
// Unicode character classes through ICU, and lengths and cuts in Unicode
// scalar values (lower case is text::unicode_lower in text.hpp).

#include <cstddef>
#include <string>
#include <string_view>

namespace pl::text {

// Unicode letters and numbers (Alphabetic, or a general category N*).
bool is_unicode_alnum(char32_t c);
// The Uppercase and Lowercase properties ("É" and "é"; "ǅ" is neither).
bool is_unicode_upper(char32_t c);
bool is_unicode_lower(char32_t c);

// Lengths and cuts count scalar values (an invalid byte counts as one).
size_t char_count(std::string_view s);
// The first (last) n scalar values, the whole text when it has fewer.
std::string_view first_chars(std::string_view s, size_t n);
std::string_view last_chars(std::string_view s, size_t n);

}  // namespace pl::text
