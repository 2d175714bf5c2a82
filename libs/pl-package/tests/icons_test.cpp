// Picture sizes from headers, the App Store icon, the promotional tile and
// the store-image checks.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "icons_fixture.hpp"
#include "pl/json/json.hpp"
#include "pl/package/icons/icon_set.hpp"
#include "pl/package/icons/image_size.hpp"
#include "pl/package/icons/store_images.hpp"

namespace {

namespace fs = std::filesystem;
namespace icons = pl::package::icons;
namespace raster = pl::package::raster;
using icons_fixture::write_picture;
using pl::package::Check;
using pl::package::Level;
using testkit::write_file;

// Calls the icon functions directly on small files, many built byte by byte, to fix what they
// accept, what they write and how their failures read. `be16`, `segment`, `frame` and `kSoi` put
// JPEG headers together piece by piece, so a test can reorder, enlarge or cut them. Pictures for
// the drawing tests come from the shared fixture and are read back pixel by pixel. The store
// checks need no more than a header, so most of their cases write just that, and `shown` turns
// results into text for exact comparison.
std::string be16(uint32_t v) { return {static_cast<char>(v >> 8), static_cast<char>(v)}; }

// A segment with its length field; `body` is what follows the length.
std::string segment(unsigned char marker, std::string_view body) {
  // The length counts its own two bytes but not the marker: "huffman" has 7 bytes, so its length
  // is 9. A body may therefore have at most 65533 bytes; beyond that the length no longer fits in
  // two bytes and wraps.
  return std::string{'\xFF', static_cast<char>(marker)} + be16(static_cast<uint32_t>(body.size() + 2)) +
         std::string(body);
}
std::string frame(uint32_t width, uint32_t height) {
  // JPEG stores the height before the width, so `frame(2796, 1290)` holds 05 0A and then 0A EC.
  // The explicit 4 keeps the closing zero byte, which a plain literal would drop.
  return segment(0xC0, "\x08" + be16(height) + be16(width) + std::string("\x03\x01\x22\x00", 4));
}
// The two bytes that open a JPEG; the segments follow directly after them.
const std::string kSoi = "\xFF\xD8";

TEST(ImageSize, ReadsPngAndJpegHeaders) {
  testkit::TempDir t;
  write_picture(t / "square.png", 1024, 1024);
  write_picture(t / "wide.png", 1024, 1000);
  // The length of 14 is given because the text holds zero bytes, and the string would otherwise
  // end after "JFIF".
  const std::string app0 = segment(0xE0, std::string("JFIF\0\x01\x01\0\0\x01\0\x01\0\0", 14));
  const std::string app1 = segment(0xE1, "Exif" + std::string(300, '\0'));
  // 0xC4 is numbered among the frame markers but holds Huffman tables, so the reader must step
  // over it to reach the real frame header.
  write_file(t / "photo.jpg", kSoi + app0 + app1 + segment(0xC4, "huffman") + frame(2796, 1290) + "\xFF\xD9");
  // A progressive frame uses marker 0xC2. Height 20 is written first, so the expected size is 30
  // by 20.
  write_file(t / "progressive.jpg", kSoi + app0 + segment(0xC2, "\x08" + be16(20) + be16(30) + "\x03"));
  // Three full APP segments keep the frame header inside the first 256 KiB; four push it out.
  const std::string big = segment(0xE1, std::string(65533, 'p'));
  // A full segment takes 2 + 2 + 65533 = 65537 bytes. After the two opening bytes, three of them
  // end at 196613, below the limit of 262144; four end at 262150, beyond it.
  write_file(t / "preview3.jpg", kSoi + big + big + big + frame(640, 480));
  for (const auto& [name, want] : std::initializer_list<std::pair<const char*, icons::Size>>{
           {"square.png", {1024, 1024}},
           {"wide.png", {1024, 1000}},
           {"photo.jpg", {2796, 1290}},
           {"progressive.jpg", {30, 20}},
           {"preview3.jpg", {640, 480}}}) {
    auto s = icons::image_size(t / name);
    ASSERT_TRUE(s) << name << ": " << s.error().display();
    EXPECT_EQ(*s, want) << name;
  }
}

TEST(ImageSize, RefusesEverythingElse) {
  testkit::TempDir t;
  const std::string app0 = segment(0xE0, std::string("JFIF\0\x01\x01\0\0\x01\0\x01\0\0", 14));
  const std::string big = segment(0xE1, std::string(65533, 'p'));
  const std::string png_sig("\x89PNG\r\n\x1a\n", 8);
  // Each case breaks one expectation. In srgb.png another chunk stands before IHDR, and short.png
  // stops inside the width. truncated.jpg ends before its segment's stated length, and
  // nomarker.jpg has 00 where a marker's FF belongs. tiny.jpg is refused although the nine bytes
  // kept from its frame include both height and width.
  const std::pair<const char*, std::string> cases[] = {
      {"a.gif", std::string("GIF89a\x10\0\x10\0\x80\0\0", 13) + std::string(20, '\0')},
      {"a.tiff", std::string("II*\0\x08\0\0\0", 8) + std::string(40, '\0')},
      {"srgb.png", png_sig + std::string("\0\0\0\x01sRGB\0", 9) + std::string("\0\0\0\x0dIHDR", 8) + std::string(17, '\x01')},
      {"short.png", png_sig + std::string("\0\0\0\x0dIHDR\0\0\x04", 11)},
      {"truncated.jpg", kSoi + app0 + segment(0xE1, std::string(40, 'x')).substr(0, 20)},
      {"preview4.jpg", kSoi + big + big + big + big + frame(640, 480)},
      {"nomarker.jpg", kSoi + app0 + std::string("\x00\xC0", 2) + std::string(20, '\0')},
      {"tiny.jpg", kSoi + frame(8, 8).substr(0, 9)},
      {"empty", ""},
  };
  for (const auto& [name, bytes] : cases) {
    write_file(t / name, bytes);
    auto s = icons::image_size(t / name);
    ASSERT_FALSE(s) << name;
    // Damaged pictures and foreign formats share one message with the full path, so a caller
    // cannot tell them apart by it.
    EXPECT_EQ(s.error().display(), (t / name).string() + " is not a PNG or JPEG picture");
  }
  auto missing = icons::image_size(t / "missing.png");
  ASSERT_FALSE(missing);
  // A file that cannot be opened reports the system's error instead, without the path.
  EXPECT_EQ(missing.error().display(), "No such file or directory (os error 2)");
}

TEST(SizesText, JoinsInOrder) {
  const icons::Size sizes[] = {{1280, 800}, {640, 400}};
  EXPECT_EQ(icons::sizes_text(sizes), "1280x800, 640x400");
  // No sizes give empty text, not an error.
  EXPECT_EQ(icons::sizes_text({}), "");
}

TEST(WriteOpaqueRgb, LaysThePictureOntoWhite) {
  testkit::TempDir t;
  write_picture(t / "icon.png", 64, 64, {10, 100, 200, 255}, true);
  // Two pixels that start out transparent: the left one is then half covered with red, the right
  // one is left as it is.
  auto half = raster::Picture::blank(2, 1);
  {
    raster::Canvas c(*half);
    // Both stops have the same colour, so the gradient is a flat fill. Its alpha of 128 is what
    // tests the blending.
    c.fill({0, 0, 1, 1}, raster::Linear{{0, 0}, {1, 0}, {{0, {255, 0, 0, 128}}, {1, {255, 0, 0, 128}}}});
  }
  write_file(t / "half.png", *raster::encode_png(*half));

  // The folder `out/ios` does not exist yet, so this also shows that missing parent folders are
  // made.
  ASSERT_TRUE(icons::write_opaque_rgb(t / "icon.png", t / "out/ios/AppIcon-1024.png"));
  const std::string bytes = testkit::read_file(t / "out/ios/AppIcon-1024.png");
  // 33 is the 8-byte signature plus the whole IHDR chunk: 4 for the length, 4 for the name, 13 of
  // data and 4 of checksum.
  ASSERT_GT(bytes.size(), 33u);
  // The signature, chunk length and name take 16 bytes, and width and height 8 more, so the bit
  // depth is at 24 and the colour type at 25. Type 2 means colour without alpha.
  EXPECT_EQ(bytes.substr(24, 5), std::string("\x08\x02\x00\x00\x00", 5));  // 8 bits, RGB, not interlaced
  auto back = raster::read_png(t / "out/ios/AppIcon-1024.png");
  ASSERT_TRUE(back) << back.error().display();
  EXPECT_EQ(back->width(), 64u);
  EXPECT_EQ(back->pixel(0, 0), (raster::Rgba{255, 255, 255, 255}));
  EXPECT_EQ(back->pixel(32, 32), (raster::Rgba{10, 100, 200, 255}));

  ASSERT_TRUE(icons::write_opaque_rgb(t / "half.png", t / "half-out.png"));
  back = raster::read_png(t / "half-out.png");
  ASSERT_TRUE(back);
  // White shows through with weight 255 - 128 = 127, which becomes green and blue; red is 128 +
  // 127 = 255. The untouched pixel beside it comes out plain white.
  EXPECT_EQ(back->pixel(0, 0), (raster::Rgba{255, 127, 127, 255}));
  EXPECT_EQ(back->pixel(1, 0), (raster::Rgba{255, 255, 255, 255}));

  write_file(t / "not.png", "GIF89a");
  auto bad = icons::write_opaque_rgb(t / "not.png", t / "x/y.png");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().display().starts_with("picture: cannot read PNG " + (t / "not.png").string() + ": "))
      << bad.error().display();
  // The source is read before the destination's folder is made, so a bad source leaves no empty
  // folder behind.
  EXPECT_FALSE(fs::exists(t / "x"));
  write_file(t / "file", "");
  auto blocked = icons::write_opaque_rgb(t / "icon.png", t / "file/y.png");
  ASSERT_FALSE(blocked);
  // Here the destination's parent is a plain file. That failure comes without the "picture:"
  // prefix which an unreadable source gets.
  EXPECT_FALSE(blocked.error().display().starts_with("picture:"));
}

