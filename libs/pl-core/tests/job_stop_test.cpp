// Stopping and waiting for jobs wherever they run: here, in another live
// process, or in one that is gone.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "job_fixture.hpp"
#include "pl/json/codec.hpp"
#include "pl/runner/pgroup.hpp"
#include "pl/store/durable.hpp"

namespace {

using namespace jobtest;
using jobs::CancelOutcome;

// A second process that lives until the end of the scope.
struct OtherProcess {
  pid_t pid = ::fork();
  OtherProcess() {
    if (pid == 0) {
      for (;;) ::pause();
    }
  }
  ~OtherProcess() {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
  uint64_t started() const { return static_cast<uint64_t>(*pl::runner::process_start(pid)); }
};

pid_t reaped_pid() {
  pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  return child;
}

void put(const Fixture& f, const JobRecord& r) {
  ASSERT_TRUE(pl::store::write_json(f.t / "jobs" / (r.id + ".json"), r));
}

TEST(JobStop, UnknownAndFinishedJobs) {
  Fixture f;
  EXPECT_EQ(f.m->cancel_any("1700000000-deadbeef"), CancelOutcome::NotFound);
  EXPECT_EQ(f.m->cancel_any("../../x"), CancelOutcome::NotFound);
  EXPECT_FALSE(f.m->cancel("1700000000-deadbeef"));
  EXPECT_TRUE(f.m->is_over("1700000000-deadbeef"));
  for (auto state : {JobState::succeeded, JobState::failed, JobState::cancelled}) {
    auto r = live_record("100-aaaaaaaa", std::nullopt, std::nullopt);
    r.state = state;
    r.finished = "2024-05-01T10:00:02Z";
    put(f, r);
    testkit::write_file(f.t / "jobs/100-aaaaaaaa.cancel", "");
    EXPECT_EQ(f.m->cancel_any(r.id), CancelOutcome::Ended);
    EXPECT_EQ(*f.m->get(r.id), r);
    EXPECT_FALSE(fs::exists(f.t / "jobs/100-aaaaaaaa.cancel"));
    EXPECT_FALSE(f.m->is_live(r));
    EXPECT_TRUE(f.m->is_over(r.id));
    EXPECT_EQ(f.m->wait(r.id), r);  // at once
  }
}

TEST(JobStop, JobOfThisProcessIsStoppedThroughItsToken) {
  Fixture f;
  Gate g1, g2, never;
  f.spawn(g1.work(), true);
  f.spawn(g2.work(), true);
  auto queued = f.spawn(never.work(), true);  // waits for a slot
  EXPECT_TRUE(f.m->is_live(queued));
  EXPECT_FALSE(f.m->runs_elsewhere(queued));
  EXPECT_FALSE(f.m->is_over(queued.id));
  EXPECT_EQ(f.m->cancel_any(queued.id), CancelOutcome::Stopped);
  auto end = f.m->wait(queued.id);
  ASSERT_TRUE(end);
  EXPECT_EQ(end->state, JobState::cancelled);
  EXPECT_FALSE(fs::exists(f.t / "jobs" / (queued.id + ".cancel")));
  g1.release();
  g2.release();
  EXPECT_TRUE(testkit::wait_until([&] { return f.m->live_jobs() == 0; }));
}

TEST(JobStop, JobOfAnotherLiveProcessGetsAMarker) {
  Fixture f;
  OtherProcess other;
  auto pid = static_cast<uint32_t>(other.pid);
  for (std::optional<uint64_t> started : {std::optional<uint64_t>(other.started()), std::optional<uint64_t>()}) {
    auto r = live_record("100-aaaaaaaa", pid, started);
    put(f, r);
    EXPECT_TRUE(f.m->runs_elsewhere(r));
    EXPECT_TRUE(f.m->is_live(r));
    EXPECT_FALSE(f.m->is_over(r.id));
    EXPECT_TRUE(f.m->cancel(r.id));
    EXPECT_EQ(testkit::read_file(f.t / "jobs/100-aaaaaaaa.cancel"), "");
    EXPECT_EQ(*f.m->get(r.id), r);
    fs::remove(f.t / "jobs/100-aaaaaaaa.cancel");
  }
}

TEST(JobStop, JobWhoseOwnerIsGoneIsMarkedFailedWithoutAnEvent) {
  Fixture f;
  auto self = static_cast<uint32_t>(::getpid());
  auto self_start = static_cast<uint64_t>(*pl::runner::process_start(self));
  std::vector<JobRecord> records = {
      live_record("100-aaaaaaaa", static_cast<uint32_t>(reaped_pid()), std::nullopt),
      live_record("100-bbbbbbbb", self, self_start + 1),
      live_record("100-cccccccc", std::nullopt, std::nullopt),
  };
  records[2].state = JobState::queued;
  for (const auto& before : records) {
    put(f, before);
    testkit::write_file(f.t / "jobs" / (before.id + ".cancel"), "");
    EXPECT_TRUE(f.m->is_over(before.id)) << before.id;
    EXPECT_FALSE(f.m->runs_elsewhere(before)) << before.id;
    EXPECT_EQ(f.m->cancel_any(before.id), CancelOutcome::Ended) << before.id;
    auto after = *f.m->get(before.id);
    EXPECT_EQ(after.state, JobState::failed);
    EXPECT_EQ(after.error, std::string(jobs::kOwnerGone));
    EXPECT_TRUE(after.finished);
    after.state = before.state;
    after.error = before.error;
    after.finished = before.finished;
    EXPECT_EQ(after, before);  // nothing else changed
    EXPECT_FALSE(fs::exists(f.t / "jobs" / (before.id + ".cancel")));
  }
  EXPECT_FALSE(f.rx.recv_until(std::chrono::steady_clock::now()));
}

TEST(JobStop, WaitGivesTheFinalRecordOrGivesUpAtItsDeadline) {
  Fixture f;
  Gate g;
  auto q = f.spawn(g.work());
  std::thread opener([&] {
    f.until(q.id, JobState::running);
    g.release();
  });
  auto end = f.m->wait(q.id);
  opener.join();
  ASSERT_TRUE(end);
  EXPECT_EQ(end->state, JobState::succeeded);
  EXPECT_EQ(*f.m->get(q.id), *end);
  auto soon = pl::clock::steady_now() + std::chrono::milliseconds(50);
  EXPECT_EQ(f.m->wait("1700000000-deadbeef", soon), std::nullopt);
}

}  // namespace
