// The own-command run with {files}: one folder artifact (default 1 GB in
// 10,000 files) staged into the private run folder (copied, hashed against the
// approved SHA-256, made read-only) and the command run, against
// `cp -a` of the folder followed by `find -type f -print0 | xargs -0 sha256sum`
// of the copy. Goal: at most 1.5 times their wall time, memory flat.
//
//   command_files_bench [--mb N] [--files N] [--dir DIR]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "pl/detect/artifact.hpp"
#include "pl/jobs/ctx.hpp"
#include "pl/publish/input.hpp"
#include "pl/publish/kinds/command.hpp"
#include "pl/runner/own_pins.hpp"
#include "pl/store/secrets.hpp"
#include "timing.hpp"

namespace fs = std::filesystem;
using bench::Clock;
using bench::seconds_since;

namespace {

long peak_rss_mb() { return bench::own_peak_kib() / 1024; }

void make_release(const fs::path& dir, size_t mb, size_t files) {
  std::mt19937_64 rng(7);
  const size_t each = mb * 1024 * 1024 / files;
  std::vector<uint64_t> block(each / 8 + 1);
  for (size_t i = 0; i < files; ++i) {
    const fs::path p = dir / ("d" + std::to_string(i % 100)) / ("f" + std::to_string(i) + ".bin");
    fs::create_directories(p.parent_path());
    for (auto& w : block) w = rng();
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(block.data()),
                                             static_cast<std::streamsize>(each));
  }
}

}  // namespace

int main(int argc, char** argv) {
  const size_t mb = bench::option_size(argc, argv, "--mb", 1024);
  const size_t files = bench::option_size(argc, argv, "--files", 10000);
  // Kept between runs: the generated release is made once.
  const fs::path base =
      bench::option(argc, argv, "--dir", (fs::temp_directory_path() / "pl-command-files-bench").string());
  const fs::path release = base / "release", store = base / "store", root = base / "app", copy = base / "copy";
  if (!fs::exists(release)) make_release(release, mb, files);
  fs::create_directories(root);
  ::setenv("PORTLARK_HOME", store.c_str(), 1);

  pl::publish::PublishInput in;
  in.product.id = "bench";
  in.product.name = "Bench";
  in.product.root = root;
  in.config.kind = "command";
  in.config.label = "Deploy";
  in.config.settings["commands"] = "true {files}";
  in.version = "1.0.0";
  in.work_dir = (store / "tmp/run/ap-00112233aabb").string();
  pl::model::Artifact a;
  a.path = release;
  a.sha256 = *pl::detect::artifact::sha256_dir(release);  // as filing pins it
  in.artifacts.push_back(a);

  auto secrets = pl::secrets::Secrets::memory();
  pl::runner::CancelToken token;
  pl::jobs::JobCtx job{"1700000000-0000abcd", token, nullptr, nullptr};
  const long rss_before = peak_rss_mb();

  for (int round = 0; round < 3; ++round) {
    auto start = Clock::now();
    auto r = pl::publish::command::execute_with(in, secrets, job, pl::publish::command::kCheckWaits);
    const double ours = seconds_since(start);
    if (!r) {
      std::fprintf(stderr, "%s\n", r.error().display().c_str());
      return 1;
    }
    pl::own_pins::remove_all(copy);
    start = Clock::now();
    const std::string shell = "cp -a '" + release.string() + "' '" + copy.string() + "' && find '" + copy.string() +
                              "' -type f -print0 | xargs -0 sha256sum > /dev/null";
    if (std::system(shell.c_str()) != 0) return 1;
    const double theirs = seconds_since(start);
    std::printf("%zu MB in %zu files: dest execute %.2f s, cp -a + sha256sum %.2f s, ratio %.2f\n", mb, files, ours,
                theirs, ours / theirs);
  }
  std::printf("peak memory: %ld MB before the runs, %ld MB after\n", rss_before, peak_rss_mb());
  pl::own_pins::remove_all(copy);
  return 0;
}
