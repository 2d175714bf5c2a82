#pragma once
// What the small timed bench programs share: the clock, best-of-N timing,
// timing a child process with its peak memory, their few `--name VALUE`
// options and a scratch folder of their own.

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace bench {

using Clock = std::chrono::steady_clock;

inline double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The shortest wall time of `runs` calls of work, in seconds.
template <class F>
double best_of(int runs, F&& work) {
  double best = 1e9;
  for (int i = 0; i < runs; ++i) {
    const auto start = Clock::now();
    work();
    const double took = seconds_since(start);
    if (took < best) best = took;
  }
  return best;
}

// This process's peak memory so far, in KiB.
inline long own_peak_kib() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

struct Timed {
  double seconds = 0;
  long peak_kib = 0;
  int status = -1;  // the exit status; 128 when killed by a signal
};

// Runs work in a forked child, so the peak memory is the work's own.
inline Timed in_child(const std::function<int()>& work) {
  std::fflush(stdout);  // or the child would write this program's pending output again
  const auto start = Clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(work());
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  return {seconds_since(start), usage.ru_maxrss, WIFEXITED(status) ? WEXITSTATUS(status) : 128};
}

// Runs a program with its output to /dev/null, with env ("NAME=VALUE") added.
inline Timed run_quiet(const std::vector<std::string>& argv, const std::vector<std::string>& env = {}) {
  return in_child([&] {
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    for (const auto& kv : env) ::putenv(const_cast<char*>(kv.c_str()));
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    return 127;
  });
}

// The fastest of `runs` child runs; the first failed run at once, unless a
// status other than 0 is an answer (pcre2grep says "no match" with 1).
inline Timed best_in_child(int runs, const std::function<Timed()>& once, bool stop_at_failure = true) {
  Timed best;
  best.seconds = 1e9;
  for (int i = 0; i < runs; ++i) {
    Timed t = once();
    if (stop_at_failure && t.status != 0) return t;
    if (t.seconds < best.seconds) best = t;
  }
  return best;
}

// The same, with an untimed step before each call (clearing what the last
// call left).
template <class F, class G>
double best_of(int runs, F&& work, G&& before) {
  double best = 1e9;
  for (int i = 0; i < runs; ++i) {
    before();
    const auto start = Clock::now();
    work();
    const double took = seconds_since(start);
    if (took < best) best = took;
  }
  return best;
}

// A shell command's standard output.
inline std::string capture(const std::string& command) {
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n = 0;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  ::pclose(p);
  return out;
}

// The value after `--name` on the command line, or fallback.
inline std::string option(int argc, char** argv, std::string_view name, std::string fallback = {}) {
  for (int i = 1; i + 1 < argc; ++i)
    if (argv[i] == name) return argv[i + 1];
  return fallback;
}

inline size_t option_size(int argc, char** argv, std::string_view name, size_t fallback) {
  const std::string text = option(argc, argv, name);
  return text.empty() ? fallback : std::strtoull(text.c_str(), nullptr, 10);
}

// The folder named by `--dir`, kept; or a fresh one under the temporary
// folder, removed when this goes.
class Scratch {
 public:
  Scratch(int argc, char** argv, std::string_view prefix) : path_(option(argc, argv, "--dir")) {
    if (!path_.empty()) return;
    std::string tmpl = (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
    if (::mkdtemp(tmpl.data()) == nullptr) return;
    path_ = tmpl;
    owned_ = true;
  }
  ~Scratch() {
    std::error_code ec;
    if (owned_) std::filesystem::remove_all(path_, ec);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

  // Empty when no folder could be made.
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  bool owned_ = false;
};

}  // namespace bench
