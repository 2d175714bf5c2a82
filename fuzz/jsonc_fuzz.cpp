// Arbitrary bytes through the readers of JSON with comments (tsconfig, deno,
// wrangler and browser manifests) and of JSON5 (Expo's app.json). What reads
// must write back to JSON that reads as the same value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "pl/detect/stacks/helpers.hpp"
#include "pl/json/json.hpp"
#include "pl/json/json5.hpp"

namespace json = pl::json;
namespace stacks = pl::detect::stacks;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string plain = stacks::strip_json_comments(text);
  if (plain.size() > text.size()) std::abort();  // comments only ever go
  // JSON with comments is JSON once they are gone: it writes back as itself.
  if (auto value = stacks::parse_jsonc(text)) {
    auto back = json::parse_value(json::to_compact(*value));
    if (!back || !(*back == *value)) std::abort();
  }
  // JSON5 may hold what JSON cannot (NaN, Infinity): written, never a crash.
  if (auto value = json::parse_json5(text)) (void)json::to_compact(*value);
  return 0;
}
