// Reading and writing a library-like JSON document of about 5 MB.
//
//   json_bench                      runs the benchmarks
//   json_bench --write-sample FILE  writes the document (for `jq -c . FILE`)
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "pl/json/json.hpp"
#include "pl/model/command.hpp"

namespace json = pl::json;

namespace {

// A product-shaped record, to measure the record codec on realistic members.
struct BenchTarget {
  std::string id;
  std::string name;
  std::vector<pl::model::CommandSpec> commands;
  std::vector<std::string> outputs;
  bool enabled = true;
};
struct BenchProduct {
  std::string id;
  std::string name;
  std::string root;
  std::vector<std::string> stacks;
  std::vector<BenchTarget> targets;
  // Stays empty when p is divisible by 3, so 520 of the 1560 sample products have no version and
  // the codec meets both states.
  std::optional<std::string> version;
  std::map<std::string, std::string> settings;
  std::string added;
  // Needs 64 bits: sample() stores multiples of 1234567890 here, which pass the unsigned 32-bit
  // range from the fourth product on (4 * 1234567890 = 4938271560).
  uint64_t size = 0;
  double ratio = 0;
};
struct BenchLibrary {
  std::vector<BenchProduct> products;
};

}  // namespace

// A specialization has to be declared in a namespace that encloses json::Record, which is why the
// unnamed namespace closes above and reopens after the three records. Each must stand before the
// first code that reads or writes its type.
template <>
struct json::Record<BenchTarget> {
  static constexpr std::string_view name = "BenchTarget";
  // Each entry ties a member pointer to its JSON key. The compiler checks the pointer but not the
  // key text, so renaming a member leaves the document format alone, while editing a key changes
  // it.
  static constexpr auto fields = std::make_tuple(
      Field<&BenchTarget::id>{"id", Need::Required}, Field<&BenchTarget::name>{"name", Need::Required},
      Field<&BenchTarget::commands>{"commands", Need::Default},
      Field<&BenchTarget::outputs>{"outputs", Need::Default}, Field<&BenchTarget::enabled>{"enabled", Need::Default});
};
template <>
struct json::Record<BenchProduct> {
  static constexpr std::string_view name = "BenchProduct";
  static constexpr auto fields = std::make_tuple(
      Field<&BenchProduct::id>{"id", Need::Required}, Field<&BenchProduct::name>{"name", Need::Required},
      Field<&BenchProduct::root>{"root", Need::Required}, Field<&BenchProduct::stacks>{"stacks", Need::Default},
      Field<&BenchProduct::targets>{"targets", Need::Default},
      Field<&BenchProduct::version>{"version", Need::Optional, Emit::NullIfAbsent},
      Field<&BenchProduct::settings>{"settings", Need::Default}, Field<&BenchProduct::added>{"added", Need::Required},
      Field<&BenchProduct::size>{"size", Need::Default}, Field<&BenchProduct::ratio>{"ratio", Need::Default});
};
template <>
struct json::Record<BenchLibrary> {
  static constexpr std::string_view name = "BenchLibrary";
  static constexpr auto fields = std::make_tuple(Field<&BenchLibrary::products>{"products", Need::Default});
};

namespace {

// Builds the document on the first call and returns the same string afterwards. The benchmarks
// first call it ahead of their timed loops, so generation stays out of the figures.
const std::string& sample() {
  static const std::string text = [] {
    BenchLibrary lib;
    // One product is added per pass, so p runs from 0 to 1559. With three targets each and two
    // commands per target, the text holds 4680 targets and 9360 commands.
    for (int p = 0; lib.products.size() < 1560; ++p) {
      BenchProduct prod;
      prod.id = "product-" + std::to_string(p);
      // The inner quotes need escaping in JSON, and the hex bytes form two-byte and four-byte
      // UTF-8 sequences. A hex digit placed directly after such an escape would become part of it.
      prod.name = "Product \"" + std::to_string(p) + "\" \xc3\xa9t\xc3\xa9 \xf0\x9f\x9a\x80";
      prod.root = "/Users/someone/Developer/projects/product-" + std::to_string(p);
      prod.stacks = {"tauri", "node", "rust"};
      if (p % 3) prod.version = "1." + std::to_string(p % 17) + ".0";
      // The backslash and newline in the last value need escaping when written. The map sorts its
      // keys, so path precedes region whatever the order here.
      prod.settings = {{"bucket", "releases-" + std::to_string(p)}, {"region", "eu-central-1"}, {"path", "a/b\\c\n"}};
      prod.added = "2024-05-01T12:00:00Z";
      prod.size = 1234567890ull * static_cast<uint64_t>(p + 1);
      prod.ratio = p / 7.0;
      for (int t = 0; t < 3; ++t) {
        BenchTarget tg;
        tg.id = "t" + std::to_string(t);
        tg.name = "Target " + std::to_string(t);
        tg.outputs = {"dist/app-" + std::to_string(t) + ".zip", "dist/app.dmg"};
        auto cmd = pl::model::CommandSpec("npm", {"run", "build", "--", "--mode=production"}).in_dir("web");
        cmd.env = {{"NODE_ENV", "production"}, {"CI", "1"}};
        tg.commands = {cmd, pl::model::CommandSpec::git({"status", "--porcelain"})};
        prod.targets.push_back(std::move(tg));
      }
      lib.products.push_back(std::move(prod));
    }
    return json::to_pretty(lib);
  }();
  return text;
}

// d is destroyed at the end of each pass, inside the timed loop, so the figure covers releasing
// the result as well as parsing.
void BM_Parse(benchmark::State& state) {
  const auto& text = sample();
  for (auto _ : state) {
    auto d = json::parse(text);
    benchmark::DoNotOptimize(d);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_ParseToValue(benchmark::State& state) {
  const auto& text = sample();
  for (auto _ : state) {
    auto v = json::parse_value(text);
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

// What `jq -c .` does: read the text, write it compact.
void BM_ReadWriteCompact(benchmark::State& state) {
  const auto& text = sample();
  for (auto _ : state) {
    auto v = json::parse_value(text);
    std::string out = json::to_compact(*v);
    benchmark::DoNotOptimize(out);
  }
  // Counts the indented input, not the compact output, so the rate has the same base as the other
  // benchmarks.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_WritePrettyValue(benchmark::State& state) {
  const auto v = *json::parse_value(sample());
  for (auto _ : state) {
    std::string out = json::to_pretty(v);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * sample().size()));
}

void BM_ReadRecords(benchmark::State& state) {
  const auto& text = sample();
  for (auto _ : state) {
    auto lib = json::from_text<BenchLibrary>(text);
    if (!lib) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(lib);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_WriteRecordsPretty(benchmark::State& state) {
  // Read before the loop, so only writing is timed. The difference from BM_WritePrettyValue is the
  // source: typed records here, a generic value there.
  const auto lib = *json::from_text<BenchLibrary>(sample());
  for (auto _ : state) {
    std::string out = json::to_pretty(lib);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * sample().size()));
}

// These macros register during static initialization, before main runs, so --write-sample
// registers the benchmarks too but returns without running them.
BENCHMARK(BM_Parse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseToValue)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadWriteCompact)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WritePrettyValue)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadRecords)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteRecordsPretty)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // Tested before the library sees the arguments. Exactly three are needed: without FILE the
  // program goes on to the benchmarks.
  if (argc == 3 && std::strcmp(argv[1], "--write-sample") == 0) {
    FILE* f = std::fopen(argv[2], "wb");
    if (!f) return 1;
    std::fwrite(sample().data(), 1, sample().size(), f);
    std::fclose(f);
    std::printf("%zu bytes\n", sample().size());
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
