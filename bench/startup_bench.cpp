// Start-up cost against the length of the job history: `portlark list --json`
// and `portlark jobs --json` (default limit) in a home of one product and 0,
// 100, 1,000 and 10,000 finished job records, each the median of several runs.
// Goals: `list` with 10,000 records within 1.5 times its time with none;
// `jobs` with 10,000 records within 2 times its time with 100.
//
//   startup_bench --portlark PATH [--rounds N]   (default 30 rounds)
//
// The homes are opened with PORTLARK_SECRETS=memory, so opening does not trim
// the history to the newest 500 (which it would do once, on the first run).
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "pl/base/dates.hpp"
#include "pl/jobs/record.hpp"
#include "pl/json/codec.hpp"
#include "pl/store/store.hpp"
#include "timing.hpp"

extern char** environ;

namespace fs = std::filesystem;
using bench::Clock;

namespace {

void make_home(const fs::path& home, size_t jobs) {
  fs::create_directories(home / "jobs");
  auto st = pl::store::Store::open(home);
  pl::model::Product p;
  p.id = "demo";
  p.name = "Demo";
  p.root = home / "demo";
  p.added = "2024-01-01T00:00:00Z";
  if (!st || !st->save_product(p)) std::exit(1);
  const int64_t start = 1'700'000'000;
  for (size_t i = 0; i < jobs; ++i) {
    pl::jobs::JobRecord r;
    const int64_t at = start + static_cast<int64_t>(i) * 60;
    r.id = fmt::format("{}-{:08x}", at, static_cast<uint32_t>(i));
    r.product_id = "demo";
    r.kind = pl::jobs::JobKind::build;
    r.title = "Build Demo";
    r.state = pl::jobs::JobState::succeeded;
    r.created = pl::dates::rfc3339(pl::dates::Instant{} + std::chrono::seconds(at));
    r.started = r.created;
    r.finished = pl::dates::rfc3339(pl::dates::Instant{} + std::chrono::seconds(at + 30));
    r.summary = "Built Demo";
    r.pid = 1;
    if (!pl::store::write_json(home / "jobs" / (r.id + ".json"), r)) std::exit(1);
  }
}

// One run, output to /dev/null; seconds.
double run_once(const std::string& portlark, const fs::path& home, const std::vector<std::string>& args) {
  std::vector<std::string> env_text{"PORTLARK_HOME=" + home.string(), "PORTLARK_SECRETS=memory"};
  for (char** e = environ; *e; ++e) {
    std::string_view v(*e);
    if (!v.starts_with("PORTLARK_HOME=") && !v.starts_with("PORTLARK_SECRETS=")) env_text.emplace_back(v);
  }
  std::vector<char*> envp;
  for (auto& s : env_text) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_text{portlark};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& s : argv_text) argv.push_back(s.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  const auto t = Clock::now();
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), envp.data()) != 0) std::exit(1);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  const double s = bench::seconds_since(t);
  posix_spawn_file_actions_destroy(&fa);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "portlark %s failed\n", args.at(0).c_str());
    std::exit(1);
  }
  return s;
}

double median_ms(const std::string& portlark, const fs::path& home, const std::vector<std::string>& args, int rounds) {
  std::vector<double> times;
  (void)run_once(portlark, home, args);  // warm the page cache
  for (int i = 0; i < rounds; ++i) times.push_back(run_once(portlark, home, args));
  std::sort(times.begin(), times.end());
  return times[times.size() / 2] * 1000.0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string portlark = bench::option(argc, argv, "--portlark");
  const int rounds = std::max(1, static_cast<int>(bench::option_size(argc, argv, "--rounds", 30)));
  if (portlark.empty()) {
    std::fprintf(stderr, "usage: startup_bench --portlark PATH [--rounds N]\n");
    return 2;
  }
  const bench::Scratch scratch(argc, argv, "startup-bench");
  if (scratch.path().empty()) return 1;
  const fs::path& base = scratch.path();
  const std::vector<size_t> counts{0, 100, 1'000, 10'000};
  std::vector<double> list_ms, jobs_ms;
  for (size_t n : counts) {
    const fs::path home = base / fmt::format("home-{}", n);
    make_home(home, n);
    list_ms.push_back(median_ms(portlark, home, {"list", "--json"}, rounds));
    jobs_ms.push_back(median_ms(portlark, home, {"jobs", "--json"}, rounds));
  }
  std::printf("%-10s %14s %14s\n", "records", "list --json", "jobs --json");
  for (size_t i = 0; i < counts.size(); ++i)
    std::printf("%-10zu %11.2f ms %11.2f ms\n", counts[i], list_ms[i], jobs_ms[i]);
  const double list_ratio = list_ms[3] / list_ms[0];
  const double jobs_ratio = jobs_ms[3] / jobs_ms[1];
  std::printf("list: 10,000 records / none = %.2f (goal at most 1.5)\n", list_ratio);
  std::printf("jobs: 10,000 records / 100 = %.2f (goal at most 2)\n", jobs_ratio);
  return list_ratio <= 1.5 && jobs_ratio <= 2.0 ? 0 : 1;
}
