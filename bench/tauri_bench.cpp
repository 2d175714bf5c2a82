// Timed runs of the Tauri updater's two heavy operations, driven by
// bench/tauri_vs_minisign.sh:
//   tauri_bench --sign FILE       sign_with on FILE (BLAKE2b-512 streamed, then Ed25519)
//   tauri_bench --open KEYFILE    open_secret_key with the password on standard input
// Each prints the best wall time of three runs in seconds.
#include <chrono>
#include <cstdio>
#include <iostream>
#include <iterator>
#include <string>

#include "pl/base/crypto.hpp"
#include "pl/base/fsx.hpp"
#include "pl/base/ids.hpp"
#include "pl/release/tauri.hpp"
#include "timing.hpp"

namespace tauri = pl::release::tauri;

// -1 when a run fails.
double best_of_three(const auto& f) {
  bool ok = true;
  const double best = bench::best_of(3, [&] { ok = f() && ok; });
  return ok ? best : -1;
}

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: tauri_bench --sign FILE | --open KEYFILE < PASSWORD\n");
    return 2;
  }
  std::string mode = argv[1];
  if (mode == "--sign") {
    uint8_t stored[40];
    pl::ids::random_bytes(stored);
    auto key = tauri::key_from_stored(stored);
    if (!key) return 1;
    double t = best_of_three([&] { return tauri::sign_with(*key, argv[2]).has_value(); });
    std::printf("%.3f\n", t);
    return t < 0;
  }
  if (mode == "--open") {
    auto text = pl::fsx::read_all(argv[2]);
    if (!text) return 1;
    std::string password((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
    if (password.ends_with('\n')) password.pop_back();
    double t = best_of_three([&] { return tauri::open_secret_key(*text, pl::crypto::as_bytes(password)).has_value(); });
    std::printf("%.3f\n", t);
    return t < 0;
  }
  return 2;
}
