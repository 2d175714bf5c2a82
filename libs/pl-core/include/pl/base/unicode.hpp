#pragma once
// Unicode case and character classes through ICU, and lengths and cuts in
// Unicode scalar values; kept out of text.hpp so that its many users do not
// depend on them.

#include <cstddef>
#include <string>
#include <string_view>

namespace pl::text {

// Full Unicode lower case (root locale), for words people type in any case.
std::string unicode_lower(std::string_view s);
// Unicode letters and numbers (Alphabetic, or a general category N*).
bool is_unicode_alnum(char32_t c);

// Lengths and cuts count scalar values (an invalid byte counts as one).
size_t char_count(std::string_view s);
// The first (last) n scalar values, the whole text when it has fewer.
std::string_view first_chars(std::string_view s, size_t n);
std::string_view last_chars(std::string_view s, size_t n);

}  // namespace pl::text
