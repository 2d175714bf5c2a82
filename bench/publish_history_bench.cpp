// Reading and appending to a publish history of 10,000 records.
//
//   publish_history_bench                   runs the benchmarks
//   publish_history_bench --write-sample DIR  writes the history into a store at DIR
//                                           and prints the document's path (for jq)
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fmt/format.h>
#include <string>
#include <unistd.h>

#include "pl/json/codec.hpp"
#include "pl/publish/history.hpp"
#include "pl/store/store.hpp"

namespace history = pl::publish::history;
namespace fs = std::filesystem;

namespace {

constexpr int kRecords = 10'000;

history::PublishRecord record(int i) {
  history::PublishRecord r;
  r.at = fmt::format("2026-01-{:02}T03:04:05Z", i % 28 + 1);
  r.destination = i % 2 ? "GitHub Releases" : "Homebrew";
  r.version = fmt::format("1.{}.{}", i / 100, i % 100);
  if (i % 3) r.build = fmt::format("{}", i);
  r.channel = static_cast<pl::model::Channel>(i % 3);
  r.ok = i % 7 != 0;
  r.steps_left = i % 4;
  if (r.ok) r.url = fmt::format("https://releases.example/demo/{}", r.version);
  r.job_id = fmt::format("{}-{:08x}", 1700000000 + i, i * 2654435761u);
  return r;
}

pl::store::Store sample(const fs::path& root) {
  fs::remove_all(root);
  auto store = *pl::store::Store::open(root);
  std::vector<history::PublishRecord> list;
  for (int i = 0; i < kRecords; ++i) list.push_back(record(i));
  (void)store.put_doc("demo", history::kDocument, list);
  return store;
}

fs::path bench_root() { return fs::temp_directory_path() / fmt::format("publish-history-bench-{}", ::getpid()); }

void BM_Read(benchmark::State& state) {
  auto store = sample(bench_root());
  for (auto _ : state) {
    auto list = history::try_history(store, "demo");
    if (!list || list->size() != kRecords) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(list);
  }
  fs::remove_all(bench_root());
}
BENCHMARK(BM_Read)->Unit(benchmark::kMillisecond);

void BM_Append(benchmark::State& state) {
  auto store = sample(bench_root());
  int i = kRecords;
  for (auto _ : state)
    if (!history::append(store, "demo", record(i++))) state.SkipWithError("append failed");
  fs::remove_all(bench_root());
}
BENCHMARK(BM_Append)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--write-sample") == 0) {
    auto store = sample(argv[2]);
    std::puts(store.doc_path("demo", history::kDocument).c_str());
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  return 0;
}
