#include <gtest/gtest.h>

#include "testkit/testkit.hpp"

namespace {

// Real time on purpose: the group ignores SIGTERM and the SIGKILL comes
// about three seconds later.
TEST(ProcessGroupProbe, TrappingGroupGoneAboutThreeSecondsLater) {
  auto r = testkit::run_probe({"pgroup", "spawn-and-kill", "--trap", "--after-ms", "200"});
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_TRUE(r.out.starts_with("gone after ")) << r.out;
  int ms = std::stoi(r.out.substr(11));
  EXPECT_GE(ms, 2900);
  EXPECT_LT(ms, 4500);
}

}  // namespace
