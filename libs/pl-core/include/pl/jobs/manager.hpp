#pragma once
// The job manager of one process: opens the jobs folder (turning jobs left
// behind by a process that is gone into failed ones), starts jobs on threads
// of their own, keeps their records, logs and stop tokens, and sends every
// line and state change to the watchers of this process.
//
// Threads: one detached thread per job (it holds the manager, so a job
// outlives the command that started it) and one ticker per manager that
// flushes the logs of live jobs every 250 ms and looks for their cancel
// markers every 500 ms. No manager lock is held while a file is written or an
// event is sent, and the three tables are never locked together.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "pl/base/clock.hpp"
#include "pl/base/error.hpp"
#include "pl/jobs/broadcast.hpp"
#include "pl/jobs/ctx.hpp"
#include "pl/jobs/folder.hpp"
#include "pl/jobs/log.hpp"
#include "pl/jobs/record.hpp"
#include "pl/jobs/run_slots.hpp"
#include "pl/json/value.hpp"
#include "pl/base/locked.hpp"
#include "pl/model/actor.hpp"
#include "pl/runner/cancel.hpp"

namespace pl::jobs {

inline constexpr size_t kEventCapacity = 4096;
inline constexpr int kRunSlots = 2;
inline constexpr std::chrono::milliseconds kMarkerCheckEvery{500};
inline constexpr std::string_view kOwnerGone = "Portlark was closed while this ran.";
inline constexpr std::string_view kStopTooLate = "The stop came too late: the work had already finished.";
// The summary of a job the desktop's quit stopped (stop_all's `why`).
inline constexpr std::string_view kStoppedByQuit = "Stopped because Portlark quit.";

// The job's data after the work returned `returned`: objects are merged key by
// key (a key that exists takes the new value; the process's object order
// decides where new keys go), null keeps the initial data, anything else
// replaces it.
json::Value merge_data(const json::Value& initial, const json::Value& returned);

// The answer of a stop asked wherever the job runs.
enum class CancelOutcome {
  Stopped,   // this process held the job's stop token and fired it
  Asked,     // another live process runs it; its cancel marker was written
  Ended,     // nothing to stop: over already, owner gone (now failed), or no marker could be written
  NotFound,  // no readable record has that id
};
std::string_view cancel_outcome_word(CancelOutcome outcome);

// The grace time every front end gives stop_all.
inline constexpr std::chrono::seconds kStopGrace{5};

// Age limits beyond this many days (about a century) count as this many.
inline constexpr uint64_t kMaxKeepDays = 36'500;

class JobManager : public std::enable_shared_from_this<JobManager> {
  struct Private {};

 public:
  // The error a job left live by a process that is gone ends with, when its
  // own data tell more than kOwnerGone; none for kOwnerGone.
  using ExplainGone = std::function<std::optional<std::string>(const JobRecord&)>;

  // Creates the folder, fails the live records of owners that are gone (in
  // the words of `explain` when it has any), and removes stale cancel markers
  // and the temporary files of killed writes.
  static Result<std::shared_ptr<JobManager>> open(fs::path jobs_dir, const ExplainGone& explain = {});

  JobManager(Private, fs::path dir);
  ~JobManager();
  JobManager(const JobManager&) = delete;
  JobManager& operator=(const JobManager&) = delete;

  // Saves and announces the queued record, then runs the work on a thread of
  // its own; gives a copy of the queued record. Builds and packaging runs ask
  // for a run slot; every other starter does not. Fails before any record
  // exists when the log cannot be opened.
  Result<JobRecord> spawn_with(std::optional<std::string> product_id, JobKind kind, std::string title,
                               bool needs_slot, json::Value initial_data, Work work);
  Result<JobRecord> spawn(std::optional<std::string> product_id, JobKind kind, std::string title, bool needs_slot,
                          Work work);

  // Sees every event sent after this call.
  Broadcast<JobEvent>::Receiver subscribe() { return events_->subscribe(); }

  std::optional<JobRecord> get(std::string_view id) const { return folder_.get(id); }
  std::vector<JobRecord> list(std::optional<std::string_view> product_id, size_t limit) const {
    return folder_.list(product_id, limit);
  }
  // The last lines of the job's log; a job of this process has its buffer
  // flushed first.
  std::vector<runner::LogLine> log(std::string_view id, size_t limit) const;

  // Fires the job's stop token when this process runs the job; whether it did.
  bool cancel_local(std::string_view id);

