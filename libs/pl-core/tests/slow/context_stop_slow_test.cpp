// stop_all with the grace time every front end gives: a child that ignores
// SIGTERM is gone by the runner's SIGKILL about three seconds after SIGTERM.
#include <gtest/gtest.h>

#include "pl/base/clock.hpp"
#include "pl/jobs/manager.hpp"
#include "pl/library/context.hpp"
#include "pl/model/command.hpp"
#include "pl/runner/pgroup.hpp"
#include "pl/runner/run.hpp"
#include "testkit/scoped_env.hpp"
#include "testkit/testkit.hpp"

namespace {

namespace jobs = pl::jobs;
namespace runner = pl::runner;

TEST(ContextSlow, StopAllWithTheDefaultGrace) {
  testkit::TempDir t;
  testkit::ScopedEnv no_shell(testkit::Env{{"PORTLARK_NO_SHELL_PATH", "1"}});
  auto ctx = pl::Context::open_for_tests(t / "store");
  ASSERT_TRUE(ctx) << ctx.error().display();
  const auto before = runner::running_groups();
  pl::model::CommandSpec cmd("bash", {"-c", "trap '' TERM; echo ready; sleep 60; :"});
  auto rec = ctx->jobs->spawn(std::nullopt, jobs::JobKind::other, "stop-all demo", false,
                              [cmd](jobs::JobCtx job) -> pl::Result<jobs::JobOutput> {
                                runner::RunOptions run;
                                run.cancel = job.token();
                                auto outcome = PL_TRY(runner::run(cmd, "/", run, job.sink()));
                                if (!outcome.ok()) return std::unexpected(pl::msg("the program did not succeed"));
                                return jobs::JobOutput{};
                              });
  ASSERT_TRUE(rec) << rec.error().display();
  std::optional<runner::GroupId> group;
  ASSERT_TRUE(testkit::wait_until([&] {
    for (auto g : runner::running_groups())
      if (!before.contains(g)) group = g;
    if (!group) return false;
    for (const auto& l : ctx->jobs->log(rec->id, jobs::kNoLimit))
      if (l.stream != runner::Stream::info && l.text == "ready") return true;
    return false;
  }));
  const auto start = pl::clock::steady_now();
  ctx->jobs->stop_all();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(pl::clock::steady_now() - start).count();
  EXPECT_GE(ms, 2500);  // SIGTERM was ignored
  EXPECT_LT(ms, 5300);  // within the 5 s grace and its last look
  // Orphaned members may wait a while to be reaped by init; none runs.
  EXPECT_TRUE(testkit::wait_until([&] { return !runner::group_running(*group); }, std::chrono::seconds(1)));
  auto end = ctx->jobs->wait(rec->id, pl::clock::steady_now() + std::chrono::seconds(2));
  ASSERT_TRUE(end);
  EXPECT_EQ(end->state, jobs::JobState::cancelled);
}

}  // namespace
