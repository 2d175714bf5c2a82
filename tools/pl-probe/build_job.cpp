// pl-probe build VERB ...: starting builds and naming them.
//   build run-approved REQUEST_ID   runs an approved build request, follows its
//                                   job and prints the final state
//   build title PRODUCT_NAME LABEL  the build job's title
//   build unique-names TARGETS      one label per target (a JSON array), a line each
//   build task PRODUCT_ID TARGET_ID DIAGNOSTICS LOGFILE
//                                   the fix task of a failed target of a product
//                                   at PORTLARK_HOME; DIAGNOSTICS a JSON array,
//                                   LOGFILE lines "info\t...", "stdout\t...",
//                                   "stderr\t..." (other lines are output)
#include <fmt/format.h>

#include <algorithm>

#include "pl/build/start.hpp"
#include "pl/build/task.hpp"
#include "pl/cli/frame.hpp"
#include "pl/base/fsx.hpp"
#include "pl/json/json.hpp"
#include "log_lines.hpp"
#include "pl/library/context.hpp"
#include "probe.hpp"

namespace {

namespace build = pl::build;
namespace runner = pl::runner;

int run_approved(probe::Args a) {
  if (a.size() != 1) return probe::usage("build");
  auto ctx = pl::cli::open_context();
  if (!ctx) return probe::fail(ctx.error());
  auto followed = pl::cli::follow_until(
      *ctx, [&] { return build::run_approved(*ctx, a[0]); }, [](const runner::LogLine&) {}, [] { return false; });
  if (!followed) return probe::fail(followed.error());
  const auto& record = followed->record;
  probe::println(pl::jobs::state_word(record.state));
  if (record.state == pl::jobs::JobState::succeeded) return 0;
  if (record.error) probe::fail(*record.error);
  return 1;
}

int task(probe::Args a) {
  if (a.size() != 4) return probe::usage("build");
  auto diagnostics = pl::json::from_text<std::vector<build::Diagnostic>>(a[2]);
  if (!diagnostics) return probe::fail(diagnostics.error());
  auto text = pl::fsx::read_all(a[3]);
  if (!text) return probe::fail(text.error());
  auto ctx = pl::cli::open_context();
  if (!ctx) return probe::fail(ctx.error());
  auto product = ctx->store.product(a[0]);
  if (!product) return probe::fail(product.error());
  auto target = std::ranges::find(product->targets, a[1], &pl::model::Target::id);
  if (target == product->targets.end())
    return probe::fail(pl::not_found(fmt::format("target {} of {}", a[1], product->name)));
  return probe::print(build::agent_task(*product, *target, *diagnostics, probe::read_log_lines(*text)));
}

int run(std::string_view verb, probe::Args a) {
  if (verb == "run-approved") return run_approved(a);
  if (verb == "task") return task(a);
  if (verb == "title") {
    if (a.size() != 2) return probe::usage("build");
    return probe::println(build::build_title(a[0], a[1]));
  }
  if (verb == "unique-names") {
    if (a.size() != 1) return probe::usage("build");
    auto targets = pl::json::from_text<std::vector<pl::model::Target>>(a[0]);
    if (!targets) return probe::fail(targets.error());
    std::string out;
    for (const auto& label : build::unique_target_names(*targets)) out += label + "\n";
    return probe::print(out);
  }
  return probe::usage("build");
}

PL_PROBE_VERBS("build", "run-approved title unique-names task", run,
               "build run-approved REQUEST_ID | build title PRODUCT_NAME LABEL | build unique-names TARGETS_JSON | "
               "build task PRODUCT_ID TARGET_ID DIAGNOSTICS_JSON LOGFILE");

}  // namespace
