#pragma once
// The Mac's icon file, written here on every machine: an .icns is the magic
// "icns" and the file's length, then one entry per picture (its four-letter
// type, the entry's length and the picture's PNG bytes), every length a
// big-endian 32-bit number counting its own eight-byte head.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "pl/base/error.hpp"

namespace pl::package::icons {

struct IcnsPicture {
  std::string type;  // four letters, such as "ic07"
  std::string png;   // the PNG file's bytes
};

// The type of the PNG picture of an iconset's `base` size (16, 32, 128, 256
// or 512) at scale 1 or 2, as the iconset's file names pair them; none for
// another size or scale.
std::optional<std::string_view> icns_type(uint32_t base, uint32_t scale);

// The .icns bytes of the pictures in their order; "the icon file would be
// too large" past what a 32-bit length holds, or a type that is not four
// characters long.
Result<std::string> icns(std::span<const IcnsPicture> pictures);

}  // namespace pl::package::icons
