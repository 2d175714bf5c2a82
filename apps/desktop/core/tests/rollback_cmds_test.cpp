// The release screen's rollback commands on fixture releases: the preview
// files nothing, a request is filed only for a plan with steps, and only an
// approved rollback request starts its job.
#include <gtest/gtest.h>

#include <filesystem>

#include <fmt/format.h>

#include "fake_host.hpp"
#include "pl/desktop/cmd_release.hpp"
#include "pl/json/json.hpp"
#include "pl/library/context.hpp"
#include "pl/publish/history.hpp"
#include "pl/release/history.hpp"

namespace {

using namespace desktoptest;
namespace fs = std::filesystem;
using pl::json::Value;
using pl::release::ReleaseState;

struct Rollbacks : ::testing::Test {
  Started s;
  pl::Context& ctx = *s.app->core().ctx();
  fs::path folder = s.dir / "demo";

  void SetUp() override {
    ASSERT_TRUE(ctx.store.save_product(product(false)));
    testkit::write_file(folder / "rollback.sh", "printf '%s' \"$1\" > rolled.txt\n");
  }
  pl::model::Product product(bool with_destination) {
    pl::model::Product p;
    p.id = "demo";
    p.name = "Demo";
    p.root = folder;
    p.added = "2024-01-01T00:00:00Z";
    if (with_destination)
      p.destinations.push_back({"command", "Deploy", {{"rollback", "sh rollback.sh {version}"}}, "", {}});
    return p;
  }
  // Saved with the month as its age: the higher, the newer.
  void release(const std::string& version, ReleaseState state, int month) {
    pl::release::Release r(version, pl::model::Channel::stable);
    r.state = state;
    r.created = fmt::format("2024-{:02}-01T00:00:00Z", month);
    ASSERT_TRUE(pl::release::history::save_release(ctx.store, "demo", r));
    // A published release reached the product's destinations, as its publish history says.
    if (state != ReleaseState::published) return;
    const auto p = ctx.store.product("demo").value();
    for (size_t i = 0; i < p.destinations.size(); ++i)
      ASSERT_TRUE(pl::publish::history::append(ctx.store, "demo",
                                               pl::publish::history::reached(p.destinations[i], i, version, "job")));
  }
  pl::desktop::Answer call(const std::string& cmd, const std::string& product, const std::string& to) {
    return s.call(cmd, fmt::format(R"({{"productId":"{}","to":"{}"}})", product, to));
  }
  pl::desktop::Answer run(const std::string& id) { return s.call("run_rollback", R"({"approvalId":")" + id + "\"}"); }
  std::vector<std::string> notes(const pl::desktop::Answer& a) {
    auto plan = pl::json::from_value<pl::approvals::Plan>(a.value);
    EXPECT_TRUE(plan) << text_of(a);
    return plan ? plan->notes : std::vector<std::string>{"unreadable"};
  }
};

TEST_F(Rollbacks, WhatCannotBeRolledBackFilesNothing) {
  struct Case {
    std::string product, to, preview_fails;
  };
  // Without releases, and for what is not a product or not a saved version.
  EXPECT_EQ(text_of(call("rollback_preview", "demo", "1.0.0")), "There are no releases to roll back.");
  EXPECT_EQ(text_of(call("rollback_plan", "demo", "1.0.0")), "There are no releases to roll back.");
  release("1.2.0", ReleaseState::published, 3);
  for (const Case& c : {Case{"nope", "1.2.0", "not found: product nope"},
                        Case{"demo", "v1.2.0", "There is no release v1.2.0."},
                        Case{"demo", " 1.2.0", "There is no release  1.2.0."}}) {
    EXPECT_EQ(text_of(call("rollback_preview", c.product, c.to)), c.preview_fails);
    EXPECT_EQ(text_of(call("rollback_plan", c.product, c.to)), c.preview_fails);
  }

  // The current release, as a plan of notes only.
  auto same = call("rollback_preview", "demo", "1.2.0");
  ASSERT_TRUE(same.ok) << text_of(same);
  EXPECT_EQ(notes(same), std::vector<std::string>{"1.2.0 is already the current release."});
  EXPECT_EQ(same.value.find("steps")->as_array()->size(), 0u);
  EXPECT_EQ(text_of(call("rollback_plan", "demo", "1.2.0")), "1.2.0 is already the current release.");

  // Without destinations the notes come joined, the earlier first.
  release("1.1.0", ReleaseState::draft, 2);
  release("1.3.0", ReleaseState::draft, 1);
  EXPECT_EQ(text_of(call("rollback_plan", "demo", "1.1.0")),
            "No destinations are set up, so there is nothing to roll back.");
  EXPECT_EQ(text_of(call("rollback_plan", "demo", "1.3.0")),
            "1.3.0 is newer than 1.2.0, so this moves forward, not back. "
            "No destinations are set up, so there is nothing to roll back.");
  EXPECT_TRUE(ctx.approvals.list(false).empty());
}

