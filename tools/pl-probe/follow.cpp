// pl-probe follow PROGRAM [ARGS...]: runs the program as a job of the store at
// PORTLARK_HOME and follows it as portlark does: live lines, and on SIGINT,
// SIGTERM or SIGHUP every job stopped, "\nStopped.\n" and exit 130.
#include <fmt/format.h>

#include "pl/cli/frame.hpp"
#include "pl/jobs/manager.hpp"
#include "pl/library/context.hpp"
#include "pl/runner/run.hpp"
#include "probe.hpp"

namespace {

int follow(std::string_view verb, probe::Args args) {
  if (verb.empty()) return probe::usage("follow");
  auto ctx = pl::cli::open_context();
  if (!ctx) return probe::fail(ctx.error());
  pl::cli::stop_jobs_on_signal();
  pl::model::CommandSpec cmd(std::string(verb), std::vector<std::string>(args.begin(), args.end()));
  auto record = pl::cli::follow(
      *ctx,
      [&] {
        return ctx->jobs->spawn(std::nullopt, pl::jobs::JobKind::other, "Follow " + cmd.program, false,
                                [cmd](pl::jobs::JobCtx job) -> pl::Result<pl::jobs::JobOutput> {
                                  pl::runner::RunOptions opts;
                                  opts.cancel = job.token();
                                  auto outcome = pl::runner::run(cmd, ".", opts, job.sink());
                                  if (!outcome) return std::unexpected(outcome.error());
                                  if (!outcome->ok()) return std::unexpected(pl::msg("the program failed"));
                                  return pl::jobs::JobOutput{"finished", {}, {}};
                                });
      },
      pl::cli::print_line);
  if (!record) return probe::fail(record.error());
  return probe::println(fmt::format("{} {}", record->id, pl::jobs::state_word(record->state)));
}

PL_PROBE_AREA("follow", follow, "follow PROGRAM [ARGS...]");

}  // namespace
