// Two measurements of the packaging library's shared pieces.
//
// First, a job step's collection: `pl-probe pkg probe DIR '{"program":"cat",...}'`
// on 200 MB of build output against `pl-probe run -- cat` of the same file,
// both to /dev/null, with each program's peak memory. Goal: at most 1.2 times
// the time of `run`, memory flat (the probe keeps at most 16 MiB a stream).
//
// Second, `project_files` on a generated tree of 50,000 entries (half of them
// below node_modules and target) against `find ROOT -maxdepth 4` with the same
// prunes. Goal: at most 1.5 times find's time. Page cache warm, best of 5.
//
//   package_bench --probe PATH-TO-pl-probe [--mb N]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "pl/package/project_files.hpp"
#include "timing.hpp"

namespace fs = std::filesystem;
using bench::best_of;
using bench::run_quiet;
using bench::Timed;

namespace {

void write_log(const fs::path& path, size_t mb) {
  std::ofstream f(path, std::ios::binary);
  std::string chunk;
  size_t written = 0, n = 0;
  while (written < mb * 1'000'000) {
    chunk.clear();
    for (int i = 0; i < 10'000; ++i, ++n) {
      char buf[160];
      int len = std::snprintf(buf, sizeof buf,
                              "[%3d%%] Building CXX object src/module_%05zu/CMakeFiles/target.dir/file_%06zu.cpp.o\n",
                              int(n % 100), n % 4096, n);
      chunk.append(buf, static_cast<size_t>(len));
    }
    f << chunk;
    written += chunk.size();
  }
}

// 50,000 entries: 25,000 below node_modules and target, the rest in source
// folders three to five levels deep, one package.json in each module.
void write_tree(const fs::path& root) {
  size_t entries = 0;
  auto file = [&](const fs::path& p) {
    std::ofstream(p) << "x";
    ++entries;
  };
  auto dir = [&](const fs::path& p) {
    fs::create_directories(p);
    ++entries;
  };
  for (int i = 0; entries < 12'500; ++i) {
    fs::path pkg = root / "node_modules" / ("pkg" + std::to_string(i));
    dir(pkg);
    dir(pkg / "lib");
    file(pkg / "package.json");
    for (int k = 0; k < 20; ++k) file(pkg / "lib" / ("f" + std::to_string(k) + ".js"));
  }
  for (int i = 0; entries < 25'000; ++i) {
    fs::path crate = root / "target" / "debug" / ("build-" + std::to_string(i));
    dir(crate);
    for (int k = 0; k < 24; ++k) file(crate / ("out" + std::to_string(k) + ".o"));
  }
  for (int i = 0; entries < 50'000; ++i) {
    fs::path mod = root / "src" / ("mod" + std::to_string(i));
    dir(mod);
    file(mod / "package.json");
    for (int j = 0; j < 10; ++j) {
      fs::path a = mod / ("a" + std::to_string(j));
      dir(a);
      for (int k = 0; k < 20; ++k) file(a / ("f" + std::to_string(k) + ".ts"));
      dir(a / "deep");
      file(a / "deep" / "package.json");
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  const size_t mb = bench::option_size(argc, argv, "--mb", 200);
  const std::string probe = bench::option(argc, argv, "--probe");
  const bench::Scratch scratch(argc, argv, "package-bench");
  if (scratch.path().empty()) return 1;
  const fs::path dir = scratch.path(), big = dir / "big.txt", root = dir / "tree";

  if (!probe.empty()) {
    write_log(big, mb);
    const double file_mb = double(fs::file_size(big)) / 1e6;
    const std::vector<std::string> env = {"PORTLARK_HOME=" + (dir / "store").string(), "PORTLARK_SECRETS=memory"};
    const std::string command = R"({"program":"cat","args":[")" + big.string() + R"("]})";
    Timed run_best, pkg_best;
    run_best.seconds = pkg_best.seconds = 1e9;
    for (int i = 0; i < 3; ++i) {
      Timed r = run_quiet({probe, "run", "--", "cat", big.string()}, env);
      Timed p = run_quiet({probe, "pkg", "probe", dir.string(), command}, env);
      if (r.status != 0 || p.status != 0) {
        std::fprintf(stderr, "a run failed\n");
        return 1;
      }
      if (r.seconds < run_best.seconds) run_best = r;
      if (p.seconds < pkg_best.seconds) pkg_best = p;
      fs::remove_all(dir / "store");
    }
    std::printf("%.0f MB of output\n", file_mb);
    std::printf("pl-probe run -- cat     %.3f s  (%.0f MB/s, peak %ld KiB)\n", run_best.seconds,
                file_mb / run_best.seconds, run_best.peak_kib);
    std::printf("pl-probe pkg probe      %.3f s  (%.0f MB/s, peak %ld KiB)\n", pkg_best.seconds,
                file_mb / pkg_best.seconds, pkg_best.peak_kib);
    const double ratio = pkg_best.seconds / run_best.seconds;
    std::printf("ratio %.2f: %s\n", ratio, ratio <= 1.2 ? "goal met (at most 1.2)" : "goal missed (above 1.2)");
    fs::remove(big);
  }

  write_tree(root);
  size_t found = 0;
  const double walk_s = best_of(5, [&] { found = pl::package::project_files(root, {"package.json"}, 4).size(); });
  std::string find = "find '" + root.string() + "' -maxdepth 4 -mindepth 1 -type d \\(";
  bool first = true;
  for (std::string_view name : pl::package::kPrunedFolders) {
    find += first ? " -name '" : " -o -name '";
    find += name;
    find += "'";
    first = false;
  }
  find += " \\) -prune -o -type f -name package.json -print >/dev/null";
  const double find_s = best_of(5, [&] { (void)std::system(find.c_str()); });
  std::printf("project_files, 50,000 entries   %.1f ms  (%zu files)\n", walk_s * 1e3, found);
  std::printf("find -maxdepth 4 -prune         %.1f ms\n", find_s * 1e3);
  std::printf("ratio %.2f: %s\n", walk_s / find_s, walk_s / find_s <= 1.5 ? "goal met (at most 1.5)" : "goal missed");
  return 0;
}
