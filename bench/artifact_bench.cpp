// sha256_dir on a generated tree of small files against
// `find DIR -type f -print0 | sort -z | xargs -0 sha256sum >/dev/null`, which
// reads the same files and hashes each once. Goal: at most 1.2 times its wall
// time. Page cache warm for both, best of 3.
//
//   artifact_bench [--files N] [--dir DIR]   (default 100000 files)
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "pl/detect/artifact.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// 100 files per folder, 100 folders per level, contents of 20 to 400 bytes.
void make_tree(const fs::path& root, size_t files) {
  for (size_t i = 0; i < files; ++i) {
    fs::path dir = root / ("d" + std::to_string(i / 10000)) / ("e" + std::to_string(i / 100 % 100));
    if (i % 100 == 0) fs::create_directories(dir);
    std::ofstream(dir / ("f" + std::to_string(i) + ".txt"), std::ios::binary)
        << std::string(20 + i * 37 % 380, static_cast<char>('a' + i % 26));
  }
}

}  // namespace

int main(int argc, char** argv) {
  size_t files = 100000;
  fs::path dir;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--files")) files = std::strtoull(argv[i + 1], nullptr, 10);
    if (!std::strcmp(argv[i], "--dir")) dir = argv[i + 1];
  }
  bool own_dir = dir.empty();
  if (own_dir) {
    char tmpl[] = "/tmp/artifact-bench-XXXXXX";
    dir = mkdtemp(tmpl);
  }
  fs::path tree = dir / "tree";
  if (!fs::exists(tree)) make_tree(tree, files);

  const std::string tool = "find '" + tree.string() + "' -type f -print0 | sort -z | xargs -0 sha256sum >/dev/null";
  if (std::system(tool.c_str()) != 0) return 1;  // warms the page cache
  double best_own = 1e9, best_tool = 1e9;
  std::string digest;
  for (int round = 0; round < 3; ++round) {
    auto start = Clock::now();
    auto r = pl::detect::artifact::sha256_dir(tree);
    best_own = std::min(best_own, seconds_since(start));
    if (!r) {
      std::fprintf(stderr, "%s\n", r.error().display().c_str());
      return 1;
    }
    digest = *r;
    start = Clock::now();
    if (std::system(tool.c_str()) != 0) return 1;
    best_tool = std::min(best_tool, seconds_since(start));
  }
  std::printf("files: %zu  digest: %s\n", files, digest.c_str());
  std::printf("sha256_dir:               %.3f s\n", best_own);
  std::printf("find | sort | sha256sum:  %.3f s\n", best_tool);
  std::printf("ratio: %.2f (goal at most 1.2)\n", best_own / best_tool);
  if (own_dir) fs::remove_all(dir);
  return best_own <= 1.2 * best_tool ? 0 : 1;
}
