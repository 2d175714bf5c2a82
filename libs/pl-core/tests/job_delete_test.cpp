// Deleting jobs, clearing the finished ones and pruning them by age and count.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <thread>

#include "job_fixture.hpp"
#include "pl/base/dates.hpp"
#include "pl/json/codec.hpp"
#include "pl/store/durable.hpp"

namespace {

using namespace jobtest;
using Ids = std::vector<std::string>;

JobRecord finished(std::string id, std::string created, std::optional<std::string> done) {
  auto r = live_record(std::move(id), std::nullopt, std::nullopt);
  r.state = JobState::succeeded;
  r.created = std::move(created);
  r.finished = std::move(done);
  return r;
}

void put(const fs::path& dir, const JobRecord& r) {
  ASSERT_TRUE(pl::store::write_json(dir / (r.id + ".json"), r));
  testkit::write_file(dir / (r.id + ".log"), "[inf] x\n");
}

// The jobs' files, the folder of live markers left out.
Ids present(const fs::path& dir) {
  Ids out;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().filename() != "live") out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(JobDelete, DeletesFinishedAndOwnJobsAndPassesOverOthers) {
  Fixture f;
  fs::path dir = f.t / "jobs";
  put(dir, finished("100-aaaaaaaa", "2024-05-01T10:00:00Z", "2024-05-01T10:00:01Z"));
  testkit::write_file(dir / "100-aaaaaaaa.cancel", "");
  auto no_log = finished("100-bbbbbbbb", "2024-05-01T10:00:00Z", std::nullopt);
  ASSERT_TRUE(pl::store::write_json(dir / "100-bbbbbbbb.json", no_log));
  pid_t other = ::fork();
  if (other == 0) {
    for (;;) ::pause();
  }
  put(dir, live_record("100-cccccccc", static_cast<uint32_t>(other), std::nullopt));
  testkit::write_file(dir / "100-cccccccc.cancel", "");
  Gate never;
  auto mine = f.spawn(never.work());
  f.until(mine.id, JobState::running);

  auto r = f.m->delete_({"100-cccccccc", mine.id, "1700000000-deadbeef", "100-bbbbbbbb", "../x", "100-aaaaaaaa"});
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(*r, (Ids{mine.id, "100-bbbbbbbb", "100-aaaaaaaa"}));
  // The stopped job of this process ends without writing its record again.
  EXPECT_TRUE(testkit::wait_until([&] { return f.m->live_jobs() == 0; }));
  EXPECT_EQ(present(dir), (Ids{"100-cccccccc.cancel", "100-cccccccc.json", "100-cccccccc.log"}));
  ::kill(other, SIGKILL);
  ::waitpid(other, nullptr, 0);
}

TEST(JobDelete, ClearingTakesEveryFinishedRecordAndNothingElse) {
  Fixture f;
  fs::path dir = f.t / "jobs";
  put(dir, finished("100-aaaaaaaa", "2024-05-01T10:00:00Z", "2024-05-01T10:00:01Z"));
  auto failed = finished("100-bbbbbbbb", "2024-05-02T10:00:00Z", "x");
  failed.state = JobState::failed;
  put(dir, failed);
  Gate never;
  auto live = f.spawn(never.work());
  // The job's thread saves its running state through a temporary file: let
  // that write land so the folder holds only what stays.
  ASSERT_TRUE(testkit::wait_until([&] {
    auto rec = f.m->get(live.id);
    return rec && rec->state == JobState::running;
  }));
  testkit::write_file(dir / "notes.json", "{\"id\":\"100-cccccccc\"}");
  auto r = f.m->clear_finished();
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, (Ids{"100-bbbbbbbb", "100-aaaaaaaa"}));
  EXPECT_EQ(present(dir), (Ids{live.id + ".json", live.id + ".log", "notes.json"}));
  never.release();
  EXPECT_TRUE(testkit::wait_until([&] { return f.m->live_jobs() == 0; }));

  fs::remove_all(dir);
  EXPECT_EQ(*f.m->clear_finished(), Ids{});
  EXPECT_EQ(*f.m->prune_finished(30, 0), Ids{});
}

