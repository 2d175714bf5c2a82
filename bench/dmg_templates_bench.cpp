// The largest background picture: "tovik-paper" drawn for a window of 3000 by
// 2000 points at 2x (6000 by 4000 pixels, 96 MB), grained and encoded as PNG
// in memory, against `convert -size 6000x4000 gradient:'#f6f1e7-#ece4d5'
// out.png` (Debian's imagemagick). Goal: at most 1.5 times convert's time,
// peak memory at most 2.5 times the picture. Each run is its own child
// process, so its peak memory is its own; best of 3.
//
//   dmg_templates_bench [--no-convert]
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "pl/package/dmg/templates.hpp"
#include "pl/package/raster/picture.hpp"
#include "timing.hpp"

namespace fs = std::filesystem;
using bench::Clock;
using bench::Timed;
namespace tpl = pl::package::dmg_templates;

namespace {

int draw_and_encode() {
  pl::package::DmgLayout l = tpl::templates()[4].layout;
  l.window = {3000, 2000};
  l.app_pos = {900, 1000};
  l.applications_pos = {2100, 1000};
  l.icon_size = 512;
  auto t = Clock::now();
  auto picture = tpl::draw(*tpl::style("tovik-paper"), l, 2);
  if (!picture) return 1;
  const double drawn = bench::seconds_since(t);
  auto png = pl::package::raster::encode_png(*picture);
  if (!png) return 1;
  std::fprintf(stderr, "  drawn and grained %.2f s, encoded %.2f s, PNG %zu bytes\n", drawn,
               bench::seconds_since(t) - drawn, png->size());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const bool convert = !(argc > 1 && std::strcmp(argv[1], "--no-convert") == 0);
  const double picture_mib = 6000.0 * 4000 * 4 / (1024 * 1024);
  Timed ours = bench::best_in_child(3, [] { return bench::in_child(draw_and_encode); });
  std::printf("tovik-paper 6000x4000, drawn, grained, PNG in memory: %.2f s, peak %.0f MiB (%.2f x picture)\n",
              ours.seconds, ours.peak_kib / 1024.0, ours.peak_kib / 1024.0 / picture_mib);
  if (!convert) return ours.status == 0 ? 0 : 1;
  const fs::path out = fs::temp_directory_path() / ("dmg_templates_bench_" + std::to_string(::getpid()) + ".png");
  Timed theirs = bench::best_in_child(3, [&] {
    return bench::run_quiet({"convert", "-size", "6000x4000", "gradient:#f6f1e7-#ece4d5", out.string()});
  });
  fs::remove(out);
  std::printf("convert gradient 6000x4000 to PNG file: %.2f s, peak %.0f MiB\n", theirs.seconds,
              theirs.peak_kib / 1024.0);
  std::printf("time ratio %.2f (goal at most 1.5)\n", ours.seconds / theirs.seconds);
  return ours.status == 0 && theirs.status == 0 ? 0 : 1;
}
