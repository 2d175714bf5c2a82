#pragma once
// Vector drawing onto a Picture: rectangles filled with gradients and stroked
// paths, through one scale transform. Shapes are given in user units.

#include <span>
#include <vector>

#include "pl/package/raster/picture.hpp"

namespace pl::package::raster {

struct Point {
  double x = 0, y = 0;
};
struct Rect {
  double x = 0, y = 0, width = 0, height = 0;
};
struct Stop {
  double offset = 0;  // 0 to 1
  Rgba colour;
};

// Gradients spread past their ends with the end colours (pad).
struct Linear {
  Point from, to;
  std::vector<Stop> stops;
};
struct Radial {
  Point centre;
  double radius = 0;
  std::vector<Stop> stops;
};

// How a drawn picture's pixels are picked: exact pixels, or blended.
enum class Sampling { nearest, smooth };

enum class Cap { Butt, Round, Square };
enum class Join { Miter, Round, Bevel };
struct Stroke {
  double width = 1;
  Cap cap = Cap::Butt;
  Join join = Join::Miter;
  double miter_limit = 4;
  Rgba colour;
};

// Open polylines of one path, each at least two points.
using Path = std::vector<std::vector<Point>>;

class Canvas {
 public:
  // Draws onto the picture; the pixels are the picture's again once the
  // canvas is gone.
  explicit Canvas(Picture& picture);
  Canvas(const Canvas&) = delete;
  Canvas& operator=(const Canvas&) = delete;
  ~Canvas();

  // Scales every later shape by s in both directions.
  void scale(double s);
  void fill(const Rect& rect, const Linear& paint);
  void fill(const Rect& rect, const Radial& paint);
  void stroke(const Path& path, const Stroke& stroke);
  // Paints the picture unscaled with its top-left corner at `at`, at full
  // opacity over what is there.
  void draw(const Picture& picture, Point at, Sampling sampling);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace pl::package::raster
