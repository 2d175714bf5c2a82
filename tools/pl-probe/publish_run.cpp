// pl-probe publish run-approved INPUT: the approved publish job on a
// PublishInput read from the file INPUT (its files pinned already), filed as
// a publish request, approved here as the person would (with secrets in
// memory a yes holds only in the process that gave it) and run as a job on
// the store at PORTLARK_HOME, as the benchmark of the staged publish times
// it. Prints the ended job as print_ended does; exits with 1 unless it succeeded.
#include <fmt/format.h>

#include "pl/base/fsx.hpp"
#include "pl/json/json.hpp"
#include "pl/library/context.hpp"
#include "pl/publish/input.hpp"
#include "pl/publish/run.hpp"
#include "given_secrets.hpp"
#include "in_job.hpp"
#include "probe.hpp"

int probe::area::publish_run(std::string_view, probe::Args a) {
  const auto p = probe::positional(a, {});
  if (p.size() != 1) return probe::usage("publish");
  auto text = pl::fsx::read_all(p[0]);
  if (!text) return probe::fail(text.error());
  auto input = pl::json::from_text<pl::publish::PublishInput>(*text);
  if (!input) return probe::fail(input.error());
  auto ctx = probe::open_context();
  if (!ctx) return probe::fail(ctx.error());
  pl::approvals::Plan plan;
  plan.title = fmt::format("Publish {} {} to {}", input->product.name, input->version, input->config.label);
  auto filed = ctx->approvals.request(input->product.id, "publish", pl::json::to_value(*input), plan,
                                      pl::approvals::Requester::cli);
  if (!filed) return probe::fail(filed.error());
  if (auto decided = ctx->approvals.decide(filed->id, true); !decided) return probe::fail(decided.error());
  auto started = pl::publish::run_approved(*ctx, filed->id);
  if (!started) return probe::fail(started.error());
  auto done = probe::print_ended(*ctx, started->id);
  if (!done) return probe::fail(done.error());
  return done->state == pl::jobs::JobState::succeeded ? 0 : 1;
}
