#include "pl/jobs/manager.hpp"

#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "pl/base/dates.hpp"
#include "pl/base/ids.hpp"
#include "pl/base/process.hpp"
#include "pl/json/codec.hpp"
#include "pl/runner/pgroup.hpp"
#include "pl/store/durable.hpp"
#include "pl/store/private.hpp"

namespace pl::jobs {

json::Value merge_data(const json::Value& initial, const json::Value& returned) {
  if (returned.is_null()) return initial;
  const json::Object* add = returned.as_object();
  const json::Object* base = initial.as_object();
  if (!add || !base) return returned;
  json::Object out = *base;
  for (const auto& [key, value] : *add) out.set(key, value);
  // The command-line program keeps free-form objects in key order, also when
  // the initial object was built elsewhere.
  if (json::object_order() == json::ObjectOrder::Sorted) out.sort_keys();
  return json::Value(std::move(out));
}

namespace {

// A marker without its record this young may belong to a job being started.
constexpr std::chrono::seconds kMarkerGrace{60};

bool marker_older_than(const fs::path& marker, std::chrono::seconds age) {
  std::error_code ec;
  const auto written = fs::last_write_time(marker, ec);
  if (ec) return false;
  const auto now = std::chrono::file_clock::from_sys(clock::now());
  return now - written > age;
}

}  // namespace

// One thread for all jobs of a manager, asleep while none is live. It holds
// the manager only for the length of one tick, so it never keeps it alive.
struct JobManager::Ticker {
  std::mutex mutex;
  std::condition_variable cv;
  size_t active = 0;
  bool started = false;
  bool stopped = false;

