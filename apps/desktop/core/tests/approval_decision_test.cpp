// Deciding approval requests in the window: a no only records it, a yes
// starts the request's work through the shared rows, and a yes whose work
// cannot start leaves the request failed with the reason the page shows.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include <fmt/format.h>

#include "fake_host.hpp"
#include "pl/jobs/record.hpp"
#include "pl/json/json.hpp"
#include "pl/library/context.hpp"
#include "pl/library/recipe.hpp"
#include "pl/publish/history.hpp"
#include "pl/release/history.hpp"

namespace {

using namespace desktoptest;
namespace fs = std::filesystem;
using pl::approvals::ApprovalState;
using pl::json::Value;

constexpr std::string_view kMarked = " The request is marked failed: open Approvals to see it and request it again.";

struct Decide : ::testing::Test {
  Started s;
  pl::Context& ctx = *s.app->core().ctx();
  fs::path folder = s.dir / "demo";

  void SetUp() override {
    pl::model::Product p;
    p.id = "demo";
    p.name = "Demo";
    p.root = folder;
    p.added = "2024-01-01T00:00:00Z";
    pl::model::Target app;
    app.id = "app";
    app.name = "App";
    app.platform = pl::model::Platform::web;  // builds on any machine
    app.build = {pl::model::CommandSpec("true", {})};
    p.targets.push_back(app);
    p.destinations.push_back({"command", "Deploy", {{"rollback", "sh rollback.sh {version}"}}, "", {}});
    ASSERT_TRUE(ctx.store.save_product(p));
    testkit::write_file(folder / "rollback.sh", "printf '%s' \"$1\" > rolled.txt\n");
  }
  std::string file(const std::string& product, const std::string& action, Value payload = Value::object({})) {
    return ctx.approvals.request(product, action, std::move(payload), {}, pl::approvals::Requester::app)->id;
  }
  pl::desktop::Answer decide(const std::string& id, bool approve) {
    return s.call("decide_approval", fmt::format(R"({{"id":"{}","approve":{}}})", id, approve));
  }
  pl::approvals::Approval get(const std::string& id) { return *ctx.approvals.get(id); }
  static std::string field(const pl::desktop::Answer& a, std::string_view key) {
    const Value* v = a.value.find(key);
    return v && v->as_string() ? *v->as_string() : "";
  }
};

TEST_F(Decide, ANoIsRecordedAndEveryDecisionIsMadeOnce) {
  const std::string id = file("demo", "build", Value::object({{"target_id", "app"}}));
  auto no = decide(id, false);
  ASSERT_TRUE(no.ok) << text_of(no);
  EXPECT_EQ(field(no, "state"), "rejected");
  EXPECT_FALSE(no.value.find("job_id") && no.value.find("job_id")->as_string());
  EXPECT_TRUE(ctx.jobs->list(std::nullopt, 10).empty());

  const std::string approved = file("demo", "x");
  ASSERT_TRUE(ctx.approvals.decide(approved, true));
  const std::string executed = file("demo", "x");
  ASSERT_TRUE(ctx.approvals.decide(executed, true));
  ASSERT_TRUE(ctx.approvals.start(executed, "1700000000-0000000a"));
  const std::string failed = file("demo", "x");
  ASSERT_TRUE(ctx.approvals.fail(failed, "it broke"));
  for (auto [request, state] : {std::pair{id, "rejected"}, {approved, "approved"}, {executed, "executed"},
                                {failed, "failed"}}) {
    for (bool approve : {true, false}) {
      const pl::approvals::Approval before = get(request);
      EXPECT_EQ(text_of(decide(request, approve)), fmt::format("this request is already {}", state));
      EXPECT_EQ(get(request), before) << state;
    }
  }

  // Anything but the id form is no request of ours; a text is not a yes.
  for (std::string bad : {"ap-0123", "ap-0123456789", "../x"})
    EXPECT_EQ(text_of(decide(bad, true)), "not found: approval " + bad);
  EXPECT_EQ(text_of(s.call("decide_approval", fmt::format(R"({{"id":"{}","approve":"true"}})", id))),
            "invalid args `approve` for command `decide_approval`: invalid type: string \"true\", expected a boolean");
}

TEST_F(Decide, AYesWhoseWorkCannotStartFailsTheRequest) {
  struct Case {
    std::string product, action;
    Value payload;
    std::string why;
  };
  const Case cases[] = {
      {"demo", "sign", Value::object({}), "Approved, but Portlark does not know how to run a sign request."},
      {"demo", "Build", Value::object({{"target_id", "app"}}),
       "Approved, but Portlark does not know how to run a Build request."},
      {"demo", "build", Value::object({{"target_id", "app"}}),
       "The build command or a script it runs changed since the request. Build again to see it."},
      {"demo", "publish", Value::object({}), "missing field `product`"},
      {"gone", "rollback", Value::object({{"from", "1.1.0"}, {"to", "1.0.0"}}), "not found: product gone"},
      {"demo", "delete_test_repo", Value::object({}), "invalid type: null, expected struct DestinationConfig"},
      {"demo", "notarize", Value::object({{"input", nullptr}}),
       "The notarize request cannot be read: missing field `format`"},
      {"demo", "notarize", Value("zip"),
       "The notarize request cannot be read: invalid type: string \"zip\", expected struct PackageRequest"},
  };
  for (const Case& c : cases) {
    const std::string id = file(c.product, c.action, c.payload);
    EXPECT_EQ(text_of(decide(id, true)), c.why + std::string(kMarked)) << c.action;
    const pl::approvals::Approval after = get(id);
    EXPECT_EQ(after.state, ApprovalState::failed) << c.action;
    EXPECT_EQ(after.error, c.why);
  }
  EXPECT_TRUE(ctx.jobs->list(std::nullopt, 10).empty());
}

TEST_F(Decide, AYesStartsTheWorkAndAnswersTheRequestWithItsJob) {
  for (std::string_view version : {"1.0.0", "1.1.0"}) {
    pl::release::Release r(std::string(version), pl::model::Channel::stable);
    r.state = pl::release::ReleaseState::published;
    r.created = fmt::format("2024-0{}-01T00:00:00Z", version == "1.1.0" ? 2 : 1);
    ASSERT_TRUE(pl::release::history::save_release(ctx.store, "demo", r));
    ASSERT_TRUE(pl::publish::history::append(
        ctx.store, "demo", pl::publish::history::reached(ctx.store.product("demo")->destinations[0], 0, version, "job")));
  }
  auto filed = s.call("rollback_plan", R"({"productId":"demo","to":"1.0.0"})");
  ASSERT_TRUE(filed.ok) << text_of(filed);
  const pl::model::Product product = *ctx.store.product("demo");
  const std::string build = pl::recipe::request(ctx, product, product.targets[0],
                                                pl::recipe::recipe(product, product.targets[0], std::nullopt),
                                                std::nullopt, pl::approvals::Requester::app)
                                ->id;
  for (const std::string& id : {field(filed, "id"), build}) {
    auto yes = decide(id, true);
    ASSERT_TRUE(yes.ok) << text_of(yes);
    EXPECT_EQ(field(yes, "state"), "executed");
    const std::string job = field(yes, "job_id");
    auto ended = ctx.jobs->wait(job);
    ASSERT_TRUE(ended) << id;
    EXPECT_EQ(ended->state, pl::jobs::JobState::succeeded) << ended->error.value_or("");
  }
  EXPECT_EQ(testkit::read_file(folder / "rolled.txt"), "1.0.0");
}

// A notarize request a Ship run filed is left to that run while its job is
// queued or running; otherwise the payload is read as a packaging request.
TEST_F(Decide, AShipRunThatStillRunsKeepsItsNotarizeRequest) {
  using pl::jobs::JobState;
  const std::pair<std::string, std::optional<JobState>> cases[] = {
      {"1700000000-00000001", JobState::queued},    {"1700000000-00000002", JobState::running},
      {"1700000000-00000003", JobState::succeeded}, {"1700000000-00000004", JobState::failed},
      {"1700000000-00000005", JobState::cancelled}, {"1700000000-00000006", std::nullopt},
  };
  for (const auto& [job, state] : cases) {
    if (state) {
      pl::jobs::JobRecord r;
      r.id = job;
      r.product_id = "demo";
      r.kind = pl::jobs::JobKind::release;
      r.title = "Ship";
      r.state = *state;
      r.created = "2024-01-01T00:00:00Z";
      r.pid = static_cast<uint32_t>(::getpid());
      testkit::write_file(ctx.root() / "jobs" / (job + ".json"), pl::json::to_compact(r));
    }
    const std::string id = file("demo", "notarize", Value::object({{"input", nullptr}, {"scenario_job", job}}));
    auto yes = decide(id, true);
    const bool waits = state && pl::jobs::is_live(*state);
    if (waits) {
      ASSERT_TRUE(yes.ok) << text_of(yes);
      EXPECT_EQ(field(yes, "state"), "approved");
      EXPECT_EQ(get(id).state, ApprovalState::approved);
    } else {
      EXPECT_EQ(text_of(yes), "The notarize request cannot be read: missing field `format`" + std::string(kMarked));
      EXPECT_EQ(get(id).state, ApprovalState::failed);
    }
  }
  for (const auto& job : ctx.jobs->list(std::nullopt, 20))
    EXPECT_EQ(job.kind, pl::jobs::JobKind::release) << job.title;
}

}  // namespace
