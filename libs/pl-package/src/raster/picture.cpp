#include "pl/package/raster/picture.hpp"

#include <climits>
#include <cstring>

#include <fmt/format.h>

#include "pl/base/text.hpp"
#include "surface.hpp"

namespace pl::package::raster {

std::optional<Picture> Picture::blank(uint32_t width, uint32_t height) {
  if (width == 0 || height == 0 || width > INT_MAX || height > INT_MAX || !cairo_api()) return std::nullopt;
  cairo_surface_t* s =
      lib().image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(width), static_cast<int>(height));
  if (lib().surface_status(s) != CAIRO_STATUS_SUCCESS) {
    lib().surface_destroy(s);
    return std::nullopt;
  }
  return Picture(std::make_unique<Impl>(s));
}

Picture::Picture(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Picture::Picture(Picture&&) noexcept = default;
Picture& Picture::operator=(Picture&&) noexcept = default;
Picture::~Picture() = default;

uint32_t Picture::width() const { return static_cast<uint32_t>(lib().image_surface_get_width(impl_->surface)); }
uint32_t Picture::height() const { return static_cast<uint32_t>(lib().image_surface_get_height(impl_->surface)); }

std::span<const uint32_t> Picture::row(uint32_t y) const {
  lib().surface_flush(impl_->surface);
  return {impl_->data() + y * impl_->stride_pixels(), width()};
}

Rgba unpremultiplied(uint32_t p) {
  const uint32_t a = p >> 24;
  if (a == 255) return {static_cast<uint8_t>(p >> 16), static_cast<uint8_t>(p >> 8), static_cast<uint8_t>(p), 255};
  auto un = [a](uint32_t c) { return static_cast<uint8_t>(a == 0 ? 0 : (c * 255 + a / 2) / a); };
  return {un((p >> 16) & 255), un((p >> 8) & 255), un(p & 255), static_cast<uint8_t>(a)};
}

Rgba Picture::pixel(uint32_t x, uint32_t y) const { return unpremultiplied(row(y)[x]); }

void Picture::edit_rows(const std::function<void(std::span<uint32_t> row)>& edit) {
  lib().surface_flush(impl_->surface);
  const uint32_t w = width(), h = height();
  const size_t stride = impl_->stride_pixels();
  for (uint32_t y = 0; y < h; ++y) edit({impl_->data() + y * stride, w});
  lib().surface_mark_dirty(impl_->surface);
}

bool Picture::operator==(const Picture& other) const {
  if (width() != other.width() || height() != other.height()) return false;
  for (uint32_t y = 0; y < height(); ++y)
    if (std::memcmp(row(y).data(), other.row(y).data(), width() * sizeof(uint32_t)) != 0) return false;
  return true;
}

std::optional<Picture> resized(const Picture& picture, uint32_t width, uint32_t height) {
  auto out = Picture::blank(width, height);
  if (!out) return std::nullopt;
  cairo_t* cr = lib().create(out->impl().surface);
  lib().scale(cr, static_cast<double>(width) / picture.width(), static_cast<double>(height) / picture.height());
  lib().set_source_surface(cr, picture.impl().surface, 0, 0);
  // Pad: the edge pixels must not blend with the transparency beyond them.
  lib().pattern_set_extend(lib().get_source(cr), CAIRO_EXTEND_PAD);
  lib().pattern_set_filter(lib().get_source(cr), CAIRO_FILTER_GOOD);
  lib().set_operator(cr, CAIRO_OPERATOR_SOURCE);
  lib().paint(cr);
  lib().destroy(cr);
  lib().surface_flush(out->impl().surface);
  return out;
}

Result<Picture> read_png(const std::filesystem::path& path) {
  if (!cairo_api())
    return std::unexpected(msg(fmt::format("cannot read PNG {}: the cairo library cannot be loaded",
                                           text::from_utf8_lossy(path.native()))));
  cairo_surface_t* s = lib().image_surface_create_from_png(path.c_str());
  cairo_status_t status = lib().surface_status(s);
  if (status != CAIRO_STATUS_SUCCESS) {
    lib().surface_destroy(s);
    return std::unexpected(msg(fmt::format("cannot read PNG {}: {}", text::from_utf8_lossy(path.native()),
                                           lib().status_to_string(status))));
  }
  if (lib().image_surface_get_format(s) != CAIRO_FORMAT_ARGB32) {
    // Pictures without alpha come back as RGB24; one pixel form for callers.
    cairo_surface_t* argb = lib().image_surface_create(CAIRO_FORMAT_ARGB32, lib().image_surface_get_width(s),
                                                       lib().image_surface_get_height(s));
    cairo_t* cr = lib().create(argb);
    lib().set_source_surface(cr, s, 0, 0);
    lib().set_operator(cr, CAIRO_OPERATOR_SOURCE);
    lib().paint(cr);
    lib().destroy(cr);
    lib().surface_destroy(s);
    s = argb;
    if (lib().surface_status(s) != CAIRO_STATUS_SUCCESS) {
      lib().surface_destroy(s);
      return std::unexpected(msg(fmt::format("cannot read PNG {}: out of memory", text::from_utf8_lossy(path.native()))));
    }
  }
  return Picture(std::make_unique<Picture::Impl>(s));
}

}  // namespace pl::package::raster
