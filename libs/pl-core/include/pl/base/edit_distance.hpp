#pragma once
// How far apart two words are, for "did you mean" advice.

#include <cstddef>
#include <string_view>

namespace pl::text {

// Levenshtein distance over Unicode characters (invalid bytes count as U+FFFD).
size_t edit_distance(std::string_view a, std::string_view b);

}  // namespace pl::text
