/*
 * Holds the built-in DMG backgrounds and draws them for a given layout. A template id leads
 * through style to its colours and strokes; draw lays down the gradient, the glows, the optional
 * track and the arrow, and adds grain last. render_background writes the result to files for a
 * build, while the preview functions return PNG bytes and write nothing. Geometry is in layout
 * units throughout, and draw alone applies the scale.
 */
#include "pl/package/dmg/templates.hpp"

#include <algorithm>
#include <cmath>

#include "pl/base/fsx.hpp"
#include "pl/base/text.hpp"
#include "pl/package/raster/canvas.hpp"
#include "pl/store/durable.hpp"

namespace pl::package::dmg_templates {

namespace {

struct Entry {
  std::string_view id, name, description;
  TemplateStyle style;
};

// clang-format off
const Entry kTemplates[] = {
    {"clean-light", "Clean light", "Near white with a soft fall of light and a thin arrow.",
     {{252, 252, 251}, {240, 240, 237}, false, {255, 255, 255}, 0.85f, {29, 29, 31}, 0.24f, 2.0f, 0, false}},
    {"night", "Night", "Deep graphite with a faint glow. Labels read best when the Mac is in dark mode.",
     {{30, 32, 38}, {16, 17, 21}, false, {255, 255, 255}, 0.06f, {255, 255, 255}, 0.34f, 2.0f, 0, false}},
    {"arrow", "Arrow", "Light, with a clear lime arrow on a soft track that says drag here.",
     {{250, 250, 248}, {236, 237, 232}, false, {255, 255, 255}, 0.9f, {98, 140, 12}, 0.9f, 3.5f, 0, true}},
    {"gradient", "Gradient", "A calm lime to sea glass wash across the window.",
     {{236, 247, 214}, {214, 238, 236}, true, {255, 255, 255}, 0.55f, {24, 52, 48}, 0.34f, 2.5f, 0, false}},
    {"tovik-paper", "Tovik paper", "Warm paper with a fine grain and an ink arrow.",
     {{246, 241, 231}, {236, 228, 213}, false, {255, 251, 245}, 0.6f, {58, 50, 38}, 0.42f, 2.25f, 5, false}},
};
// clang-format on

uint8_t alpha_byte(float a) { return static_cast<uint8_t>(std::lround(std::clamp(a, 0.0f, 1.0f) * 255.0f)); }

raster::Rgba with_alpha(Rgb c, uint8_t a) { return {c.r, c.g, c.b, a}; }

Error unknown_template(std::string_view id) { return not_found("DMG template " + std::string(id)); }

// Adds a small noise to every opaque pixel; the generator starts afresh on
// every drawing, so a layout always gives the same picture.
void add_grain(raster::Picture& picture, uint32_t g) {
  // This is a xorshift generator, which would stay at zero for good if it started there, so the
  // seed must not be zero.
  uint32_t x = 0x9E3779B9u;
  // With g = 5 the span is 11, x % span runs from 0 to 10, and n below from -5 to 5.
  const uint32_t span = 2 * g + 1;
  picture.edit_rows([&](std::span<uint32_t> row) {
    for (uint32_t& p : row) {
      // The generator moves on before the opacity test, so the noise at a given place does not
      // depend on which earlier pixels were skipped.
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      if ((p >> 24) != 255) continue;
      const int n = static_cast<int>(x % span) - static_cast<int>(g);
      auto channel = [&](int shift) {
        // Without the clamp 252 + 5 = 257 would spill into the next channel's bits; it becomes
        // 255.
        const int c = std::clamp(static_cast<int>((p >> shift) & 255) + n, 0, 255);
        return static_cast<uint32_t>(c) << shift;
      };
      p = 0xFF000000u | channel(16) | channel(8) | channel(0);
    }
  });
}

}  // namespace

std::vector<DmgTemplate> templates() {
  std::vector<DmgTemplate> out;
  for (const auto& e : kTemplates) {
    // The volume name is left empty on purpose of being filled later: volume_name_for then falls
    // back on the app's file name.
    DmgLayout layout = DmgLayout::default_for("");
    layout.background = DmgBackground::template_(std::string(e.id));
    layout.template_ = std::string(e.id);
    out.push_back({std::string(e.id), std::string(e.name), std::string(e.description), std::move(layout)});
  }
  return out;
}

std::optional<TemplateStyle> style(std::string_view id) {
  for (const auto& e : kTemplates)
    if (e.id == id) return e.style;
  return std::nullopt;
}

Arrow arrow_of(const TemplateStyle& style, const DmgLayout& layout) {
  const double i = layout.icon_size;
  const double ax = layout.app_pos.first, px = layout.applications_pos.first;
  Arrow a;
  a.start = ax + 0.62 * i;
  a.end = px - 0.62 * i;
  // Icons that stand close together would leave a tiny or reversed arrow. With icon size 100 and
  // centres at 160 and 260, start is 222 and end 198, so the arrow is set around the middle, 210,
  // and runs from 198 to 222. With centres at 160 and 480 it keeps its 222 to 418.
  if (a.end - a.start < 24) {
    const double c = (ax + px) / 2;
    a.start = c - 12;
    a.end = c + 12;
  }
  a.y = layout.app_pos.second;
  // The head grows with the line but has a least length: width 2 gives 6.4, raised to 7, while
  // width 3.5 gives 11.2.
  a.head_length = std::max(3.2 * static_cast<double>(style.arrow_width), 7.0);
  a.head_spread = 0.8 * a.head_length;
  return a;
}

Result<raster::Picture> draw(const TemplateStyle& style, const DmgLayout& layout, double scale) {
  const double w = layout.window.first, h = layout.window.second;
  const double pw = std::round(scale * w), ph = std::round(scale * h);  // half away from zero
  std::optional<raster::Picture> picture;
  // The range is tested before the casts, since converting a double that does not fit in uint32_t
  // is undefined. A NaN fails these comparisons too.
  if (pw >= 1 && ph >= 1 && pw <= UINT32_MAX && ph <= UINT32_MAX)
    picture = raster::Picture::blank(static_cast<uint32_t>(pw), static_cast<uint32_t>(ph));
  if (!picture) return std::unexpected(msg("background size is not drawable"));
  {
    // The inner block ends the canvas before add_grain edits the same pixels directly.
    raster::Canvas canvas(*picture);
    canvas.scale(scale);
    canvas.fill({0, 0, w, h}, raster::Linear{{0, 0},
                                             {style.diagonal ? w : 0, h},
                                             {{0, with_alpha(style.top, 255)}, {1, with_alpha(style.bottom, 255)}}});
    // The glow fades to alpha 0 at radius r, so the square that is filled shows no edge. For icon
    // size 100, r is 95 and the square is 190 wide.
    const double r = 0.95 * layout.icon_size;
    const uint8_t glow = alpha_byte(style.glow_alpha);
    for (const DmgPoint& c : {layout.app_pos, layout.applications_pos}) {
      const double cx = c.first, cy = c.second;
      canvas.fill({cx - r, cy - r, 2 * r, 2 * r},
                  raster::Radial{{cx, cy}, r, {{0, with_alpha(style.glow_colour, glow)}, {1, with_alpha(style.glow_colour, 0)}}});
    }
    const Arrow a = arrow_of(style, layout);
    if (style.track)
      canvas.stroke({{{a.start - 14 + 15, a.y}, {a.end + 14 - 15, a.y}}},
                    {30, raster::Cap::Round, raster::Join::Miter, 4, with_alpha(style.track_colour, alpha_byte(style.track_alpha))});
    canvas.stroke({{{a.start, a.y}, {a.end, a.y}},
                   {{a.end - a.head_length, a.y - a.head_spread}, {a.end, a.y}, {a.end - a.head_length, a.y + a.head_spread}}},
                  {style.arrow_width, raster::Cap::Round, raster::Join::Round, 4,
                   with_alpha(style.arrow_colour, alpha_byte(style.arrow_alpha))});
  }
  if (style.grain > 0) add_grain(*picture, style.grain);
  return std::move(*picture);
}

Status save(const raster::Picture& picture, const fs::path& path) {
  const std::string png = PL_TRY(raster::encode_png(picture));
  return store::write_atomic(path, png);
}

// An empty optional is a success that means no picture is needed. An Image is returned where it
// lies, without a copy; a Template is drawn twice, and the path returned is that of the
// single-size file, with the @2x one beside it.
Result<std::optional<fs::path>> render_background(const DmgLayout& layout, const fs::path& folder) {
  const DmgBackground& bg = layout.background;
  switch (bg.kind) {
    case DmgBackground::Kind::None:
    case DmgBackground::Kind::Color: return std::nullopt;
    case DmgBackground::Kind::Image:
      if (!fsx::is_file(bg.image_path())) return std::unexpected(not_found("background picture " + text::from_utf8_lossy(bg.value)));
      return bg.image_path();
    case DmgBackground::Kind::Template: break;
  }
  auto s = style(bg.value);
  if (!s) return std::unexpected(unknown_template(bg.value));
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return std::unexpected(io_error(ec.value()));
  const fs::path one = folder / "background.png";
  PL_TRY(save(PL_TRY(draw(*s, layout, 1)), one));
  PL_TRY(save(PL_TRY(draw(*s, layout, 2)), folder / "background@2x.png"));
  return one;
}

Result<std::optional<std::string>> layout_preview(const DmgLayout& layout) {
  if (layout.background.kind != DmgBackground::Kind::Template) return std::nullopt;
  auto s = style(layout.background.value);
  if (!s) return std::unexpected(unknown_template(layout.background.value));
  return raster::encode_png(PL_TRY(draw(*s, layout, 1)));
}

Result<std::string> template_preview(std::string_view id) {
  // The dereference of style(id) below cannot meet an empty optional: templates() and style() go
  // through the same table, so an id found in one is in the other.
  for (const auto& t : templates())
    if (t.id == id) return raster::encode_png(PL_TRY(draw(*style(id), t.layout, 1)));
  return std::unexpected(unknown_template(id));
}

}  // namespace pl::package::dmg_templates
