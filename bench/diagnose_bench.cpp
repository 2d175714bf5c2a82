// Diagnoses two generated build logs and compares with `pcre2grep -c -f
// patterns.txt` (the same 50 patterns, UTF and Unicode classes on) over the
// same files. Goal: reading a log and diagnosing it in a process of its own
// takes at most 3 times the wall time of pcre2grep, with memory that does not
// grow beyond the log it holds.
//
//   diagnose_bench [--dir DIR] [--runs N]
//
// mixed.log: 20,000 lines of mixed tool output (compiler, bundler, package
// manager, Gradle, Python, Go, Rust), a few of them 64 KB of minified code.
// hostile.log: 200 lines of 64 KB that make the patterns backtrack (a phrase
// that starts a match repeated without the words that would end it).
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "pl/build/diagnose.hpp"
#include "pl/build/pattern.hpp"
#include "timing.hpp"

namespace fs = std::filesystem;

namespace {

constexpr size_t kLong = 64 * 1024;

std::string repeat_to(std::string_view unit, size_t size) {
  std::string s;
  while (s.size() + unit.size() <= size) s += unit;
  return s;
}

std::string mixed_line(std::mt19937_64& rng, size_t n) {
  static const char* words[] = {"src", "lib", "core", "util", "net", "http", "json", "parser", "app", "main"};
  auto w = [&] { return std::string(words[rng() % 10]); };
  auto num = [&](int m) { return std::to_string(rng() % m + 1); };
  if (n % 1000 == 999) return "!function(e){var t={};" + repeat_to("function n(r){if(t[r])return t[r].exports;}", kLong);
  switch (rng() % 24) {
    case 0: return "src/" + w() + ".ts(" + num(900) + "," + num(80) + "): error TS2322: Type 'number' is not assignable.";
    case 1: return "  " + num(90) + ":" + num(40) + "  warning  Unexpected console statement  no-console";
    case 2: return "/repo/src/" + w() + ".js";
    case 3: return "warning: unused variable: `" + w() + "`";
    case 4: return "   --> src/" + w() + ".rs:" + num(300) + ":" + num(40);
    case 5: return "npm ERR! code ELIFECYCLE";
    case 6: return "npm WARN deprecated " + w() + "@1.0.0: use something else";
    case 7: return "go: downloading github.com/" + w() + "/" + w() + " v1." + num(20) + ".0";
    case 8: return "./" + w() + ".go:" + num(300) + ":" + num(30) + ": undefined: " + w();
    case 9: return "  File \"/app/" + w() + ".py\", line " + num(200) + ", in <module>";
    case 10: return "> Task :app:compile" + w() + "Kotlin UP-TO-DATE";
    case 11: return "src/" + w() + ".cpp:" + num(500) + ":" + num(60) + ": warning: unused parameter 'x'";
    case 12:
      return std::string("[") + num(100) + "%] Building CXX object " + w() + "/CMakeFiles/" + w() + ".dir/" + w() +
             ".cpp.o";
    case 13: return "   Compiling " + w() + "-" + w() + " v0." + num(40) + ".0";
    case 14: return "vite v5.0.0 building for production...";
    case 15: return "transforming (" + num(900) + ") src/" + w() + "/" + w() + ".tsx";
    case 16: return "";
    case 17: return "    at Object.<anonymous> (/app/node_modules/" + w() + "/index.js:" + num(99) + ":" + num(20) + ")";
    case 18: return "CompileSwift normal arm64 /app/Sources/" + w() + ".swift";
    case 19: return "info - Collecting page data ...";
    case 20: return "e: file:///app/src/" + w() + ".kt:" + num(99) + ":" + num(9) + " Unresolved reference: " + w();
    default: return "dist/assets/" + w() + "-" + num(99999) + ".js   " + num(400) + ".12 kB | gzip: " + num(90) + " kB";
  }
}

void write_mixed(const fs::path& path) {
  std::mt19937_64 rng(7);
  std::ofstream f(path, std::ios::binary);
  for (size_t n = 0; n < 20'000; ++n) f << mixed_line(rng, n) << '\n';
}

void write_hostile(const fs::path& path) {
  static const char* units[] = {
      "keystore file ",
      "codesign ",
      "provisioning profile ",
      "failed to read key ",
      "Rollup failed to resolve import \"a",
      "Module not found: Error: Can't resolve 'a",
      "Error occurred prerendering page \"a",
      "missing env ",
      "environment variable ",
      "a.b:1:",
      "ERR_PNPM_X ",
  };
  std::ofstream f(path, std::ios::binary);
  const size_t count = sizeof units / sizeof units[0];
  for (size_t n = 0; n < 200; ++n) {
    std::string prefix;
    switch (n % 4) {  // line starts that the anchored patterns try first
      case 1: prefix = "error: "; break;
      case 2: prefix = "  "; break;
      case 3: prefix = "/x/"; break;
      default: break;
    }
    f << prefix << repeat_to(units[n % count], kLong - prefix.size()) << '\n';
  }
}

void write_patterns(const fs::path& path) {
  std::ofstream f(path, std::ios::binary);
  // pcre2grep's -u gives UTF; (*UCP) gives the Unicode classes the diagnosis uses.
  for (const auto& p : pl::build::registry()) f << "(*UCP)" << p.pattern->source() << '\n';
}

// Every run of a program, failed or not, counts: a status is part of the answer.
bench::Timed best_of(int runs, const std::vector<std::string>& argv) {
  return bench::best_in_child(runs, [&] { return bench::run_quiet(argv); }, false);
}

bench::Timed best_of_child(int runs, const std::function<int()>& work) {
  return bench::best_in_child(runs, [&] { return bench::in_child(work); });
}

std::vector<pl::runner::LogLine> read_log(const fs::path& path) {
  std::ifstream f(path, std::ios::binary);
  std::vector<pl::runner::LogLine> log;
  std::string line;
  while (std::getline(f, line)) log.push_back({pl::runner::Stream::out, line});
  return log;
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path dir = bench::option(argc, argv, "--dir", (fs::temp_directory_path() / "pl-diagnose-bench").string());
  const int runs = std::max(1, static_cast<int>(bench::option_size(argc, argv, "--runs", 5)));
  fs::create_directories(dir);
  const fs::path mixed = dir / "mixed.log", hostile = dir / "hostile.log", patterns = dir / "patterns.txt";
  write_mixed(mixed);
  write_hostile(hostile);
  write_patterns(patterns);

  for (const fs::path& log : {mixed, hostile}) {
    double mb = static_cast<double>(fs::file_size(log)) / 1e6;
    std::printf("%s (%.1f MB)\n", log.filename().c_str(), mb);

    auto lines = read_log(log);
    long before_kb = bench::own_peak_kib();
    size_t found = 0;
    const double in_process = bench::best_of(runs, [&] { found = pl::build::diagnose(lines).size(); });
    std::printf("  diagnose in process      %.3f s  (%zu diagnostics, peak grew %ld KiB)\n", in_process, found,
                bench::own_peak_kib() - before_kb);

    bench::Timed grep = best_of(runs, {"pcre2grep", "-u", "-c", "--match-limit=1000000", "-f", patterns.string(), log.string()});
    std::printf("  pcre2grep -c -f          %.3f s  peak %ld KiB  (exit %d)\n", grep.seconds, grep.peak_kib,
                grep.status);
    // The log read and diagnosed in a child of its own, as a build's log is.
    bench::Timed ours = best_of_child(runs, [&] {
      const auto read = read_log(log);
      return pl::build::diagnose(read).size() <= read.size() * pl::build::registry().size() ? 0 : 1;
    });
    std::printf("  read and diagnose, child %.3f s  peak %ld KiB  (exit %d)  ratio %.2f\n", ours.seconds,
                ours.peak_kib, ours.status, ours.seconds / grep.seconds);
  }
  return 0;
}
