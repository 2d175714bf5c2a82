// Masks a large build log with 30 secrets through Redactor::apply, line by
// line as the runner does, and runs `grep -F -f secrets.txt` on the same file.
// Goal: the masker is at least as fast as grep.
//
//   redact_bench [--mb N] [--dir DIR]     (default 200 MB in a temporary folder)
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "pl/runner/redact.hpp"
#include "timing.hpp"

namespace fs = std::filesystem;
using bench::Clock;
using bench::seconds_since;

namespace {

std::string random_text(std::mt19937_64& rng, const char* alphabet, size_t n) {
  size_t k = std::char_traits<char>::length(alphabet);
  std::string s;
  for (size_t i = 0; i < n; ++i) s += alphabet[rng() % k];
  return s;
}

std::vector<std::string> make_secrets(std::mt19937_64& rng) {
  const char* alnum = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::vector<std::string> s;
  for (int i = 0; i < 8; ++i) s.push_back("ghp_" + random_text(rng, alnum, 36));
  for (int i = 0; i < 6; ++i) s.push_back("sk-" + random_text(rng, alnum, 48));
  for (int i = 0; i < 6; ++i) s.push_back("AKIA" + random_text(rng, "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567", 16));
  for (int i = 0; i < 6; ++i) s.push_back(random_text(rng, alnum, 12 + i * 2));  // passwords
  for (int i = 0; i < 4; ++i) s.push_back(random_text(rng, alnum, 8));          // short PINs and keys
  return s;
}

std::string make_line(std::mt19937_64& rng, const std::vector<std::string>& secrets) {
  static const char* words[] = {"src", "lib", "core", "util", "net", "http", "json", "parser", "build",
                                "target", "release", "debug", "main", "test", "config", "module"};
  auto w = [&] { return std::string(words[rng() % 16]); };
  char buf[512];
  switch (rng() % 6) {
    case 0:
      std::snprintf(buf, sizeof buf, "[%3d%%] Building CXX object %s/CMakeFiles/%s.dir/%s_%d.cpp.o",
                    int(rng() % 100), w().c_str(), w().c_str(), w().c_str(), int(rng() % 1000));
      break;
    case 1:
      std::snprintf(buf, sizeof buf, "   Compiling %s-%s v%d.%d.%d (/Users/dev/.cargo/registry/src/%s)",
                    w().c_str(), w().c_str(), int(rng() % 3), int(rng() % 40), int(rng() % 20), w().c_str());
      break;
    case 2:
      std::snprintf(buf, sizeof buf, "warning: unused variable `%s_%d` at %s/%s.rs:%d:%d", w().c_str(),
                    int(rng() % 100), w().c_str(), w().c_str(), int(rng() % 900), int(rng() % 80));
      break;
    case 3:
      std::snprintf(buf, sizeof buf, "npm WARN deprecated %s@%d.%d.%d: this package is no longer supported",
                    w().c_str(), int(rng() % 9), int(rng() % 9), int(rng() % 9));
      break;
    case 4:
      std::snprintf(buf, sizeof buf, "remote: Resolving deltas: %3d%% (%d/%d), done. %016llx", int(rng() % 100),
                    int(rng() % 5000), 5000, static_cast<unsigned long long>(rng()));
      break;
    default:
      std::snprintf(buf, sizeof buf, "ld: warning: object file (%s/lib%s.a(%s.o)) was built for newer macOS",
                    w().c_str(), w().c_str(), w().c_str());
  }
  std::string line = buf;
  if (rng() % 5000 == 0) line += " token=" + secrets[rng() % secrets.size()];
  return line;
}


}  // namespace

int main(int argc, char** argv) {
  const size_t mb = bench::option_size(argc, argv, "--mb", 200);
  const bench::Scratch scratch(argc, argv, "redact-bench");
  if (scratch.path().empty()) return 1;
  const fs::path& dir = scratch.path();

  std::mt19937_64 rng(42);
  auto secrets = make_secrets(rng);
  {
    std::ofstream f(dir / "secrets.txt");
    for (const auto& s : secrets) f << s << '\n';
  }
  {
    std::ofstream f(dir / "build.log", std::ios::binary);
    std::string chunk;
    size_t written = 0;
    while (written < mb << 20) {
      chunk.clear();
      while (chunk.size() < 1 << 20) chunk += make_line(rng, secrets) + '\n';
      f << chunk;
      written += chunk.size();
    }
  }

  // The masker: read the file, split into lines, mask each one.
  auto t0 = Clock::now();
  pl::runner::Redactor r(secrets);
  size_t lines = 0, masked = 0, bytes = 0;
  {
    std::ifstream f(dir / "build.log", std::ios::binary);
    std::string line;
    while (std::getline(f, line)) {
      std::string out = r.apply(std::move(line));
      masked += out.find(pl::runner::kMask) != std::string::npos;
      bytes += out.size();
      ++lines;
      line = std::move(out);
    }
  }
  double ours = seconds_since(t0);

  auto t1 = Clock::now();
  std::string cmd = "grep -F -c -f '" + (dir / "secrets.txt").string() + "' '" + (dir / "build.log").string() + "'";
  const std::string count = bench::capture(cmd);
  double grep = seconds_since(t1);

  std::printf("%zu MB, %zu lines, %zu secrets\n", mb, lines, secrets.size());
  std::printf("Redactor::apply   %.3f s  (%zu lines masked, %.0f MB/s)\n", ours, masked, double(mb) / ours);
  std::printf("grep -F -f        %.3f s  (%s lines matched, %.0f MB/s)\n", grep,
              count.empty() ? "?" : count.substr(0, count.find('\n')).c_str(), double(mb) / grep);
  std::printf("%s\n", ours <= grep ? "goal met: at least as fast as grep" : "goal missed: slower than grep");
  (void)bytes;
  return 0;
}
