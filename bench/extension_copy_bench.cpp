// zip::copy_extension on a generated extension folder of 10,000 files (a third
// of them below node_modules and .git) against `rsync -a` with the same
// excludes, into a fresh destination each time. Goal: at most 1.5 times
// rsync's time. Page cache warm, best of 5.
//
//   extension_copy_bench
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "pl/package/zip.hpp"
#include "timing.hpp"

namespace fs = std::filesystem;

namespace {

// 10,000 files: 2,000 below node_modules, 1,334 below .git, the rest code,
// styles and pictures four levels deep, with a manifest naming some of them.
void write_extension(const fs::path& root) {
  int files = 0;
  auto file = [&](const fs::path& p, size_t size) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << std::string(size, 'x');
    ++files;
  };
  file(root / "manifest.json", 0);
  std::ofstream(root / "manifest.json")
      << R"({"manifest_version":3,"name":"Bench","background":{"service_worker":"src/bg.js"}})";
  for (int i = 0; files < 2'001; ++i)
    file(root / "node_modules" / ("pkg" + std::to_string(i / 20)) / "lib" / ("f" + std::to_string(i) + ".js"), 600);
  for (int i = 0; files < 3'335; ++i)
    file(root / ".git" / "objects" / std::to_string(i % 256) / ("o" + std::to_string(i)), 300);
  for (int i = 0; files < 10'000; ++i) {
    const fs::path dir = root / "src" / ("area" + std::to_string(i % 12)) / ("mod" + std::to_string(i % 97)) /
                         ("part" + std::to_string(i % 5));
    const char* ext[] = {".js", ".css", ".png", ".html"};
    file(dir / ("f" + std::to_string(i) + ext[i % 4]), 200 + size_t(i % 7) * 900);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const bench::Scratch dir(argc, argv, "extension-bench");
  if (dir.path().empty()) return 1;
  const fs::path ext = dir.path() / "ext", dest = dir.path() / "copy";
  // Each round starts from no destination; the removal is not timed.
  const auto clear = [&] { fs::remove_all(dest); };
  write_extension(ext);

  uint64_t copied = 0;
  const double ours = bench::best_of(
      5,
      [&] {
        auto n = pl::package::zip::copy_extension(ext, dest);
        copied = n.value_or(0);
      },
      clear);
  // The same leave-outs as rsync excludes (anchored names at the top, any hidden entry, the package files).
  const std::string rsync = "rsync -a --exclude='.*' --exclude='/build' --exclude='/dist' --exclude='/out' "
                            "--exclude='/target' --exclude='/node_modules' --exclude='/bower_components' "
                            "--exclude='/web-ext-artifacts' --exclude='/store-assets' --exclude='/__MACOSX' "
                            "--exclude='*.zip' --exclude='*.xpi' --exclude='*.crx' --exclude='*.pem' "
                            "--exclude='*.tgz' --exclude='*.7z' --exclude='*.rar' '" +
                            ext.string() + "/' '" + dest.string() + "/'";
  int status = 0;
  const double theirs = bench::best_of(5, [&] { status |= std::system(rsync.c_str()); }, clear);
  if (status != 0) {
    std::fprintf(stderr, "rsync failed\n");
    return 1;
  }
  std::printf("copy_extension, 10,000 files   %.1f ms  (%llu copied)\n", ours * 1e3,
              static_cast<unsigned long long>(copied));
  std::printf("rsync -a with the excludes      %.1f ms\n", theirs * 1e3);
  std::printf("ratio %.2f: %s\n", ours / theirs, ours / theirs <= 1.5 ? "goal met (at most 1.5)" : "goal missed");
  return 0;
}