TEST(PromoTile, CentresTheIconOnTheGradient) {
  testkit::TempDir t;
  write_picture(t / "icon-128.png", 128, 128, {10, 100, 200, 255});
  // An existing file at the destination must be replaced, not kept or refused.
  write_file(t / "tile.png", "old");
  ASSERT_TRUE(icons::promo_tile(t / "icon-128.png", t / "tile.png"));
  auto tile = raster::read_png(t / "tile.png");
  ASSERT_TRUE(tile) << tile.error().display();
  ASSERT_EQ(tile->width(), 440u);
  ASSERT_EQ(tile->height(), 280u);
  // The icon covers 128 pixels from (156, 76), so its last pixel is at 156 + 127 = 283 and 76 +
  // 127 = 203. Its fixture has filled corners, so both ends can be compared directly.
  EXPECT_EQ(tile->pixel(156, 76), (raster::Rgba{10, 100, 200, 255}));
  EXPECT_EQ(tile->pixel(283, 203), (raster::Rgba{10, 100, 200, 255}));
  // These lie just outside the icon, diagonally at two corners and one row above. A blue other
  // than 200 is enough to tell the background from the icon.
  for (auto [x, y] : {std::pair{155u, 75u}, {284u, 204u}, {156u, 75u}}) EXPECT_NE(tile->pixel(x, y).b, 200) << x;
  // Allows each colour channel to be off by one, since the gradient's values are rounded; alpha
  // must be exact.
  auto near = [](raster::Rgba got, raster::Rgba want) {
    return std::abs(got.r - want.r) <= 1 && std::abs(got.g - want.g) <= 1 && std::abs(got.b - want.b) <= 1 &&
           got.a == 255;
  };
  // The two opposite corners carry the ends of the gradient, so they fix its direction as well as
  // its colours.
  EXPECT_TRUE(near(tile->pixel(0, 0), {247, 247, 244, 255}));
  EXPECT_TRUE(near(tile->pixel(439, 279), {232, 234, 227, 255}));

  auto bad = icons::promo_tile(t / "missing.png", t / "tile2.png");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().display().starts_with("picture: cannot read PNG ")) << bad.error().display();
  write_file(t / "file", "");
  auto unwritable = icons::promo_tile(t / "icon-128.png", t / "file/tile.png");
  ASSERT_FALSE(unwritable);
  // Unlike in the opaque icon's case, a destination that cannot be written also reports with the
  // "picture:" prefix.
  EXPECT_TRUE(unwritable.error().display().starts_with("picture: ")) << unwritable.error().display();
}

