#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>
#include <vector>

#include "pl/model/actor.hpp"

namespace {

using pl::model::Actor;
using pl::model::AgentRef;

TEST(AgentRef, EqualityIncludesId) {
  AgentRef a{"claude-code", "Claude Code", std::nullopt};
  EXPECT_EQ(a, (AgentRef{"claude-code", "Claude Code", std::nullopt}));
  EXPECT_NE(a, (AgentRef{"claude-code", "Claude Code", "claude"}));
  EXPECT_NE(a, (AgentRef{"claude-code", "Claude", std::nullopt}));
}

TEST(Actor, CopiesShareOneSlot) {
  Actor slot;
  EXPECT_FALSE(slot.get());
  Actor copy = slot;
  AgentRef agent{"cursor", "Cursor", std::nullopt};
  slot.set(agent);
  EXPECT_EQ(slot.get(), agent);
  EXPECT_EQ(copy.get(), agent);
  EXPECT_FALSE(Actor().get());
  copy.set(std::nullopt);
  EXPECT_FALSE(slot.get());
}

TEST(Actor, PoisonedSlotReadsEmptyAndIgnoresWrites) {
  Actor slot;
  slot.set(AgentRef{"a", "A", std::nullopt});
  // A writer that fails part-way through.
  EXPECT_THROW((void)slot.slot()->with([](std::optional<AgentRef>& v) {
    v->name = "half";
    throw std::runtime_error("boom");
  }),
               std::runtime_error);
  EXPECT_FALSE(slot.get());
  slot.set(AgentRef{"b", "B", std::nullopt});
  EXPECT_FALSE(slot.get());
  EXPECT_TRUE(slot.slot()->poisoned());
}

TEST(Actor, ReadersAndWriterRunTogether) {
  Actor slot;
  AgentRef a{"a", "A", "x"}, b{"b", "B", std::nullopt};
  std::vector<std::thread> readers;
  std::atomic<bool> bad = false;
  for (int t = 0; t < 4; ++t)
    readers.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) {
        auto v = slot.get();
        if (v && *v != a && *v != b) bad = true;
      }
    });
  for (int i = 0; i < 2000; ++i) slot.set(i % 2 ? a : b);
  for (auto& t : readers) t.join();
  EXPECT_FALSE(bad);
}

}  // namespace