TEST_F(Rollbacks, TheNewestDraftIsCurrentWhenNoneIsPublished) {
  release("1.0.0", ReleaseState::draft, 1);
  release("1.1.0", ReleaseState::draft, 2);
  EXPECT_EQ(notes(call("rollback_preview", "demo", "1.1.0")),
            std::vector<std::string>{"1.1.0 is already the current release."});
  auto found = pl::desktop::cmd_release::find_release(ctx.store, "demo", "1.0.0");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->state, ReleaseState::draft);
  EXPECT_EQ(pl::desktop::cmd_release::find_release(ctx.store, "other", "1.0.0").error(),
            "There is no release 1.0.0.");
}

TEST_F(Rollbacks, APlanWithStepsIsFiledAndRunsOnceApproved) {
  ASSERT_TRUE(ctx.store.save_product(product(true)));
  release("1.0.0", ReleaseState::published, 1);
  release("1.1.0", ReleaseState::published, 2);
  release("1.2.0", ReleaseState::draft, 3);

  auto preview = call("rollback_preview", "demo", "1.0.0");
  ASSERT_TRUE(preview.ok) << text_of(preview);
  EXPECT_EQ(*preview.value.find("title")->as_string(), "Roll back Demo from 1.1.0 to 1.0.0");
  EXPECT_TRUE(ctx.approvals.list(false).empty());

  // Forward still files, with the plan's note.
  auto forward = call("rollback_plan", "demo", "1.2.0");
  ASSERT_TRUE(forward.ok) << text_of(forward);
  auto forward_plan = pl::json::from_value<pl::approvals::Plan>(*forward.value.find("plan"));
  ASSERT_TRUE(forward_plan);
  EXPECT_EQ(forward_plan->notes.at(0), "1.2.0 is newer than 1.1.0, so this moves forward, not back.");

  auto filed = call("rollback_plan", "demo", "1.0.0");
  ASSERT_TRUE(filed.ok) << text_of(filed);
  auto request = pl::json::from_value<pl::approvals::Approval>(filed.value);
  ASSERT_TRUE(request);
  EXPECT_EQ(request->state, pl::approvals::ApprovalState::pending);
  EXPECT_EQ(request->action, "rollback");
  EXPECT_EQ(request->requested_by, pl::approvals::Requester::app);
  EXPECT_EQ(pl::json::to_compact(request->payload), R"({"from":"1.1.0","to":"1.0.0","points":[{"step":0,"index":0}]})");
  EXPECT_FALSE(request->plan.steps.empty());

  // Only an approved rollback request runs, and only once.
  const auto other = [&](const std::string& action) {
    return ctx.approvals.request("demo", action, Value::object({}), {}, pl::approvals::Requester::app)->id;
  };
  const std::string publish = other("publish");
  ASSERT_TRUE(ctx.approvals.decide(publish, true));
  const std::string rejected = other("rollback");
  ASSERT_TRUE(ctx.approvals.decide(rejected, false));
  const std::string failed = other("rollback");
  ASSERT_TRUE(ctx.approvals.fail(failed, "it broke"));
  EXPECT_EQ(text_of(run(publish)), publish + " is not a rollback request.");
  EXPECT_EQ(text_of(run("ap-00000000zz")), "not found: approval ap-00000000zz");
  for (const std::string& id : {request->id, rejected, failed}) EXPECT_EQ(text_of(run(id)), "Approve the rollback first.");
  ASSERT_TRUE(ctx.approvals.decide(request->id, true));
  auto started = run(request->id);
  ASSERT_TRUE(started.ok) << text_of(started);
  auto job = pl::json::from_value<pl::jobs::JobRecord>(started.value);
  ASSERT_TRUE(job);
  EXPECT_EQ(job->kind, pl::jobs::JobKind::release);
  EXPECT_EQ(ctx.approvals.get(request->id)->state, pl::approvals::ApprovalState::executed);
  EXPECT_EQ(text_of(run(request->id)), "Approve the rollback first.");
  auto ended = ctx.jobs->wait(job->id);
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->state, pl::jobs::JobState::succeeded) << ended->error.value_or("");
  EXPECT_EQ(testkit::read_file(folder / "rolled.txt"), "1.0.0");
  EXPECT_EQ(ctx.jobs->list(std::nullopt, 10).size(), 1u);
}

}  // namespace
