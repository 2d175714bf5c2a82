#include "pl/package/raster/picture.hpp"

#include <gtest/gtest.h>

#include "pl/package/raster/canvas.hpp"
#include "testkit/testkit.hpp"

namespace {

namespace raster = pl::package::raster;

TEST(Raster, BlankRefusesEmptyAndHugeSizes) {
  EXPECT_FALSE(raster::Picture::blank(0, 10));
  EXPECT_FALSE(raster::Picture::blank(10, 0));
  EXPECT_FALSE(raster::Picture::blank(40000, 10));
  auto p = raster::Picture::blank(3, 2);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->pixel(2, 1), (raster::Rgba{0, 0, 0, 0}));
}

TEST(Raster, PngKeepsTranslucentPixels) {
  auto p = raster::Picture::blank(64, 48);
  ASSERT_TRUE(p);
  {
    raster::Canvas c(*p);
    c.scale(2);
    c.fill({0, 0, 32, 12}, raster::Linear{{0, 0}, {32, 0}, {{0, {255, 0, 0, 255}}, {1, {0, 0, 255, 40}}}});
    c.fill({0, 12, 32, 12}, raster::Radial{{16, 18}, 10, {{0, {20, 200, 90, 200}}, {1, {20, 200, 90, 0}}}});
    c.stroke({{{2, 4}, {30, 4}}}, {3, raster::Cap::Round, raster::Join::Round, 4, {9, 8, 7, 128}});
  }
  auto png = raster::encode_png(*p);
  ASSERT_TRUE(png);
  testkit::TempDir t;
  testkit::write_file(t / "p.png", *png);
  auto back = raster::read_png(t / "p.png");
  ASSERT_TRUE(back) << back.error().display();
  ASSERT_EQ(back->width(), 64u);
  ASSERT_EQ(back->height(), 48u);
  int translucent = 0;
  for (uint32_t y = 0; y < 48; ++y)
    for (uint32_t x = 0; x < 64; ++x) {
      const raster::Rgba a = p->pixel(x, y), b = back->pixel(x, y);
      ASSERT_EQ(a.a, b.a) << x << "," << y;
      // Premultiplying again may move a faint colour by a step.
      const int slack = a.a == 0 ? 0 : 255 / a.a + 1;
      EXPECT_NEAR(a.r, b.r, slack) << x << "," << y;
      EXPECT_NEAR(a.g, b.g, slack) << x << "," << y;
      EXPECT_NEAR(a.b, b.b, slack) << x << "," << y;
      translucent += a.a > 0 && a.a < 255;
    }
  EXPECT_GT(translucent, 100);
  EXPECT_GE(p->pixel(0, 0).r, 250);
  EXPECT_GE(p->pixel(0, 0).a, 250);
  EXPECT_EQ(p->pixel(0, 47), (raster::Rgba{0, 0, 0, 0}));

  testkit::write_file(t / "bad.png", "\x89PNG\r\n\x1a\nnot really");
  auto bad = raster::read_png(t / "bad.png");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().display().rfind("cannot read PNG " + (t / "bad.png").string() + ": ", 0), 0u);
}

TEST(Raster, ResizesAndWritesPlainRgb) {
  auto p = raster::Picture::blank(40, 20);
  {
    raster::Canvas c(*p);
    c.fill({0, 0, 40, 20}, raster::Linear{{0, 0}, {1, 0}, {{0, {30, 60, 90, 255}}, {1, {30, 60, 90, 255}}}});
  }
  auto small = raster::resized(*p, 7, 3);
  ASSERT_TRUE(small);
  EXPECT_EQ(small->width(), 7u);
  EXPECT_EQ(small->height(), 3u);
  // Padded at the edges: no transparency creeps in from outside.
  EXPECT_EQ(small->pixel(0, 0), (raster::Rgba{30, 60, 90, 255}));
  EXPECT_EQ(small->pixel(6, 2), (raster::Rgba{30, 60, 90, 255}));
  EXPECT_FALSE(raster::resized(*p, 0, 3));

  const std::string rgb("\x01\x02\x03\xff\x80\x00", 6);
  auto png = raster::encode_png_rgb(2, 1, rgb);
  ASSERT_TRUE(png);
  testkit::TempDir t;
  testkit::write_file(t / "rgb.png", *png);
  auto back = raster::read_png(t / "rgb.png");
  ASSERT_TRUE(back) << back.error().display();
  EXPECT_EQ(back->pixel(0, 0), (raster::Rgba{1, 2, 3, 255}));
  EXPECT_EQ(back->pixel(1, 0), (raster::Rgba{255, 128, 0, 255}));
  auto wrong = raster::encode_png_rgb(2, 2, rgb);
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().display(), "cannot encode PNG: 6 bytes are not the pixels of a 2x2 picture");
}

}  // namespace
