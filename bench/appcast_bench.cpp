// Reading and rendering a Sparkle appcast of 20,000 items, and signing a file.
//
//   appcast_bench                               runs the benchmarks
//   appcast_bench --write-sample FILE           writes the appcast (for `xmllint --stream --noout FILE`)
//   appcast_bench --sign-file FILE < KEY_BASE64 signs FILE once; prints the signature, the
//                                               seconds taken and the peak anonymous memory
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "pl/release/appcast.hpp"
#include "pl/release/sparkle.hpp"

namespace {

using pl::appcast::AppcastItem;

// Item i gets version 100000 - i, so versions fall from one item to the next. Item 12345 becomes
// version 87655 with short version 12.34.5.
std::string sample(size_t items) {
  std::vector<AppcastItem> list;
  list.reserve(items);
  for (size_t i = 0; i < items; ++i) {
    AppcastItem it;
    it.version = std::to_string(100000 - i);
    it.short_version = fmt::format("{}.{}.{}", i / 1000, i / 10 % 100, i % 10);
    // The raw ampersand in the URL can't stand as is in XML, so each item makes the renderer and
    // the parser deal with escaping.
    it.url = fmt::format("https://downloads.example.com/demo/Demo-{}.dmg?channel=stable&arch=universal", i);
    // 88 characters is the base64 length of a 64-byte signature, so the field has a realistic size
    // though it signs nothing.
    it.signature = std::string(86, 'A') + "==";
    it.notes = fmt::format(
        "<h2>What's new in {}</h2><ul><li>Faster start-up &amp; smaller downloads</li>"
        "<li>Fixes a crash when the network drops</li></ul>",
        it.short_version);
    it.pub_date = "2024-05-01T10:00:00+02:00";
    it.length = 123456789 + i;
    // The two optional fields fall on different strides, giving items with neither, one or both;
    // both meet at every 77th item, starting with item 0.
    if (i % 7 == 0) it.minimum_system_version = "12.0";
    if (i % 11 == 0) it.channel = pl::model::Channel::beta;
    list.push_back(std::move(it));
  }
  return pl::appcast::appcast("Demo & Co", list);
}

const std::string& feed() {
  // Built on the first call and kept until exit. The benchmarks call this before their timed
  // loops, so building the text isn't measured.
  static const std::string text = sample(20000);
  return text;
}

void BM_parse_appcast(benchmark::State& state) {
  const std::string& text = feed();
  for (auto _ : state) {
    auto items = pl::appcast::parse_appcast(text);
    // The count must match the one passed to sample() in feed().
    if (!items || items->size() != 20000) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(items);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_parse_appcast)->Unit(benchmark::kMillisecond);

void BM_render_appcast(benchmark::State& state) {
  auto items = *pl::appcast::parse_appcast(feed());
  // Done before the loop, so neither the parse nor this reset counts towards the render time.
  for (auto& it : items) it.raw.reset();
  for (auto _ : state) benchmark::DoNotOptimize(pl::appcast::appcast("Demo", items));
}
BENCHMARK(BM_render_appcast)->Unit(benchmark::kMillisecond);

long rss_anon_kb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.starts_with("RssAnon:")) return std::strtol(line.c_str() + 8, nullptr, 10);
  // Reached when the status file can't be opened or has no such line. Otherwise "RssAnon:  5120
  // kB" gives 5120, as strtol skips the blanks and stops at the unit.
  return -1;
}

int sign_once(const char* file) {
  std::string stored((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
  auto key = pl::sparkle::decode_key(stored);
  if (!key) {
    std::fprintf(stderr, "%s\n", key.error().display().c_str());
    return 1;
  }
  std::atomic<bool> done = false;
  // A first reading before the thread starts gives even a very short signing a value to print.
  std::atomic<long> peak = rss_anon_kb();
  std::thread sampler([&] {
    while (!done) {
      long now = rss_anon_kb();
      // Only the sampler writes peak once it runs, so the separate compare and store can't lose an
      // update.
      if (now > peak) peak = now;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  auto start = std::chrono::steady_clock::now();
  auto sig = pl::sparkle::sign_file(*key, file);
  // Taken before the sampler is stopped, since the join can wait out one more 5 ms sleep.
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  done = true;
  // The thread holds references to done and peak and must be joined before either return below;
  // destroying a joinable std::thread ends the process.
  sampler.join();
  if (!sig) {
    std::fprintf(stderr, "%s\n", sig.error().display().c_str());
    return 1;
  }
  std::printf("%s\nsigned in %.3f s, peak RssAnon %ld kB\n", sig->c_str(), seconds, peak.load());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--write-sample") == 0) {
    std::ofstream(argv[2], std::ios::binary) << feed();
    return 0;
  }
  if (argc == 3 && std::strcmp(argv[1], "--sign-file") == 0) return sign_once(argv[2]);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
