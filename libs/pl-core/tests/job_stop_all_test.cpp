// Stopping every job of the process and the programs they run.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <thread>

#include "job_fixture.hpp"
#include "pl/model/command.hpp"
#include "pl/runner/pgroup.hpp"
#include "pl/runner/run.hpp"

namespace {

using namespace jobtest;
using namespace std::chrono_literals;
namespace runner = pl::runner;

// Work that runs the helper, which ignores SIGTERM, through the runner.
jobs::Work stubborn_child() {
  return [](jobs::JobCtx ctx) -> pl::Result<jobs::JobOutput> {
    pl::model::CommandSpec cmd;
    cmd.program = PL_CHILD_HELPER;
    cmd.args = {"ignore-term"};
    runner::RunOptions opts;
    opts.cancel = ctx.token();
    auto outcome = PL_TRY(runner::run(cmd, "/", opts, ctx.sink()));
    if (!outcome.ok()) return std::unexpected(pl::msg("stopped"));
    return jobs::JobOutput{};
  };
}

// The child's group once it said it is ready.
runner::GroupId started_group(Fixture& f, const std::string& id) {
  EXPECT_TRUE(testkit::wait_until([&] {
    for (const auto& l : f.m->log(id, jobs::kNoLimit))
      if (l.text == "ready") return true;
    return false;
  }));
  auto groups = runner::running_groups();
  EXPECT_EQ(groups.size(), 1u);
  return groups.empty() ? 0 : *groups.begin();
}

double seconds_of(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

TEST(StopAll, NoJobReturnsAtOnce) {
  Fixture f;
  auto start = std::chrono::steady_clock::now();
  f.m->stop_all();
  f.m->stop_all();
  EXPECT_LT(seconds_of(std::chrono::steady_clock::now() - start), 4.0);  // far below the 5 s grace
}

TEST(StopAll, CooperativeJobsEndCancelledWithinTheGrace) {
  Fixture f;
  Gate a, b;
  auto one = f.spawn(a.work());
  auto two = f.spawn(b.work(), true);
  f.m->stop_all();
  for (const auto& id : {one.id, two.id}) {
    auto end = f.m->wait(id, pl::clock::steady_now() + 10s);
    ASSERT_TRUE(end);
    EXPECT_EQ(end->state, JobState::cancelled);
    EXPECT_FALSE(end->summary);
  }
  EXPECT_TRUE(testkit::wait_until([&] { return f.m->live_jobs() == 0; }));
}

// The desktop's quit says why: running jobs and one still waiting for a run
// slot end cancelled with the sentence as summary and last log line.
TEST(StopAll, AReasonIsEachStoppedJobsSummary) {
  Fixture f;
  Gate a, b, c;
  const std::vector<std::string> ids = {f.spawn(a.work(), true).id, f.spawn(b.work(), true).id,
                                        f.spawn(c.work(), true).id};
  ASSERT_TRUE(testkit::wait_until([&] {
    size_t running = 0;
    for (const auto& id : ids) running += f.m->get(id)->state == JobState::running;
    return running == 2;
  }));
  f.m->stop_all(jobs::kStopGrace, jobs::kStoppedByQuit);
  for (const auto& id : ids) {
    auto saved = f.m->get(id);
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->state, JobState::cancelled) << id;
    EXPECT_EQ(saved->summary, std::string(jobs::kStoppedByQuit)) << id;
    EXPECT_TRUE(f.log(id).ends_with(std::string(jobs::kStoppedByQuit) + "\n")) << f.log(id);
  }
}

// A front end exits right after stop_all: each job's last record must be on
// disk by then, however slow its write. The hook holds that write open.
TEST(StopAll, ReturnsOnlyAfterTheLastRecordsAreWritten) {
  Fixture f;
  f.m->set_before_write([](const JobRecord& r) {
    if (jobs::is_final(r.state)) std::this_thread::sleep_for(150ms);
  });
  Gate gate;
  auto job = f.spawn(gate.work());
  f.until(job.id, JobState::running);
  f.m->stop_all();
  auto saved = f.m->get(job.id);
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->state, JobState::cancelled);
}

TEST(StopAll, AChildIgnoringSigtermIsKilledAfterTheGrace) {
  // The helper is named by its full path: no need to ask the login shell for PATH.
  ::setenv("PORTLARK_NO_SHELL_PATH", "1", 1);
  for (auto grace : {200ms, 0ms}) {
    Fixture f;
    auto job = f.spawn(stubborn_child());
    runner::GroupId group = started_group(f, job.id);
    ASSERT_GT(group, 1);
    auto start = std::chrono::steady_clock::now();
    f.m->stop_all(grace);
    // Killed well before the runner's own SIGKILL 3 s after SIGTERM.
    EXPECT_LT(seconds_of(std::chrono::steady_clock::now() - start), 2.5);
    EXPECT_TRUE(testkit::wait_until([&] { return !runner::group_running(group); }, 2s));
    EXPECT_EQ(f.until(job.id).state, JobState::cancelled);
    f.m->stop_all(grace);  // again: nothing left to do
  }
}

}  // namespace
