// start::new_outputs on a generated project of 100,000 entries (a third below
// node_modules and .git, some files deeper than ten levels) against
//   find ROOT -maxdepth 10 \( -name node_modules -o -name .git \) -prune -o
//        -type f -newermt @SINCE -print
// Goal: at most 1.5 times find's time. Page cache warm, best of 5.
//
//   new_outputs_bench
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "pl/package/start/stack_format.hpp"
#include "timing.hpp"

namespace fs = std::filesystem;

namespace {

// 100,000 entries (files and folders); every 50th code file is an ".apk".
void write_project(const fs::path& root) {
  int entries = 0;
  auto file = [&](const fs::path& p) {
    if (!fs::exists(p.parent_path())) {
      for (fs::path d = p.parent_path(); d != root && !fs::exists(d); d = d.parent_path()) ++entries;
      fs::create_directories(p.parent_path());
    }
    std::ofstream(p, std::ios::binary) << "x";
    ++entries;
  };
  for (int i = 0; entries < 20'000; ++i)
    file(root / "node_modules" / ("pkg" + std::to_string(i / 25)) / "lib" / ("f" + std::to_string(i) + ".js"));
  for (int i = 0; entries < 33'400; ++i)
    file(root / ".git" / "objects" / std::to_string(i % 256) / ("o" + std::to_string(i)));
  for (int i = 0; entries < 100'000; ++i) {
    fs::path dir = root / "app" / ("area" + std::to_string(i % 10)) / ("mod" + std::to_string(i % 53));
    if (i % 100 == 0) dir = dir / "a/b/c/d/e/f/g/h/i";  // past ten levels
    const char* ext = i % 50 == 0 ? ".apk" : ".kt";
    file(dir / ("f" + std::to_string(i) + ext));
  }
}

}  // namespace

int main(int argc, char** argv) {
  const bench::Scratch scratch(argc, argv, "new-outputs-bench");
  if (scratch.path().empty()) return 1;
  const fs::path root = scratch.path() / "project", counted = scratch.path() / "count";
  const auto since = std::chrono::system_clock::now() - std::chrono::seconds(60);
  write_project(root);
  const long since_s = std::chrono::duration_cast<std::chrono::seconds>(since.time_since_epoch()).count();

  size_t ours_found = 0;
  const double ours = bench::best_of(5, [&] { ours_found = pl::package::start::new_outputs(root, {"apk"}, since).size(); });
  // find lists every new file; new_outputs also tests the extension.
  const std::string find = "find '" + root.string() +
                           "' -maxdepth 10 \\( -name node_modules -o -name .git \\) -prune -o -type f -newermt @" +
                           std::to_string(since_s) + " -print | wc -l > '" + counted.string() + "'";
  const double theirs = bench::best_of(5, [&] { (void)std::system(find.c_str()); });
  std::ifstream count(counted);
  size_t find_found = 0;
  count >> find_found;
  std::printf("new_outputs: %.3f s (%zu files)\nfind:        %.3f s (%zu files)\nratio:       %.2f (goal <= 1.5)\n",
              ours, ours_found, theirs, find_found, ours / theirs);
  return ours <= 1.5 * theirs ? 0 : 1;
}
