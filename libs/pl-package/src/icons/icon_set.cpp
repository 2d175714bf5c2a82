#include "pl/package/icons/icon_set.hpp"

#include <map>

#include <fmt/format.h>

#include "pl/base/text.hpp"
#include "pl/package/exec.hpp"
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
  bool reported;
};

// In the order they are made: the iconset, Android, Play Store, Chrome, web,
// and the App Store icon's source in the temporary folder.
std::vector<Target> targets(const fs::path& out, const fs::path& iconset, const fs::path& temp) {
  std::vector<Target> t;
  for (uint32_t base : {16u, 32u, 128u, 256u, 512u}) {
    t.push_back({base, iconset / fmt::format("icon_{0}x{0}.png", base), false});
    t.push_back({base * 2, iconset / fmt::format("icon_{0}x{0}@2x.png", base), false});
  }
  const std::pair<const char*, uint32_t> densities[] = {
      {"mdpi", 48}, {"hdpi", 72}, {"xhdpi", 96}, {"xxhdpi", 144}, {"xxxhdpi", 192}};
  for (const auto& [name, pixels] : densities)
    t.push_back({pixels, out / "android" / fmt::format("mipmap-{}", name) / "ic_launcher.png", true});
  t.push_back({512, out / "android/play-store-512.png", true});
  for (uint32_t pixels : {16u, 32u, 48u, 128u}) t.push_back({pixels, out / fmt::format("chrome/icon-{}.png", pixels), true});
  t.push_back({16, out / "web/favicon-16.png", true});
  t.push_back({32, out / "web/favicon-32.png", true});
  t.push_back({180, out / "web/apple-touch-icon.png", true});
  t.push_back({1024, temp / "ios-1024.png", false});
  return t;
}

Status make_parent(const fs::path& file) {
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  if (ec) return std::unexpected(io_error(ec.value()));
  return ok();
}

Error picture_error(const Error& e) { return msg(fmt::format("picture: {}", e.display())); }

}  // namespace

Result<std::vector<fs::path>> icon_set(const jobs::JobCtx& job, const fs::path& source_path, const fs::path& out_path) {
  // Absolute: each step runs in its destination's folder.
  std::error_code ec;
  const fs::path source = fs::absolute(source_path, ec);
  if (ec) return std::unexpected(io_error(ec.value()));
  const fs::path out = fs::absolute(out_path, ec);
  if (ec) return std::unexpected(io_error(ec.value()));
  const Size size = PL_TRY(image_size(source));
  if (size.width != size.height)
    return std::unexpected(msg(fmt::format("the icon must be square; this one is {}x{}", size.width, size.height)));
  if (size.width < 1024)
    return std::unexpected(
        msg(fmt::format("the icon must be at least 1024x1024; this one is {}x{}", size.width, size.height)));

  const TempFolder temp = PL_TRY(TempFolder::make(kTempIcons));
  const fs::path iconset = out / "macos/AppIcon.iconset";
  job.info("Resizing the icon");
  // One sips run per pixel size; later targets of that size are copies.
  std::map<uint32_t, fs::path> made;
  std::vector<fs::path> result;
  for (const auto& t : targets(out, iconset, temp.path())) {
    PL_TRY(make_parent(t.path));
    if (auto first = made.find(t.pixels); first != made.end()) {
      fs::copy_file(first->second, t.path, fs::copy_options::overwrite_existing, ec);
      if (ec) return std::unexpected(io_error(ec.value()));
    } else {
      const std::string side = std::to_string(t.pixels);
      PL_TRY(exec::step(exec::cmd("sips", {"-s", "format", "png", "-z", side, side, exec::arg(source), "--out",
                                           exec::arg(t.path)}),
                        exec::run_dir(t.path), job));
      made.emplace(t.pixels, t.path);
    }
    if (t.reported) result.push_back(t.path);
  }

  const fs::path icns = out / "macos/AppIcon.icns";
  PL_TRY(exec::step(exec::cmd("iconutil", {"-c", "icns", exec::arg(iconset), "-o", exec::arg(icns)}),
                    exec::run_dir(icns), job));
  result.push_back(icns);
  const fs::path ios = out / "ios/AppIcon-1024.png";
  PL_TRY(write_opaque_rgb(temp / "ios-1024.png", ios));
  result.push_back(ios);
  const fs::path tile = out / "chrome/promo-tile-440x280.png";
  PL_TRY(promo_tile(out / "chrome/icon-128.png", tile));
  result.push_back(tile);
  return result;
}

Status write_opaque_rgb(const fs::path& source, const fs::path& dest) {
  auto picture = raster::read_png(source);
  if (!picture) return std::unexpected(picture_error(picture.error()));
  const uint32_t w = picture->width(), h = picture->height();
  std::string rgb;
  rgb.reserve(size_t{w} * h * 3);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t p : picture->row(y)) {
      // Premultiplied, so laying it onto white adds what the alpha leaves out.
      const uint32_t white = 255 - (p >> 24);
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
    raster::Canvas canvas(*tile);
    canvas.fill({0, 0, kWidth, kHeight},
                raster::Linear{{0, 0}, {kWidth, kHeight}, {{0, {247, 247, 244, 255}}, {1, {232, 234, 227, 255}}}});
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
