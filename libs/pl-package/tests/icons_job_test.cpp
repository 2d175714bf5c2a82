// The icon job with a fake sips that scales real pictures and a fake
// iconutil, found through the merged PATH of the HOME the test sets.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "icons_fixture.hpp"
#include "pl/package/icons/icon_set.hpp"
#include "pl/package/icons/image_size.hpp"
#include "testkit/job.hpp"
#include "testkit/scoped_env.hpp"

namespace {

namespace fs = std::filesystem;
namespace raster = pl::package::raster;
using icons_fixture::write_picture;

struct Home {
  testkit::TempDir dir;
  testkit::FakeTools tools{dir / "home"};
  fs::path tmp = dir / "tmp";
  fs::path out = dir / "icons";
  explicit Home(std::string_view sips_rules = "") {
    fs::create_directories(tmp);
    const std::string scale = R"({"png":["{arg:7}","{arg:-1}","{arg:5}","{arg:6}"]})";
    tools.fake("sips", fmt::format(R"({{"rules":[{}{}]}})", sips_rules, scale));
    tools.fake("iconutil", R"({"rules":[{"write":[["{arg:-1}","icns"]]}]})");
  }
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
    if (cwd) fs::current_path(*cwd);
    testkit::TestJob job;
    auto r = pl::package::icons::icon_set(job.ctx(), source, to);
    fs::current_path(was);
    Made m;
    if (r)
      for (const auto& p : *r) m.paths.push_back(p.string());
    else
      m.error = r.error().display();
    m.log = job.log_text();
    return m;
  }
  std::string size(const fs::path& file) const {
    auto s = pl::package::icons::image_size(file);
    return s ? fmt::format("{}x{}", s->width, s->height) : "error: " + s.error().display();
  }
  std::string path(std::string_view below) const { return (out / below).string(); }
};

TEST(IconJob, MakesEverySizeFromOneSquarePicture) {
  Home h;
  if (auto why = h.tools.shadowed()) GTEST_SKIP() << *why;
  write_picture(h.dir / "src.png", 1024, 1024, {10, 100, 200, 255}, true);
  auto r = h.set(h.dir / "src.png", h.out);
  ASSERT_EQ(r.error, "");
  const std::vector<std::string>& made = r.paths;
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

  // One sips run per pixel size; every picture has the size its name promises.
  auto sips = h.tools.calls("sips");
  ASSERT_EQ(sips.size(), 13u);
  EXPECT_EQ(sips[0].argv, (std::vector<std::string>{"-s", "format", "png", "-z", "16", "16",
                                                    (h.dir / "src.png").string(), "--out",
                                                    h.path("macos/AppIcon.iconset/icon_16x16.png")}));
  auto iconutil = h.tools.calls("iconutil");
  ASSERT_EQ(iconutil.size(), 1u);
  EXPECT_EQ(iconutil[0].argv, (std::vector<std::string>{"-c", "icns", h.path("macos/AppIcon.iconset"), "-o",
                                                        h.path("macos/AppIcon.icns")}));
  const std::pair<const char*, uint32_t> sizes[] = {
      {"macos/AppIcon.iconset/icon_16x16@2x.png", 32}, {"macos/AppIcon.iconset/icon_32x32.png", 32},
      {"macos/AppIcon.iconset/icon_512x512@2x.png", 1024}, {"android/mipmap-xxhdpi/ic_launcher.png", 144},
      {"chrome/icon-128.png", 128}, {"web/apple-touch-icon.png", 180}};
  for (const auto& [file, side] : sizes) EXPECT_EQ(h.size(h.path(file)), fmt::format("{0}x{0}", side)) << file;
  size_t iconset = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(h.out / "macos/AppIcon.iconset")) ++iconset;
  EXPECT_EQ(iconset, 10u);

  // The App Store icon has no alpha and white corners; the tile holds the icon at (156, 76).
  EXPECT_EQ(testkit::read_file(h.out / "ios/AppIcon-1024.png")[25], '\x02');
  auto app_store = raster::read_png(h.out / "ios/AppIcon-1024.png");
  ASSERT_TRUE(app_store);
  EXPECT_EQ(app_store->pixel(0, 0), (raster::Rgba{255, 255, 255, 255}));
  EXPECT_EQ(app_store->pixel(512, 512), (raster::Rgba{10, 100, 200, 255}));
  auto tile = raster::read_png(h.out / "chrome/promo-tile-440x280.png");
  ASSERT_TRUE(tile);
  EXPECT_EQ(tile->pixel(156 + 64, 76), (raster::Rgba{10, 100, 200, 255}));
  // The gradient is pale grey; the icon's blue is not.
  EXPECT_GT(tile->pixel(156 + 64, 75).r, 220);
  EXPECT_GT(tile->pixel(155, 75).r, 220);
  EXPECT_TRUE(fs::is_empty(h.tmp));
}

TEST(IconJob, RefusesAWrongSourceBeforeWritingAnything) {
  Home h;
  write_picture(h.dir / "wide.png", 1024, 1000);
  write_picture(h.dir / "small.png", 512, 512);
  testkit::write_file(h.dir / "a.gif", "GIF89a" + std::string(20, '\0'));
  const std::pair<std::string, std::string> cases[] = {
      {"wide.png", "the icon must be square; this one is 1024x1000"},
      {"small.png", "the icon must be at least 1024x1024; this one is 512x512"},
      {"a.gif", (h.dir / "a.gif").string() + " is not a PNG or JPEG picture"},
  };
  for (const auto& [name, message] : cases) {
    EXPECT_EQ(h.set(h.dir / name, h.out).error, message) << name;
  }
  EXPECT_FALSE(fs::exists(h.out));
  EXPECT_TRUE(h.tools.calls("sips").empty());
}

TEST(IconJob, AFailingSipsEndsTheJobAndKeepsWhatWasMade) {
  Home h(R"({"when":{"contains":["180"]},"stderr":"sips: cannot write\n","exit":3},)");
  write_picture(h.dir / "src.png", 2048, 2048);
  const std::string err = h.set(h.dir / "src.png", h.out).error;
  EXPECT_TRUE(err.starts_with("`sips -s format png -z 180 180 ") && err.ends_with(": sips: cannot write")) << err;
  EXPECT_TRUE(fs::exists(h.out / "web/favicon-32.png"));
  EXPECT_EQ(h.size(h.path("macos/AppIcon.iconset/icon_512x512@2x.png")), "1024x1024");
  EXPECT_FALSE(fs::exists(h.out / "web/apple-touch-icon.png"));
  EXPECT_TRUE(h.tools.calls("iconutil").empty());
  EXPECT_TRUE(fs::is_empty(h.tmp));

  // Relative paths are the caller's, though each step runs in its destination's folder.
  fs::remove_all(h.out);
  h.set("src.png", "icons", h.dir.path());
  EXPECT_EQ(h.tools.calls("sips").back().argv[6], (h.dir / "src.png").string());
  EXPECT_EQ(h.size(h.path("android/mipmap-mdpi/ic_launcher.png")), "48x48");
}

}  // namespace
