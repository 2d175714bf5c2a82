#pragma once
// cairo, loaded the first time a picture is made or read instead of with
// every process: with its pixman, font and X libraries it was a quarter of the
// dynamic loader's work at every start-up. lib() holds cairo's functions under
// their names without the "cairo_" prefix (raster sources only).

#include <cairo.h>

namespace pl::package::raster {

#define PL_CAIRO_FUNCTIONS(X)                                                                                   \
  X(create) X(destroy) X(fill) X(get_source) X(image_surface_create) X(image_surface_create_from_png)           \
  X(image_surface_get_format) X(image_surface_get_height) X(image_surface_get_width) X(image_surface_get_data) \
  X(image_surface_get_stride) X(line_to) X(move_to) X(new_path) X(paint) X(pattern_add_color_stop_rgba)        \
  X(pattern_create_linear) X(pattern_create_radial) X(pattern_destroy) X(pattern_set_extend)                   \
  X(pattern_set_filter) X(rectangle) X(restore) X(save) X(scale) X(set_line_cap) X(set_line_join)              \
  X(set_line_width) X(set_miter_limit) X(set_operator) X(set_source) X(set_source_rgba) X(set_source_surface)  \
  X(status_to_string) X(stroke) X(surface_destroy) X(surface_flush) X(surface_mark_dirty) X(surface_status)

struct CairoApi {
#define PL_CAIRO_FIELD(name) decltype(&::cairo_##name) name;
  PL_CAIRO_FUNCTIONS(PL_CAIRO_FIELD)
#undef PL_CAIRO_FIELD
};

// The library's functions, loaded once; null when it cannot be loaded.
const CairoApi* cairo_api();
// The same where a surface already exists, so the library is loaded.
inline const CairoApi& lib() { return *cairo_api(); }

}  // namespace pl::package::raster
