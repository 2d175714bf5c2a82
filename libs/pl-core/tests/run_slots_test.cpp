// The run slots: first come, first served, and a waiter gives way to its stop.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "pl/jobs/run_slots.hpp"
#include "testkit/testkit.hpp"

namespace {

using pl::jobs::RunSlots;
using pl::runner::CancelToken;

TEST(RunSlots, WaitersGetSlotsInOrderOfArrival) {
  RunSlots slots(1);
  auto first = slots.arrive();
  ASSERT_TRUE(first.granted());
  auto held = first.wait(CancelToken());
  ASSERT_TRUE(held);
  auto second = slots.arrive();
  auto third = slots.arrive();
  EXPECT_FALSE(second.granted());
  EXPECT_FALSE(slots.try_acquire());  // never passes the line

  std::atomic<int> order{0}, second_at{0}, third_at{0};
  // The later arrival starts waiting first; it must still come second.
  std::thread t3([&] {
    auto p = third.wait(CancelToken());
    third_at = ++order;
  });
  ASSERT_TRUE(testkit::wait_until([&] { return slots.waiting() == 2; }));
  std::thread t2([&] {
    auto p = second.wait(CancelToken());
    second_at = ++order;
  });
  held->release();
  t2.join();
  t3.join();
  EXPECT_EQ(second_at, 1);
  EXPECT_EQ(third_at, 2);
  EXPECT_EQ(slots.available(), 1);
}

TEST(RunSlots, StopEndsTheWaitAndLetsTheNextGo) {
  RunSlots slots(1);
  auto held = slots.try_acquire();
  ASSERT_TRUE(held);
  CancelToken stop;
  auto first = slots.arrive();
  auto second = slots.arrive();
  std::optional<RunSlots::Permit> got;
  std::thread waiter([&] { got = first.wait(stop); });
  stop.cancel();
  waiter.join();
  EXPECT_FALSE(got);
  held.reset();
  EXPECT_TRUE(second.wait(CancelToken()));  // the stopped one left the line
  EXPECT_FALSE(slots.acquire(stop));        // already stopped: none at once
  EXPECT_EQ(slots.waiting(), 0);
}

}  // namespace
