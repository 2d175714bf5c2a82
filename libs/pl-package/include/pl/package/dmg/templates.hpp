#pragma once
// The five built-in disk-image backgrounds, drawn from code to fit a layout:
// a two-colour gradient, a glow under each icon, an arrow from the app to
// Applications, and for some a track under the arrow or a paper grain.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pl/package/dmg/layout.hpp"
#include "pl/package/raster/picture.hpp"

namespace pl::package {

struct DmgTemplate {
  std::string id;
  std::string name;
  std::string description;
  // The default layout of an empty name with this template as background.
  DmgLayout layout;
};

namespace dmg_templates {

struct Rgb {
  uint8_t r = 0, g = 0, b = 0;
};

// The drawing constants of one template; alphas are fractions 0 to 1.
struct TemplateStyle {
  Rgb top;
  Rgb bottom;
  bool diagonal = false;  // top-left to bottom-right instead of straight down
  Rgb glow_colour;
  float glow_alpha = 0;
  Rgb arrow_colour;
  float arrow_alpha = 0;
  float arrow_width = 0;  // points
  uint32_t grain = 0;     // 0: none
  bool track = false;
  Rgb track_colour{163, 230, 53};
  float track_alpha = 0.16f;
};

// The five templates in the chooser's order.
std::vector<DmgTemplate> templates();
// The style of a template id (compared exactly); none for any other.
std::optional<TemplateStyle> style(std::string_view id);

// Where the arrow runs, in points: from start to end at height y, its head
// `head_length` back from the end and `head_spread` to each side.
struct Arrow {
  double start = 0, end = 0, y = 0, head_length = 0, head_spread = 0;
};
Arrow arrow_of(const TemplateStyle& style, const DmgLayout& layout);

// The template drawn for the layout's window at `scale` (1 or 2) pixels per
// point; "background size is not drawable" when a side comes to 0 or is too large.
Result<raster::Picture> draw(const TemplateStyle& style, const DmgLayout& layout, double scale);
// The picture as PNG, written with write_atomic.
Status save(const raster::Picture& picture, const fs::path& path);

// The picture to put behind the icons: none for a colour or no background;
// the picture itself for an image background ("not found: background picture
// {}" when it is missing); for a template, "background.png" and
// "background@2x.png" drawn into `folder` (made when missing) and the path of
// the first ("not found: DMG template {}" for an unknown id).
Result<std::optional<fs::path>> render_background(const DmgLayout& layout, const fs::path& folder);

// PNG bytes of the layout's template background at 1x; none when the
// background is not a template.
Result<std::optional<std::string>> layout_preview(const DmgLayout& layout);
// PNG bytes of a template drawn on its own layout at 1x.
Result<std::string> template_preview(std::string_view id);

}  // namespace dmg_templates
}  // namespace pl::package

template <>
struct pl::json::Record<pl::package::DmgTemplate> {
  using T = pl::package::DmgTemplate;
  static constexpr std::string_view name = "DmgTemplate";
  static constexpr auto fields = std::make_tuple(
      Field<&T::id>{"id", Need::Required}, Field<&T::name>{"name", Need::Required},
      Field<&T::description>{"description", Need::Required}, Field<&T::layout>{"layout", Need::Required});
};
