// The rows that start approved work: each action reaches its own operation
// (seen by the work it starts or by that operation's own refusal), a work
// that cannot start and an action no row knows mark the request failed, and
// the terminal and the window differ for notarize requests alone.
#include <gtest/gtest.h>

#include <future>
#include <memory>

#include "pl/flow/approved.hpp"
#include "pl/flow/rollback.hpp"
#include "pl/jobs/manager.hpp"
#include "pl/json/json.hpp"
#include "pl/library/context.hpp"
#include "pl/publish/history.hpp"
#include "pl/publish/input.hpp"
#include "pl/release/history.hpp"
#include "testkit/testkit.hpp"

namespace {

namespace fs = std::filesystem;
namespace approved = pl::flow::approved;
using approved::Decider;
using approved::Outcome;
using pl::approvals::Approval;
using pl::approvals::ApprovalState;
using pl::json::Value;

struct Approved : ::testing::Test {
  testkit::TempDir t;
  fs::path folder = t / "demo";
  pl::Context ctx = std::move(*pl::Context::open_for_tests(t / "store"));

  void SetUp() override {
    pl::model::Product p;
    p.id = "demo";
    p.name = "Demo";
    p.root = folder;
    p.added = "2024-01-01T00:00:00Z";
    p.destinations.push_back({"command", "Deploy", {{"rollback", "sh rollback.sh {version}"}}, "", {}});
    ASSERT_TRUE(ctx.store.save_product(p));
    testkit::write_file(folder / "rollback.sh", "printf '%s' \"$1\" > rolled.txt\n");
  }
  // An approved request of the action.
  Approval approve(const std::string& product, const std::string& action, Value payload = Value::object({})) {
    Approval a = *ctx.approvals.request(product, action, std::move(payload), {}, pl::approvals::Requester::cli);
    return *ctx.approvals.decide(a.id, true);
  }
  Approval get(const std::string& id) { return *ctx.approvals.get(id); }
};

TEST_F(Approved, EachActionReachesItsOwnWork) {
  pl::publish::PublishInput input;
  input.product.id = "demo";
  input.product.name = "Demo";
  input.config.kind = "test-kind";
  input.config.label = "T";
  input.version = "1.0.0";
  struct Case {
    std::string product, action;
    Value payload;
    std::string why;
  };
  const Case cases[] = {
      {"gone", "build", Value::object({{"target_id", "app"}}), "not found: product gone"},
      {"demo", "publish", pl::json::to_value(input), "unknown destination kind: test-kind"},
      {"gone", "rollback", Value::object({{"from", "1.1.0"}, {"to", "1.0.0"}}), "not found: product gone"},
      {"demo", "delete_test_repo",
       pl::json::parse_value(R"({"config":{"kind":"github-releases","label":"GitHub","settings":{}},"repo":"a/b"})")
           .value(),
       "this request does not name a test repository"},
  };
  for (const Case& c : cases) {
    for (Decider decider : {Decider::terminal, Decider::window}) {
      const Approval request = approve(c.product, c.action, c.payload);
      const approved::Started started = approved::start(ctx, request, decider);
      EXPECT_EQ(started.outcome, Outcome::refused) << c.action;
      ASSERT_TRUE(started.why) << c.action;
      EXPECT_EQ(started.why->display(), c.why);
      EXPECT_TRUE(started.marked_failed) << c.action;
      EXPECT_EQ(get(request.id).state, ApprovalState::failed) << c.action;
      EXPECT_EQ(get(request.id).error, c.why);
    }
  }
}

TEST_F(Approved, AnApprovedRollbackStartsItsJob) {
  auto saved = ctx.store.product("demo");
  ASSERT_TRUE(saved);
  for (const std::string version : {"1.0.0", "1.1.0"}) {
    pl::release::Release r(version, pl::model::Channel::stable);
    r.state = pl::release::ReleaseState::published;
    r.created = version == "1.1.0" ? "2024-02-01T00:00:00Z" : "2024-01-01T00:00:00Z";
    ASSERT_TRUE(pl::release::history::save_release(ctx.store, "demo", r));
    ASSERT_TRUE(pl::publish::history::append(
        ctx.store, "demo", pl::publish::history::reached(saved->destinations[0], 0, version, "job")));
  }
  auto filed = pl::flow::rollback::request_rollback(ctx, "demo", "1.0.0", pl::approvals::Requester::cli);
  ASSERT_TRUE(filed) << filed.error().display();
  const Approval request = *ctx.approvals.decide(filed->id, true);

  const approved::Started started = approved::start(ctx, request, Decider::terminal);
  ASSERT_EQ(started.outcome, Outcome::started) << (started.why ? started.why->display() : "");
  ASSERT_TRUE(started.job);
  auto ended = ctx.jobs->wait(started.job->id);
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->state, pl::jobs::JobState::succeeded) << ended->error.value_or("");
  EXPECT_EQ(testkit::read_file(folder / "rolled.txt"), "1.0.0");
  EXPECT_EQ(get(request.id).state, ApprovalState::executed);
}

