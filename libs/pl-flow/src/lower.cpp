// Full Unicode lower case through ICU, kept out of the public headers.
#include "lower.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace pl::flow {

std::string unicode_lower(std::string_view s) {
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())))
      .toLower(icu::Locale::getRoot())
      .toUTF8String(out);
  return out;
}

}  // namespace pl::flow
