/*
 * Checks a bounded broadcast queue from the receiving side: senders never wait, and each receiver
 * reads the events sent after it subscribed. A receive yields an event, a lag notice or a closed
 * mark, and these tests tell them apart by variant alternative.
 */
#include "pl/jobs/broadcast.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

using B = pl::jobs::Broadcast<int>;
using Item = B::Receiver::Item;
using namespace std::chrono_literals;

// Lag and close both map to -1, which works because no test sends -1.
int value(const Item& item) {
  auto* p = std::get_if<std::shared_ptr<const int>>(&item);
  return p ? **p : -1;
}
// An expired deadline turns recv_until into a poll that returns empty instead of blocking.
auto past() { return std::chrono::steady_clock::now() - 1ms; }

TEST(Broadcast, ReceiversSeeOnlyLaterEventsInOrder) {
  B b(8);
  b.send(1);
  auto r1 = b.subscribe();
  b.send(2);
  auto r2 = b.subscribe();
  b.send(3);
  EXPECT_EQ(value(r1.recv()), 2);
  EXPECT_EQ(value(r1.recv()), 3);
  EXPECT_EQ(value(r2.recv()), 3);
  EXPECT_FALSE(r1.recv_until(past()).has_value());
}

TEST(Broadcast, SlowReceiverLagsAndResumesWithTheOldestKept) {
  B b(4);
  auto r = b.subscribe();
  for (int i = 0; i < 10; ++i) b.send(i);  // never blocks, though nobody reads
  auto first = r.recv();
  ASSERT_TRUE(std::holds_alternative<B::Receiver::Lagged>(first));
  // Ten sends into capacity 4 keep 6 to 9, so 0 to 5 are missed.
  EXPECT_EQ(std::get<B::Receiver::Lagged>(first).missed, 6u);
  std::vector<int> got;
  while (auto item = r.recv_until(past())) got.push_back(value(*item));
  EXPECT_EQ(got, (std::vector<int>{6, 7, 8, 9}));
}

TEST(Broadcast, CloseDeliversWhatIsKeptThenClosed) {
  B b(4);
  auto r = b.subscribe();
  b.send(1);
  b.close();
  b.send(2);  // dropped
  EXPECT_EQ(value(r.recv()), 1);
  EXPECT_TRUE(std::holds_alternative<B::Receiver::Closed>(r.recv()));
  EXPECT_TRUE(std::holds_alternative<B::Receiver::Closed>(b.subscribe().recv()));
}

TEST(Broadcast, BlockedReceiverWakesOnSendFromAnotherThread) {
  B b(4096);
  auto r = b.subscribe();
  // Subscribing came first, so the event is seen whether the send precedes the wait or interrupts
  // it.
  std::thread t([&] { b.send(42); });
  auto item = r.recv_until(std::chrono::steady_clock::now() + 10s);
  t.join();
  ASSERT_TRUE(item.has_value());
  EXPECT_EQ(value(*item), 42);
}

}  // namespace