// The checks as compact JSON, one per line, for exact comparison.
std::string shown(const std::vector<Check>& checks) {
  std::string out;
  // Each check ends with a newline, so a missing, extra or reordered check changes the text as
  // well.
  for (const auto& c : checks) out += pl::json::to_compact(c) + "\n";
  return out;
}

TEST(StoreImages, SizesAgainstEachStore) {
  testkit::TempDir t;
  // The Google Play rows sit on the limits. 1000x2000 is exactly twice as long as wide and merely
  // small, while 1000x2001 fails; 320 is the shortest side taken and 319 fails; 3840 is taken and
  // 3841 fails. A pass needs more than the minimum: 1080x1920 passes, but 1000x2000 gets a
  // warning.
  struct Case {
    const char* store;
    uint32_t w, h;
    Level level;
    std::string title;
  } cases[] = {
      {"app-store-iphone", 2796, 1290, Level::pass, "p.png fits App Store (iPhone)"},
      {"app-store", 2048, 2732, Level::pass, "p.png fits App Store"},
      {"app-store-ipad", 1290, 2796, Level::fail, "p.png is the wrong size for App Store (iPad)"},
      {"chrome-web-store", 400, 640, Level::pass, "p.png fits Chrome Web Store"},
      {"google-play", 1080, 1920, Level::pass, "p.png fits Google Play"},
      {"google-play", 800, 1600, Level::warn, "p.png is small for Google Play"},
      {"google-play", 1000, 2000, Level::warn, "p.png is small for Google Play"},
      {"google-play", 320, 640, Level::warn, "p.png is small for Google Play"},
      {"google-play", 2160, 3840, Level::pass, "p.png fits Google Play"},
      {"google-play", 1000, 2001, Level::fail, "p.png does not fit Google Play"},
      {"google-play", 319, 600, Level::fail, "p.png does not fit Google Play"},
      {"google-play", 1000, 3841, Level::fail, "p.png does not fit Google Play"},
  };
  for (const auto& c : cases) {
    // Only the header is read: a PNG header of the size is enough.
    std::string ihdr("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16);
    // Width and then height, each as four bytes with the highest first: 2796 becomes 00 00 0A EC.
    for (uint32_t v : {c.w, c.h})
      for (int s : {24, 16, 8, 0}) ihdr += static_cast<char>(v >> s);
    // Five more bytes fill IHDR's 13 bytes of data after the 8 for the size. No checksum or image
    // data follows, so a reader that decoded the picture would fail here.
    write_file(t / "p.png", ihdr + std::string(5, '\0'));
    // The same file is given twice and gets a check for each mention, which also reaches Google
    // Play's minimum of two.
    auto checks = icons::check_store_images({t / "p.png", t / "p.png"}, c.store);
    ASSERT_GE(checks.size(), 2u) << c.store;
    EXPECT_EQ(checks[0].id, "store.image");
    EXPECT_EQ(checks[0].level, c.level) << c.store << " " << c.w << "x" << c.h;
    EXPECT_EQ(checks[0].title, c.title);
    EXPECT_EQ(checks[0].detail, fmt::format("{}x{}", c.w, c.h));
    // A warning carries advice just as a failure does; a pass has none.
    EXPECT_EQ(checks[0].fix.has_value(), c.level != Level::pass);
  }
  write_picture(t / "mac.png", 1920, 1080);
  // The advice lists the sizes this store takes, and 1920x1080 is not one of them although its
  // shape is common.
  EXPECT_EQ(shown(icons::check_store_images({t / "mac.png"}, "mac-app-store")),
            R"({"id":"store.image","level":"fail","title":"mac.png is the wrong size for Mac App Store",)"
            R"("detail":"1920x1080","fix":"Use one of 1280x800, 1440x900, 2560x1600, 2880x1800 (portrait or landscape)."})"
            "\n");
}

TEST(StoreImages, CountsUnreadablePicturesAndRefusesUnknownStores) {
  testkit::TempDir t;
  write_picture(t / "ok.png", 1280, 800);
  write_file(t / "a.gif", "GIF89a..........");
  // Five good pictures are the most this store takes, so the unreadable sixth is what goes over
  // the limit.
  std::vector<fs::path> six(5, t / "ok.png");
  six.push_back(t / "a.gif");
  auto checks = icons::check_store_images(six, "chrome-web-store");
  // Six picture checks in the order given, then the count. The unreadable picture still counts as
  // given, hence "6 given".
  ASSERT_EQ(checks.size(), 7u);
  EXPECT_EQ(shown({checks[5], checks[6]}),
            R"({"id":"store.image","level":"fail","title":"a.gif cannot be read","detail":")" + (t / "a.gif").string() +
                R"( is not a PNG or JPEG picture","fix":null})"
                "\n"
                R"({"id":"store.count","level":"fail","title":"Chrome Web Store takes 1 to 5 screenshots",)"
                R"("detail":"6 given","fix":"Provide between 1 and 5."})"
                "\n");
  // An empty list is no error: there is no picture to check, so the count stands alone.
  EXPECT_EQ(shown(icons::check_store_images({}, "app-store")),
            R"({"id":"store.count","level":"fail","title":"App Store takes 1 to 10 screenshots","detail":"0 given",)"
            R"("fix":"Provide between 1 and 10."})"
            "\n");
  auto one = icons::check_store_images({t / "missing.png"}, "app-store");
  // One unreadable picture satisfies the minimum of one, so no count check is added.
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].title, "missing.png cannot be read");
  // The name must match exactly: other case, a trailing space, empty text and a part of a name are
  // all unknown. The missing picture goes unmentioned, so the store is looked up first.
  for (const char* id : {"App-Store", "app-store ", "", "play"}) {
    auto unknown = icons::check_store_images({t / "missing.png"}, id);
    ASSERT_EQ(unknown.size(), 1u);
    EXPECT_EQ(shown(unknown), fmt::format(R"({{"id":"store.unknown","level":"fail","title":"Unknown store \"{}\"",)"
                                          R"("detail":"Use app-store, app-store-iphone, app-store-ipad, mac-app-store, )"
                                          R"(google-play or chrome-web-store.","fix":null}})"
                                          "\n",
                                          id));
  }
}

}  // namespace
