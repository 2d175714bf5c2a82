#pragma once
// The cairo image surface behind a Picture (raster sources only).

#include "cairo_lib.hpp"

#include "pl/package/raster/picture.hpp"

namespace pl::package::raster {

struct Picture::Impl {
  cairo_surface_t* surface = nullptr;
  explicit Impl(cairo_surface_t* s) : surface(s) {}
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;
  ~Impl() { lib().surface_destroy(surface); }

  // Pixels read or written by hand only between flush() and mark_dirty().
  uint32_t* data() const { return reinterpret_cast<uint32_t*>(lib().image_surface_get_data(surface)); }
  size_t stride_pixels() const { return static_cast<size_t>(lib().image_surface_get_stride(surface)) / 4; }
};

}  // namespace pl::package::raster
