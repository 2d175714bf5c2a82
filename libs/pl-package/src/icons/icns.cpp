/*
 * Packs PNG pictures into one .icns container, and maps a base size and scale to the four-letter
 * type an entry carries. The container is an 8-byte header followed by each picture as type,
 * big-endian length and PNG bytes, in the order given.
 */
#include "pl/package/icons/icns.hpp"

#include <array>
#include <utility>

#include <fmt/format.h>

namespace pl::package::icons {

namespace {

void put_be32(std::string& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((v >> shift) & 0xFF));
}

// Each size the iconset names, at 1x and 2x: the PNG types macOS reads.
constexpr std::array<std::pair<uint32_t, std::array<std::string_view, 2>>, 5> kTypes = {{
    {16, {"icp4", "ic11"}},
    {32, {"icp5", "ic12"}},
    {128, {"ic07", "ic13"}},
    {256, {"ic08", "ic14"}},
    {512, {"ic09", "ic10"}},
}};

}  // namespace

std::optional<std::string_view> icns_type(uint32_t base, uint32_t scale) {
  if (scale != 1 && scale != 2) return std::nullopt;
  for (const auto& [size, types] : kTypes)
    if (size == base) return types[scale - 1];
  return std::nullopt;
}

Result<std::string> icns(std::span<const IcnsPicture> pictures) {
  // The file's length and each entry's length count their own 8-byte header, so a single 100-byte
  // PNG gives an entry of 108 and a file of 116.
  uint64_t total = 8;
  for (const auto& p : pictures) {
    if (p.type.size() != 4) return std::unexpected(msg(fmt::format("\"{}\" is not an icon type", p.type)));
    total += 8 + p.png.size();
  }
  if (total > UINT32_MAX) return std::unexpected(msg("the icon file would be too large"));
  std::string out;
  out.reserve(total);
  out += "icns";
  put_be32(out, static_cast<uint32_t>(total));
  for (const auto& p : pictures) {
    out += p.type;
    put_be32(out, static_cast<uint32_t>(8 + p.png.size()));
    out += p.png;
  }
  return out;
}

}  // namespace pl::package::icons
