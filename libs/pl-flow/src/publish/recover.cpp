#include "pl/flow/publish.hpp"

#include <fmt/format.h>

#include "pl/base/clock.hpp"
#include "pl/json/json.hpp"
#include "pl/library/context.hpp"
#include "pl/base/dates.hpp"
#include "pl/publish/history.hpp"
#include "pl/publish/input.hpp"

namespace pl::flow::publish {

namespace {

using approvals::Approval;
using approvals::ApprovalState;
using jobs::JobState;

// Another process may be about to start a request decided this recently.
constexpr int64_t kStartGraceSeconds = 60;

bool never_started(const Context& ctx, const Approval& request) {
  const std::string& when = request.decided ? *request.decided : request.created;
  auto decided = dates::parse_rfc3339(when);
  if (!decided) return false;
  auto now = dates::moment(clock::now());
  if (now.unix_seconds - decided->unix_seconds < kStartGraceSeconds) return false;
  std::optional<std::string> job = request.scenario_job();
  if (!job) job = request.job_id;
  if (job && jobs::is_job_id(*job)) {
    if (auto record = ctx.jobs->get(*job); record && jobs::is_live(record->state)) return false;
  }
  return ctx.approvals.fail_unstarted(request.id, kNeverStarted).value_or(false);
}

// The failure text of a request whose job was cut off, none to leave it.
std::optional<std::string> cut_off_text(const Context& ctx, const Approval& request, const jobs::JobRecord& job) {
  if (request.action == "rollback") return std::string(kRollbackCut);
  if (request.action != "publish") return std::string(jobs::kOwnerGone);
  auto input = json::from_value<pl::publish::PublishInput>(request.payload);
  if (!input) return std::nullopt;
  namespace history = pl::publish::history;
  auto lines = history::history(ctx.store, request.product_id);
  bool written = std::ranges::any_of(lines, [&](const history::PublishRecord& r) { return r.job_id == job.id; });
  if (!written) {
    history::PublishRecord line;
    line.at = job.finished ? *job.finished : dates::now_rfc3339();
    line.destination = input->config.label;
    line.version = input->version;
    line.channel = input->channel;
    line.job_id = job.id;
    (void)history::append(ctx.store, request.product_id, line);
  }
  return fmt::format("Portlark was closed during this publish; it may be partly published, check {}.",
                     input->config.label);
}

bool cut_off(const Context& ctx, const Approval& request) {
  if (!request.job_id || !jobs::is_job_id(*request.job_id)) return false;
  auto job = ctx.jobs->get(*request.job_id);
  if (!job || job->state != JobState::failed || job->error != jobs::kOwnerGone) return false;
  auto text = cut_off_text(ctx, request, *job);
  return text && ctx.approvals.fail(request.id, *text).has_value();
}

}  // namespace

std::vector<std::string> recover_interrupted(const Context& ctx) {
  std::vector<std::string> marked;
  for (const Approval& request : ctx.approvals.list(false)) {
    bool failed = false;
    if (request.state == ApprovalState::approved)
      failed = never_started(ctx, request);
    else if (request.state == ApprovalState::executed)
      failed = cut_off(ctx, request);
    if (failed) marked.push_back(request.id);
  }
  return marked;
}

}  // namespace pl::flow::publish
