// The rows that start approved work, keyed by the request's action.
#include "pl/flow/approved.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "pl/base/dates.hpp"
#include "pl/build/start.hpp"
#include "pl/flow/publish.hpp"
#include "pl/flow/rollback.hpp"
#include "pl/jobs/manager.hpp"
#include "pl/json/json.hpp"
#include "pl/library/context.hpp"
#include "pl/package/start/package.hpp"
#include "pl/package/start/request.hpp"
#include "pl/publish/history.hpp"
#include "pl/publish/input.hpp"
#include "pl/publish/kinds/github.hpp"
#include "pl/publish/run.hpp"

namespace pl::flow::approved {

namespace {

using approvals::Approval;

using Starter = Result<jobs::JobRecord> (*)(Context&, std::string_view);

Started job_started(jobs::JobRecord job) {
  return Started{Outcome::started, std::move(job), std::nullopt, std::nullopt, false};
}

Started ship_run(std::string job_id) {
  return Started{Outcome::ship_run, std::nullopt, std::move(job_id), std::nullopt, false};
}

template <Starter F>
Result<Started> job_row(Context& ctx, const Approval& request) {
  return job_started(PL_TRY(F(ctx, request.id)));
}

// At the terminal nothing starts: the Ship run that filed the request sees
// the approval, or the person runs the package command with the request.
Result<Started> notarize_at_terminal(Context&, const Approval& request) {
  if (auto job = request.scenario_job()) return ship_run(std::move(*job));
  return Started{Outcome::package_later, std::nullopt, std::nullopt, std::nullopt, false};
}

// In the window the packaging starts at once, unless the Ship run that filed
// the request still runs and carries on with the notarization itself.
Result<Started> notarize_in_window(Context& ctx, const Approval& request) {
  if (auto ship = request.scenario_job()) {
    auto job = ctx.jobs->get(*ship);
    if (job && jobs::is_live(job->state)) return ship_run(std::move(*ship));
  }
  auto read = json::from_value<package::start::PackageRequest>(json::Value(request.payload));
  if (!read) return std::unexpected(msg(fmt::format("The notarize request cannot be read: {}", read.error().display())));
  read->approval_id = request.id;
  return job_started(PL_TRY(package::start::start_package(ctx, request.product_id, std::move(*read))));
}

using CutOff = std::optional<std::string> (*)(const Context&, const Approval&, const jobs::JobRecord&);

std::optional<std::string> rollback_cut_off(const Context&, const Approval&, const jobs::JobRecord&) {
  return std::string(publish::kRollbackCut);
}

// The publish history gets the line the cut-off job never wrote.
std::optional<std::string> publish_cut_off(const Context& ctx, const Approval& request, const jobs::JobRecord& job) {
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

struct Row {
  std::string_view action;
  std::optional<Decider> only;  // the row holds for this decider alone
  Result<Started> (*start)(Context&, const Approval&);
  CutOff cut_off;  // none: the job's own failure text
};

// The terminal and the window differ for notarize requests alone: the
// terminal starts nothing and says what comes next; the window starts the
// packaging itself unless a live Ship run waits for the request.
const std::array kRows{
    Row{"build", std::nullopt, job_row<build::run_approved>, nullptr},
    Row{"publish", std::nullopt, job_row<pl::publish::run_approved>, publish_cut_off},
    Row{rollback::kAction, std::nullopt, job_row<rollback::run_approved_rollback>, rollback_cut_off},
    Row{"delete_test_repo", std::nullopt, job_row<pl::publish::github::run_approved_delete>, nullptr},
    Row{"notarize", Decider::terminal, notarize_at_terminal, nullptr},
    Row{"notarize", Decider::window, notarize_in_window, nullptr},
};

const Row* row_for(std::string_view action, std::optional<Decider> decider) {
  auto found = std::ranges::find_if(kRows, [&](const Row& row) {
    return row.action == action && (!decider || !row.only || *row.only == *decider);
  });
  return found == kRows.end() ? nullptr : &*found;
}

}  // namespace

std::string no_row_text(std::string_view action) {
  return fmt::format("Approved, but Portlark does not know how to run a {} request.", action);
}

Started start(Context& ctx, const Approval& request, Decider decider) {
  const Row* row = row_for(request.action, decider);
  Result<Started> started = row ? row->start(ctx, request) : std::unexpected(msg(no_row_text(request.action)));
  if (started) return std::move(*started);
  Started out;
  out.outcome = row ? Outcome::refused : Outcome::no_row;
  out.marked_failed = ctx.approvals.fail_unstarted(request.id, started.error().display()).value_or(false);
  out.why = std::move(started.error());
  return out;
}

std::optional<std::string> cut_off_text(const Context& ctx, const Approval& request, const jobs::JobRecord& job) {
  const Row* row = row_for(request.action, std::nullopt);
  if (row && row->cut_off) return row->cut_off(ctx, request, job);
  return std::string(jobs::kOwnerGone);
}

}  // namespace pl::flow::approved
