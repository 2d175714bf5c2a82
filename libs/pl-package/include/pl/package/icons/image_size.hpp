#pragma once
// A PNG's or JPEG's pixel size read from its header, never from more than
// the file's first 256 KiB, so large pictures stay cheap.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include "pl/base/error.hpp"

namespace pl::package::icons {

namespace fs = std::filesystem;

// The most image_size reads.
inline constexpr uint64_t kHeaderLimit = 262144;

struct Size {
  uint32_t width = 0;
  uint32_t height = 0;
  friend bool operator==(const Size&, const Size&) = default;
};

// The size of a plain file holding a PNG or JPEG; "{path} is not a PNG or
// JPEG picture" for anything else (also a JPEG whose frame header is not in
// the bytes read); a file that cannot be opened gives the file's error.
Result<Size> image_size(const fs::path& path);

// "{width}x{height}" of each, joined by ", ".
std::string sizes_text(std::span<const Size> sizes);

}  // namespace pl::package::icons
