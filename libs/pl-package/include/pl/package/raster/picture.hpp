#pragma once
// A picture in memory (32-bit premultiplied ARGB pixels, rows one after the
// other) and its PNG forms. The rasterizer behind it stays in the sources.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "pl/base/error.hpp"

namespace pl::package::raster {

// One colour as bytes, not premultiplied.
struct Rgba {
  uint8_t r = 0, g = 0, b = 0, a = 255;
  bool operator==(const Rgba&) const = default;
};

// A stored pixel (0xAARRGGBB, premultiplied) as its colour.
Rgba unpremultiplied(uint32_t pixel);

class Picture {
 public:
  // A transparent picture; none when a side is 0 or the rasterizer refuses
  // the size.
  static std::optional<Picture> blank(uint32_t width, uint32_t height);

  Picture(Picture&&) noexcept;
  Picture& operator=(Picture&&) noexcept;
  ~Picture();

  uint32_t width() const;
  uint32_t height() const;
  // The pixels of row y, each 0xAARRGGBB premultiplied by its alpha.
  std::span<const uint32_t> row(uint32_t y) const;
  // The pixel with its colour no longer premultiplied.
  Rgba pixel(uint32_t x, uint32_t y) const;
  // Hands every row, top to bottom, to `edit` to change in place.
  void edit_rows(const std::function<void(std::span<uint32_t> row)>& edit);

  bool operator==(const Picture& other) const;

  // What the raster sources see; opaque elsewhere.
  struct Impl;
  explicit Picture(std::unique_ptr<Impl> impl);
  Impl& impl() const { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

// The picture scaled to width by height with smooth sampling; none as with
// blank().
std::optional<Picture> resized(const Picture& picture, uint32_t width, uint32_t height);

// The picture as PNG bytes, 8-bit RGBA; "cannot encode PNG: {}" on failure.
Result<std::string> encode_png(const Picture& picture);
// Plain 8-bit RGB pixels without alpha (three bytes a pixel, rows one after
// the other) as PNG bytes of colour type 2; the same errors.
Result<std::string> encode_png_rgb(uint32_t width, uint32_t height, std::string_view rgb);
// A PNG read back; "cannot read PNG {path}: {}" when it is not one.
Result<Picture> read_png(const std::filesystem::path& path);

}  // namespace pl::package::raster
