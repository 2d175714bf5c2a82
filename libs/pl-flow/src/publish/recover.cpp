// The requests an earlier process left undone, marked failed at start-up.
#include "pl/flow/publish.hpp"

#include "pl/base/clock.hpp"
#include "pl/base/dates.hpp"
#include "pl/flow/approved.hpp"
#include "pl/jobs/manager.hpp"
#include "pl/library/context.hpp"

namespace pl::flow::publish {

namespace {

using approvals::Approval;
using approvals::ApprovalState;
using jobs::JobState;

// Another process may be about to start a request decided this recently.
constexpr int64_t kStartGraceSeconds = 60;

// Marks an approved request failed only when nothing speaks against it: an unreadable time, a
// recent decision or a live job each leave it as it is.
bool never_started(const Context& ctx, const Approval& request) {
  const std::string& when = request.decided ? *request.decided : request.created;
  auto decided = dates::parse_rfc3339(when);
  if (!decided) return false;
  auto now = dates::moment(clock::now());
  // Decided at 12:00:00, a request is left alone at 12:00:59 (59 < 60) and considered from
  // 12:01:00; a time in the future gives a negative difference and is left alone too.
  if (now.unix_seconds - decided->unix_seconds < kStartGraceSeconds) return false;
  // The scenario's job goes first; the request's own job is looked up only when there is none.
  std::optional<std::string> job = request.scenario_job();
  if (!job) job = request.job_id;
  if (job && jobs::is_job_id(*job)) {
    if (auto record = ctx.jobs->get(*job); record && jobs::is_live(record->state)) return false;
  }
  // A store error counts as not marked, which keeps the id out of the returned list.
  return ctx.approvals.fail_unstarted(request.id, kNeverStarted).value_or(false);
}

bool cut_off(const Context& ctx, const Approval& request) {
  if (!request.job_id || !jobs::is_job_id(*request.job_id)) return false;
  auto job = ctx.jobs->get(*request.job_id);
  // A job that failed for any other reason leaves its request untouched here.
  if (!job || job->state != JobState::failed || job->error != jobs::kOwnerGone) return false;
  auto text = approved::cut_off_text(ctx, request, *job);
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
