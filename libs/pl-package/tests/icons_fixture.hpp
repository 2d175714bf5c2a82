#pragma once
// Pictures for the icon and store-image tests, drawn here and written as PNG.

#include <filesystem>
#include <string>

#include "pl/package/raster/canvas.hpp"
#include "pl/package/raster/picture.hpp"
#include "testkit/testkit.hpp"

namespace icons_fixture {

namespace raster = pl::package::raster;

// A width by height picture filled with `colour`; with `clear_corners` an
// inset of an eighth of each side stays transparent at every corner.
inline void write_picture(const std::filesystem::path& path, uint32_t width, uint32_t height,
                          raster::Rgba colour = {200, 40, 60, 255}, bool clear_corners = false) {
  auto p = raster::Picture::blank(width, height);
  {
    raster::Canvas c(*p);
    const raster::Linear solid{{0, 0}, {1, 0}, {{0, colour}, {1, colour}}};
    const double w = width, h = height, dx = clear_corners ? w / 8 : 0, dy = clear_corners ? h / 8 : 0;
    c.fill({dx, 0, w - 2 * dx, h}, solid);
    if (clear_corners) {
      c.fill({0, dy, dx, h - 2 * dy}, solid);
      c.fill({w - dx, dy, dx, h - 2 * dy}, solid);
    }
  }
  testkit::write_file(path, *raster::encode_png(*p));
}

}  // namespace icons_fixture
