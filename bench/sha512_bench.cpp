// crypto::sha512_base64 (the digest of every Electron download) on one large
// file against `openssl dgst -sha512 -binary` on the same file, page cache warm
// for both, best of 3. Goal: at least 0.95 times OpenSSL's throughput.
//
//   sha512_bench [--mb N] [--file PATH]   (default: a 1024 MB file of random bytes)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "pl/base/crypto.hpp"
#include "pl/base/encoding.hpp"
#include "timing.hpp"

namespace fs = std::filesystem;
using bench::capture;

namespace {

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
  const size_t mb = bench::option_size(argc, argv, "--mb", 1024);
  std::string file = bench::option(argc, argv, "--file");
  const bench::Scratch scratch(argc, argv, "sha512-bench");
  if (file.empty()) {
    if (scratch.path().empty()) return 1;
    file = (scratch.path() / "file.bin").string();
    make_file(file, mb);
  }
  double size_mb = static_cast<double>(fs::file_size(file)) / 1e6;
  capture("cat '" + file + "' > /dev/null");  // warm the page cache

  std::string ours_digest, theirs_digest, failure;
  const double ours = bench::best_of(3, [&] {
    auto d = pl::crypto::sha512_base64(file);
    if (d)
      ours_digest = *d;
    else
      failure = d.error().display();
  });
  if (!failure.empty()) {
    std::fprintf(stderr, "%s\n", failure.c_str());
    return 1;
  }
  std::string raw;
  const double theirs = bench::best_of(3, [&] { raw = capture("openssl dgst -sha512 -binary '" + file + "'"); });
  theirs_digest = pl::base64::encode(raw);
  std::printf("sha512_base64:          %.2f s, %.0f MB/s\n", ours, size_mb / ours);
  std::printf("openssl dgst -sha512:   %.2f s, %.0f MB/s\n", theirs, size_mb / theirs);
  std::printf("ratio: %.2f of OpenSSL's throughput; digests %s\n", theirs / ours,
              ours_digest == theirs_digest ? "equal" : "DIFFER");
  return ours_digest == theirs_digest ? 0 : 1;
}
