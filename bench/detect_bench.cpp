// detect on a generated monorepo (200,000 files under node_modules, 5,000
// source files in 300 folders) against
// `find ROOT -maxdepth 3 -type d \( -name node_modules -o -name '.*' -o -name target \) -prune -o -type d -print`,
// which lists the same folders and never enters the pruned ones. Goal: at most
// 2 times its wall time. Page cache warm for both, best of 5.
//
//   detect_bench [--dir DIR]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "pl/detect/detect.hpp"
#include "timing.hpp"

namespace fs = std::filesystem;
using bench::Clock;
using bench::seconds_since;

namespace {

void touch(const fs::path& p, std::string_view text = "") { std::ofstream(p, std::ios::binary) << text; }

// 20 packages with 15 folders each (300 source folders, about 17 files each)
// and one node_modules of 2,000 packages with 100 files each.
void make_tree(const fs::path& root) {
  fs::create_directories(root);
  touch(root / "package.json", R"({"name":"mono","private":true,"workspaces":["packages/*"]})");
  size_t sources = 0;
  for (int p = 0; p < 20; ++p) {
    const fs::path pkg = root / "packages" / ("pkg" + std::to_string(p));
    fs::create_directories(pkg);
    touch(pkg / "package.json", R"({"name":"p","version":"1.0.0","scripts":{"build":"tsc"}})");
    for (int d = 0; d < 15; ++d) {
      const fs::path src = pkg / "src" / ("mod" + std::to_string(d));
      fs::create_directories(src);
      for (int f = 0; f < 17 && sources < 5000; ++f, ++sources) touch(src / ("f" + std::to_string(f) + ".ts"), "x");
    }
  }
  for (int m = 0; m < 2000; ++m) {
    const fs::path mod = root / "node_modules" / ("m" + std::to_string(m)) / "lib";
    fs::create_directories(mod);
    for (int f = 0; f < 100; ++f) touch(mod / ("f" + std::to_string(f) + ".js"));
  }
}

}  // namespace

int main(int argc, char** argv) {
  const bench::Scratch dir(argc, argv, "detect-bench");
  if (dir.path().empty()) return 1;
  const fs::path tree = dir.path() / "mono";
  if (!fs::exists(tree)) make_tree(tree);

  const std::string tool = "find '" + tree.string() +
                           "' -maxdepth 3 -type d \\( -name node_modules -o -name '.*' -o -name target \\) -prune -o "
                           "-type d -print >/dev/null";
  if (std::system(tool.c_str()) != 0) return 1;  // warms the page cache
  double best_own = 1e9, best_tool = 1e9;
  size_t notes = 0;
  for (int round = 0; round < 5; ++round) {
    auto start = Clock::now();
    auto d = pl::detect::detect(tree);
    best_own = std::min(best_own, seconds_since(start));
    notes = d.notes.size();
    start = Clock::now();
    if (std::system(tool.c_str()) != 0) return 1;
    best_tool = std::min(best_tool, seconds_since(start));
  }
  std::printf("notes: %zu\n", notes);
  std::printf("detect:        %.4f s\n", best_own);
  std::printf("find -prune:   %.4f s\n", best_tool);
  std::printf("ratio: %.2f (goal at most 2)\n", best_own / best_tool);
  return best_own <= 2 * best_tool ? 0 : 1;
}
