#include "in_job.hpp"

#include <chrono>
#include <limits>
#include <memory>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "pl/cli/frame.hpp"
#include "pl/base/clock.hpp"
#include "pl/json/json.hpp"
#include "pl/base/locked.hpp"
#include "pl/library/context.hpp"
#include "pl/base/text.hpp"
#include "given_secrets.hpp"

namespace probe {

namespace {

namespace jobs = pl::jobs;

void print_line(const pl::runner::LogLine& line) {
  std::string out(pl::runner::stream_name(line.stream));
  out += ' ';
  out += line.text;
  out += '\n';
  print(out);
}

}  // namespace

std::vector<std::string> job_args(Args args) { return positional(args, {"--cancel-after-ms"}); }

namespace {

int run_in_job(std::string_view area, Args args, pl::Context& context, std::string title, jobs::JobKind kind,
               const JobWork& work) {
  auto* ctx = &context;
  std::optional<std::chrono::milliseconds> cancel_after;
  if (auto text = option(args, "--cancel-after-ms")) {
    auto n = pl::text::read_u64(*text);
    if (!n || *n > (uint64_t{1} << 40)) return usage(area);
    cancel_after = std::chrono::milliseconds(*n);
  }
  // A stopped job keeps no error text, so the work hands its answer over
  // itself (locked: a work that outlives the stop's grace may still write).
  using Answer = std::optional<pl::Result<std::string>>;
  auto answer = std::make_shared<pl::Locked<Answer>>();
  jobs::Work job_work = [answer, work](jobs::JobCtx job) -> pl::Result<jobs::JobOutput> {
    pl::Result<std::string> result = work(job);
    std::optional<pl::Error> error;
    if (!result) error = result.error();
    (void)answer->with([&](Answer& a) { a = std::move(result); });
    if (error) return std::unexpected(std::move(*error));
    return jobs::JobOutput{};
  };
  // The stop is asked here, not through follow_until's own stop, so the lines
  // the job writes while it stops are printed too; a job still running the
  // grace time after its stop is left to follow_until.
  std::optional<pl::clock::SteadyTime> deadline;
  std::string id;
  bool asked = false;
  auto stop = [&] {
    if (!deadline || pl::clock::steady_now() < *deadline) return false;
    if (!asked) {
      asked = true;
      ctx->jobs->cancel(id);
      *deadline += jobs::kStopGrace;
      return false;
    }
    return true;
  };
  auto followed = pl::cli::follow_until(
      *ctx,
      [&]() -> pl::Result<jobs::JobRecord> {
        auto record = ctx->jobs->spawn_with(std::nullopt, kind, title, false, nullptr, job_work);
        if (record) id = record->id;
        if (record && cancel_after) deadline = pl::clock::steady_now() + *cancel_after;
        return record;
      },
      print_line, stop);
  if (!followed) return fail(followed.error());
  Answer taken = answer->with([](Answer& a) { return std::exchange(a, std::nullopt); }).value_or(std::nullopt);
  if (!taken) return fail(followed->record.error.value_or("The job ended without an answer."));
  const auto& result = *taken;
  if (result) return println(*result);
  if (const auto* with = result.error().get_if<pl::error::WithData>(); with && with->data)
    println("data " + pl::json::to_compact(*with->data));
  return fail(result.error());
}

}  // namespace

int in_job(std::string_view area, Args args, std::string title, const JobWork& work) {
  auto ctx = pl::cli::open_context();
  if (!ctx) return fail(ctx.error());
  return run_in_job(area, args, *ctx, std::move(title), jobs::JobKind::package, work);
}

int in_job_with(std::string_view area, Args args, std::string title, jobs::JobKind kind, const ContextWork& work) {
  auto ctx = open_context();
  if (!ctx) return fail(ctx.error());
  GivenSecrets given(args, ctx->secrets);
  if (given.status() != 0) return given.status();
  pl::Context* c = &*ctx;
  return run_in_job(area, args, *ctx, std::move(title), kind,
                    [c, work](const jobs::JobCtx& job) { return work(*c, job); });
}

pl::Result<pl::jobs::JobRecord> print_ended(pl::Context& ctx, const std::string& job_id) {
  auto done = ctx.jobs->wait(job_id);
  if (!done) return std::unexpected(pl::msg("the job's record cannot be read"));
  for (const auto& line : ctx.jobs->log(done->id, std::numeric_limits<size_t>::max()))
    probe::println(fmt::format("{}\t{}", pl::runner::stream_name(line.stream), line.text));
  probe::println(fmt::format("state {}", pl::jobs::state_word(done->state)));
  if (done->summary) probe::println("summary " + *done->summary);
  if (done->error) probe::println("error " + *done->error);
  if (!done->data.is_null()) probe::println("data " + pl::json::to_compact(done->data));
  return *done;
}

}  // namespace probe
