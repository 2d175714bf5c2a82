// Stopping and waiting for jobs that may run in another process: the record
// and the cancel marker are the only state shared between processes.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <system_error>

#include "pl/store/private.hpp"
#include "pl/base/dates.hpp"
#include "pl/jobs/manager.hpp"
#include "pl/runner/pgroup.hpp"

namespace pl::jobs {

std::string_view cancel_outcome_word(CancelOutcome outcome) {
  switch (outcome) {
    case CancelOutcome::Stopped: return "Stopped";
    case CancelOutcome::Asked: return "Asked";
    case CancelOutcome::Ended: return "Ended";
    case CancelOutcome::NotFound: return "NotFound";
  }
  return "Ended";
}

namespace {

bool has_owner_pid(const JobRecord& r) { return r.pid && *r.pid > 0 && *r.pid <= static_cast<uint32_t>(INT32_MAX); }

clock::SteadyTime saturating_after(clock::SteadyTime from, std::chrono::nanoseconds wait) {
  if (wait <= std::chrono::nanoseconds::zero()) return from;
  if (wait >= clock::SteadyTime::max() - from) return clock::SteadyTime::max();
  return from + wait;
}

}  // namespace

bool JobManager::runs_elsewhere(const JobRecord& record) const {
  if (is_final(record.state)) return false;
  if (holds(record.id)) return false;
  if (!has_owner_pid(record) || static_cast<pid_t>(*record.pid) == ::getpid()) return false;
  return owner_alive(record);
}

bool JobManager::is_live(const JobRecord& record) const {
  if (is_final(record.state)) return false;
  return holds(record.id) || runs_elsewhere(record);
}

bool JobManager::is_over(std::string_view id) const {
  auto rec = get(id);
  // A job of this process carries this process's pid and start time, so the
  // owner test alone tells.
  return !rec || is_final(rec->state) || !owner_alive(*rec);
}

CancelOutcome JobManager::cancel_any(std::string_view id) {
  if (cancel_local(id)) return CancelOutcome::Stopped;
  auto rec = get(id);
  if (!rec) return CancelOutcome::NotFound;
  auto marker = folder_.cancel_marker(id);  // the id is a job id: get read it
  std::error_code ec;
  if (is_final(rec->state)) {
    fs::remove(*marker, ec);
    return CancelOutcome::Ended;
  }
  if (owner_alive(*rec)) {
    // Never through a link someone left at the marker's name.
    int fd = ::open(marker->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, store::kPrivateFile);
    if (fd < 0) return CancelOutcome::Ended;
    ::close(fd);
    return CancelOutcome::Asked;
  }
  // Nobody is left to end it. No event: nobody here watched it.
  rec->state = JobState::failed;
  rec->error = std::string(kOwnerGone);
  rec->finished = dates::now_rfc3339();
  (void)save(*rec);
  fs::remove(*marker, ec);
  return CancelOutcome::Ended;
}

bool JobManager::cancel(std::string_view id) {
  auto outcome = cancel_any(id);
  return outcome == CancelOutcome::Stopped || outcome == CancelOutcome::Asked;
}

void JobManager::stop_all(std::chrono::nanoseconds grace, std::string_view why) {
  using namespace std::chrono_literals;
  constexpr auto kPoll = 25ms;
  constexpr auto kAfterKill = 300ms;
  // Before any token fires: a job reads it when it ends cancelled.
  if (!why.empty()) (void)stop_why_.with([&](std::string& w) { w = why; });
  std::vector<runner::CancelToken> live;
  (void)tokens_.with([&](auto& t) {
    for (auto& [id, token] : t) live.push_back(token);
  });
  // Outside the lock: cancelling runs callbacks. The runner answers each with
  // SIGTERM to the job's process group.
  for (runner::CancelToken& token : live) token.cancel();
  const clock::SteadyTime deadline = saturating_after(clock::steady_now(), grace);
  // Counted out only after a job's last record is written: the caller may
  // exit as soon as this returns.
  auto running = [&] { return live_jobs() > 0; };
  while (running() && clock::steady_now() < deadline) clock::sleep_for(kPoll);
  if (running()) {
    runner::kill_all_groups();
    const clock::SteadyTime killed = clock::steady_now();
    while (running() && clock::steady_now() - killed < kAfterKill) clock::sleep_for(kPoll);
  }
  runner::finish_stopping_groups(deadline);
}

std::optional<JobRecord> JobManager::wait(std::string_view id, std::optional<clock::SteadyTime> deadline) const {
  constexpr auto kStep = std::chrono::milliseconds(500);
  // Subscribed before the first read, so no final state slips in between.
  auto rx = events_->subscribe();
  for (;;) {
    auto rec = get(id);
    if (rec && is_final(rec->state)) return rec;
    auto step_end = std::chrono::steady_clock::now() + kStep;
    if (deadline) {
      auto left = *deadline - clock::steady_now();
      if (left <= clock::SteadyTime::duration::zero()) return std::nullopt;
      // The channel waits on the real monotonic clock; the deadline is read
      // through pl::clock between steps.
      if (left < kStep) step_end = std::chrono::steady_clock::now() + left;
    }
    auto item = rx.recv_until(step_end);
    if (!item) continue;
    if (std::holds_alternative<Broadcast<JobEvent>::Receiver::Closed>(*item)) return get(id);
    if (auto* e = std::get_if<std::shared_ptr<const JobEvent>>(&*item)) {
      const auto* st = (*e)->as_state();
      if (st && st->job.id == id && is_final(st->job.state)) return st->job;
    }
  }
}

}  // namespace pl::jobs
