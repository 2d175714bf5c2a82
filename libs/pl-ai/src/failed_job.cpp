#include "pl/ai/failed_job.hpp"

#include <fmt/format.h>

#include "pl/json/json.hpp"
#include "pl/library/context.hpp"
#include "pl/model/host.hpp"

namespace pl::ai {

FailureInput failure_input(const jobs::JobManager& jobs, const jobs::JobRecord& job, LogTail tail) {
  FailureInput in;
  const json::Value* d = job.data.find("diagnostics");
  in.diagnostics = d ? json::to_compact(*d) : "[]";
  std::vector<std::string> lines;
  for (auto& line : jobs.log(job.id, tail.read)) lines.push_back(std::move(line.text));
  if (tail.with_error && job.error) lines.push_back(*job.error);
  const size_t from = lines.size() > tail.keep ? lines.size() - tail.keep : 0;
  for (size_t i = from; i < lines.size(); ++i) {
    if (i > from) in.log += '\n';
    in.log += lines[i];
  }
  return in;
}

std::string_view failed_work(jobs::JobKind kind) {
  switch (kind) {
    case jobs::JobKind::import: return "import";
    case jobs::JobKind::build: return "build";
    case jobs::JobKind::package: return "packaging";
    case jobs::JobKind::sign: return "signing";
    case jobs::JobKind::notarize: return "notarization";
    case jobs::JobKind::publish: return "publish";
    case jobs::JobKind::release: return "Ship run";
    case jobs::JobKind::check: return "check";
    case jobs::JobKind::other: break;
  }
  return "job";
}

std::string command_line_ai_off() {
  if (model::app_here())
    return "AI is off, so Portlark wrote this by its own rules. AI is turned on in the Portlark window "
           "(portlark-desktop): Settings, AI.";
  return "AI is off, so Portlark wrote this by its own rules. AI is turned on in the Portlark window "
         "(portlark-desktop), Settings, AI; it is not installed beside this portlark (./run does not build it), and "
         "the README's section \"The window\" says how to build it.";
}

JobExplanation explain_job(Context& ctx, const jobs::JobRecord& job) {
  switch (job.state) {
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
  const FailureInput in = failure_input(*ctx.jobs, job, kCommandLineTail);
  const AiSettings settings = AiSettings::load(ctx.store).value_or(AiSettings{});
  // The command line's words: the work the job did, and its own log command.
  const fallback::FailureWords words{std::string(failed_work(job.kind)),
                                     fmt::format("See the whole log: portlark log {}.", job.id)};
  const std::string off = command_line_ai_off();
  AiText t = explain_failure(settings, ctx.secrets, in.diagnostics, in.log, words, off);
  return JobExplanation{std::move(t.text), t.fallback};
}

Result<AiText> explain_failed_job(Context& ctx, std::string_view id) {
  auto job = ctx.jobs->get(id);
  if (!job) return std::unexpected(msg(fmt::format("Job {} is no longer in the list.", id)));
  if (job->state != jobs::JobState::failed) return std::unexpected(msg(std::string(kNotFailed)));
  const FailureInput in = failure_input(*ctx.jobs, *job, kWindowTail);
  const AiSettings settings = PL_TRY(AiSettings::load(ctx.store));
  return explain_failure(settings, ctx.secrets, in.diagnostics, in.log);
}

}  // namespace pl::ai
