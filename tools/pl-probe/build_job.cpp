// pl-probe build run-approved REQUEST_ID: runs an approved build request,
// follows its job and prints the final state. `portlark approve` does this
// only after the owner check at a terminal; tests decide the request first.
#include "pl/build/start.hpp"
#include "pl/cli/frame.hpp"
#include "pl/library/context.hpp"
#include "probe.hpp"

int probe::area::build_run_approved(std::string_view, probe::Args a) {
  if (a.size() != 1) return probe::usage("build");
  auto ctx = pl::cli::open_context();
  if (!ctx) return probe::fail(ctx.error());
  auto followed = pl::cli::follow_until(
      *ctx, [&] { return pl::build::run_approved(*ctx, a[0]); }, [](const pl::runner::LogLine&) {}, [] { return false; });
  if (!followed) return probe::fail(followed.error());
  const auto& record = followed->record;
  probe::println(pl::jobs::state_word(record.state));
  if (record.state == pl::jobs::JobState::succeeded) return 0;
  if (record.error) probe::fail(*record.error);
  return 1;
}
