// stop_all with the grace time every front end gives: a child that ignores
// SIGTERM is gone by the runner's SIGKILL about three seconds after SIGTERM.
#include <gtest/gtest.h>

#include "pl/json/json.hpp"
#include "pl/runner/pgroup.hpp"
#include "testkit/testkit.hpp"

namespace {

using pl::json::Value;

TEST(ContextProbeSlow, StopAllWithTheDefaultGrace) {
  testkit::TempDir t;
  auto r = testkit::run_probe(
      {"context", "stop-all", "--ready", "ready", "--", "bash", "-c", "trap '' TERM; echo ready; sleep 60; :"},
      {{"PORTLARK_HOME", t.str()}, {"PORTLARK_NO_SHELL_PATH", "1"}});
  ASSERT_EQ(r.status, 0) << r.err;
  auto v = pl::json::from_text<Value>(r.out);
  ASSERT_TRUE(v) << r.out;
  EXPECT_EQ(*v->find("group_running"), Value(false)) << r.out;
  EXPECT_EQ(*v->find("state"), Value("cancelled")) << r.out;
  auto ms = v->find("stop_ms")->as_u64().value_or(0);
  EXPECT_GE(ms, 2500u) << r.out;  // SIGTERM was ignored
  EXPECT_LT(ms, 5300u) << r.out;  // within the 5 s grace and its last look
  // Orphaned members may wait a while to be reaped by init; none runs.
  EXPECT_FALSE(pl::runner::group_running(static_cast<pl::runner::GroupId>(v->find("group")->as_i64().value_or(0))));
}

}  // namespace