TEST_F(Approved, NotarizeDiffersBetweenTheTerminalAndTheWindow) {
  // At the terminal nothing starts: the Ship run or the package command goes on.
  Approval plain = approve("demo", "notarize");
  EXPECT_EQ(approved::start(ctx, plain, Decider::terminal).outcome, Outcome::package_later);
  const Value shipped = Value::object({{"scenario_job", "1700000000-0000000a"}});
  Approval from_ship = approve("demo", "notarize", shipped);
  const approved::Started waiting = approved::start(ctx, from_ship, Decider::terminal);
  EXPECT_EQ(waiting.outcome, Outcome::ship_run);
  EXPECT_EQ(waiting.ship_job, "1700000000-0000000a");
  EXPECT_EQ(get(plain.id).state, ApprovalState::approved);
  EXPECT_EQ(get(from_ship.id).state, ApprovalState::approved);

  // In the window a Ship run that no longer runs does not hold the
  // packaging back, and the payload is read as a packaging request.
  const approved::Started unread = approved::start(ctx, from_ship, Decider::window);
  EXPECT_EQ(unread.outcome, Outcome::refused);
  ASSERT_TRUE(unread.why);
  EXPECT_EQ(unread.why->display(), "The notarize request cannot be read: missing field `format`");
  EXPECT_EQ(get(from_ship.id).state, ApprovalState::failed);

  // A live Ship run carries on itself.
  auto gate = std::make_shared<std::promise<void>>();
  auto running = ctx.jobs->spawn_with("demo", pl::jobs::JobKind::other, "Ship", false, Value(),
                                      [held = gate->get_future().share()](pl::jobs::JobCtx) {
                                        held.wait();
                                        return pl::Result<pl::jobs::JobOutput>(pl::jobs::JobOutput{});
                                      });
  ASSERT_TRUE(running);
  Approval live = approve("demo", "notarize", Value::object({{"scenario_job", running->id}}));
  const approved::Started carried = approved::start(ctx, live, Decider::window);
  EXPECT_EQ(carried.outcome, Outcome::ship_run);
  EXPECT_EQ(carried.ship_job, running->id);
  EXPECT_EQ(get(live.id).state, ApprovalState::approved);
  gate->set_value();
  EXPECT_TRUE(ctx.jobs->wait(running->id));
}

TEST_F(Approved, AnActionNoRowKnowsFailsTheRequest) {
  for (Decider decider : {Decider::terminal, Decider::window}) {
    const Approval request = approve("demo", "archive");
    const approved::Started started = approved::start(ctx, request, decider);
    EXPECT_EQ(started.outcome, Outcome::no_row);
    EXPECT_FALSE(started.job);
    ASSERT_TRUE(started.why);
    EXPECT_EQ(started.why->display(), "Approved, but Portlark does not know how to run a archive request.");
    EXPECT_TRUE(started.marked_failed);
    const Approval after = get(request.id);
    EXPECT_EQ(after.state, ApprovalState::failed);
    EXPECT_EQ(after.error, started.why->display());
  }
}

}  // namespace
