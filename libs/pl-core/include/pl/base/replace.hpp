#pragma once
// Plain text replacement (for patterns, see regex.hpp).

#include <string>
#include <string_view>

namespace pl::text {

// Every occurrence of `what` in `s` replaced by `with`, left to right and not
// overlapping; the text unchanged when `what` is empty.
std::string replace_all(std::string_view s, std::string_view what, std::string_view with);

}  // namespace pl::text
