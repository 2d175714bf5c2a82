// The job manager: opening with recovery, running jobs to their outcome, run
// slots, and the data merge.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

#include "pl/jobs/manager.hpp"
#include "pl/json/json.hpp"
#include "pl/runner/pgroup.hpp"
#include "pl/store/store.hpp"
#include "job_fixture.hpp"
#include "testkit/testkit.hpp"

namespace {

using namespace jobtest;

// Follows one job through its states. The fixture subscribes before the spawn, so no event is
// missed, and the record in the final event must equal the one read back by id.
TEST(JobManager, SuccessfulJobIsQueuedRunThenSavedWithItsOutput) {
  Fixture f;
  auto q = f.spawn(
      [](jobs::JobCtx ctx) -> pl::Result<jobs::JobOutput> {
        ctx.info("hello");
        return jobs::JobOutput{"done", {}, Value::object({{"a", 3}})};
      },
      false, Value::object({{"b", 2}}));
  EXPECT_TRUE(jobs::is_job_id(q.id));
  // What spawn returns is the record as it was queued, already with this process as owner, so
  // another process opening the folder can tell that the job is alive.
  EXPECT_EQ(q.state, JobState::queued);
  EXPECT_EQ(q.pid, static_cast<uint32_t>(::getpid()));
  EXPECT_TRUE(q.pid_started);
  auto running = f.until(q.id, JobState::running);
  EXPECT_TRUE(running.started);
  auto end = f.until(q.id);
  EXPECT_EQ(end.state, JobState::succeeded);
  EXPECT_EQ(end.summary, "done");
  EXPECT_EQ(end.error, std::nullopt);
  EXPECT_TRUE(end.finished);
  // The data given at the spawn and the data returned by the work are merged: b comes from the
  // first, a from the second.
  EXPECT_EQ(end.data, Value::object({{"b", 2}, {"a", 3}}));
  EXPECT_EQ(f.m->get(q.id), end);
  EXPECT_EQ(f.log(q.id), "inf hello\n");
  // Asked right after the final event, so the manager must let go of the job, and have its log
  // written out, before it sends that event.
  EXPECT_FALSE(f.m->holds(q.id));
}

// The work's result and a stop request together decide the outcome. A failure after a stop counts
// as cancelled, and its error and data are dropped; a success after a stop stays a success, with a
// note that the stop came too late.
TEST(JobManager, OutcomesOfFailingStoppedAndThrowingWork) {
  struct Case {
    const char* name;
    bool stop;
    std::function<pl::Result<jobs::JobOutput>()> result;
    JobState state;
    std::optional<std::string> error;
    std::optional<std::string> summary;
    Value data;
    std::string log;
  };
  // The note is added to a summary after a space, or becomes the summary if the work gave none; it
  // also goes to the log.
  const std::string late = std::string(jobs::kStopTooLate);
  std::vector<Case> cases = {
      {"fails", false, [] { return std::unexpected(pl::msg("boom")); }, JobState::failed, "boom", {}, Value::object({{"k", 1}}),
       "inf Failed: boom\n"},
      {"fails with data", false, [] { return std::unexpected(pl::with_data("bad", Value::object({{"d", 2}}))); },
       JobState::failed, "bad", {}, Value::object({{"k", 1}, {"d", 2}}), "inf Failed: bad\n"},
      {"fails after a stop", true, [] { return std::unexpected(pl::with_data("bad", Value::object({{"d", 2}}))); },
       JobState::cancelled, {}, {}, Value::object({{"k", 1}}), ""},
      {"succeeds after a stop", true, [] { return jobs::JobOutput{"built", {}, nullptr}; }, JobState::succeeded, {},
       "built " + late, Value::object({{"k", 1}}), "inf " + late + "\n"},
      {"succeeds after a stop, no summary", true, [] { return jobs::JobOutput{}; }, JobState::succeeded, {}, late,
       Value::object({{"k", 1}}), "inf " + late + "\n"},
      {"throws", false, []() -> pl::Result<jobs::JobOutput> { throw std::runtime_error("kaput"); }, JobState::failed,
       "internal error: kaput", {}, Value::object({{"k", 1}}), ""},
  };
  Fixture f;
  for (const auto& c : cases) {
    // The work holds a reference to the case, which is sound because until waits for the job's end
    // before the loop moves on.
    auto q = f.spawn(
        [&c](jobs::JobCtx ctx) {
          // The job stops itself through its own token, so the stop surely comes before the result
          // and no timing is involved.
          if (c.stop) ctx.token().cancel();
          return c.result();
        },
        false, Value::object({{"k", 1}}));
    auto end = f.until(q.id);
    EXPECT_EQ(end.state, c.state) << c.name;
    EXPECT_EQ(end.error, c.error) << c.name;
    EXPECT_EQ(end.summary, c.summary) << c.name;
    EXPECT_EQ(end.data, c.data) << c.name;
    EXPECT_TRUE(end.started && end.finished) << c.name;
    EXPECT_EQ(f.log(q.id), c.log) << c.name;
  }
}

// Two jobs with a slot may run at a time. The third must stay queued and say so in its log, while
// a job that asks for no slot passes it.
TEST(JobManager, ThirdSlotJobWaitsWhileAJobWithoutSlotRunsAtOnce) {
  Fixture f;
  Gate g1, g2, g3, free_gate;
  auto j1 = f.spawn(g1.work(), true);
  auto j2 = f.spawn(g2.work(), true);
  auto j3 = f.spawn(g3.work(), true);
  auto free_job = f.spawn(free_gate.work(), false);
  f.until(free_job.id, JobState::running);  // not held up by the slots
  // Waiting changes no state and so cannot be awaited with until; the log is polled instead.
  ASSERT_TRUE(testkit::wait_until([&] { return f.log(j3.id) != ""; }));
  EXPECT_EQ(f.log(j3.id), "inf Waiting for a free slot: 2 builds or packages are running.\n");
  EXPECT_EQ(f.m->get(j3.id)->state, JobState::queued);
  g2.release();
  EXPECT_EQ(f.until(j2.id).state, JobState::succeeded);
  // The receiver throws away events it passes over. The wait for the end of j2 would swallow an
  // earlier start of j3, so this works because the slot is handed on after j2's final event.
  EXPECT_EQ(f.until(j3.id, JobState::running).state, JobState::running);
  // Read from the record, since the running event of j1 was already passed over.
  EXPECT_EQ(f.m->get(j1.id)->state, JobState::running);
  for (auto* g : {&g1, &g3, &free_gate}) g->release();
  EXPECT_TRUE(testkit::wait_until([&] { return f.m->live_jobs() == 0; }));
}

// Two gated jobs fill the slots, so the third is stopped before its work is called. It must still
// get a final record, with a finish time but no start time.
TEST(JobManager, StoppedWhileQueuedEndsCancelledWithoutStarting) {
  Fixture f;
  Gate g1, g2;
  f.spawn(g1.work(), true);
  f.spawn(g2.work(), true);
  bool ran = false;
  auto q = f.spawn(
      [&](jobs::JobCtx) -> pl::Result<jobs::JobOutput> {
        ran = true;
        return jobs::JobOutput{};
      },
      true);
  EXPECT_TRUE(f.m->cancel_local(q.id));
  auto end = f.until(q.id);
  EXPECT_EQ(end.state, JobState::cancelled);
  EXPECT_EQ(end.started, std::nullopt);
  EXPECT_TRUE(end.finished);
  EXPECT_FALSE(ran);
  // The job has ended, so there is nothing left to stop; an id that is not well formed gives the
  // same answer.
  EXPECT_FALSE(f.m->cancel_local(q.id));
  EXPECT_FALSE(f.m->cancel_local("../../x"));
  g1.release();
  g2.release();
  // The gates go before the manager: their jobs must be done with them first.
  EXPECT_TRUE(testkit::wait_until([&] { return f.m->live_jobs() == 0; }));
}

// The gate is never opened, so the marker file is the one thing that can end this job. The marker
// must be gone by the time the final event arrives.
TEST(JobManager, CancelMarkerStopsTheJobAndIsRemoved) {
  Fixture f;
  Gate never;
  auto q = f.spawn(never.work());
  f.until(q.id, JobState::running);
  auto marker = f.t / "jobs" / (q.id + ".cancel");
  testkit::write_file(marker, "");
  EXPECT_EQ(f.until(q.id).state, JobState::cancelled);
  EXPECT_FALSE(fs::exists(marker));
}

// With a plain file where the folder was, no log can be opened. Spawn must report that without
// leaving a trace: no event and no live job.
TEST(JobManager, LogThatCannotBeOpenedFailsBeforeAnyRecord) {
  Fixture f;
  fs::remove_all(f.t / "jobs");
  testkit::write_file(f.t / "jobs", "not a folder");
  auto r = f.m->spawn(std::nullopt, jobs::JobKind::other, "t", false,
                      [](jobs::JobCtx) -> pl::Result<jobs::JobOutput> { return jobs::JobOutput{}; });
  EXPECT_FALSE(r);
  // A deadline of now takes an event that is already waiting and does not wait for one.
  EXPECT_FALSE(f.rx.recv_until(std::chrono::steady_clock::now()));
  EXPECT_EQ(f.m->live_jobs(), 0u);
}

// Opening takes over after a process that died: unfinished jobs whose owner is gone become failed,
// and their cancel markers are removed. A job with a living owner must keep its record unchanged.
TEST(JobManager, OpeningFailsJobsOfOwnersThatAreGoneOnly) {
  testkit::TempDir t;
  pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  // The child must be reaped, or its pid would still count as a process.
  ASSERT_EQ(::waitpid(child, nullptr, 0), child);
  auto self = static_cast<uint32_t>(::getpid());
  auto self_start = static_cast<uint64_t>(*pl::runner::process_start(self));
  std::vector<JobRecord> records = {
      live_record("100-aaaaaaaa", static_cast<uint32_t>(child), std::nullopt),  // gone
      live_record("100-bbbbbbbb", self, self_start + 1),                      // pid reused
      live_record("100-cccccccc", std::nullopt, std::nullopt),                // no owner
      live_record("100-dddddddd", self, self_start),                          // alive
  };
  // A queued job whose owner is gone will never start, so it has to fail just like a running one.
  records[2].state = JobState::queued;
  for (const auto& r : records) ASSERT_TRUE(pl::store::write_json(t / "jobs" / (r.id + ".json"), r));
  testkit::write_file(t / "jobs/100-aaaaaaaa.cancel", "");
  testkit::write_file(t / "jobs/100-dddddddd.cancel", "");

  auto m = JobManager::open(t / "jobs");
  ASSERT_TRUE(m);
  for (const auto& before : records) {
    auto after = (*m)->get(before.id);
    ASSERT_TRUE(after);
    if (before.id == "100-dddddddd") {
      EXPECT_EQ(*after, before);
      continue;
    }
    EXPECT_EQ(after->state, JobState::failed) << before.id;
    EXPECT_EQ(after->error, std::string(jobs::kOwnerGone));
    EXPECT_TRUE(after->finished);
    // Recovery sets the state, error and finish time but leaves the start time as it was.
    EXPECT_EQ(after->started, before.started);
  }
  EXPECT_FALSE(fs::exists(t / "jobs/100-aaaaaaaa.cancel"));
  EXPECT_TRUE(fs::exists(t / "jobs/100-dddddddd.cancel"));  // its job still runs
}

// A job has a file named after its id in the live folder for as long as it is unfinished, and data
// recorded by the work is saved while it still runs.
TEST(JobManager, LiveMarkerAndRecordedDataFollowTheJob) {
  Fixture f;
  Gate gate;
  Gate recorded;
  auto q = f.spawn(
      [&](jobs::JobCtx ctx) -> pl::Result<jobs::JobOutput> {
        ctx.record_data(Value::object({{"product_id", "demo"}}));
        recorded.release();
        // Runs the gate's work inside this one, so the job stays open until the test has looked at
        // it.
        return gate.work()(ctx);
      },
      false, Value::object({{"b", 2}}));
  // Checked without waiting: the marker must exist when spawn returns, or a process that dies
  // right after would leave a job that no later opening finds.
  const fs::path marker = f.t / "jobs/live" / q.id;
  EXPECT_TRUE(fs::exists(marker));
  ASSERT_TRUE(testkit::wait_until([&] {
    auto rec = f.m->get(q.id);
    return rec && rec->data == Value::object({{"b", 2}, {"product_id", "demo"}});
  }));
  EXPECT_EQ(f.m->get(q.id)->state, JobState::running);
  gate.release();
  auto end = f.until(q.id);
  // The gate's work returns no data of its own, and that must not wipe out what was recorded.
  EXPECT_EQ(end.data, Value::object({{"b", 2}, {"product_id", "demo"}}));
  EXPECT_FALSE(fs::exists(marker));
}

// Opening goes by the names in the live folder instead of reading the whole history. The steps
// build on one another: the first opening makes that folder, the next ones rely on it, and the
// last finds it unusable.
TEST(JobManager, OpeningReadsOnlyTheRecordsMarkedLive) {
  testkit::TempDir t;
  pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ASSERT_EQ(::waitpid(child, nullptr, 0), child);
  const fs::path dir = t / "jobs";
  // The owner of these records is a reaped child, so one that is still running afterwards was not
  // read.
  auto gone = [&](std::string id) { return live_record(std::move(id), static_cast<uint32_t>(child), std::nullopt); };
  auto put = [&](const JobRecord& r) { ASSERT_TRUE(pl::store::write_json(dir / (r.id + ".json"), r)); };
  // A folder from before the markers: one full read marks and fails the job.
  put(gone("100-aaaaaaaa"));
  ASSERT_TRUE(JobManager::open(dir));
  EXPECT_EQ((*JobManager::open(dir))->get("100-aaaaaaaa")->state, JobState::failed);
  // Failing the job also took away the marker made for it.
  EXPECT_TRUE(fs::is_empty(dir / "live"));

  // From then on a record without a marker is not read at opening.
  put(gone("100-bbbbbbbb"));
  testkit::write_file(dir / "live/100-cccccccc", "");  // an old marker without a record
  // Age separates this marker from the next one. A marker without a record may belong to a job
  // whose record is about to be written, so a fresh one must stay.
  fs::last_write_time(dir / "live/100-cccccccc", fs::file_time_type::clock::now() - std::chrono::hours(1));
  testkit::write_file(dir / "live/100-dddddddd", "");  // a job being started
  testkit::write_file(dir / "live/not-an-id", "");
  // This job has its final record but still has a marker, as after a process that died between the
  // two steps. The marker goes and the record stays as it is.
  auto ended = gone("100-eeeeeeee");
  ended.state = JobState::succeeded;
  put(ended);
  testkit::write_file(dir / "live/100-eeeeeeee", "");
  put(gone("100-ffffffff"));
  testkit::write_file(dir / "live/100-ffffffff", "");
  // The callback can give the error text for a job whose owner is gone; here it does so for one
  // id.
  auto explained = JobManager::open(dir, [](const JobRecord& r) -> std::optional<std::string> {
    return r.id == "100-ffffffff" ? std::optional<std::string>("closed after saving") : std::nullopt;
  });
  ASSERT_TRUE(explained);
  // Still running although its owner is gone: it has no marker, so it was passed over.
  EXPECT_EQ((*explained)->get("100-bbbbbbbb")->state, JobState::running);
  EXPECT_EQ((*explained)->get("100-ffffffff")->error, "closed after saving");
  EXPECT_EQ((*explained)->get("100-eeeeeeee"), ended);
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(dir / "live")) left.push_back(e.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"100-dddddddd"});

  // Markers that are no folder are rebuilt from the records.
  fs::remove_all(dir / "live");
  // With a file in the folder's place there are no markers to go by, so the records are read in
  // full again; that is when 100-bbbbbbbb is at last found and failed.
  testkit::write_file(dir / "live", "x");
  ASSERT_TRUE(JobManager::open(dir));
  EXPECT_EQ((*JobManager::open(dir))->get("100-bbbbbbbb")->error, std::string(jobs::kOwnerGone));
  EXPECT_TRUE(fs::is_directory(dir / "live"));
}

