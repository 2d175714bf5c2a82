/*
 * Turns one square PNG of at least 1024 pixels into icon files for macOS, Android, Google Play,
 * Chrome, the web and iOS. The source is checked first, then one loop scales and writes each
 * target and collects the pictures the .icns needs. The .icns, the opaque iOS icon and the Chrome
 * promo tile come last because they are built from what that loop produced. The first failure ends
 * the run with its error, and nothing here removes files already written to the output folder.
 */
#include "pl/package/icons/icon_set.hpp"

#include <map>

#include <fmt/format.h>

#include "pl/base/fsx.hpp"
#include "pl/base/text.hpp"
#include "pl/package/icons/icns.hpp"
#include "pl/package/icons/image_size.hpp"
#include "pl/package/raster/canvas.hpp"
#include "pl/package/raster/picture.hpp"
#include "pl/package/temp_folder.hpp"
#include "pl/store/durable.hpp"

namespace pl::package::icons {

namespace {

namespace raster = pl::package::raster;

struct Target {
  uint32_t pixels;
  fs::path path;
  // Whether the path is returned to the caller; the iconset's pictures and the temporary iOS
  // source are made but left out of that list.
  bool reported;
  std::optional<std::string_view> icns;  // its type in the .icns, for the iconset's pictures
};

// In the order they are made: the iconset, Android, Play Store, Chrome, web,
// and the App Store icon's source in the temporary folder.
std::vector<Target> targets(const fs::path& out, const fs::path& iconset, const fs::path& temp) {
  std::vector<Target> t;
  for (uint32_t base : {16u, 32u, 128u, 256u, 512u}) {
    t.push_back({base, iconset / fmt::format("icon_{0}x{0}.png", base), false, icns_type(base, 1)});
    t.push_back({base * 2, iconset / fmt::format("icon_{0}x{0}@2x.png", base), false, icns_type(base, 2)});
  }
  const std::pair<const char*, uint32_t> densities[] = {
      {"mdpi", 48}, {"hdpi", 72}, {"xhdpi", 96}, {"xxhdpi", 144}, {"xxxhdpi", 192}};
  for (const auto& [name, pixels] : densities)
    t.push_back({pixels, out / "android" / fmt::format("mipmap-{}", name) / "ic_launcher.png", true, {}});
  t.push_back({512, out / "android/play-store-512.png", true, {}});
  for (uint32_t pixels : {16u, 32u, 48u, 128u})
    t.push_back({pixels, out / fmt::format("chrome/icon-{}.png", pixels), true, {}});
  t.push_back({16, out / "web/favicon-16.png", true, {}});
  t.push_back({32, out / "web/favicon-32.png", true, {}});
  t.push_back({180, out / "web/apple-touch-icon.png", true, {}});
  t.push_back({1024, temp / "ios-1024.png", false, {}});
  return t;
}

Status make_parent(const fs::path& file) {
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  if (ec) return std::unexpected(io_error(ec.value()));
  return ok();
}

Error picture_error(const Error& e) { return msg(fmt::format("picture: {}", e.display())); }

// The source scaled to a square of `pixels`, as PNG bytes.
Result<std::string> scaled_png(const raster::Picture& source, uint32_t pixels) {
  auto picture = raster::resized(source, pixels, pixels);
  if (!picture) return std::unexpected(msg(fmt::format("picture: cannot scale the icon to {0}x{0}", pixels)));
  auto png = raster::encode_png(*picture);
  if (!png) return std::unexpected(picture_error(png.error()));
  return std::move(*png);
}

}  // namespace

Result<std::vector<fs::path>> icon_set(const jobs::JobCtx& job, const fs::path& source_path, const fs::path& out_path) {
  std::error_code ec;
  const fs::path source = fs::absolute(source_path, ec);
  if (ec) return std::unexpected(io_error(ec.value()));
  const fs::path out = fs::absolute(out_path, ec);
  if (ec) return std::unexpected(io_error(ec.value()));
  // Reads only the start of the file, so a wrong shape or size is refused before the whole picture
  // is decoded.
  const Size size = PL_TRY(image_size(source));
  if (size.width != size.height)
    return std::unexpected(msg(fmt::format("the icon must be square; this one is {}x{}", size.width, size.height)));
  // The largest target is 1024 pixels, so with this minimum no picture is ever scaled up.
  if (size.width < 1024)
    return std::unexpected(
        msg(fmt::format("the icon must be at least 1024x1024; this one is {}x{}", size.width, size.height)));
  // The size reader knows JPEG too; the pictures are drawn from a PNG only.
  if (!PL_TRY(fsx::read_project_prefix(source, 8)).starts_with("\x89PNG"))
    return std::unexpected(msg("the icon must be a PNG; this one is a JPEG"));
  auto picture = raster::read_png(source);
  if (!picture) return std::unexpected(picture_error(picture.error()));

  const TempFolder temp = PL_TRY(TempFolder::make(kTempIcons));
  const fs::path iconset = out / "macos/AppIcon.iconset";
  job.info("Resizing the icon");
  // Each pixel size is scaled once; later targets of that size get the same bytes.
  std::map<uint32_t, std::string> made;
  std::vector<IcnsPicture> icns_pictures;
  std::vector<fs::path> result;
  for (const auto& t : targets(out, iconset, temp.path())) {
    // Looked at before each target; the three files after the loop are made without another check.
    if (job.token().is_cancelled()) return std::unexpected(msg("stopped"));
    auto first = made.find(t.pixels);
    // 32 pixels, for example, is wanted by icon_16x16@2x, icon_32x32, the Chrome icon and the
    // favicon, and is scaled for the first of them only.
    if (first == made.end()) first = made.emplace(t.pixels, PL_TRY(scaled_png(*picture, t.pixels))).first;
    PL_TRY(make_parent(t.path));
    PL_TRY(store::write_atomic(t.path, first->second));
    if (t.icns) icns_pictures.push_back({std::string(*t.icns), first->second});
    if (t.reported) result.push_back(t.path);
  }

  const fs::path icns_path = out / "macos/AppIcon.icns";
  // The loop has already created the macos folder, and the chrome folder the tile goes into.
  PL_TRY(store::write_atomic(icns_path, PL_TRY(icns(icns_pictures))));
  result.push_back(icns_path);
  const fs::path ios = out / "ios/AppIcon-1024.png";
  PL_TRY(write_opaque_rgb(temp / "ios-1024.png", ios));
  result.push_back(ios);
  const fs::path tile = out / "chrome/promo-tile-440x280.png";
  // Reads back the 128 pixel Chrome icon from disk, so this must come after the loop has written
  // it.
  PL_TRY(promo_tile(out / "chrome/icon-128.png", tile));
  result.push_back(tile);
  return result;
}

Status write_opaque_rgb(const fs::path& source, const fs::path& dest) {
  auto picture = raster::read_png(source);
  if (!picture) return std::unexpected(picture_error(picture.error()));
  const uint32_t w = picture->width(), h = picture->height();
  std::string rgb;
  // Widening the first factor makes the whole product a size_t instead of a 32-bit one.
  rgb.reserve(size_t{w} * h * 3);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t p : picture->row(y)) {
      // Premultiplied, so laying it onto white adds what the alpha leaves out.
      const uint32_t white = 255 - (p >> 24);
      // Takes red, green and blue from bits 16, 8 and 0. Half-transparent red is held as alpha 128
      // and red 128, so white is 127 and the pixel becomes 255, 127, 127. The cap keeps a larger
      // sum from wrapping round in the byte.
      for (int shift : {16, 8, 0}) rgb += static_cast<char>(std::min<uint32_t>(((p >> shift) & 255) + white, 255));
    }
  auto png = raster::encode_png_rgb(w, h, rgb);
  if (!png) return std::unexpected(picture_error(png.error()));
  PL_TRY(make_parent(dest));
  return store::write_atomic(dest, *png);
}