  static void run(std::shared_ptr<Ticker> self, std::weak_ptr<JobManager> manager) {
    uint64_t ticks = 0;
    std::unique_lock lock(self->mutex);
    for (;;) {
      self->cv.wait(lock, [&] { return self->stopped || self->active > 0; });
      if (self->stopped) return;
      if (self->cv.wait_for(lock, kLogFlushEvery, [&] { return self->stopped; })) return;
      lock.unlock();
      if (auto m = manager.lock()) {
        ++ticks;
        m->tick(ticks % static_cast<uint64_t>(kMarkerCheckEvery / kLogFlushEvery) == 0);
      } else {
        return;
      }
      lock.lock();
    }
  }
};

JobManager::JobManager(Private, fs::path dir)
    : folder_(std::move(dir)),
      events_(std::make_shared<Broadcast<JobEvent>>(kEventCapacity)),
      ticker_(std::make_shared<Ticker>()) {}

JobManager::~JobManager() {
  {
    std::lock_guard lock(ticker_->mutex);
    ticker_->stopped = true;
  }
  ticker_->cv.notify_all();
  events_->close();
}

Result<std::shared_ptr<JobManager>> JobManager::open(fs::path jobs_dir, const ExplainGone& explain) {
  PL_TRY(store::create_private_dirs(jobs_dir));
  auto manager = std::make_shared<JobManager>(Private{}, std::move(jobs_dir));
  const JobsFolder& folder = manager->folder_;
  // Jobs left queued or running by a process that is gone can never end by
  // themselves. Only the records marked live are read, however long the
  // history. No event: nobody in this process watched them.
  auto live = folder.live_ids();
  if (!live) live = folder.rebuild_live();
  for (const std::string& id : *live) {
    auto rec = folder.get(id);
    if (!rec) {
      // A starter writes the marker just before the record: only an old
      // marker without a record is left over.
      if (const auto marker = folder.live_dir() / id; marker_older_than(marker, kMarkerGrace)) folder.unmark_live(id);
      continue;
    }
    if (!jobs::is_live(rec->state)) {
      folder.unmark_live(id);  // the process ended between its last record and the marker's removal
      continue;
    }
    if (owner_alive(*rec)) continue;
    rec->state = JobState::failed;
    rec->error = explain ? explain(*rec).value_or(std::string(kOwnerGone)) : std::string(kOwnerGone);
    rec->finished = dates::now_rfc3339();
    (void)manager->save(*rec);
  }
  folder.sweep_cancel_markers();
  return manager;
}

Status JobManager::save(const JobRecord& record) const {
  auto path = folder_.record_path(record.id);
  if (!path) return std::unexpected(msg(fmt::format("{} is not a job id.", record.id)));
  // The marker is there before a live record and goes after a final one, so a
  // live record never lacks it.
  const bool live = jobs::is_live(record.state);
  if (live) folder_.mark_live(record.id);
  PL_TRY(store::write_json(*path, record));
  if (!live) folder_.unmark_live(record.id);
  return ok();
}

bool JobManager::save_unless_deleted(const JobRecord& record) {
  // Checked and written under one lock: a deletion that came between the check
  // and the write would leave the deleted job's record behind.
  auto gone = deleted_.with([&](auto& d) {
    if (d.contains(record.id)) return true;
    if (before_write_) before_write_(record);
    (void)save(record);  // the next write tries again
    return false;
  });
  if (!gone) (void)save(record);
  return !(gone && *gone);
}

void JobManager::emit(const JobRecord& record) {
  if (save_unless_deleted(record)) events_->send(JobEvent::state(record));
}

void JobManager::finish(const JobRecord& record) {
  (void)tokens_.with([&](auto& t) { t.erase(record.id); });
  std::shared_ptr<LogSink> sink;
  (void)logs_.with([&](auto& l) {
    if (auto it = l.find(record.id); it != l.end()) {
      sink = std::move(it->second);
      l.erase(it);
    }
  });
  if (sink) sink->flush();
  if (auto marker = folder_.cancel_marker(record.id)) {
    std::error_code ec;
    fs::remove(*marker, ec);
  }
  emit(record);
}

bool JobManager::holds(std::string_view id) const {
  auto held = tokens_.with([&](auto& t) { return t.contains(id); });
  return held && *held;
}

std::vector<runner::LogLine> JobManager::log(std::string_view id, size_t limit) const {
  auto path = folder_.log_path(id);
  if (!path) return {};
  std::shared_ptr<LogSink> sink;
  (void)logs_.with([&](auto& l) {
    if (auto it = l.find(id); it != l.end()) sink = it->second;
  });
  return read_log(*path, limit, sink.get());
}

bool JobManager::cancel_local(std::string_view id) {
  std::optional<runner::CancelToken> token;
  (void)tokens_.with([&](auto& t) {
    if (auto it = t.find(id); it != t.end()) token = it->second;
  });
  if (!token) return false;
  token->cancel();  // after the lock is released: cancel runs callbacks
  return true;
}

Result<JobRecord> JobManager::spawn(std::optional<std::string> product_id, JobKind kind, std::string title,
                                    bool needs_slot, Work work) {
  return spawn_with(std::move(product_id), kind, std::move(title), needs_slot, json::Value(), std::move(work));
}

Result<JobRecord> JobManager::spawn_with(std::optional<std::string> product_id, JobKind kind, std::string title,
                                         bool needs_slot, json::Value initial_data, Work work) {
  JobRecord rec;
  rec.id = ids::job_id();
  rec.product_id = std::move(product_id);
  rec.kind = kind;
  rec.title = std::move(title);
  rec.state = JobState::queued;
  rec.created = dates::now_rfc3339();
  rec.data = initial_data;
  pid_t self = ::getpid();
  rec.pid = static_cast<uint32_t>(self);
  if (auto started = runner::process_start(self)) rec.pid_started = static_cast<uint64_t>(*started);
  rec.agent = actor_.get();

  auto sink = PL_TRY(LogSink::open(*folder_.log_path(rec.id), log_cap_));
  runner::CancelToken token;
  if (!tokens_.with([&](auto& t) { t.emplace(rec.id, token); })) return std::unexpected(msg("lock"));
  // The record as last written, shared by the job's thread and the work's
  // record_data.
  auto current = std::make_shared<Locked<JobRecord>>(rec);
  JobCtx::KeepData keep = [weak = weak_from_this(), current](const json::Value& data) {
    auto self = weak.lock();
    if (!self) return;
    auto copy = current->with([&](JobRecord& r) {
      r.data = merge_data(r.data, data);
      return r;
    });
    if (copy) self->save_unless_deleted(*copy);
  };
  JobCtx ctx(rec.id, token, sink, events_, std::move(keep));
  (void)logs_.with([&](auto& l) { l.emplace(rec.id, sink); });
  sink.reset();  // the context and the table hold it now

  emit(rec);
  // The place in line is taken here, so jobs get the slots in the order they were started.
  std::optional<RunSlots::Place> place;
  if (needs_slot) place.emplace(slots_.arrive());

  job_started();
  try {
    std::thread([self = shared_from_this(), rec, ctx, current, place = std::move(place),
                 work = std::move(work)]() mutable {
      std::string crash = catch_all([&] { self->run_job(rec, ctx, *current, std::move(place), work); });
      // Only a fault outside the work gets here; the job must still end.
      if (!crash.empty() && self->holds(rec.id)) {
        rec.state = JobState::failed;
        rec.error = crash;
        rec.finished = dates::now_rfc3339();
        self->finish(rec);
      }
      self->job_ended();
    }).detach();
  } catch (const std::exception& e) {
    JobRecord failed = rec;
    failed.state = JobState::failed;
    failed.error = std::string("internal error: ") + e.what();
    failed.finished = dates::now_rfc3339();
    finish(failed);
    job_ended();
    return std::unexpected(msg(*failed.error));
  }
  return rec;
}

void JobManager::stopped_because(JobRecord& record, const JobCtx& ctx) const {
  std::string why = stop_why_.with([](std::string& w) { return w; }).value_or(std::string());
  if (why.empty()) return;
  ctx.info(why);
  record.summary = std::move(why);
}

void JobManager::run_job(JobRecord rec, const JobCtx& ctx, Locked<JobRecord>& current,
                         std::optional<RunSlots::Place> place, const Work& work) {
  const runner::CancelToken& token = ctx.token();
  std::optional<RunSlots::Permit> permit;
  if (place) {
    if (!place->granted())
      ctx.info(fmt::format("Waiting for a free slot: {} builds or packages are running.", kRunSlots));
    permit = place->wait(token);
  }
  if (token.is_cancelled()) {
    rec.state = JobState::cancelled;
    rec.finished = dates::now_rfc3339();
    stopped_because(rec, ctx);
    ctx.flush_log();
    finish(rec);
    return;
  }
  rec.state = JobState::running;
  rec.started = dates::now_rfc3339();
  (void)current.with([&](JobRecord& r) { r = rec; });
  emit(rec);

  // The work watches the token itself (the runner does); nothing here stops it.
  std::optional<Result<JobOutput>> result;
  std::string crash = catch_all([&] { result.emplace(work(ctx)); });
  (void)current.with([&](JobRecord& r) { rec.data = r.data; });  // what the work recorded on the way
  rec.finished = dates::now_rfc3339();
  if (!crash.empty()) {
    rec.state = JobState::failed;
    rec.error = std::move(crash);
  } else if (!*result && token.is_cancelled()) {
    rec.state = JobState::cancelled;
    stopped_because(rec, ctx);
  } else if (!*result) {
    const Error& e = result->error();
    std::string message = e.display();
    rec.state = JobState::failed;
    ctx.info("Failed: " + message);
    rec.error = message;
    if (const auto* with = e.get_if<error::WithData>(); with && with->data) rec.data = merge_data(rec.data, *with->data);
  } else {
    JobOutput& out = **result;
    rec.state = JobState::succeeded;
    rec.summary = std::move(out.summary);
    rec.artifacts = std::move(out.artifacts);
    rec.data = merge_data(rec.data, out.data);
    if (token.is_cancelled()) {
      ctx.info(kStopTooLate);
      if (rec.summary && !rec.summary->empty())
        *rec.summary += " " + std::string(kStopTooLate);
      else
        rec.summary = std::string(kStopTooLate);
    }
  }
  ctx.flush_log();
  finish(rec);
}

void JobManager::job_started() {
  live_.fetch_add(1, std::memory_order_acq_rel);
  bool start = false;
  {
    std::lock_guard lock(ticker_->mutex);
    ++ticker_->active;
    start = !std::exchange(ticker_->started, true);
  }
  ticker_->cv.notify_all();
  if (!start) return;
  try {
    std::thread([t = ticker_, m = weak_from_this()] { (void)catch_all([&] { Ticker::run(t, m); }); }).detach();
  } catch (const std::exception&) {
    // Without the ticker, output still reaches the file through the writers'
    // own clock and at the end; only stops asked from another process wait.
    std::lock_guard lock(ticker_->mutex);
    ticker_->started = false;
  }
}

void JobManager::job_ended() {
  {
    std::lock_guard lock(ticker_->mutex);
    if (ticker_->active > 0) --ticker_->active;
  }
  live_.fetch_sub(1, std::memory_order_acq_rel);
}

void JobManager::tick(bool check_markers) {
  std::vector<std::shared_ptr<LogSink>> sinks;
  (void)logs_.with([&](auto& l) {
    for (auto& [id, sink] : l) sinks.push_back(sink);
  });
  for (auto& sink : sinks) sink->flush();
  if (!check_markers) return;
  std::vector<std::pair<std::string, runner::CancelToken>> live;
  (void)tokens_.with([&](auto& t) {
    for (auto& [id, token] : t) live.emplace_back(id, token);
  });
  for (auto& [id, token] : live) {
    auto marker = folder_.cancel_marker(id);
    std::error_code ec;
    if (!marker || !fs::exists(*marker, ec)) continue;
    token.cancel();
    fs::remove(*marker, ec);
  }
}

}  // namespace pl::jobs