// A folder cannot be made below a plain file, and open must return an error instead of a manager.
TEST(JobManager, OpeningFailsWhenTheFolderCannotBeMade) {
  testkit::TempDir t;
  testkit::write_file(t / "file", "x");
  EXPECT_FALSE(JobManager::open(t / "file/jobs"));
}

TEST(MergeData, ObjectsMergeNullKeepsOtherValuesReplace) {
  // The keys go in as b, a, against the alphabet, so that insertion order and sorted order give
  // different results.
  auto initial = [] {
    pl::json::Object o;
    o.push_back_unchecked("b", 2);
    o.push_back_unchecked("a", 1);
    return Value(std::move(o));
  };
  auto keys = [](const Value& v) {
    std::string out;
    for (const auto& [k, _] : *v.as_object()) out += k;
    return out;
  };
  auto returned = Value::object({{"a", 3}, {"c", 4}});
  // The order is a setting outside this test, so it is kept here and put back after the loop for
  // the tests that follow.
  auto order = pl::json::object_order();
  // In insertion order a keeps its place with the new value 3 and c is added at the end: "bac".
  // Sorted, the same keys give "abc".
  for (auto [o, want] : {std::pair{pl::json::ObjectOrder::Insertion, "bac"}, std::pair{pl::json::ObjectOrder::Sorted, "abc"}}) {
    pl::json::set_object_order(o);
    auto merged = jobs::merge_data(initial(), returned);
    EXPECT_EQ(keys(merged), want);
    // Comparing values does not look at the order of keys, which is why the keys are checked on
    // their own above.
    EXPECT_EQ(merged, Value::object({{"a", 3}, {"b", 2}, {"c", 4}}));
  }
  pl::json::set_object_order(order);
  EXPECT_EQ(jobs::merge_data(initial(), nullptr), initial());
  // Merging needs an object on both sides; if either is an array, the returned value takes the
  // place of the first.
  EXPECT_EQ(jobs::merge_data(initial(), Value::array({1})), Value::array({1}));
  EXPECT_EQ(jobs::merge_data(Value::array({1}), returned), returned);
}

}  // namespace
