// `portlark ai explain JOB`: why a job failed, with the task for an agent.
#include "pl/cli/ai_cmd.hpp"

#include <fmt/format.h>

#include "pl/ai/dispatch.hpp"
#include "pl/cli/dispatch.hpp"
#include "pl/cli/frame.hpp"
#include "pl/cli/jobs_cmd.hpp"
#include "pl/json/codec.hpp"

namespace pl::cli {

namespace {

// The log lines a prompt carries.
constexpr size_t kLogLines = 40;

std::string diagnostics_of(const jobs::JobRecord& job) {
  const json::Value* d = job.data.find("diagnostics");
  if (!d) return "[]";
  std::string out;
  json::Writer w(out);
  w.value(*d);
  return out;
}

std::string log_of(const Context& ctx, std::string_view id) {
  std::string out;
  for (const auto& line : ctx.jobs->log(id, kLogLines)) {
    if (!out.empty()) out += '\n';
    out += line.text;
  }
  return out;
}

Result<int> explain_command(Context& ctx, const Invocation& inv) {
  const std::string& id = inv.args().text("job");
  const JobExplanation e = PL_TRY(explain_job(ctx, id));
  std::string out = e.text + "\n";
  if (e.without_ai) out += "\n(Written by Portlark from the diagnostics, without AI.)\n";
  if (auto job = find_job(ctx, id)) {
    const json::Value* task = job->data.find("task");
    if (task && task->as_string()) out += fmt::format("\nAgent task:\n\n{}\n", *task->as_string());
  }
  write_out(out);
  return 0;
}

PL_CLI_COMMAND("ai explain", explain_command);

}  // namespace

Result<JobExplanation> explain_job(Context& ctx, std::string_view id) {
  auto job = find_job(ctx, id);
  if (!job) return std::unexpected(job_not_found(id));
  switch (job->state) {
    case jobs::JobState::succeeded:
      return JobExplanation{
          "This job did not fail: it finished successfully, so there is nothing to fix. Do not change the project "
          "because of it.",
          true};
    case jobs::JobState::queued:
    case jobs::JobState::running:
    case jobs::JobState::cancelled:
      return JobExplanation{"This job has not failed: it is still waiting or running, or it was cancelled.", true};
    case jobs::JobState::failed: break;
  }
  const std::string diagnostics = diagnostics_of(*job);
  const std::string log = log_of(ctx, id);
  const ai::AiSettings settings = ai::AiSettings::load(ctx.store).value_or(ai::AiSettings{});
  ai::AiText t = ai::explain_failure(settings, ctx.secrets, diagnostics, log);
  return JobExplanation{std::move(t.text), t.fallback};
}

}  // namespace pl::cli
