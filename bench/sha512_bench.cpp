// crypto::sha512_base64 (the digest of every Electron download) on one large
// file against `openssl dgst -sha512 -binary` on the same file, page cache warm
// for both, best of 3. Goal: at least 0.95 times OpenSSL's throughput.
//
//   sha512_bench [--mb N] [--file PATH]   (default: a 1024 MB file of random bytes)
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "pl/base/crypto.hpp"
#include "pl/base/encoding.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

std::string capture(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n = 0;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

void make_file(const fs::path& path, size_t mb) {
  std::ofstream out(path, std::ios::binary);
  std::mt19937_64 rng(42);
  std::vector<uint64_t> block(1 << 17);  // 1 MiB
  for (size_t i = 0; i < mb; ++i) {
    for (auto& w : block) w = rng();
    out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size() * 8));
  }
}

}  // namespace

int main(int argc, char** argv) {
  size_t mb = 1024;
  std::string file;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--mb") == 0) mb = std::strtoull(argv[i + 1], nullptr, 10);
    if (std::strcmp(argv[i], "--file") == 0) file = argv[i + 1];
  }
  fs::path dir;
  if (file.empty()) {
    dir = fs::temp_directory_path() / ("sha512_bench." + std::to_string(getpid()));
    fs::create_directories(dir);
    file = (dir / "file.bin").string();
    make_file(file, mb);
  }
  double size_mb = static_cast<double>(fs::file_size(file)) / 1e6;
  capture("cat '" + file + "' > /dev/null");  // warm the page cache

  double ours = 1e9, theirs = 1e9;
  std::string ours_digest, theirs_digest;
  for (int round = 0; round < 3; ++round) {
    auto t = Clock::now();
    auto d = pl::crypto::sha512_base64(file);
    ours = std::min(ours, seconds_since(t));
    if (!d) {
      std::fprintf(stderr, "%s\n", d.error().display().c_str());
      return 1;
    }
    ours_digest = *d;
    t = Clock::now();
    std::string raw = capture("openssl dgst -sha512 -binary '" + file + "'");
    theirs = std::min(theirs, seconds_since(t));
    theirs_digest = pl::base64::encode(raw);
  }
  std::printf("sha512_base64:          %.2f s, %.0f MB/s\n", ours, size_mb / ours);
  std::printf("openssl dgst -sha512:   %.2f s, %.0f MB/s\n", theirs, size_mb / theirs);
  std::printf("ratio: %.2f of OpenSSL's throughput; digests %s\n", theirs / ours,
              ours_digest == theirs_digest ? "equal" : "DIFFER");
  if (!dir.empty()) fs::remove_all(dir);
  return ours_digest == theirs_digest ? 0 : 1;
}
