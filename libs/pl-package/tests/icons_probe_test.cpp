// The icons verbs of pl-probe: the icon job with a fake sips that scales real
// pictures and a fake iconutil, and the store checks as printed.
#include <gtest/gtest.h>

#include "icons_fixture.hpp"
#include "pl/json/json.hpp"

namespace {

namespace fs = std::filesystem;
namespace raster = pl::package::raster;
using icons_fixture::write_picture;
using testkit::lines;

// Runs the icons verbs by starting the probe program as a child process, then checks its exit
// status, its output, the files it leaves and the tool calls it made. `Home` installs the fake
// `sips` and `iconutil` when it is built, so they are in place before `probe` starts a child, and
// `tools.calls` afterwards gives the recorded command lines. The fake `sips` writes real scaled
// pictures, which lets the tests read sizes and pixels back, while the fake `iconutil` writes a
// mere marker.
struct Home {
  testkit::TempDir dir;
  testkit::FakeTools tools{dir / "home"};
  fs::path tmp = dir / "tmp";
  fs::path out = dir / "icons";
  // `sips_rules` is pasted as it stands in front of the scaling rule, so a non-empty value must be
  // JSON rules ending in a comma. Coming first, such a rule can take over a call that the scaling
  // rule would have answered.
  explicit Home(std::string_view sips_rules = "") {
    fs::create_directories(tmp);
    // Arguments are counted from 1 here: 5 and 6 are the two sides after `-z`, 7 is the source,
    // and -1 is the last one, the destination. In the recorded `argv`, counted from 0, the source
    // is at 6.
    const std::string scale = R"({"png":["{arg:7}","{arg:-1}","{arg:5}","{arg:6}"]})";
    // Doubled braces are format's way to write a single one; braces inside the inserted rules are
    // left alone.
    tools.fake("sips", fmt::format(R"({{"rules":[{}{}]}})", sips_rules, scale));
    // The file named last, after `-o`, receives the text "icns", so these tests can check that the
    // container was asked for but not what it holds.
    tools.fake("iconutil", R"({"rules":[{"write":[["{arg:-1}","icns"]]}]})");
  }
  // The child gets its whole setting through `e`, so nothing has to be undone in the test process;
  // `cwd` likewise applies to the child alone.
  testkit::RunResult probe(std::vector<std::string> args, std::optional<fs::path> cwd = std::nullopt) const {
    auto e = tools.env();
    // Kept under `dir`, so each `Home` starts with its own store.
    e["PORTLARK_HOME"] = (dir / "store").string();
    e["PORTLARK_SECRETS"] = "memory";
    e["TMPDIR"] = tmp.string();
    return testkit::run_program(testkit::programs::probe, args, e, std::nullopt, cwd);
  }
  std::string path(std::string_view below) const { return (out / below).string(); }
};

TEST(IconsProbe, MakesEverySizeFromOneSquarePicture) {
  Home h;
  if (auto why = h.tools.shadowed()) GTEST_SKIP() << *why;
  write_picture(h.dir / "src.png", 1024, 1024, {10, 100, 200, 255}, true);
  auto r = h.probe({"icons", "set", (h.dir / "src.png").string(), h.out.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  // Progress text comes first on the same stream, and the last line is the JSON list of paths.
  auto printed = pl::json::parse_value(lines(r.out).back());
  ASSERT_TRUE(printed) << r.out;
  std::vector<std::string> made;
  for (const auto& p : *printed->as_array()) made.push_back(*p.as_string());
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
  EXPECT_NE(r.out.find("Resizing the icon"), std::string::npos) << r.out;

  // One sips run per pixel size; every picture has the size its name promises.
  auto sips = h.tools.calls("sips");
  // The sizes are 16, 32, 64, 128, 256, 512 and 1024 for the iconset, 48, 72, 96, 144 and 192 for
  // Android, and 180 for the web: thirteen in all. Places that share a size, such as the 16-pixel
  // Chrome and web icons, add no run. It must stop the test on failure because `sips[0]` is read
  // next.
  ASSERT_EQ(sips.size(), 13u);
  EXPECT_EQ(sips[0].argv, (std::vector<std::string>{"-s", "format", "png", "-z", "16", "16",
                                                    (h.dir / "src.png").string(), "--out",
                                                    h.path("macos/AppIcon.iconset/icon_16x16.png")}));
  auto iconutil = h.tools.calls("iconutil");
  // One call is expected for the whole iconset folder, not one for each picture in it.
  ASSERT_EQ(iconutil.size(), 1u);
  EXPECT_EQ(iconutil[0].argv, (std::vector<std::string>{"-c", "icns", h.path("macos/AppIcon.iconset"), "-o",
                                                        h.path("macos/AppIcon.icns")}));
  const std::pair<const char*, uint32_t> sizes[] = {
      {"macos/AppIcon.iconset/icon_16x16@2x.png", 32}, {"macos/AppIcon.iconset/icon_32x32.png", 32},
      {"macos/AppIcon.iconset/icon_512x512@2x.png", 1024}, {"android/mipmap-xxhdpi/ic_launcher.png", 144},
      {"chrome/icon-128.png", 128}, {"web/apple-touch-icon.png", 180}};
  // Measured by the probe's own `size` verb, so each pass of this loop starts another child
  // process.
  for (const auto& [file, side] : sizes) EXPECT_EQ(h.probe({"icons", "size", h.path(file)}).out,
                                                   fmt::format("{0}x{0}\n", side)) << file;
  size_t iconset = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(h.out / "macos/AppIcon.iconset")) ++iconset;
  EXPECT_EQ(iconset, 10u);

  // The App Store icon has no alpha and white corners; the tile holds the icon at (156, 76).
  EXPECT_EQ(testkit::read_file(h.out / "ios/AppIcon-1024.png")[25], '\x02');
  // The verb prints red, green, blue and alpha; alpha is 255 even though the source is clear at
  // this corner.
  EXPECT_EQ(h.probe({"png", "pixel", h.path("ios/AppIcon-1024.png"), "0", "0"}).out, "255 255 255 255\n");
  EXPECT_EQ(h.probe({"png", "pixel", h.path("ios/AppIcon-1024.png"), "512", "512"}).out, "10 100 200 255\n");
  auto tile = raster::read_png(h.out / "chrome/promo-tile-440x280.png");
  ASSERT_TRUE(tile);
  // The icon's top edge is row 76, sampled halfway along because its 128 / 8 = 16 pixel corners
  // are clear. One row higher, the background must show.
  EXPECT_EQ(tile->pixel(156 + 64, 76), (raster::Rgba{10, 100, 200, 255}));
  // The gradient is pale grey; the icon's blue is not.
  EXPECT_GT(tile->pixel(156 + 64, 75).r, 220);
  EXPECT_GT(tile->pixel(155, 75).r, 220);
  EXPECT_TRUE(fs::is_empty(h.tmp));
}

TEST(IconsProbe, RefusesAWrongSourceBeforeWritingAnything) {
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
    auto r = h.probe({"icons", "set", (h.dir / name).string(), h.out.string()});
    EXPECT_EQ(r.status, 1) << name;
    // The message is the last line of the error stream, so earlier output there does not disturb
    // the comparison.
    EXPECT_EQ(lines(r.err).back(), message);
  }
  EXPECT_FALSE(fs::exists(h.out));
  // The source is checked before any tool is started, so a refusal costs no `sips` run.
  EXPECT_TRUE(h.tools.calls("sips").empty());
}

TEST(IconsProbe, AFailingSipsEndsTheJobAndKeepsWhatWasMade) {
  // The rule answers calls that have 180 among their arguments, the size of the Apple touch icon.
  // Its trailing comma joins it to the scaling rule that `Home` adds.
  Home h(R"({"when":{"contains":["180"]},"stderr":"sips: cannot write\n","exit":3},)");
  write_picture(h.dir / "src.png", 2048, 2048);
  auto r = h.probe({"icons", "set", (h.dir / "src.png").string(), h.out.string()});
  ASSERT_EQ(r.status, 1);
  const std::string err = lines(r.err).back();
  // The failure names the command as it was run, then what the tool printed. The tool's own exit
  // code of 3 does not become the probe's, which is 1.
  EXPECT_TRUE(err.starts_with("`sips -s format png -z 180 180 ") && err.ends_with(": sips: cannot write")) << err;
  // The 32-pixel favicon comes before the failing size and stays; the container is built after all
  // sizes, so `iconutil` must not have been called.
  EXPECT_TRUE(fs::exists(h.out / "web/favicon-32.png"));
  EXPECT_EQ(h.probe({"icons", "size", h.path("macos/AppIcon.iconset/icon_512x512@2x.png")}).out, "1024x1024\n");
  EXPECT_FALSE(fs::exists(h.out / "web/apple-touch-icon.png"));
  EXPECT_TRUE(h.tools.calls("iconutil").empty());
  EXPECT_TRUE(fs::is_empty(h.tmp));

  // Relative paths are the caller's, though each step runs in its destination's folder.
  fs::remove_all(h.out);
  // The rule for 180 is still in force, so this run stops at that size too and its status is not
  // checked. The steps before it are enough for the two checks that follow.
  h.probe({"icons", "set", "src.png", "icons"}, h.dir.path());
  // The source was given as "src.png", so a full path here shows that it was resolved against the
  // caller's folder before the tool was started.
  EXPECT_EQ(h.tools.calls("sips").back().argv[6], (h.dir / "src.png").string());
  EXPECT_EQ(h.probe({"icons", "size", h.path("android/mipmap-mdpi/ic_launcher.png")}).out, "48x48\n");
}

TEST(IconsProbe, StoreChecksAndSizes) {
  Home h;
  write_picture(h.dir / "tall.png", 1080, 1920);
  // One pixel more than twice the width, which is just past what Google Play accepts.
  write_picture(h.dir / "thin.png", 1000, 2001);
  write_picture(h.dir / "land.png", 2796, 1290);
  auto play = h.probe({"icons", "store", "google-play", (h.dir / "tall.png").string()});
  EXPECT_EQ(play.status, 0);
  // A failed check is a result and not an error: the status is 0 although the count check fails.
  // The count comes after the checks of the pictures.
  EXPECT_EQ(play.out,
            R"([{"id":"store.image","level":"pass","title":"tall.png fits Google Play","detail":"1080x1920","fix":null},)"
            R"({"id":"store.count","level":"fail","title":"Google Play takes 2 to 8 screenshots","detail":"1 given",)"
            R"("fix":"Provide between 2 and 8."}])"
            "\n");
  EXPECT_NE(h.probe({"icons", "store", "google-play", (h.dir / "thin.png").string()})
                .out.find(R"("level":"fail","title":"thin.png does not fit Google Play")"),
            std::string::npos);
  // Store names are matched with their case. No x.png exists, yet the unknown store is the sole
  // entry, so the name is settled before any picture is read.
  EXPECT_EQ(h.probe({"icons", "store", "App-Store", "x.png"}).out,
            R"([{"id":"store.unknown","level":"fail","title":"Unknown store \"App-Store\"",)"
            R"("detail":"Use app-store, app-store-iphone, app-store-ipad, mac-app-store, google-play or chrome-web-store.",)"
            R"("fix":null}])"
            "\n");
  // The raw string needs the longer delimiter because `(iPhone)"` contains the sequence that would
  // end a plain one. A single picture is enough for this store, so no count entry follows.
  EXPECT_EQ(h.probe({"icons", "store", "app-store-iphone", (h.dir / "land.png").string()}).out,
            R"x([{"id":"store.image","level":"pass","title":"land.png fits App Store (iPhone)","detail":"2796x1290","fix":null}])x"
            "\n");
  EXPECT_EQ(h.probe({"icons", "size", (h.dir / "land.png").string()}).out, "2796x1290\n");
  auto missing = h.probe({"icons", "size", (h.dir / "none.png").string()});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "No such file or directory (os error 2)\n");
  EXPECT_EQ(h.probe({"icons", "sizes-text", "1280x800", "640x400"}).out, "1280x800, 640x400\n");
  // A size that cannot be parsed exits with 2, apart from the 1 of a verb that ran and failed.
  EXPECT_EQ(h.probe({"icons", "sizes-text", "1280by800"}).status, 2);
}

}  // namespace
