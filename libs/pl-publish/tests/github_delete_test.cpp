// Deleting a test destination's repository: the checks of the approved
// request, and the job with pl-fake as gh.
#include <gtest/gtest.h>

#include "pl/model/host.hpp"

#include "pl/json/json.hpp"
#include "pl/library/context.hpp"
#include "pl/publish/kinds/github.hpp"
#include "testkit/testkit.hpp"

#include "acme_store.hpp"
#include "kind_calls.hpp"

namespace {

using pl::model::DestinationConfig;

DestinationConfig test_dest(std::string label, std::string repo, bool test = true) {
  DestinationConfig d;
  d.kind = "github-releases";
  d.label = std::move(label);
  d.settings["repo"] = std::move(repo);
  if (test) d.settings["create_repo"] = "private";
  return d;
}

struct DeleteTestRepo : AcmeStore {
  testkit::FakeTools tools{t / "home"};

  void SetUp() override {
    AcmeStore::SetUp();
    product({test_dest("Test", "acme/app-test"), test_dest("Other test", "acme/other"),
             test_dest("GitHub", "acme/app-test", false)});
  }
  // A filed request, approved unless told otherwise.
  std::string file(std::string action, pl::json::Value payload, bool approve = true) {
    auto ctx = pl::Context::open_for_tests(home);
    pl::approvals::Plan plan;
    plan.title = "Delete test repository";
    auto r = ctx->approvals.request("acme", action, std::move(payload), plan, pl::approvals::Requester::app);
    EXPECT_TRUE(r);
    if (approve) {
      EXPECT_TRUE(ctx->approvals.decide(r->id, true));
    }
    return r->id;
  }
  static pl::json::Value payload(const DestinationConfig& config, std::string repo) {
    pl::json::Value v = pl::json::Value(pl::json::Object());
    v["config"] = pl::json::to_value(config);
    v["repo"] = std::move(repo);
    return v;
  }
  // The delete's job lines, error and state; or the refusal on `err`.
  testkit::RunResult run(const std::string& id, std::string_view scenario) {
    tools.fake("gh", scenario);
    auto env = tools.env();
    env["PORTLARK_HOME"] = home.string();
    testkit::ScopedEnv scoped(env);
    auto ctx = pl::Context::open_for_tests(home);
    EXPECT_TRUE(ctx);
    auto started = pl::publish::github::run_approved_delete(*ctx, id);
    if (!started) return kind_calls::answered(std::unexpected(started.error()));
    return {0, kind_calls::ended(*ctx, started), ""};
  }
  std::string state(const std::string& id) {
    auto ctx = pl::Context::open_for_tests(home);
    return std::string(pl::approvals::state_word(ctx->approvals.get(id)->state));
  }
  std::vector<std::string> labels() {
    auto ctx = pl::Context::open_for_tests(home);
    std::vector<std::string> out;
    auto product = ctx->store.product("acme");
    EXPECT_TRUE(product);
    for (const auto& d : product->destinations) out.push_back(d.label);
    return out;
  }
};

TEST_F(DeleteTestRepo, DeletesAndDropsOnlyItsTestDestinations) {
  const std::string id = file("delete_test_repo", payload(test_dest("Test", "acme/app-test"), "acme/app-test"));
  auto r = run(id, "");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("info Deleted acme/app-test.\n"), std::string::npos) << r.out;
  EXPECT_TRUE(r.out.ends_with("\nsucceeded\n")) << r.out;
  auto calls = tools.calls("gh");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].argv, (std::vector<std::string>{"repo", "delete", "acme/app-test", "--yes"}));
  EXPECT_EQ(labels(), (std::vector<std::string>{"Other test", "GitHub"}));
  EXPECT_EQ(state(id), "executed");
}

TEST_F(DeleteTestRepo, MissingPermissionFailsTheRequestAndKeepsTheDestination) {
  const std::string id = file("delete_test_repo", payload(test_dest("Test", "acme/app-test"), "acme/app-test"));
  auto r = run(id, R"({"rules":[{"when":{"prefix":["repo","delete"]},"exit":1,)"
                     R"("stderr":"HTTP 403: Must have admin rights (needs the delete_repo scope)\n"}]})");
  EXPECT_NE(r.out.find("error GitHub needs one more permission to delete a repository. Run gh auth refresh -s "
                       "delete_repo in " + std::string(pl::model::terminal_app()) + ", then try again.\n"),
            std::string::npos)
      << r.out;
  EXPECT_TRUE(r.out.ends_with("\nfailed\n")) << r.out;
  EXPECT_EQ(state(id), "failed");
  EXPECT_EQ(labels().size(), 3u);
}

TEST_F(DeleteTestRepo, Refusals) {
  struct Case {
    std::string action;
    pl::json::Value payload;
    bool approve;
    std::string error;  // "{}" stands for the id
  };
  const std::vector<Case> cases = {
      {"publish", payload(test_dest("Test", "acme/app-test"), "acme/app-test"), true,
       "request {} is a publish request, not a test repository delete"},
      {"delete_test_repo", payload(test_dest("Test", "acme/app-test"), "acme/app-test"), false,
       "request {} is not approved; only an approved request can run"},
      {"delete_test_repo", payload(test_dest("Test", "acme/app-test"), "acme/other"), true,
       "this request does not name a test repository"},
      {"delete_test_repo", payload(test_dest("GitHub", "acme/app-test", false), "acme/app-test"), true,
       "this request does not name a test repository"},
      {"delete_test_repo", payload(test_dest("Test", "-x/app"), "-x/app"), true,
       "this request does not name a test repository"},
  };
  for (const auto& c : cases) {
    const std::string id = file(c.action, c.payload, c.approve);
    auto r = run(id, "");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, fmt::format(fmt::runtime(c.error), id) + "\n");
    EXPECT_EQ(state(id), c.approve ? "approved" : "pending");
  }
  EXPECT_TRUE(tools.calls("gh").empty());
  EXPECT_EQ(labels().size(), 3u);
}

}  // namespace
