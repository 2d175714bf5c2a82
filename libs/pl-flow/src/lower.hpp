#pragma once
// Full Unicode lower case (ICU, root locale), for words people type in any
// case: product names, platform words.

#include <string>
#include <string_view>

namespace pl::flow {

std::string unicode_lower(std::string_view s);

}  // namespace pl::flow
