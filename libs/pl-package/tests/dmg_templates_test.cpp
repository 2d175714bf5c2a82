#include "pl/package/dmg/templates.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "pl/json/json.hpp"
#include "testkit/testkit.hpp"

namespace {

namespace fs = std::filesystem;
namespace tpl = pl::package::dmg_templates;
namespace raster = pl::package::raster;
using pl::package::DmgBackground;
using pl::package::DmgLayout;

struct Colour {
  double r, g, b;
};

Colour mix(tpl::Rgb a, tpl::Rgb b, double t) {
  return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}
Colour over(Colour under, tpl::Rgb c, float alpha) {
  const double a = std::lround(std::clamp(alpha, 0.0f, 1.0f) * 255.0f) / 255.0;
  return {under.r * (1 - a) + c.r * a, under.g * (1 - a) + c.g * a, under.b * (1 - a) + c.b * a};
}

// The background gradient at the centre of pixel (x, y) of a 1x picture.
Colour gradient_at(const tpl::TemplateStyle& s, const DmgLayout& l, double x, double y) {
  const double w = l.window.first, h = l.window.second;
  x += 0.5, y += 0.5;
  const double t = s.diagonal ? (x * w + y * h) / (w * w + h * h) : y / h;
  return mix(s.top, s.bottom, std::clamp(t, 0.0, 1.0));
}

void expect_near(const raster::Picture& p, uint32_t x, uint32_t y, Colour want, double within, const std::string& what) {
  const raster::Rgba got = p.pixel(x, y);
  EXPECT_EQ(got.a, 255) << what;
  EXPECT_NEAR(got.r, want.r, within) << what << " red at " << x << "," << y;
  EXPECT_NEAR(got.g, want.g, within) << what << " green at " << x << "," << y;
  EXPECT_NEAR(got.b, want.b, within) << what << " blue at " << x << "," << y;
}

TEST(DmgTemplates, FiveTemplatesWithTheirOwnLayouts) {
  const auto all = tpl::templates();
  ASSERT_EQ(all.size(), 5u);
  const std::vector<std::string> ids = {"clean-light", "night", "arrow", "gradient", "tovik-paper"};
  for (size_t i = 0; i < all.size(); ++i) {
    EXPECT_EQ(all[i].id, ids[i]);
    DmgLayout want = DmgLayout::default_for("");
    want.background = DmgBackground::template_(ids[i]);
    want.template_ = ids[i];
    EXPECT_EQ(all[i].layout, want);
    EXPECT_TRUE(tpl::style(ids[i]));
  }
  EXPECT_EQ(all[1].name, "Night");
  EXPECT_EQ(all[2].description, "Light, with a clear lime arrow on a soft track that says drag here.");
  EXPECT_FALSE(tpl::style("Night"));
  EXPECT_FALSE(tpl::style(""));
}

TEST(DmgTemplates, ArrowGeometry) {
  DmgLayout l = DmgLayout::default_for("");
  auto a = tpl::arrow_of(*tpl::style("clean-light"), l);
  EXPECT_NEAR(a.start, 180 + 79.36, 1e-4);
  EXPECT_NEAR(a.end, 480 - 79.36, 1e-4);
  EXPECT_EQ(a.y, 190);
  EXPECT_DOUBLE_EQ(a.head_length, 7);  // 3.2 times 2.0 is below the minimum
  EXPECT_NEAR(a.head_spread, 5.6, 1e-9);

  auto big = tpl::arrow_of(*tpl::style("arrow"), l);
  EXPECT_NEAR(big.head_length, 11.2, 1e-5);
  EXPECT_NEAR(big.head_spread, 8.96, 1e-5);

  l.app_pos = {200, 190};
  l.applications_pos = {300, 150};
  auto crossed = tpl::arrow_of(*tpl::style("clean-light"), l);
  EXPECT_DOUBLE_EQ(crossed.start, 238);
  EXPECT_DOUBLE_EQ(crossed.end, 262);
  EXPECT_EQ(crossed.y, 190);  // the app's height, not the link's
}

TEST(DmgTemplates, PixelsAtKnownPoints) {
  for (const auto& t : tpl::templates()) {
    const tpl::TemplateStyle s = *tpl::style(t.id);
    const DmgLayout& l = t.layout;
    auto picture = tpl::draw(s, l, 1);
    ASSERT_TRUE(picture) << picture.error().display();
    ASSERT_EQ(picture->width(), 660u);
    ASSERT_EQ(picture->height(), 400u);
    const double within = 2 + s.grain;
    expect_near(*picture, 0, 0, gradient_at(s, l, 0, 0), within, t.id + " top-left");
    expect_near(*picture, 659, 399, gradient_at(s, l, 659, 399), within, t.id + " bottom-right");
    for (auto [x, y] : {l.app_pos, l.applications_pos})
      expect_near(*picture, x, y, over(gradient_at(s, l, x, y), s.glow_colour, s.glow_alpha), within, t.id + " glow");
    // The shaft at x = 330 lies beyond both glows.
    Colour shaft = gradient_at(s, l, 330, 190);
    if (s.track) shaft = over(shaft, s.track_colour, s.track_alpha);
    expect_near(*picture, 330, 190, over(shaft, s.arrow_colour, s.arrow_alpha), within, t.id + " shaft");
    if (s.track)
      expect_near(*picture, 330, 200, over(gradient_at(s, l, 330, 200), s.track_colour, s.track_alpha), within,
                  t.id + " track");
    else
      expect_near(*picture, 330, 200, gradient_at(s, l, 330, 200), within, t.id + " beside the shaft");
  }
  // The diagonal gradient runs across: the top-right corner is halfway.
  auto g = tpl::draw(*tpl::style("gradient"), tpl::templates()[3].layout, 1);
  EXPECT_NE(g->pixel(659, 0), g->pixel(0, 0));
  auto c = tpl::draw(*tpl::style("clean-light"), tpl::templates()[0].layout, 1);
  EXPECT_EQ(c->pixel(659, 0), c->pixel(0, 0));
}

TEST(DmgTemplates, TwiceTheScaleDrawsTheSamePictureLarger) {
  const DmgLayout l = tpl::templates()[2].layout;
  auto one = tpl::draw(*tpl::style("arrow"), l, 1);
  auto two = tpl::draw(*tpl::style("arrow"), l, 2);
  ASSERT_TRUE(one && two);
  EXPECT_EQ(two->width(), 1320u);
  EXPECT_EQ(two->height(), 800u);
  for (auto [x, y] : {std::pair{0u, 0u}, {180u, 190u}, {330u, 190u}, {330u, 200u}, {600u, 380u}}) {
    const raster::Rgba a = one->pixel(x, y), b = two->pixel(2 * x + 1, 2 * y + 1);
    EXPECT_NEAR(a.r, b.r, 3) << x << "," << y;
    EXPECT_NEAR(a.g, b.g, 3) << x << "," << y;
    EXPECT_NEAR(a.b, b.b, 3) << x << "," << y;
  }
}

TEST(DmgTemplates, PaperGrainIsDeterministicAndSmall) {
  const DmgLayout l = tpl::templates()[4].layout;
  tpl::TemplateStyle s = *tpl::style("tovik-paper");
  auto a = tpl::draw(s, l, 1), b = tpl::draw(s, l, 1);
  ASSERT_TRUE(a && b);
  EXPECT_TRUE(*a == *b);
  s.grain = 0;
  auto smooth = tpl::draw(s, l, 1);
  EXPECT_FALSE(*a == *smooth);
  // Every pixel moves by one n in -5..5 on all three channels; the first n
  // comes from the first step of the generator.
  uint32_t x = 0x9E3779B9u;
  x ^= x << 13, x ^= x >> 17, x ^= x << 5;
  const int first = static_cast<int>(x % 11) - 5;
  int seen_low = 0, seen_high = 0;
  for (uint32_t py = 0; py < l.window.second; py += 7)
    for (uint32_t px = 0; px < l.window.first; px += 5) {
      const raster::Rgba g = a->pixel(px, py), o = smooth->pixel(px, py);
      const int n = g.r - o.r;
      ASSERT_GE(n, -5);
      ASSERT_LE(n, 5);
      EXPECT_EQ(g.g - o.g, n);
      EXPECT_EQ(g.b - o.b, n);
      seen_low += n == -5;
      seen_high += n == 5;
    }
  EXPECT_GT(seen_low, 0);
  EXPECT_GT(seen_high, 0);
  EXPECT_EQ(a->pixel(0, 0).r - smooth->pixel(0, 0).r, first);
}

TEST(DmgTemplates, UndrawableSizes) {
  const tpl::TemplateStyle s = *tpl::style("night");
  for (auto window : {std::pair{0u, 400u}, {660u, 0u}, {40000u, 400u}}) {
    DmgLayout l = DmgLayout::default_for("");
    l.window = window;
    auto p = tpl::draw(s, l, 1);
    ASSERT_FALSE(p);
    EXPECT_EQ(p.error().display(), "background size is not drawable");
  }
  DmgLayout tiny = DmgLayout::default_for("");
  tiny.window = {1, 1};
  auto half = tpl::draw(s, tiny, 0.5);  // 0.5 rounds away from zero: one pixel
  ASSERT_TRUE(half);
  EXPECT_EQ(half->width(), 1u);
}

TEST(DmgTemplates, RenderBackgroundByKind) {
  testkit::TempDir t;
  DmgLayout l = DmgLayout::default_for("Foo");
  auto path = tpl::render_background(l, t / "a/bg");
  ASSERT_TRUE(path) << path.error().display();
  EXPECT_EQ(*path, t / "a/bg/background.png");
  auto one = raster::read_png(**path);
  auto two = raster::read_png(t / "a/bg/background@2x.png");
  ASSERT_TRUE(one && two);
  EXPECT_EQ(one->width(), 660u);
  EXPECT_EQ(two->height(), 800u);
  EXPECT_TRUE(*one == *tpl::draw(*tpl::style("clean-light"), l, 1));  // PNG keeps every pixel

  l.background = DmgBackground::template_("Night");
  auto unknown = tpl::render_background(l, t / "n");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().display(), "not found: DMG template Night");
  EXPECT_FALSE(fs::exists(t / "n"));