Status promo_tile(const fs::path& icon, const fs::path& dest) {
  constexpr int kWidth = 440, kHeight = 280;
  auto picture = raster::read_png(icon);
  if (!picture) return std::unexpected(picture_error(picture.error()));
  auto tile = raster::Picture::blank(kWidth, kHeight);
  if (!tile) return std::unexpected(msg("tile"));
  {
    // The inner block ends the canvas's life before the tile is encoded.
    raster::Canvas canvas(*tile);
    canvas.fill({0, 0, kWidth, kHeight},
                raster::Linear{{0, 0}, {kWidth, kHeight}, {{0, {247, 247, 244, 255}}, {1, {232, 234, 227, 255}}}});
    // Centres the icon: a 128 pixel one lands at x 156, y 76. Signed 64-bit values let a picture
    // larger than the tile get a negative offset instead of a wrapped one.
    const int64_t x = (kWidth - int64_t{picture->width()}) / 2, y = (kHeight - int64_t{picture->height()}) / 2;
    canvas.draw(*picture, {static_cast<double>(x), static_cast<double>(y)}, raster::Sampling::nearest);
  }
  auto png = raster::encode_png(*tile);
  if (!png) return std::unexpected(picture_error(png.error()));
  auto written = store::write_atomic(dest, *png);
  if (!written) return std::unexpected(picture_error(written.error()));
  return ok();
}

}  // namespace pl::package::icons
