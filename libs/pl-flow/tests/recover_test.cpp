/*
 * Recovery after an interrupted run is checked against a real store in a temporary folder. Each
 * test puts approval requests and job records into that store, moves a fake clock, calls
 * `recover_interrupted` and reads the requests back. The jobs never run: their records are written
 * straight to disk in the state a closed process would leave. One test covers requests that were
 * approved but not started, the other covers started ones whose job failed, along with the publish
 * history line that recovery adds.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "pl/base/clock.hpp"
#include "pl/json/json.hpp"
#include "pl/library/context.hpp"
#include "pl/flow/publish.hpp"
#include "pl/publish/history.hpp"
#include "pl/publish/input.hpp"
#include "testkit/testkit.hpp"

namespace {

namespace publish = pl::flow::publish;
using pl::approvals::Approval;
using pl::approvals::ApprovalState;
using pl::jobs::JobState;
using pl::json::Value;

// The member order matters, since members are built from top to bottom and destroyed in reverse.
// The fake clock is in place before the context opens, and the context is gone before its
// temporary folder is.
struct RecoverTest : ::testing::Test {
  pl::clock::FakeClock clock;
  pl::clock::ScopedClock scoped{clock};
  testkit::TempDir t;
  pl::Context ctx = std::move(*pl::Context::open_for_tests(t / "store"));

  // A request in the given state, decided now, with an optional job.
  std::string file(std::string action, ApprovalState state, std::optional<std::string> job = std::nullopt,
                   Value payload = nullptr) {
    Approval a = *ctx.approvals.request("demo", action, std::move(payload), {}, pl::approvals::Requester::cli);
    EXPECT_TRUE(ctx.approvals.decide(a.id, true));
    // Without a job `state` is not read, and the request stays approved as `decide` left it. With
    // one, `start` moves the request to executed, while `attach_job` only links the job and leaves
    // it approved.
    if (job) {
      if (state == ApprovalState::executed)
        EXPECT_TRUE(ctx.approvals.start(a.id, *job));
      else
        EXPECT_TRUE(*ctx.approvals.attach_job(a.id, *job));
    }
    return a.id;
  }
  void job(const std::string& id, JobState state, std::optional<std::string> error = std::nullopt) {
    pl::jobs::JobRecord r;
    r.id = id;
    r.title = "t";
    r.state = state;
    r.created = "2026-01-01T00:00:00Z";
    // Only an ended job gets a finish time. It is a fixed text, not the fake clock's time, and the
    // history check below relies on it.
    if (!pl::jobs::is_live(state)) r.finished = "2026-01-01T00:01:00Z";
    r.error = std::move(error);
    // The path must match the store folder the context was opened on, or recovery would not find
    // the job.
    ASSERT_TRUE(pl::store::write_json(t / "store/jobs" / (id + ".json"), r));
  }
  Approval get(const std::string& id) { return *ctx.approvals.get(id); }
};

Value publish_payload() {
  pl::publish::PublishInput input;
  input.product.id = "demo";
  input.product.name = "Demo";
  input.config.kind = "github-releases";
  input.config.label = "GitHub";
  input.version = "1.4.0";
  input.channel = pl::model::Channel::beta;
  return pl::json::to_value(input);
}

TEST_F(RecoverTest, ApprovedButNeverStartedAfterTheGraceTime) {
  job("1700000000-0000000a", JobState::running);
  job("1700000000-0000000b", JobState::succeeded);
  const std::string old_plain = file("build", ApprovalState::approved);
  const std::string old_running = file("build", ApprovalState::approved, "1700000000-0000000a");
  const std::string old_ended = file("build", ApprovalState::approved, "1700000000-0000000b");
  // This request has no job attached; the running job is named only in its payload, and that alone
  // must keep it approved.
  Value scenario = Value::object({{"scenario_job", "1700000000-0000000a"}});
  const std::string old_scenario = file("publish", ApprovalState::approved, std::nullopt, scenario);
  clock.advance(std::chrono::seconds(40));
  const std::string recent = file("build", ApprovalState::approved);
  // When recovery runs, the first four requests are 61 seconds old and `recent` is 21, so the
  // grace time has to lie between the two.
  clock.advance(std::chrono::seconds(21));

  auto marked = publish::recover_interrupted(ctx);
  std::ranges::sort(marked);
  // `old_ended` is marked although its job succeeded, because the request itself never left the
  // approved state. Both lists are sorted, so the order in which recovery reports ids is left
  // open.
  std::vector<std::string> expected{old_ended, old_plain};
  std::ranges::sort(expected);
  EXPECT_EQ(marked, expected);
  EXPECT_EQ(get(old_plain).state, ApprovalState::failed);
  EXPECT_EQ(get(old_plain).error, std::string(publish::kNeverStarted));
  for (const auto& left : {old_running, old_scenario, recent}) EXPECT_EQ(get(left).state, ApprovalState::approved);
  EXPECT_TRUE(publish::recover_interrupted(ctx).empty()) << "a second run changes nothing";
}

TEST_F(RecoverTest, ExecutedRequestsCutOffByAClosedProcess) {
  const std::string gone(pl::jobs::kOwnerGone);
  struct Case {
    std::string action;
    Value payload;
    std::optional<std::string> error;  // of the job
    std::optional<std::string> failed_with;
  };
  // Only a job that failed with the owner-gone error is acted on; the ordinary build failure in
  // the last row leaves its request executed. A build takes over the job's error, while rollback
  // and publish get a text of their own.
  const std::vector<Case> cases = {
      {"rollback", nullptr, gone, std::string(publish::kRollbackCut)},
      {"build", nullptr, gone, gone},
      {"publish", publish_payload(), gone,
       "Portlark was closed during this publish; it may be partly published, check GitHub."},
      {"publish", Value::object({{"version", "1"}}), gone, std::nullopt},  // payload does not read
      {"build", nullptr, "Build failed: exit 1", std::nullopt},
  };
  std::vector<std::string> ids;
  for (size_t i = 0; i < cases.size(); ++i) {
    // The index becomes the last digit of the job id, so the readable publish in row 2 has
    // 1700000000-00000002, the id looked for in the history.
    const std::string job_id = fmt::format("1700000000-0000000{}", i);
    job(job_id, JobState::failed, cases[i].error);
    ids.push_back(file(cases[i].action, ApprovalState::executed, job_id, cases[i].payload));
    clock.advance(std::chrono::seconds(1));
  }
  publish::recover_interrupted(ctx);
  for (size_t i = 0; i < cases.size(); ++i) {
    Approval a = get(ids[i]);
    if (cases[i].failed_with) {
      EXPECT_EQ(a.state, ApprovalState::failed) << i;
      EXPECT_EQ(a.error, cases[i].failed_with) << i;
    } else {
      EXPECT_EQ(a.state, ApprovalState::executed) << i;
    }
  }
  // Of the five cases only the publish with a readable payload adds a line. Its time is the job's
  // finish time, and its version and channel come from the payload.
  auto lines = pl::publish::history::history(ctx.store, "demo");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].job_id, "1700000000-00000002");
  EXPECT_EQ(lines[0].at, "2026-01-01T00:01:00Z");
  EXPECT_EQ(lines[0].version, "1.4.0");
  EXPECT_EQ(lines[0].channel, pl::model::Channel::beta);
  EXPECT_FALSE(lines[0].ok);
}

}  // namespace
