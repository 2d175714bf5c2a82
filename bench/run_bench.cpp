// Streams a large build log through the runner (`cat big.txt`, 30 secrets
// masked, lines to a sink that prints them to /dev/null) and compares with
// `cat big.txt >/dev/null`. Goal: at least 100 MB/s, memory flat.
//
//   run_bench [--mb N] [--probe PATH-TO-pl-probe]   (default 200 MB, 2 million lines)
// With --probe it also times `pl-probe run --secret ... -- cat big.txt >/dev/null`.
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "pl/model/command.hpp"
#include "pl/runner/run.hpp"
#include "timing.hpp"

namespace fs = std::filesystem;
using bench::Clock;
using bench::seconds_since;

namespace {

// Lines of about 100 bytes; some coloured, some ended by CR LF, a few with a secret.
void write_log(const fs::path& path, size_t mb, const std::vector<std::string>& secrets, std::mt19937_64& rng) {
  std::ofstream f(path, std::ios::binary);
  std::string chunk;
  size_t written = 0, n = 0;
  const size_t lines_per_mb = 10'000;  // about 105 bytes a line
  while (written < mb * lines_per_mb * 105) {
    chunk.clear();
    for (int i = 0; i < 10'000; ++i, ++n) {
      char buf[160];
      int len = std::snprintf(buf, sizeof buf, "%s[%3d%%] Building CXX object src/module_%05zu/CMakeFiles/"
                              "target.dir/file_%06zu.cpp.o -O2 -g%s",
                              n % 7 == 0 ? "\x1b[32m" : "", int(n % 100), n % 4096, n,
                              n % 7 == 0 ? "\x1b[0m" : "");
      chunk.append(buf, static_cast<size_t>(len));
      while (chunk.size() % 8) chunk += ' ';
      if (rng() % 66'000 == 0) chunk += " token=" + secrets[rng() % secrets.size()];
      chunk += n % 5 == 0 ? "\r\n" : "\n";
    }
    f << chunk;
    written += chunk.size();
  }
}

}  // namespace

int main(int argc, char** argv) {
  const size_t mb = bench::option_size(argc, argv, "--mb", 200);
  const std::string probe = bench::option(argc, argv, "--probe");
  const bench::Scratch scratch(argc, argv, "run-bench");
  if (scratch.path().empty()) return 1;
  const fs::path dir = scratch.path(), big = dir / "big.txt";

  std::mt19937_64 rng(7);
  std::vector<std::string> secrets;
  const char* alnum = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  for (int i = 0; i < 30; ++i) {
    std::string s = i % 3 == 0 ? "ghp_" : i % 3 == 1 ? "sk-" : "";
    for (int k = 0; k < 10 + i; ++k) s += alnum[rng() % 62];
    secrets.push_back(s);
  }
  write_log(big, mb, secrets, rng);
  double file_mb = double(fs::file_size(big)) / (1 << 20);

  auto t0 = Clock::now();
  std::system(("cat '" + big.string() + "' >/dev/null").c_str());
  double cat_s = seconds_since(t0);

  FILE* devnull = std::fopen("/dev/null", "w");
  pl::runner::RunOptions opts;
  opts.redactor = pl::runner::Redactor(secrets);
  pl::model::CommandSpec cmd("cat", {big.string()});
  size_t lines = 0, masked = 0;
  long rss_before = bench::own_peak_kib();
  auto t1 = Clock::now();
  auto outcome = pl::runner::run(cmd, dir, std::move(opts), [&](const pl::runner::LogLine& l) {
    ++lines;
    if (l.text.find(pl::runner::kMask) != std::string::npos) ++masked;
    auto name = pl::runner::stream_name(l.stream);
    std::fwrite(name.data(), 1, name.size(), devnull);
    std::fputc(' ', devnull);
    std::fwrite(l.text.data(), 1, l.text.size(), devnull);
    std::fputc('\n', devnull);
  });
  double run_s = seconds_since(t1);
  long rss_after = bench::own_peak_kib();
  if (!outcome || !outcome->ok()) {
    std::fprintf(stderr, "run failed: %s\n", outcome ? "bad outcome" : outcome.error().display().c_str());
    return 1;
  }

  std::printf("%.0f MB, %zu lines, %zu secrets\n", file_mb, lines - 1, secrets.size());
  std::printf("cat >/dev/null        %.3f s  (%.0f MB/s)\n", cat_s, file_mb / cat_s);
  std::printf("runner (in process)   %.3f s  (%.0f MB/s, %zu lines masked, peak RSS %ld -> %ld KiB)\n", run_s,
              file_mb / run_s, masked, rss_before, rss_after);
  if (!probe.empty()) {
    std::string secret_args;
    for (const auto& s : secrets) secret_args += " --secret " + s;
    auto t2 = Clock::now();
    std::system((probe + " run" + secret_args + " -- cat '" + big.string() + "' >/dev/null").c_str());
    double probe_s = seconds_since(t2);
    rusage children{};
    getrusage(RUSAGE_CHILDREN, &children);  // the largest child: pl-probe
    std::printf("pl-probe run -- cat   %.3f s  (%.0f MB/s, peak RSS %ld KiB)\n", probe_s, file_mb / probe_s,
                children.ru_maxrss);
  }
  std::printf("%s\n", file_mb / run_s >= 100 ? "goal met: at least 100 MB/s" : "goal missed: below 100 MB/s");
  return 0;
}
