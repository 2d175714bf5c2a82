// Filing one publish request on a store of 500 job records of the product
// (builds, packages with checks, notarizations, CI file collections) and 200
// pending publish requests.
//
//   publish_request_bench                     runs the benchmark
//   publish_request_bench --write-sample DIR  writes the store at DIR (for jq)
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fmt/format.h>
#include <string>
#include <unistd.h>

#include "pl/approvals/approvals.hpp"
#include "pl/jobs/folder.hpp"
#include "pl/json/json.hpp"
#include "pl/library/context.hpp"
#include "pl/publish/registry.hpp"
#include "pl/publish/request.hpp"
#include "pl/store/durable.hpp"

namespace fs = std::filesystem;
namespace publish = pl::publish;

namespace {

constexpr int kJobs = 500;
constexpr int kPending = 200;

// A kind that asks for nothing and plans one step per file, so filing does
// only the framework's own work.
class BenchKind final : public publish::Destination {
 public:
  publish::DestinationInfo info() const override {
    publish::DestinationInfo i;
    i.kind = "bench-kind";
    i.name = "Bench";
    return i;
  }
  pl::Result<pl::approvals::Plan> plan(const publish::PublishInput& input) const override {
    pl::approvals::Plan p;
    p.title = "Send " + input.version;
    p.destination = input.config.label;
    for (const auto& a : input.artifacts) p.steps.emplace_back().description = "Send " + a.path.string();
    return p;
  }
  pl::Result<publish::PublishResult> execute(const publish::PublishInput&, pl::secrets::Secrets&,
                                             pl::jobs::JobCtx&) const override {
    return publish::PublishResult{};
  }
};

std::unique_ptr<publish::Destination> make_kind() { return std::make_unique<BenchKind>(); }

pl::model::Artifact artifact(const fs::path& path, std::string kind) {
  pl::model::Artifact a;
  a.path = path;
  a.kind = std::move(kind);
  a.size = 3;
  return a;
}

pl::Context sample(const fs::path& root) {
  fs::remove_all(root);
  auto ctx = std::move(*pl::Context::open_for_tests(root / "store"));
  fs::create_directories(root / "demo");
  for (std::string_view name : {"Demo.dmg", "demo.zip"}) {
    std::FILE* f = std::fopen((root / "demo" / name).c_str(), "w");
    std::fputs("bin", f);
    std::fclose(f);
  }
  pl::model::Product product;
  product.id = "demo";
  product.name = "Demo";
  product.root = root / "demo";
  product.added = "2026-01-01T00:00:00Z";
  pl::model::DestinationConfig config;
  config.kind = "bench-kind";
  config.label = "Bench";
  product.destinations = {config};
  (void)ctx.store.save_product(product);

  const pl::jobs::JobKind kinds[] = {pl::jobs::JobKind::build, pl::jobs::JobKind::package,
                                     pl::jobs::JobKind::notarize, pl::jobs::JobKind::other};
  for (int i = 0; i < kJobs; ++i) {
    pl::jobs::JobRecord r;
    r.id = fmt::format("{}-{:08x}", 1700000000 + i, static_cast<uint32_t>(i * 2654435761u));
    r.product_id = "demo";
    r.kind = kinds[i % 4];
    r.title = "Job";
    r.state = pl::jobs::JobState::succeeded;
    r.created = fmt::format("2026-01-01T00:{:02}:{:02}Z", i / 60 % 60, i % 60);
    r.artifacts = {artifact(root / "demo/Demo.dmg", "dmg"), artifact(root / "demo/demo.zip", "zip")};
    r.data = *pl::json::parse_value(i % 4 == 3 ? R"({"step":"ci-files"})"
                                               : R"({"checks":[{"id":"a","level":"warn","title":"Unsigned"}]})");
    (void)pl::store::write_json(pl::jobs::jobs_dir(root / "store") / (r.id + ".json"), r);
  }
  for (int i = 0; i < kPending; ++i) {
    publish::PublishInput input;
    input.product = product;
    input.config = config;
    input.version = fmt::format("0.{}.0", i);
    input.artifacts = {artifact(root / "demo/demo.zip", "zip")};
    (void)ctx.approvals.request("demo", "publish", pl::json::to_value(input), {}, pl::approvals::Requester::cli);
  }
  return ctx;
}

fs::path bench_root() { return fs::temp_directory_path() / fmt::format("publish-request-bench-{}", ::getpid()); }

void BM_FileOne(benchmark::State& state) {
  auto ctx = sample(bench_root());
  const auto files = std::vector{artifact(bench_root() / "demo/Demo.dmg", "dmg")};
  for (auto _ : state) {
    auto filed = publish::request_publish_once(ctx, "demo", 0, "1.0.0", files, "", pl::approvals::Requester::cli);
    if (!filed || filed->already_waiting) state.SkipWithError("filing failed");
    state.PauseTiming();
    if (filed) (void)ctx.approvals.withdraw(filed->request.id);
    state.ResumeTiming();
  }
  fs::remove_all(bench_root());
}
BENCHMARK(BM_FileOne)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  publish::registry::hook::append(make_kind);
  if (argc == 3 && std::strcmp(argv[1], "--write-sample") == 0) {
    (void)sample(argv[2]);
    std::puts((fs::path(argv[2]) / "store").c_str());
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  return 0;
}
