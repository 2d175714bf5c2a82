// pl-probe jobs record-build PRODUCT_ID TARGET_ID succeeded|failed [ARTIFACTS_JSON]:
// a finished build job of the landed form in the store at PORTLARK_HOME, for
// the command-line tests that then drive `portlark`; prints its id.
#include <fmt/format.h>

#include <algorithm>

#include "pl/build/start.hpp"
#include "pl/cli/frame.hpp"
#include "pl/json/json.hpp"
#include "pl/library/context.hpp"
#include "probe.hpp"

// A build job of the form real builds leave: its target at the start, the
// target again when it ends, the given artifacts or the failure sentence.
int probe::area::jobs_record_build(std::string_view, probe::Args a) {
  if (a.size() != 3 && a.size() != 4) return probe::usage("jobs");
  if (a[2] != "succeeded" && a[2] != "failed") return probe::usage("jobs");
  std::vector<pl::model::Artifact> artifacts;
  if (a.size() == 4) {
    auto read = pl::json::from_text<std::vector<pl::model::Artifact>>(a[3]);
    if (!read) return probe::fail(read.error());
    artifacts = std::move(*read);
  }
  auto ctx = pl::cli::open_context();
  if (!ctx) return probe::fail(ctx.error());
  auto product = ctx->store.product(a[0]);
  if (!product) return probe::fail(product.error());
  const std::string target = a[1];
  auto found = std::ranges::find(product->targets, target, &pl::model::Target::id);
  const std::string title = pl::build::build_title(product->name, found != product->targets.end() ? found->name : target);
  const bool ok = a[2] == "succeeded";
  auto end_data = [target] {
    return pl::json::Value::object({{"target", target}, {"target_id", target}, {"env", pl::json::Value()}});
  };
  auto record = ctx->jobs->spawn_with(
      product->id, pl::jobs::JobKind::build, title, true,
      pl::json::Value::object({{"target_id", target}, {"env", pl::json::Value()}}),
      [=](pl::jobs::JobCtx) -> pl::Result<pl::jobs::JobOutput> {
        if (!ok) return std::unexpected(pl::with_data("Build failed: see the log", end_data()));
        return pl::jobs::JobOutput{"Built", artifacts, end_data()};
      });
  if (!record) return probe::fail(record.error());
  auto end = ctx->jobs->wait(record->id);
  if (!end) return probe::fail(fmt::format("job {} has not ended.", record->id));
  return probe::println(record->id);
}
