/*
 * Starts real processes in groups of their own and checks how pl::runner tracks, signals and
 * inspects them. Child supplies the groups: it returns once its shell is ready and cleans up
 * whatever a test leaves running. The running and stopping sets belong to the whole process, so an
 * entry left by one test can be seen by the next. Tests of the kill delay install a FakeClock
 * first, so that the delay passes when the test says so.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <thread>

#include "pl/base/clock.hpp"
#include "pl/runner/pgroup.hpp"
#include "testkit/testkit.hpp"

extern char** environ;

namespace {

using namespace std::chrono_literals;
namespace runner = pl::runner;

// A shell leading a group of its own; with ignore_term it and its sleep ignore SIGTERM.
struct Child {
  // Also the id of the group, since the child leads it.
  pid_t pid = -1;
  bool reaped = false;
  // exec turns the shell into the sleep, so the group has one process, and an ignored signal stays
  // ignored across exec.
  explicit Child(bool ignore_term) {
    // The shell says "ready" once its trap is set, so no signal comes before it.
    std::string script = std::string(ignore_term ? "trap '' TERM; " : "") + "echo ready; exec sleep 60";
    int fds[2];
    // Both ends close on exec in the child; the copy made at descriptor 1 does not carry that flag
    // and stays open.
    EXPECT_EQ(pipe2(fds, O_CLOEXEC), 0);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // Group 0 means a new group with the child's own pid as its id.
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    std::string a0 = "sh", a1 = "-c";
    char* argv[] = {a0.data(), a1.data(), script.data(), nullptr};
    EXPECT_EQ(posix_spawn(&pid, "/bin/sh", &fa, &attr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    // With the write end still open here, the read below would hang if the shell died before its
    // line.
    close(fds[1]);
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') {
    }
    close(fds[0]);
  }
  // Whether it ended (and was reaped) within the time given.
  bool ended_within(std::chrono::milliseconds t) {
    // A child can be reaped once only, so the result is remembered; a second waitpid would fail
    // and look like a child still running.
    return reaped || (reaped = testkit::wait_until([&] { return waitpid(pid, nullptr, WNOHANG) == pid; }, t));
  }
  ~Child() {
    if (!reaped) {
      // The minus sign addresses the group, and SIGKILL also ends a child that ignores SIGTERM.
      kill(-pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
};

TEST(GroupGuard, ArmedOnlyForRealGroups) {
  // To kill(), 0 means the caller's own group and -1 every process it may signal, so ids 0 and 1
  // must not arm a guard.
  for (auto id : {std::optional<runner::GroupId>{}, std::optional<runner::GroupId>{0},
                  std::optional<runner::GroupId>{1}, std::optional<runner::GroupId>{-7}}) {
    runner::GroupGuard g(id);
    EXPECT_FALSE(g.armed());
  }
  EXPECT_TRUE(runner::running_groups().empty());
  EXPECT_TRUE(runner::stopping_groups().empty());
  for (int id : {0, 1, -1}) EXPECT_FALSE(runner::group_alive(id));
}

TEST(GroupGuard, ReleasedGuardSignalsNothingDroppedGuardTerminates) {
  Child kept(false), stopped(false);
  {
    runner::GroupGuard g(kept.pid);
    EXPECT_EQ(runner::running_groups(), (std::set<runner::GroupId>{kept.pid}));
    g.release();
    EXPECT_TRUE(runner::running_groups().empty());
  }
  EXPECT_FALSE(kept.ended_within(200ms));
  EXPECT_TRUE(runner::group_alive(kept.pid));
  {
    // The guard is dropped at the closing brace without release, which sends the stop.
    runner::GroupGuard g(stopped.pid);
  }
  EXPECT_TRUE(stopped.ended_within(5s));
  EXPECT_TRUE(runner::running_groups().empty());
  // Reaping the leader does not take the group off the stopping set.
  EXPECT_EQ(runner::stopping_groups(), (std::set<runner::GroupId>{stopped.pid}));
}

TEST(GroupRunning, AnEndedMemberThatWaitsToBeReapedDoesNotRun) {
  // Parent and child both call setpgid, so the group exists whichever of them runs first.
  pid_t pid = ::fork();
  if (pid == 0) {
    ::setpgid(0, 0);
    ::pause();
    ::_exit(0);
  }
  ::setpgid(pid, pid);
  EXPECT_TRUE(testkit::wait_until([&] { return runner::group_running(pid); }));
  ::kill(pid, SIGKILL);
  // The child is dead but not yet reaped here, which is the state under test.
  EXPECT_TRUE(testkit::wait_until([&] { return !runner::group_running(pid); }));
  EXPECT_TRUE(runner::group_alive(pid));  // a zombie still answers signal 0
  ASSERT_EQ(::waitpid(pid, nullptr, 0), pid);
  EXPECT_FALSE(runner::group_running(pid));
  EXPECT_FALSE(runner::group_running(1));
}

TEST(KillGroup, SigkillFollowsOnTheClock) {
  pl::clock::FakeClock fake;
  pl::clock::ScopedClock scope(fake);
  Child stubborn(true);
  runner::kill_group(std::nullopt);  // nothing to stop
  runner::kill_group(stubborn.pid);
  runner::kill_group(stubborn.pid);  // twice: one entry, two kills
  // Real time passes, but the fake clock stands still, so SIGKILL is not yet due.
  EXPECT_FALSE(stubborn.ended_within(300ms));
  // Only this group is looked at: an earlier test in the same process may
  // still have one of its own on the shared stopping list.
  EXPECT_TRUE(runner::stopping_groups().contains(stubborn.pid));
  fake.advance(runner::kKillDelay);
  EXPECT_TRUE(stubborn.ended_within(5s));
  EXPECT_TRUE(testkit::wait_until([&] { return !runner::stopping_groups().contains(stubborn.pid); }, 2s));
}

TEST(KillGroup, KillAllEmptiesBothSets) {
  runner::kill_all_groups();  // nothing known: nothing sent
  Child running(true), stopping(true);
  runner::GroupGuard g(running.pid);
  runner::terminate_group(stopping.pid);
  runner::kill_all_groups();
  EXPECT_TRUE(running.ended_within(5s));
  EXPECT_TRUE(stopping.ended_within(5s));
  EXPECT_TRUE(runner::running_groups().empty());
  EXPECT_TRUE(runner::stopping_groups().empty());
  // The group is gone and its id may be reused, so the guard must not signal it at the end of the
  // scope.
  g.release();
}

TEST(FinishStopping, ReturnsAtOnceOrKillsAtTheLimit) {
  pl::clock::FakeClock fake;
  pl::clock::ScopedClock scope(fake);
  auto t0 = pl::clock::steady_now();
  runner::finish_stopping_groups(t0 + 10s);
  EXPECT_EQ(pl::clock::steady_now(), t0);  // empty: no sleep at all

  Child stubborn(true), polite(false);
  runner::terminate_group(polite.pid);
  // Reaped before the call below, so only the stubborn group can hold it up to the limit.
  ASSERT_TRUE(polite.ended_within(5s));
  runner::terminate_group(stubborn.pid);
  runner::finish_stopping_groups(pl::clock::steady_now() + 500ms);
  EXPECT_GE(pl::clock::steady_now() - t0, 500ms);
  EXPECT_LT(pl::clock::steady_now() - t0, runner::kKillDelay);  // the limit came first
  EXPECT_TRUE(stubborn.ended_within(5s));
  EXPECT_TRUE(runner::stopping_groups().empty());
}

TEST(ProcessStart, TellsProcessesApart) {
  auto mine = runner::process_start(getpid());
  ASSERT_TRUE(mine.has_value());
  auto now_us = std::chrono::duration_cast<std::chrono::microseconds>(
                    std::chrono::system_clock::now().time_since_epoch())
                    .count();
  // The value counts microseconds since the Unix epoch. Two seconds of slack allow for rounding;
  // the lower bound expects a test process younger than an hour.
  EXPECT_LE(*mine, now_us + 2'000'000);
  EXPECT_GT(*mine, now_us - 3600LL * 1'000'000);
  EXPECT_EQ(runner::process_start(getpid()), mine);
  EXPECT_FALSE(runner::process_start(-1).has_value());
  EXPECT_FALSE(runner::process_start(-5).has_value());
  // Above the highest pid Linux hands out.
  EXPECT_FALSE(runner::process_start(999'999'999).has_value());
  Child later(false);
  auto theirs = runner::process_start(later.pid);
  ASSERT_TRUE(theirs.has_value());
  // Not strictly greater: two processes can start within one step of the kernel's clock.
  EXPECT_GE(*theirs, *mine);
}

TEST(ProcessGroupProbe, StopsAPoliteGroupAtOnce) {
  auto r = testkit::run_probe({"pgroup", "spawn-and-kill", "--after-ms", "100"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out.starts_with("gone after ")) << r.out;
  // "gone after " is 11 characters long; stoi reads the number behind it and ignores the rest.
  EXPECT_LT(std::stoi(r.out.substr(11)), 2000);
}

}  // namespace