  // Whether the job is queued or running in another process that is alive.
  bool runs_elsewhere(const JobRecord& record) const;
  // Whether the job is queued or running here or in another live process.
  bool is_live(const JobRecord& record) const;
  // Whether the job has ended or can no longer end by itself (owner gone, or
  // no record at all).
  bool is_over(std::string_view id) const;
  // Stops the job wherever it runs: its token here, a cancel marker for a
  // live owner elsewhere, or, when the owner is gone, marks it failed.
  CancelOutcome cancel_any(std::string_view id);
  // Whether a stop was fired or asked.
  bool cancel(std::string_view id);
  // Blocks until the job's record is final and gives it. Without a deadline
  // (pl::clock's monotonic time) it waits as long as the manager lives, also
  // for an id that has no record yet; none on the deadline, or when the
  // manager's events have closed and the record cannot be read.
  std::optional<JobRecord> wait(std::string_view id,
                                std::optional<clock::SteadyTime> deadline = std::nullopt) const;

  // Stops every job of this process and the programs they run, on the
  // caller's thread: fires every stop token, waits for the jobs to end (their
  // last records written) until the grace time passes (polling every 25 ms),
  // then kills the process groups still running and waits at most 300 ms
  // more, and last ends the groups still stopping (SIGKILL at their due time
  // or at the grace time's end). With `why`, the jobs it stops end cancelled
  // with that sentence as their summary and the last line of their log.
  // Harmless with no job or when called again.
  void stop_all(std::chrono::nanoseconds grace = kStopGrace, std::string_view why = {});

  // Removes the jobs' record, log and cancel marker (a job of this process is
  // stopped first and never written again); ids without a readable record
  // and jobs running in another live process are passed over. Gives the ids
  // removed, in the given order, or the first removal error.
  Result<std::vector<std::string>> delete_(const std::vector<std::string>& ids);
  // Deletes every finished job.
  Result<std::vector<std::string>> clear_finished();
  // Deletes the finished jobs beyond the `keep` newest (by creation) and,
  // unless `max_age_days` is 0, those finished (or, without a finish time,
  // created) longer ago than that. A time that does not parse never condemns
  // a record by age.
  Result<std::vector<std::string>> prune_finished(uint64_t max_age_days, uint64_t keep);

  // Writes the record to "{id}.json" (atomically, no ".bak" copy).
  Status save(const JobRecord& record) const;
  // Saves the record (a failure is ignored) and sends a "state" event; does
  // nothing at all for a job deleted in this process. The check against the
  // deleted ids and the write happen under one lock, so a deletion either
  // comes first (nothing is written) or waits for the write and removes it.
  void emit(const JobRecord& record);
  // Tests only, set before any job starts: called by emit with the record it
  // is about to write, inside that lock.
  void set_before_write(std::function<void(const JobRecord&)> hook) { before_write_ = std::move(hook); }
  // The job's end: out of the token and log tables, log flushed, cancel
  // marker removed, final record emitted.
  void finish(const JobRecord& record);

  // The coding agent acting in this process; copies of the handle share it.
  const model::Actor& actor() const { return actor_; }
  const JobsFolder& folder() const { return folder_; }
  const fs::path& dir() const { return folder_.dir(); }
  // Jobs of this process whose thread has not ended yet.
  size_t live_jobs() const { return live_.load(std::memory_order_acquire); }
  // Whether this process holds the job's stop token (the job has not finished).
  bool holds(std::string_view id) const;

 private:
  struct Ticker;
  void run_job(JobRecord record, const JobCtx& ctx, Locked<JobRecord>& current, std::optional<RunSlots::Place> place,
               const Work& work);
  // A cancelled job stopped by stop_all with a reason: the reason is its
  // summary and the last line of its log.
  void stopped_because(JobRecord& record, const JobCtx& ctx) const;
  // Saves the record unless the job was deleted in this process; whether it was not.
  bool save_unless_deleted(const JobRecord& record);
  void job_started();
  void job_ended();
  void tick(bool check_markers);

  JobsFolder folder_;
  RunSlots slots_{kRunSlots};
  std::shared_ptr<Broadcast<JobEvent>> events_;
  model::Actor actor_;
  uint64_t log_cap_ = kLogCap;
  mutable Locked<std::map<std::string, runner::CancelToken, std::less<>>> tokens_;
  Locked<std::set<std::string, std::less<>>> deleted_;  // filled by deleting jobs
  mutable Locked<std::map<std::string, std::shared_ptr<LogSink>, std::less<>>> logs_;
  std::atomic<size_t> live_{0};
  mutable Locked<std::string> stop_why_;  // set by stop_all, read by the jobs it stops
  std::shared_ptr<Ticker> ticker_;
  std::function<void(const JobRecord&)> before_write_;
};

}  // namespace pl::jobs
