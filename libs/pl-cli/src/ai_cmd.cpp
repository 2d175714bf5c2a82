// `portlark ai explain JOB`: why a job failed, with the task for an agent.
#include "pl/cli/ai_cmd.hpp"

#include <fmt/format.h>

#include "pl/cli/dispatch.hpp"
#include "pl/cli/frame.hpp"
#include "pl/cli/jobs_cmd.hpp"

#include "handlers.hpp"

namespace pl::cli {

Result<int> ai_explain_command(Context& ctx, const Invocation& inv) {
  const std::string& id = inv.args().text("job");
  const JobExplanation e = PL_TRY(explain_job(ctx, id));
  std::string out = e.text + "\n";
  if (e.without_ai) out += "\n(Written by Portlark from the diagnostics, without AI.)\n";
  if (auto job = find_job(ctx, id)) {
    const json::Value* task = job->data.find("task");
    if (task && task->as_string()) out += fmt::format("\nAgent task:\n\n{}\n", *task->as_string());
  }
  sink::out(out);
  return 0;
}

Result<JobExplanation> explain_job(Context& ctx, std::string_view id) {
  auto job = find_job(ctx, id);
  if (!job) return std::unexpected(job_not_found(id));
  return ai::explain_job(ctx, *job);
}

}  // namespace pl::cli
