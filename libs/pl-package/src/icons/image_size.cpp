#include "pl/package/icons/image_size.hpp"

#include <fmt/format.h>

#include "pl/base/fsx.hpp"
#include "pl/base/text.hpp"

namespace pl::package::icons {

namespace {

uint32_t be16(std::string_view d, uint64_t at) {
  return uint32_t{static_cast<unsigned char>(d[at])} << 8 | static_cast<unsigned char>(d[at + 1]);
}
uint32_t be32(std::string_view d, uint64_t at) { return be16(d, at) << 16 | be16(d, at + 2); }

std::optional<Size> png_size(std::string_view d) {
  static constexpr std::string_view kSignature("\x89PNG\r\n\x1a\n", 8);
  if (d.size() < 24 || !d.starts_with(kSignature) || d.substr(12, 4) != "IHDR") return std::nullopt;
  return Size{be32(d, 16), be32(d, 20)};
}

// Walks the segments to the first frame header. Every offset is checked
// against the bytes read: a segment is looked at only while its start plus 9
// lies inside them, which covers the frame header's sizes.
std::optional<Size> jpeg_size(std::string_view d) {
  if (d.size() <= 11 || static_cast<unsigned char>(d[0]) != 0xFF || static_cast<unsigned char>(d[1]) != 0xD8)
    return std::nullopt;
  const uint64_t size = d.size();
  uint64_t at = 2;
  while (at + 9 < size) {
    if (static_cast<unsigned char>(d[at]) != 0xFF) return std::nullopt;
    const unsigned marker = static_cast<unsigned char>(d[at + 1]);
    if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC)
      return Size{be16(d, at + 7), be16(d, at + 5)};
    at += 2 + uint64_t{be16(d, at + 2)};
  }
  return std::nullopt;
}

}  // namespace

Result<Size> image_size(const fs::path& path) {
  const std::string head = PL_TRY(fsx::read_project_prefix(path, kHeaderLimit));
  if (auto s = png_size(head)) return *s;
  if (auto s = jpeg_size(head)) return *s;
  return std::unexpected(msg(fmt::format("{} is not a PNG or JPEG picture", text::from_utf8_lossy(path.native()))));
}

std::string sizes_text(std::span<const Size> sizes) {
  std::string out;
  for (const auto& s : sizes) {
    if (!out.empty()) out += ", ";
    out += fmt::format("{}x{}", s.width, s.height);
  }
  return out;
}

}  // namespace pl::package::icons
