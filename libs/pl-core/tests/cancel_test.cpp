/*
 * Exercises a cancellation signal that can be observed by asking, by a timed wait, by polling a
 * file descriptor or by a callback. Copies of a token share one state, and cancelling is
 * permanent. A callback stays registered for as long as its registration object lives, so the
 * tests control lifetimes with scopes and resets. A last test checks declared job types at compile
 * level.
 */
#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <thread>

#include "pl/jobs/broadcast.hpp"
#include "pl/jobs/run_slots.hpp"
#include "pl/runner/cancel.hpp"

namespace {

using pl::runner::CancelToken;
using namespace std::chrono_literals;

// The zero timeout makes this an instant check, and nothing is read from the descriptor, so
// checking doesn't change its state.
bool readable(int fd) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, 0) == 1 && (p.revents & POLLIN);
}

TEST(CancelToken, CopiesShareOneStateAndCancelOnce) {
  CancelToken a;
  CancelToken b = a;
  EXPECT_FALSE(b.is_cancelled());
  EXPECT_FALSE(a.wait_until(std::chrono::steady_clock::now() + 5ms));
  int runs = 0;
  // The registration must be held in a variable; a discarded one would unregister the callback
  // before the cancel.
  auto reg = a.on_cancel([&] { ++runs; });
  b.cancel();
  b.cancel();
  EXPECT_TRUE(a.is_cancelled());
  EXPECT_TRUE(a.wait_until(std::chrono::steady_clock::now()));
  EXPECT_EQ(runs, 1);
  EXPECT_FALSE(CancelToken().is_cancelled());
}

TEST(CancelToken, WakesWaitersPollersAndLateCallbacks) {
  CancelToken t;
  int fd = t.fd();
  ASSERT_GE(fd, 0);
  EXPECT_FALSE(readable(fd));
  std::atomic<bool> woke{false};
  std::thread waiter([&] { woke = t.wait_until(std::chrono::steady_clock::now() + 10s); });
  // Gives the waiter time to block, so the cancel most likely has to wake it.
  std::this_thread::sleep_for(20ms);
  t.cancel();
  waiter.join();
  EXPECT_TRUE(woke);
  EXPECT_TRUE(readable(fd));
  EXPECT_TRUE(readable(fd));  // stays readable
  EXPECT_EQ(t.fd(), fd);

  bool ran = false;
  auto reg = t.on_cancel([&] { ran = true; });  // already cancelled: runs at once
  EXPECT_TRUE(ran);

  CancelToken late;
  late.cancel();
  EXPECT_TRUE(readable(late.fd()));  // made after the cancel
}

TEST(CancelToken, DroppedRegistrationNeverRuns) {
  CancelToken t;
  int runs = 0;
  {
    auto reg = t.on_cancel([&] { ++runs; });
    // Ownership moves here, and both objects die at the brace below, which drops the callback.
    auto moved = std::move(reg);
  }
  // The step of 10 tells the callbacks apart: 11 would mean the dropped one also ran.
  auto kept = t.on_cancel([&] { runs += 10; });
  t.cancel();
  EXPECT_EQ(runs, 10);
}

TEST(CancelToken, RegistrationWaitsForARunningCallback) {
  CancelToken t;
  std::atomic<bool> inside{false}, done{false};
  // Held by pointer so the test can destroy the registration while its callback is still sleeping.
  auto reg = std::make_unique<CancelToken::Registration>(t.on_cancel([&] {
    inside = true;
    std::this_thread::sleep_for(50ms);
    done = true;
  }));
  std::thread canceller([&] { t.cancel(); });
  while (!inside) std::this_thread::yield();
  reg.reset();  // must not return while the callback runs
  EXPECT_TRUE(done);
  canceller.join();
}

// The job manager's shared types only need to be usable as declared.
TEST(JobTypes, DeclarationsCompile) {
  using B = pl::jobs::Broadcast<int>;
  // The extra parentheses keep the macro from splitting its argument at the template commas.
  EXPECT_TRUE((std::is_same_v<B::Receiver::Item,
                              std::variant<std::shared_ptr<const int>, B::Receiver::Lagged, B::Receiver::Closed>>));
  EXPECT_TRUE(std::is_class_v<pl::jobs::RunSlots>);
}

}  // namespace
