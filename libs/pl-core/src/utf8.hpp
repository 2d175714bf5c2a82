#pragma once
// Small UTF-8 helpers shared by the masker and the PATH code.

#include <cstdint>
#include <string>
#include <string_view>

namespace pl::utf8 {

// Length of the valid sequence starting at s[i], or 0 when it is invalid;
// *bad gets the length of the maximal invalid subpart to replace then.
size_t valid_len(std::string_view s, size_t i, size_t* bad = nullptr);
bool valid(std::string_view s);
// Invalid sequences replaced by U+FFFD, one per maximal invalid subpart.
std::string lossy(std::string_view s);
// Decodes the code point at s[i] (a valid sequence); *len gets its length.
char32_t decode(std::string_view s, size_t i, size_t* len);
// White_Space in the Unicode sense.
bool is_space(char32_t c);
bool has_space(std::string_view s);
// s without whitespace at either end.
std::string_view trim(std::string_view s);

}  // namespace pl::utf8
