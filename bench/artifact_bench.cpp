// sha256_dir on a generated tree of small files against
// `find DIR -type f -print0 | sort -z | xargs -0 sha256sum >/dev/null`, which
// reads the same files and hashes each once. Goal: at most 1.2 times its wall
// time. Page cache warm for both, best of 3.
//
//   artifact_bench [--files N] [--dir DIR]   (default 100000 files)
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "pl/detect/artifact.hpp"
#include "timing.hpp"

namespace fs = std::filesystem;

namespace {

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
  const size_t files = bench::option_size(argc, argv, "--files", 100000);
  const bench::Scratch dir(argc, argv, "artifact-bench");
  if (dir.path().empty()) return 1;
  fs::path tree = dir.path() / "tree";
  if (!fs::exists(tree)) make_tree(tree, files);

  const std::string tool = "find '" + tree.string() + "' -type f -print0 | sort -z | xargs -0 sha256sum >/dev/null";
  if (std::system(tool.c_str()) != 0) return 1;  // warms the page cache
  std::string digest, failure;
  const double best_own = bench::best_of(3, [&] {
    auto r = pl::detect::artifact::sha256_dir(tree);
    if (r)
      digest = *r;
    else
      failure = r.error().display();
  });
  if (!failure.empty()) {
    std::fprintf(stderr, "%s\n", failure.c_str());
    return 1;
  }
  int tool_status = 0;
  const double best_tool = bench::best_of(3, [&] { tool_status |= std::system(tool.c_str()); });
  if (tool_status != 0) return 1;
  std::printf("files: %zu  digest: %s\n", files, digest.c_str());
  std::printf("sha256_dir:               %.3f s\n", best_own);
  std::printf("find | sort | sha256sum:  %.3f s\n", best_tool);
  std::printf("ratio: %.2f (goal at most 1.2)\n", best_own / best_tool);
  return best_own <= 1.2 * best_tool ? 0 : 1;
}
