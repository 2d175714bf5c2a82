#include "pl/package/raster/canvas.hpp"

#include "surface.hpp"

namespace pl::package::raster {

struct Canvas::State {
  cairo_surface_t* surface;
  cairo_t* cr;
};

namespace {

void add_stops(cairo_pattern_t* p, const std::vector<Stop>& stops) {
  for (const auto& s : stops)
    lib().pattern_add_color_stop_rgba(p, s.offset, s.colour.r / 255.0, s.colour.g / 255.0, s.colour.b / 255.0,
                                      s.colour.a / 255.0);
  lib().pattern_set_extend(p, CAIRO_EXTEND_PAD);
}

void fill_with(cairo_t* cr, const Rect& r, cairo_pattern_t* p) {
  lib().rectangle(cr, r.x, r.y, r.width, r.height);
  lib().set_source(cr, p);
  lib().fill(cr);
  lib().pattern_destroy(p);
}

}  // namespace

Canvas::Canvas(Picture& picture) {
  cairo_surface_t* s = picture.impl().surface;
  state_ = std::make_unique<State>(State{s, lib().create(s)});
}

Canvas::~Canvas() {
  lib().destroy(state_->cr);
  lib().surface_flush(state_->surface);
}

void Canvas::scale(double s) { lib().scale(state_->cr, s, s); }

void Canvas::fill(const Rect& rect, const Linear& paint) {
  cairo_pattern_t* p = lib().pattern_create_linear(paint.from.x, paint.from.y, paint.to.x, paint.to.y);
  add_stops(p, paint.stops);
  fill_with(state_->cr, rect, p);
}

void Canvas::fill(const Rect& rect, const Radial& paint) {
  cairo_pattern_t* p =
      lib().pattern_create_radial(paint.centre.x, paint.centre.y, 0, paint.centre.x, paint.centre.y, paint.radius);
  add_stops(p, paint.stops);
  fill_with(state_->cr, rect, p);
}

void Canvas::stroke(const Path& path, const Stroke& s) {
  cairo_t* cr = state_->cr;
  lib().new_path(cr);
  for (const auto& line : path) {
    if (line.empty()) continue;
    lib().move_to(cr, line[0].x, line[0].y);
    for (size_t i = 1; i < line.size(); ++i) lib().line_to(cr, line[i].x, line[i].y);
  }
  static constexpr cairo_line_cap_t kCaps[] = {CAIRO_LINE_CAP_BUTT, CAIRO_LINE_CAP_ROUND, CAIRO_LINE_CAP_SQUARE};
  static constexpr cairo_line_join_t kJoins[] = {CAIRO_LINE_JOIN_MITER, CAIRO_LINE_JOIN_ROUND, CAIRO_LINE_JOIN_BEVEL};
  lib().set_line_width(cr, s.width);
  lib().set_line_cap(cr, kCaps[static_cast<int>(s.cap)]);
  lib().set_line_join(cr, kJoins[static_cast<int>(s.join)]);
  lib().set_miter_limit(cr, s.miter_limit);
  lib().set_source_rgba(cr, s.colour.r / 255.0, s.colour.g / 255.0, s.colour.b / 255.0, s.colour.a / 255.0);
  lib().stroke(cr);
}

void Canvas::draw(const Picture& picture, Point at, Sampling sampling) {
  cairo_t* cr = state_->cr;
  lib().save(cr);
  lib().set_operator(cr, CAIRO_OPERATOR_OVER);
  lib().set_source_surface(cr, picture.impl().surface, at.x, at.y);
  lib().pattern_set_filter(lib().get_source(cr),
                           sampling == Sampling::nearest ? CAIRO_FILTER_NEAREST : CAIRO_FILTER_GOOD);
  lib().paint(cr);
  lib().restore(cr);
}

}  // namespace pl::package::raster
