// Redacts the adversarial 30,000-character report text (long CamelCase and
// underscore chains against the rules that judge words, 4,096-character
// tokens) through the whole pipeline. Goal: well under a second per text.
#include <benchmark/benchmark.h>

#include "../libs/pl-eco/tests/slow/adversarial.hpp"
#include "pl/eco/report/redact.hpp"

namespace {

void BM_RedactAdversarial(benchmark::State& state) {
  const std::string text = eco_adversarial::text();
  for (auto _ : state)
    benchmark::DoNotOptimize(pl::eco::report::redact_text(text, "/home/ann", pl::runner::Redactor()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_RedactAdversarial)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
