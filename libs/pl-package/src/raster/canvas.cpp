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
    cairo_pattern_add_color_stop_rgba(p, s.offset, s.colour.r / 255.0, s.colour.g / 255.0, s.colour.b / 255.0,
                                      s.colour.a / 255.0);
  cairo_pattern_set_extend(p, CAIRO_EXTEND_PAD);
}

void fill_with(cairo_t* cr, const Rect& r, cairo_pattern_t* p) {
  cairo_rectangle(cr, r.x, r.y, r.width, r.height);
  cairo_set_source(cr, p);
  cairo_fill(cr);
  cairo_pattern_destroy(p);
}

}  // namespace

Canvas::Canvas(Picture& picture) {
  cairo_surface_t* s = picture.impl().surface;
  state_ = std::make_unique<State>(State{s, cairo_create(s)});
}

Canvas::~Canvas() {
  cairo_destroy(state_->cr);
  cairo_surface_flush(state_->surface);
}

void Canvas::scale(double s) { cairo_scale(state_->cr, s, s); }

void Canvas::fill(const Rect& rect, const Linear& paint) {
  cairo_pattern_t* p = cairo_pattern_create_linear(paint.from.x, paint.from.y, paint.to.x, paint.to.y);
  add_stops(p, paint.stops);
  fill_with(state_->cr, rect, p);
}

void Canvas::fill(const Rect& rect, const Radial& paint) {
  cairo_pattern_t* p =
      cairo_pattern_create_radial(paint.centre.x, paint.centre.y, 0, paint.centre.x, paint.centre.y, paint.radius);
  add_stops(p, paint.stops);
  fill_with(state_->cr, rect, p);
}

void Canvas::stroke(const Path& path, const Stroke& s) {
  cairo_t* cr = state_->cr;
  cairo_new_path(cr);
  for (const auto& line : path) {
    if (line.empty()) continue;
    cairo_move_to(cr, line[0].x, line[0].y);
    for (size_t i = 1; i < line.size(); ++i) cairo_line_to(cr, line[i].x, line[i].y);
  }
  static constexpr cairo_line_cap_t kCaps[] = {CAIRO_LINE_CAP_BUTT, CAIRO_LINE_CAP_ROUND, CAIRO_LINE_CAP_SQUARE};
  static constexpr cairo_line_join_t kJoins[] = {CAIRO_LINE_JOIN_MITER, CAIRO_LINE_JOIN_ROUND, CAIRO_LINE_JOIN_BEVEL};
  cairo_set_line_width(cr, s.width);
  cairo_set_line_cap(cr, kCaps[static_cast<int>(s.cap)]);
  cairo_set_line_join(cr, kJoins[static_cast<int>(s.join)]);
  cairo_set_miter_limit(cr, s.miter_limit);
  cairo_set_source_rgba(cr, s.colour.r / 255.0, s.colour.g / 255.0, s.colour.b / 255.0, s.colour.a / 255.0);
  cairo_stroke(cr);
}

void Canvas::draw(const Picture& picture, Point at, Sampling sampling) {
  cairo_t* cr = state_->cr;
  cairo_save(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
  cairo_set_source_surface(cr, picture.impl().surface, at.x, at.y);
  cairo_pattern_set_filter(cairo_get_source(cr),
                           sampling == Sampling::nearest ? CAIRO_FILTER_NEAREST : CAIRO_FILTER_GOOD);
  cairo_paint(cr);
  cairo_restore(cr);
}

}  // namespace pl::package::raster