// A deletion that comes while a job's last record is being written never
// leaves that record behind. The hook holds the write open and starts the
// deletion inside it; the deletion must wait for the write and then remove it,
// so the outcome is the same however long it is given to slip in.
TEST(JobDelete, ADeletionDuringTheLastWriteLeavesNothing) {
  Fixture f;
  std::thread deleter;
  std::atomic<bool> started{false};
  f.m->set_before_write([&](const JobRecord& r) {
    // Only the job's end, which comes after the gate opens.
    if (!jobs::is_final(r.state) || started.load()) return;
    std::promise<void> done;
    auto finished = done.get_future();
    deleter = std::thread([&f, id = r.id, done = std::move(done)]() mutable {
      (void)f.m->delete_({id});
      done.set_value();
    });
    started.store(true);
    (void)finished.wait_for(std::chrono::milliseconds(200));
  });
  Gate gate;
  auto job = f.spawn(gate.work());
  f.until(job.id, JobState::running);
  gate.release();
  ASSERT_TRUE(testkit::wait_until([&] { return f.m->live_jobs() == 0 && started.load(); }));
  deleter.join();
  EXPECT_FALSE(fs::exists(f.t / "jobs" / (job.id + ".json")));
  EXPECT_FALSE(fs::exists(f.t / "jobs" / (job.id + ".log")));
  EXPECT_FALSE(f.m->get(job.id).has_value());
}

TEST(JobDelete, PruneByAgeAndCount) {
  // "now" is 2023-11-14T22:13:20Z.
  pl::clock::FakeClock clock;
  pl::clock::ScopedClock scoped(clock);
  auto days_ago = [&](int d) { return pl::dates::rfc3339(clock.now() - std::chrono::hours(24 * d)); };
  struct Case {
    const char* name;
    uint64_t days, keep;
    Ids deleted;
  };
  // Newest first by creation (compared as text): e, a, b, c, d; f is still
  // running in this process, as far as the records tell.
  auto self = static_cast<uint32_t>(::getpid());
  auto setup = [&](const fs::path& dir) {
    put(dir, finished("100-aaaaaaaa", days_ago(40), days_ago(10)));                 // created long ago, finished lately
    put(dir, finished("100-bbbbbbbb", days_ago(41), std::nullopt));                  // no finish, created 41 days ago
    put(dir, finished("100-cccccccc", days_ago(42), "yesterday"));                   // finish does not parse
    put(dir, finished("100-dddddddd", days_ago(43), "1950-01-01T00:00:00+02:00"));  // 73 years ago
    put(dir, finished("100-eeeeeeee", "not a time", std::nullopt));
    auto running = live_record("100-ffffffff", self, std::nullopt);
    running.created = "1900-01-01T00:00:00Z";
    put(dir, running);
  };
  std::vector<Case> cases = {
      {"age rule off, count", 0, 2, {"100-bbbbbbbb", "100-cccccccc", "100-dddddddd"}},
      {"keep none", 0, 0, {"100-eeeeeeee", "100-aaaaaaaa", "100-bbbbbbbb", "100-cccccccc", "100-dddddddd"}},
      {"30 days", 30, 500, {"100-bbbbbbbb", "100-dddddddd"}},
      {"a century", 36'500, 500, {}},
      {"millions of days", 5'000'000'000'000ull, 500, {}},
      {"largest", UINT64_MAX, 500, {}},
      {"one day, keep four", 1, 4, {"100-aaaaaaaa", "100-bbbbbbbb", "100-dddddddd"}},
  };
  for (const auto& c : cases) {
    testkit::TempDir t;
    setup(t / "jobs");
    auto m = JobManager::open(t / "jobs");
    ASSERT_TRUE(m);
    auto r = (*m)->prune_finished(c.days, c.keep);
    ASSERT_TRUE(r) << c.name;
    EXPECT_EQ(*r, c.deleted) << c.name;
    for (const auto& id : c.deleted) EXPECT_FALSE(fs::exists(t / "jobs" / (id + ".log"))) << c.name;
    EXPECT_TRUE((*m)->get("100-ffffffff")) << c.name;
  }
}

}  // namespace
