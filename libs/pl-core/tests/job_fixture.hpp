#pragma once
// What the job manager's tests share: a gate for work that blocks, a manager
// on a temporary folder with a receiver, and hand-made live records.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "pl/jobs/manager.hpp"
#include "testkit/testkit.hpp"

namespace jobtest {

namespace fs = std::filesystem;
namespace jobs = pl::jobs;
using jobs::JobManager;
using jobs::JobRecord;
using jobs::JobState;
using pl::json::Value;

// Work that blocks until opened (or until its job is stopped).
struct Gate {
  std::mutex m;
  std::condition_variable cv;
  bool open = false;
  void release() {
    {
      std::lock_guard l(m);
      open = true;
    }
    cv.notify_all();
  }
  jobs::Work work() {
    return [this](jobs::JobCtx ctx) -> pl::Result<jobs::JobOutput> {
      auto reg = ctx.token().on_cancel([this] { cv.notify_all(); });
      std::unique_lock l(m);
      cv.wait(l, [&] { return open || ctx.token().is_cancelled(); });
      if (!open) return std::unexpected(pl::msg("stopped"));
      return jobs::JobOutput{};
    };
  }
};

struct Fixture {
  testkit::TempDir t;
  std::shared_ptr<JobManager> m = *JobManager::open(t / "jobs");
  jobs::Broadcast<jobs::JobEvent>::Receiver rx = m->subscribe();

  JobRecord spawn(jobs::Work w, bool slot = false, Value initial = nullptr) {
    auto r = m->spawn_with(std::nullopt, jobs::JobKind::build, "t", slot, std::move(initial), std::move(w));
    EXPECT_TRUE(r) << r.error().display();
    return *r;
  }
  // The record once its state is `want` (final by default), from the events.
  JobRecord until(const std::string& id, std::optional<JobState> want = std::nullopt) {
    for (;;) {
      auto item = rx.recv_until(std::chrono::steady_clock::now() + std::chrono::seconds(10));
      if (!item) ADD_FAILURE() << "no event for " << id;
      if (!item) return {};
      auto* e = std::get_if<std::shared_ptr<const jobs::JobEvent>>(&*item);
      if (!e || !(*e)->as_state() || (*e)->as_state()->job.id != id) continue;
      const JobRecord& r = (*e)->as_state()->job;
      if (want ? r.state == *want : jobs::is_final(r.state)) return r;
    }
  }
  std::string log(const std::string& id) { return testkit::read_file(t / "jobs" / (id + ".log")); }
};

inline JobRecord live_record(std::string id, std::optional<uint32_t> pid, std::optional<uint64_t> started) {
  JobRecord r;
  r.id = std::move(id);
  r.title = "t";
  r.state = JobState::running;
  r.created = "2024-05-01T10:00:00Z";
  r.started = "2024-05-01T10:00:01Z";
  r.pid = pid;
  r.pid_started = started;
  return r;
}

}  // namespace jobtest
