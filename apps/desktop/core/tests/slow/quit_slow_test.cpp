// A quit that has to outwait a job whose program ignores the stop signal.
#include <gtest/gtest.h>

#include "../fake_host.hpp"
#include "pl/library/context.hpp"
#include "pl/model/command.hpp"
#include "pl/runner/pgroup.hpp"
#include "pl/runner/run.hpp"

namespace {

using namespace desktoptest;
namespace jobs = pl::jobs;
namespace runner = pl::runner;

TEST(QuitSlow, AStubbornJobIsKilledAfterTheGraceAndTheQuitEnds) {
  Started s;
  testkit::FakeTools tools(s.dir / "home");
  tools.fake("stubborn", R"({"rules":[{"stdout":"ready\n","ignore_term":true,"sleep_ms":60000}]})");
  const std::string program = (tools.bin_dir() / "stubborn").string();
  const std::string scenario = tools.dir().string();
  auto& manager = *s.app->core().ctx()->jobs;
  auto job = manager.spawn(std::nullopt, jobs::JobKind::build, "stubborn", false,
                           [&](jobs::JobCtx ctx) -> pl::Result<jobs::JobOutput> {
                             runner::RunOptions opts;
                             opts.cancel = ctx.token();
                             opts.env = {{"PL_FAKE_DIR", scenario}};
                             (void)PL_TRY(runner::run(pl::model::CommandSpec(program, {}), "/", opts, ctx.sink()));
                             return jobs::JobOutput{};
                           });
  ASSERT_TRUE(job);
  ASSERT_TRUE(testkit::wait_until([&] {
    for (const auto& l : manager.log(job->id, jobs::kNoLimit))
      if (l.text == "ready") return true;
    return false;
  }));
  auto start = std::chrono::steady_clock::now();
  s.app->exit_requested();
  double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // The program outlives its stop signal; it is killed (by the runner's
  // forced kill or at the grace's end) and the quit ends within about 5.3 s,
  // far below the minute it would sleep.
  EXPECT_LT(took, 9.0);
  auto end = manager.wait(job->id, pl::clock::steady_now() + std::chrono::seconds(5));
  ASSERT_TRUE(end);
  EXPECT_TRUE(jobs::is_final(end->state));
  EXPECT_TRUE(testkit::wait_until([&] { return runner::running_groups().empty(); }));
  auto start_exit = std::chrono::steady_clock::now();
  s.app->exited();  // the jobs are not stopped a second time
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start_exit).count(), 2.0);
}

}  // namespace
