// pl-probe sample VERB ...: the sample product and a product's latest built
// files, on the store at PORTLARK_HOME (secrets in memory). `add` waits for
// the add-a-product job and prints the copy's path, then the job's final
// state. `latest-version` treats a product that is not in the library as one
// without a version, so the job records alone decide.
#include "pl/flow/sample.hpp"
#include "pl/json/json.hpp"
#include "pl/library/context.hpp"
#include "pl/store/store.hpp"
#include "probe.hpp"

namespace {

namespace sample = pl::flow::sample;

int run(std::string_view verb, probe::Args a) {
  if (a.size() != 1) return probe::usage("sample");
  const std::string& arg = a[0];
  if (verb == "copy") {
    auto copy = sample::copy_sample(arg, pl::store::default_root(), sample::kSampleName);
    if (!copy) return probe::fail(copy.error());
    return probe::println(copy->string());
  }
  auto ctx = pl::Context::open_for_tests(pl::store::default_root());
  if (!ctx) return probe::fail(ctx.error());
  if (verb == "add") {
    auto started = sample::add_sample(*ctx, arg);
    if (!started) return probe::fail(started.error());
    auto record = ctx->jobs->wait(started->id);
    if (!record) return probe::fail("the job left no record");
    return probe::println(sample::copy_path(ctx->root(), sample::kSampleName).string() + "\n" +
                          std::string(pl::jobs::state_word(record->state)));
  }
  if (verb == "latest") return probe::println(pl::json::to_compact(sample::latest_artifacts(*ctx, arg)));
  if (verb == "latest-version") {
    auto product = ctx->store.product(arg);
    pl::model::Product bare;
    bare.id = arg;
    auto version = sample::latest_artifacts_version(*ctx, product ? *product : bare);
    return version ? probe::println(pl::json::to_compact(*version)) : 0;
  }
  if (verb == "is-sample") {
    auto product = ctx->store.product(arg);
    if (!product) return probe::fail(product.error());
    return probe::println(sample::is_sample(ctx->store, *product) ? "true" : "false");
  }
  return probe::usage("sample");
}

PL_PROBE_AREA("sample", run,
              "sample copy FROM | add FROM | latest PRODUCT_ID | latest-version PRODUCT_ID | is-sample PRODUCT_ID");

}  // namespace
