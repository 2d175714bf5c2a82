// The icon job, drawn in this process: a home whose PATH holds no picture
// tools, so any program it tried to start would fail the job.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "icons_fixture.hpp"
#include "pl/package/icons/icns.hpp"
#include "pl/package/icons/icon_set.hpp"
#include "pl/package/icons/image_size.hpp"
#include "testkit/job.hpp"
#include "testkit/scoped_env.hpp"

namespace {

namespace fs = std::filesystem;
namespace raster = pl::package::raster;
using icons_fixture::write_picture;

// Runs the icon job inside the test process on pictures drawn in a temporary folder, then checks
// the returned paths, the log and the files on disk. `Home` holds one test's folders: the test
// writes a source picture under `dir`, `set` runs the job into `out`, and `size` and `path` look
// at what was made. The environment and the working folder belong to the whole process, so `set`
// changes them for the run and puts the folder back before it returns. The last test calls the
// .icns writer directly, and `be32` reads that container's lengths back.
struct Home {
  testkit::TempDir dir;
  // Members are built in the order they stand, so `dir` has to come before the three that are
  // initialised from it.
  testkit::FakeTools tools{dir / "home"};
  fs::path tmp = dir / "tmp";
  fs::path out = dir / "icons";
  Home() { fs::create_directories(tmp); }
  // The job's made paths, or its failure's display text after "error: ";
  // `cwd` is the working folder while it runs.
  struct Made {
    std::vector<std::string> paths;
    std::string error, log;
  };
  Made set(const fs::path& source, const fs::path& to, std::optional<fs::path> cwd = std::nullopt) const {
    auto e = tools.env();
    e["TMPDIR"] = tmp.string();
    testkit::ScopedEnv scoped(e);
    const fs::path was = fs::current_path();
    // The environment is set before this, and `source` and `to` are passed on unchanged, so a
    // relative path reaches the job as the caller wrote it and is resolved from here.
    if (cwd) fs::current_path(*cwd);
    testkit::TestJob job;
    auto r = pl::package::icons::icon_set(job.ctx(), source, to);
    // Put back before the result is unpacked; otherwise the next test's relative paths would start
    // from this test's folder.
    fs::current_path(was);
    Made m;
    // On success `error` stays empty and on failure `paths` does, which is why the tests compare
    // `error` with "" to see whether the job worked.
    if (r)
      for (const auto& p : *r) m.paths.push_back(p.string());
    else
      m.error = r.error().display();
    m.log = job.log_text();
    return m;
  }
  // A failure comes back as text instead of stopping the test, so one comparison with "48x48" also
  // shows why a file could not be measured.
  std::string size(const fs::path& file) const {
    auto s = pl::package::icons::image_size(file);
    return s ? fmt::format("{}x{}", s->width, s->height) : "error: " + s.error().display();
  }
  std::string path(std::string_view below) const { return (out / below).string(); }
};

// Reads four bytes, highest first, so 00 00 01 0B gives 267. The cast matters where char is
// signed: a byte of 0x80 or more would otherwise widen to a negative number and set all the higher
// bits. There is no bounds check, so the caller makes sure that `at` + 4 lies inside `b`.
uint32_t be32(std::string_view b, size_t at) {
  uint32_t v = 0;
  for (size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(b[at + i]);
  return v;
}

TEST(IconJob, MakesEverySizeFromOneSquarePicture) {
  Home h;
  if (auto why = h.tools.shadowed()) GTEST_SKIP() << *why;
  write_picture(h.dir / "src.png", 1024, 1024, {10, 100, 200, 255}, true);
  auto r = h.set(h.dir / "src.png", h.out);
  ASSERT_EQ(r.error, "");
  const std::vector<std::string>& made = r.paths;
  // The comparison covers order as well as names. The pictures in AppIcon.iconset are on disk, as
  // checked below, but are not among the returned paths.
  const std::vector<std::string> want = {
      h.path("android/mipmap-mdpi/ic_launcher.png"),    h.path("android/mipmap-hdpi/ic_launcher.png"),
      h.path("android/mipmap-xhdpi/ic_launcher.png"),   h.path("android/mipmap-xxhdpi/ic_launcher.png"),
      h.path("android/mipmap-xxxhdpi/ic_launcher.png"), h.path("android/play-store-512.png"),
      h.path("chrome/icon-16.png"),                     h.path("chrome/icon-32.png"),
      h.path("chrome/icon-48.png"),                     h.path("chrome/icon-128.png"),
      h.path("web/favicon-16.png"),                     h.path("web/favicon-32.png"),
      h.path("web/apple-touch-icon.png"),               h.path("macos/AppIcon.icns"),
      h.path("ios/AppIcon-1024.png"),                   h.path("chrome/promo-tile-440x280.png")};
  EXPECT_EQ(made, want);
  EXPECT_NE(r.log.find("Resizing the icon"), std::string::npos) << r.log;

  // Every picture has the size its name promises.
  const std::pair<const char*, uint32_t> sizes[] = {
      {"macos/AppIcon.iconset/icon_16x16.png", 16},          {"macos/AppIcon.iconset/icon_16x16@2x.png", 32},
      {"macos/AppIcon.iconset/icon_32x32.png", 32},          {"macos/AppIcon.iconset/icon_128x128@2x.png", 256},
      {"macos/AppIcon.iconset/icon_512x512@2x.png", 1024},   {"android/mipmap-mdpi/ic_launcher.png", 48},
      {"android/mipmap-xxhdpi/ic_launcher.png", 144},        {"android/play-store-512.png", 512},
      {"chrome/icon-48.png", 48},                            {"chrome/icon-128.png", 128},
      {"web/favicon-16.png", 16},                            {"web/apple-touch-icon.png", 180}};
  for (const auto& [file, side] : sizes) EXPECT_EQ(h.size(h.path(file)), fmt::format("{0}x{0}", side)) << file;
  // Scaled, not cut: the small icons keep the picture's colour at their centre and its clear corners.
  auto small = raster::read_png(h.out / "web/favicon-16.png");
  ASSERT_TRUE(small);
  EXPECT_EQ(small->pixel(8, 8), (raster::Rgba{10, 100, 200, 255}));
  // The source's clear corner is 1024 / 8 = 128 pixels wide, which at 16 pixels is still 2, so (0,
  // 0) lies well inside it.
  EXPECT_EQ(small->pixel(0, 0).a, 0);

  // The .icns holds the ten iconset pictures as typed PNG entries, and `file` knows it.
  const std::string icns = testkit::read_file(h.out / "macos/AppIcon.icns");
  // Has to stop the test on failure, since `be32` below reads bytes 4 to 7 unchecked.
  ASSERT_GT(icns.size(), 8u);
  EXPECT_EQ(icns.substr(0, 4), "icns");
  // The length in the header counts the whole file, including the 8 header bytes themselves.
  EXPECT_EQ(be32(icns, 4), icns.size());
  std::vector<std::string> types;
  // Each entry is a four-letter type, a length and the data, and the length includes those first 8
  // bytes, so adding it lands on the next type. An entry at 8 with 3 bytes of data has length 11,
  // and the next starts at 19. The condition keeps the read of the length inside the file.
  for (size_t at = 8; at + 8 <= icns.size(); at += be32(icns, at + 4)) {
    types.push_back(icns.substr(at, 4));
    EXPECT_EQ(icns.substr(at + 8, 4), "\x89PNG") << types.back();
  }
  // The order is each base size followed by its double: 16, 32, 128, 256, 512.
  EXPECT_EQ(types, (std::vector<std::string>{"icp4", "ic11", "icp5", "ic12", "ic07", "ic13", "ic08", "ic14", "ic09",
                                             "ic10"}));
  // The outside opinion is asked for only where the program exists; elsewhere the checks above
  // stand alone.
  if (fs::exists("/usr/bin/file")) {
    auto kind = testkit::run_program("/usr/bin/file", {"-b", h.path("macos/AppIcon.icns")});
    EXPECT_TRUE(kind.out.starts_with("Mac OS X icon")) << kind.out;
  }
  // Counting the entries also catches a stray extra file, which the size checks by name would
  // miss.
  size_t iconset = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(h.out / "macos/AppIcon.iconset")) ++iconset;
  EXPECT_EQ(iconset, 10u);

  // The App Store icon has no alpha and white corners; the tile holds the icon at (156, 76).
  EXPECT_EQ(testkit::read_file(h.out / "ios/AppIcon-1024.png")[25], '\x02');
  auto app_store = raster::read_png(h.out / "ios/AppIcon-1024.png");
  ASSERT_TRUE(app_store);
  // The source is transparent here, so white shows that the picture was laid on a background and
  // did not merely lose its alpha channel.
  EXPECT_EQ(app_store->pixel(0, 0), (raster::Rgba{255, 255, 255, 255}));
  EXPECT_EQ(app_store->pixel(512, 512), (raster::Rgba{10, 100, 200, 255}));
  auto tile = raster::read_png(h.out / "chrome/promo-tile-440x280.png");
  ASSERT_TRUE(tile);
  // The icon is 128 wide, so it starts at (440 - 128) / 2 = 156 and (280 - 128) / 2 = 76. Its own
  // corners are clear for 16 pixels, so the top edge is sampled at its middle, 64 further right.
  EXPECT_EQ(tile->pixel(156 + 64, 76), (raster::Rgba{10, 100, 200, 255}));
  // The gradient is pale grey; the icon's blue is not.
  EXPECT_GT(tile->pixel(156 + 64, 75).r, 220);
  EXPECT_GT(tile->pixel(155, 75).r, 220);
  EXPECT_TRUE(fs::is_empty(h.tmp));
}

TEST(IconJob, RefusesAWrongSourceBeforeWritingAnything) {
  Home h;
  // This picture is also less than 1024 high, so the expected message fixes that the square rule
  // is tested before the minimum size.
  write_picture(h.dir / "wide.png", 1024, 1000);
  write_picture(h.dir / "small.png", 512, 512);
  testkit::write_file(h.dir / "a.gif", "GIF89a" + std::string(20, '\0'));
  // A JPEG header of 1024 by 1024: the right size, but not a PNG.
  testkit::write_file(h.dir / "photo.jpg", std::string("\xFF\xD8\xFF\xC0\0\x11\x08\x04\0\x04\0\0", 12));
  const std::pair<std::string, std::string> cases[] = {
      {"wide.png", "the icon must be square; this one is 1024x1000"},
      {"small.png", "the icon must be at least 1024x1024; this one is 512x512"},
      {"a.gif", (h.dir / "a.gif").string() + " is not a PNG or JPEG picture"},
      {"photo.jpg", "the icon must be a PNG; this one is a JPEG"},
  };
  for (const auto& [name, message] : cases) {
    EXPECT_EQ(h.set(h.dir / name, h.out).error, message) << name;
  }
  // Checked after all the cases: not even the destination folder may appear when a source is
  // refused.
  EXPECT_FALSE(fs::exists(h.out));
}

TEST(IconJob, AFolderThatCannotBeMadeEndsTheJobAndKeepsWhatWasMade) {
  Home h;
  write_picture(h.dir / "src.png", 2048, 2048);
  // A plain file with the folder's name makes creating `web` fail partway through the job.
  testkit::write_file(h.out / "web", "a file where the folder goes");
  const std::string err = h.set(h.dir / "src.png", h.out).error;
  EXPECT_NE(err, "");
  // These checks rest on the job's order: the iconset and chrome pictures come before web, and the
  // .icns after it. Finished files stay when a later step fails.
  EXPECT_EQ(h.size(h.path("macos/AppIcon.iconset/icon_512x512@2x.png")), "1024x1024");
  EXPECT_TRUE(fs::exists(h.out / "chrome/icon-128.png"));
  EXPECT_FALSE(fs::exists(h.out / "macos/AppIcon.icns"));
  EXPECT_TRUE(fs::is_empty(h.tmp));

  // Relative paths are the caller's.
  fs::remove_all(h.out);
  // With the working folder at `dir`, "icons" is the same folder as `out`, so `path` still finds
  // the results.
  EXPECT_EQ(h.set("src.png", "icons", h.dir.path()).error, "");
  EXPECT_EQ(h.size(h.path("android/mipmap-mdpi/ic_launcher.png")), "48x48");
}

TEST(Icns, TypesAndContainer) {
  using pl::package::icons::icns_type;
  // 64 is no base size and 3 is no scale, so both have no type.
  const std::tuple<uint32_t, uint32_t, std::optional<std::string_view>> types[] = {
      {16, 1, "icp4"}, {16, 2, "ic11"}, {32, 2, "ic12"}, {512, 1, "ic09"}, {512, 2, "ic10"},
      {64, 1, std::nullopt}, {16, 3, std::nullopt}};
  for (const auto& [base, scale, type] : types) EXPECT_EQ(icns_type(base, scale), type) << base << "@" << scale;
  const pl::package::icons::IcnsPicture pictures[] = {{"ic07", "abc"}, {"ic08", ""}};
  // The total is 8 + (8 + 3) + (8 + 0) = 27, or 0x1B; an empty picture still gets its 8-byte entry
  // header. The literal is split before "abc" because those letters are hex digits and would join
  // the escape. The explicit 27 keeps the zero bytes.
  EXPECT_EQ(*pl::package::icons::icns(pictures),
            std::string("icns\0\0\0\x1B" "ic07\0\0\0\x0B" "abc" "ic08\0\0\0\x08", 27));
  // A type has to fill its four bytes, so a three-letter one is refused rather than padded.
  const pl::package::icons::IcnsPicture bad[] = {{"ic7", "x"}};
  EXPECT_EQ(pl::package::icons::icns(bad).error().display(), "\"ic7\" is not an icon type");
}

}  // namespace
