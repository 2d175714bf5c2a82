// The largest background picture: "tovik-paper" drawn for a window of 3000 by
// 2000 points at 2x (6000 by 4000 pixels, 96 MB), grained and encoded as PNG
// in memory, against `convert -size 6000x4000 gradient:'#f6f1e7-#ece4d5'
// out.png` (Debian's imagemagick). Goal: at most 1.5 times convert's time,
// peak memory at most 2.5 times the picture. Each run is its own child
// process, so its peak memory is its own; best of 3.
//
//   dmg_templates_bench [--no-convert]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "pl/package/dmg/templates.hpp"
#include "pl/package/raster/picture.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
namespace tpl = pl::package::dmg_templates;

namespace {

struct Timed {
  double seconds = 0;
  long peak_kib = 0;
  int status = -1;
};

Timed in_child(const std::function<int()>& work) {
  auto t = Clock::now();
  pid_t pid = ::fork();
  if (pid == 0) ::_exit(work());
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  return {std::chrono::duration<double>(Clock::now() - t).count(), usage.ru_maxrss, status};
}

Timed best_of(int n, const std::function<int()>& work) {
  Timed best;
  best.seconds = 1e9;
  for (int i = 0; i < n; ++i) {
    Timed t = in_child(work);
    if (t.status != 0) return t;
    if (t.seconds < best.seconds) best = t;
  }
  return best;
}

size_t g_png_bytes = 0;

int draw_and_encode() {
  pl::package::DmgLayout l = tpl::templates()[4].layout;
  l.window = {3000, 2000};
  l.app_pos = {900, 1000};
  l.applications_pos = {2100, 1000};
  l.icon_size = 512;
  auto t = Clock::now();
  auto picture = tpl::draw(*tpl::style("tovik-paper"), l, 2);
  if (!picture) return 1;
  const double drawn = std::chrono::duration<double>(Clock::now() - t).count();
  auto png = pl::package::raster::encode_png(*picture);
  if (!png) return 1;
  std::fprintf(stderr, "  drawn and grained %.2f s, encoded %.2f s, PNG %zu bytes\n", drawn,
               std::chrono::duration<double>(Clock::now() - t).count() - drawn, png->size());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const bool convert = !(argc > 1 && std::strcmp(argv[1], "--no-convert") == 0);
  const double picture_mib = 6000.0 * 4000 * 4 / (1024 * 1024);
  Timed ours = best_of(3, draw_and_encode);
  std::printf("tovik-paper 6000x4000, drawn, grained, PNG in memory: %.2f s, peak %.0f MiB (%.2f x picture)\n",
              ours.seconds, ours.peak_kib / 1024.0, ours.peak_kib / 1024.0 / picture_mib);
  if (!convert) return ours.status == 0 ? 0 : 1;
  const fs::path out = fs::temp_directory_path() / ("dmg_templates_bench_" + std::to_string(::getpid()) + ".png");
  Timed theirs = best_of(3, [&] {
    const std::string target = out.string();
    ::execlp("convert", "convert", "-size", "6000x4000", "gradient:#f6f1e7-#ece4d5", target.c_str(), nullptr);
    return 127;
  });
  fs::remove(out);
  std::printf("convert gradient 6000x4000 to PNG file: %.2f s, peak %.0f MiB\n", theirs.seconds,
              theirs.peak_kib / 1024.0);
  std::printf("time ratio %.2f (goal at most 1.5)\n", ours.seconds / theirs.seconds);
  return ours.status == 0 && theirs.status == 0 ? 0 : 1;
}
