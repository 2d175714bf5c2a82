/*
 * Drives for_each_ordered through uneven work, failures and an exception, and checks what its
 * caller sees. A work callback handles item i, and a consume callback then takes the items one
 * after another in index order. The tests share plain vectors and counters between the two
 * callbacks, so they also rely on that order.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "pl/base/parallel.hpp"

namespace {

using pl::parallel::for_each_ordered;

size_t thread_count() {
  // Linux keeps one entry per live thread in this folder, so equal counts before and after a call
  // mean that no thread stayed.
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

TEST(ForEachOrdered, ConsumesInOrderWhateverFinishesFirst) {
  for (size_t n : {0u, 1u, 7u, 3000u}) {
    std::vector<size_t> done(n), order;
    auto r = for_each_ordered(
        n,
        [&](size_t i) {
          if (i % 5 == 0) std::this_thread::yield();
          done[i] = i * 3;
          return pl::ok();
        },
        [&](size_t i) {
          EXPECT_EQ(done[i], i * 3);
          // Pushed without a lock: this holds because consume calls do not overlap.
          order.push_back(i);
          return pl::ok();
        });
    ASSERT_TRUE(r) << n;
    ASSERT_EQ(order.size(), n);
    for (size_t i = 0; i < n; ++i) EXPECT_EQ(order[i], i);
  }
}

TEST(ForEachOrdered, TheFirstFailureInOrderWinsAndNoThreadStays) {
  const size_t before = thread_count();
  struct Case {
    size_t work_fails, consume_fails;
    std::string error;
    size_t consumed;
  };
  // A later item failing sooner never hides an earlier one.
  const Case cases[] = {{900, 5000, "work 900", 900}, {5000, 40, "consume 40", 40}, {41, 40, "consume 40", 40},
                        {40, 41, "work 40", 40}};
  for (const auto& c : cases) {
    std::atomic<size_t> consumed{0};
    auto r = for_each_ordered(
        2000,
        [&](size_t i) -> pl::Status {
          // Item 1999 fails in every case, as a late failure that must not win.
          if (i == c.work_fails || i == 1999) return std::unexpected(pl::msg("work " + std::to_string(i)));
          return pl::ok();
        },
        [&](size_t i) -> pl::Status {
          if (i == c.consume_fails) return std::unexpected(pl::msg("consume " + std::to_string(i)));
          ++consumed;
          return pl::ok();
        });
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), c.error);
    EXPECT_EQ(consumed, c.consumed);
    EXPECT_EQ(thread_count(), before);
  }
  // An exception in work reaches the caller, after the pool has ended.
  EXPECT_THROW((void)for_each_ordered(
                   500,
                   [](size_t i) -> pl::Status {
                     if (i == 300) throw std::runtime_error("boom");
                     return pl::ok();
                   },
                   [](size_t) { return pl::ok(); }),
               std::runtime_error);
  EXPECT_EQ(thread_count(), before);
}

}  // namespace
