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

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }
long max_rss_kb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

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
  size_t mb = 200;
  std::string probe;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string a = argv[i];
    if (a == "--mb") mb = std::strtoull(argv[i + 1], nullptr, 10);
    if (a == "--probe") probe = argv[i + 1];
  }
  std::string tmpl = (fs::temp_directory_path() / "run-bench-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) return 1;
  fs::path dir = tmpl, big = dir / "big.txt";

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
  long rss_before = max_rss_kb();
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
  long rss_after = max_rss_kb();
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
  fs::remove_all(dir);
  return 0;
}