  l.background = DmgBackground::color("#ffffff");
  EXPECT_EQ(*tpl::render_background(l, t / "c"), std::nullopt);
  l.background = DmgBackground::none();
  EXPECT_EQ(*tpl::render_background(l, t / "c"), std::nullopt);
  EXPECT_FALSE(fs::exists(t / "c"));

  l.background = DmgBackground::image(t / "mine.png");
  auto missing = tpl::render_background(l, t / "i");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(), "not found: background picture " + (t / "mine.png").string());
  testkit::write_file(t / "mine.png", "picture");
  EXPECT_EQ(*tpl::render_background(l, t / "i"), t / "mine.png");
  EXPECT_FALSE(fs::exists(t / "i"));

  // A folder that cannot be made is the file error.
  testkit::write_file(t / "file", "x");
  l.background = DmgBackground::template_("arrow");
  EXPECT_FALSE(tpl::render_background(l, t / "file/bg"));
}

TEST(DmgTemplates, Previews) {
  DmgLayout l = DmgLayout::default_for("Foo");
  l.window = {400, 300};
  l.background = DmgBackground::template_("gradient");
  auto png = tpl::layout_preview(l);
  ASSERT_TRUE(png && *png);
  EXPECT_EQ((*png)->substr(0, 8), "\x89PNG\r\n\x1a\n");
  testkit::TempDir t;
  testkit::write_file(t / "p.png", **png);
  EXPECT_EQ(raster::read_png(t / "p.png")->width(), 400u);

  l.background = DmgBackground::color("#fff");
  EXPECT_EQ(*tpl::layout_preview(l), std::nullopt);
  l.background = DmgBackground::template_("nope");
  EXPECT_EQ(tpl::layout_preview(l).error().display(), "not found: DMG template nope");

  auto night = tpl::template_preview("night");
  ASSERT_TRUE(night);
  testkit::write_file(t / "n.png", *night);
  EXPECT_EQ(raster::read_png(t / "n.png")->height(), 400u);
  EXPECT_EQ(tpl::template_preview("Night").error().display(), "not found: DMG template Night");
  EXPECT_FALSE(raster::read_png(t / "missing.png"));
}

}  // namespace
