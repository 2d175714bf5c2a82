// Arbitrary bytes into the appcast reader. Whatever it accepts must render
// to a document that reads back to the same items and renders the same again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "pl/release/appcast.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto items = pl::appcast::parse_appcast(text);
  if (!items) {
    if (items.error().display().empty()) std::abort();
    return 0;
  }
  std::string doc = pl::appcast::appcast("Fuzz & <Co>", *items);
  auto again = pl::appcast::parse_appcast(doc);
  if (!again || again->size() != items->size()) std::abort();
  if (pl::appcast::appcast("Fuzz & <Co>", *again) != doc) std::abort();
  return 0;
}
