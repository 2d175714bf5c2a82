// collect_artifacts with the pattern "out/make/**/*.dmg" over a generated
// output tree of about 100,000 entries, nearly all below out/make, against
// `find OUT -path '*/make/*' -name '*.dmg' >/dev/null` over the same tree.
// Goal: at most 2 times find's wall time. The one collected file is hashed
// once; its hashing is timed on its own and left out of the comparison.
// Page cache warm, best of 5.
//
//   collect_bench [--entries N] [--dir DIR]   (default 100000 entries)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "pl/build/artifacts.hpp"
#include "pl/build/glob.hpp"
#include "pl/detect/artifact.hpp"
#include "timing.hpp"

namespace fs = std::filesystem;
using bench::Clock;
using bench::seconds_since;

namespace {

// Folders of 100 entries, 10 folders per level: one ".dmg" in every 997
// files, the rest small build leftovers; a few entries outside out/make.
size_t make_tree(const fs::path& out, size_t entries) {
  size_t dmgs = 0;
  for (size_t i = 0; i < entries; ++i) {
    fs::path dir = out / "make" / ("p" + std::to_string(i / 10000)) / ("a" + std::to_string(i / 1000 % 10)) /
                   ("d" + std::to_string(i / 100 % 10));
    if (i % 100 == 0) fs::create_directories(dir);
    bool dmg = i % 997 == 0;
    dmgs += dmg;
    std::ofstream(dir / ("f" + std::to_string(i) + (dmg ? ".dmg" : ".o")), std::ios::binary) << "x";
  }
  fs::create_directories(out / "other");
  std::ofstream(out / "other" / "stray.dmg") << "x";
  return dmgs;
}

}  // namespace

int main(int argc, char** argv) {
  const size_t entries = bench::option_size(argc, argv, "--entries", 100000);
  const bench::Scratch scratch(argc, argv, "collect-bench");
  if (scratch.path().empty()) return 1;
  const fs::path& dir = scratch.path();
  const fs::path out = dir / "out";
  size_t dmgs = 0;
  if (!fs::exists(out)) dmgs = make_tree(out, entries);

  pl::model::Target target;
  target.outputs = {"out/make/**/*.dmg"};
  target.build = {pl::model::CommandSpec("make", {})};
  const std::string find_cmd = "find '" + out.string() + "' -path '*/make/*' -name '*.dmg' >/dev/null";

  double best_collect = 1e9, best_glob = 1e9, best_find = 1e9, best_hash = 1e9;
  size_t matched = 0;
  for (int round = 0; round < 5; ++round) {
    auto t = Clock::now();
    matched = pl::build::glob::glob(dir.string() + "/out/make/**/*.dmg").size();
    best_glob = std::min(best_glob, seconds_since(t));

    t = Clock::now();
    auto got = pl::build::collect_artifacts(dir, target, pl::clock::SystemTime{});
    double collect = seconds_since(t);
    if (got.files.size() != 1) {
      std::fprintf(stderr, "collect_bench: expected one file, got %zu\n", got.files.size());
      return 1;
    }
    t = Clock::now();
    (void)pl::detect::artifact::sha256_file(got.files[0].path);
    double hash = seconds_since(t);
    best_hash = std::min(best_hash, hash);
    best_collect = std::min(best_collect, collect - hash);

    t = Clock::now();
    if (std::system(find_cmd.c_str()) != 0) return 1;
    best_find = std::min(best_find, seconds_since(t));
  }
  std::printf("entries %zu, .dmg files %zu, matched %zu\n", entries, dmgs, matched);
  std::printf("glob alone              %8.1f ms\n", best_glob * 1e3);
  std::printf("collect_artifacts       %8.1f ms (hashing left out)\n", best_collect * 1e3);
  std::printf("hashing the one file    %8.3f ms\n", best_hash * 1e3);
  std::printf("find -path -name        %8.1f ms\n", best_find * 1e3);
  std::printf("ratio collect / find    %8.2f (goal at most 2)\n", best_collect / best_find);
  return 0;
}
