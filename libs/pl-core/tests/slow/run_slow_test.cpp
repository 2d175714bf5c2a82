#include <gtest/gtest.h>

#include <string>

#include "testkit/testkit.hpp"

namespace {

struct Ran {
  testkit::RunResult r;
  uint64_t elapsed_ms = 0;  // as the runner measured it
};
Ran probe_run(const std::vector<std::string>& args) {
  testkit::TempDir home;
  testkit::FakeBin bin(home.path());
  std::vector<std::string> full{"run"};
  full.insert(full.end(), args.begin(), args.end());
  Ran ran{testkit::run_probe(full, bin.env())};
  auto at = ran.r.out.find("\"elapsed_ms\":");
  if (at != std::string::npos) ran.elapsed_ms = std::stoull(ran.r.out.substr(at + 13));
  return ran;
}

TEST(RunnerSlow, IdleForOneSecond) {
  auto t = probe_run({"--idle-ms", "1000", "--", "sleep", "5"});
  EXPECT_EQ(t.r.status, 0) << t.r.err;
  EXPECT_TRUE(t.r.out.starts_with("info $ sleep 5\ninfo Stopped: no output for 1 second\noutcome "
                                  R"({"code":null,"cancelled":false,"timed_out":false,"went_idle":true,)"))
      << t.r.out;
  EXPECT_GE(t.elapsed_ms, 1000u);
  EXPECT_LT(t.elapsed_ms, 4900u);  // not sleep's 5 s
}

TEST(RunnerSlow, ChildIgnoringTermIsKilledThreeSecondsLater) {
  // The limit leaves the helper time to start and ignore SIGTERM, even on a busy machine.
  auto t = probe_run({"--timeout-ms", "1500", "--", PL_CHILD_HELPER, "ignore-term"});
  EXPECT_NE(t.r.out.find("stdout ready\ninfo Stopped: took longer than 1 second\n"), std::string::npos) << t.r.out;
  EXPECT_NE(t.r.out.find(R"("code":null,"cancelled":false,"timed_out":true)"), std::string::npos);
  EXPECT_GE(t.elapsed_ms, 4500u);
  EXPECT_LT(t.elapsed_ms, 30'000u);  // not the helper's minute
}

TEST(RunnerSlow, BackgroundChildHoldingOutputEndsTwoSecondsAfterExit) {
  auto t = probe_run({"--", PL_CHILD_HELPER, "background"});
  EXPECT_NE(t.r.out.find("stdout parent done\noutcome "
                         R"({"code":0,"cancelled":false,"timed_out":false,"went_idle":false,)"),
            std::string::npos)
      << t.r.out;
  EXPECT_GE(t.elapsed_ms, 2000u);
  EXPECT_LT(t.elapsed_ms, 30'000u);  // not the background child's minute
}

// A grandchild that keeps the output pipe after its parent failed: the run
// ends with the parent's code and lines, not the grandchild's minute, and what
// the grandchild would write later is not waited for.
TEST(RunnerSlow, GrandchildHoldingThePipeKeepsTheParentsOutcome) {
  auto t = probe_run({"--", "sh", "-c", "(sleep 60; echo late) & echo parent; exit 5"});
  EXPECT_NE(t.r.out.find("stdout parent\noutcome "
                         R"({"code":5,"cancelled":false,"timed_out":false,"went_idle":false,)"),
            std::string::npos)
      << t.r.out;
  EXPECT_EQ(t.r.out.find("stdout late"), std::string::npos) << t.r.out;
  EXPECT_LT(t.elapsed_ms, 30'000u);  // not the grandchild's minute
}

TEST(RunnerSlow, CancelAfterTheLimitSetsBothFlags) {
  // The child survives SIGTERM long enough for the cancel to arrive.
  auto t = probe_run({"--timeout-ms", "1000", "--cancel-after-ms", "1600", "--", "sh", "-c",
                      "trap 'sleep 1.5; exit 3' TERM; sleep 10 & wait"});
  EXPECT_NE(t.r.out.find("info Stopped.\noutcome "
                         R"({"code":null,"cancelled":true,"timed_out":true,"went_idle":false,)"),
            std::string::npos)
      << t.r.out;
}

}  // namespace
