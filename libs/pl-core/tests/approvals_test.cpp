// The approvals folder: filing, reading, listing, the state changes under the
// per-request lock, and removal.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "pl/approvals/approvals.hpp"
#include "pl/json/json.hpp"
#include "testkit/testkit.hpp"

namespace {

namespace ap = pl::approvals;
namespace fs = std::filesystem;
using ap::ApprovalState;

struct ApprovalsTest : ::testing::Test {
  testkit::TempDir tmp;
  ap::Approvals approvals = *ap::Approvals::open(tmp / "store/approvals");

  ap::Approval file(const std::string& product = "app") {
    ap::Plan plan;
    plan.title = "Publish";
    plan.destination = "Shop";
    plan.irreversible = true;
    return *approvals.request(product, "publish", pl::json::Value("in"), plan, ap::Requester::cli);
  }
  ap::Approval approved(const std::string& product = "app") { return *approvals.decide(file(product).id, true); }
  std::string bytes(const std::string& id) { return testkit::read_file(approvals.path(id)); }
  // A record of the given state and creation time, written as another process would.
  void put(const std::string& id, ApprovalState state, const std::string& created) {
    ap::Approval a;
    a.id = id;
    a.product_id = "app";
    a.action = "build";
    a.state = state;
    a.created = created;
    ASSERT_TRUE(pl::store::write_json(approvals.path(id), a));
  }
};

TEST_F(ApprovalsTest, RequestFilesAPendingRecordWithTheActingAgent) {
  approvals.actor().set(pl::model::AgentRef{"claude-code", "Claude Code", std::nullopt});
  ap::Approval a = file();
  EXPECT_TRUE(ap::is_approval_id(a.id)) << a.id;
  EXPECT_EQ(a.state, ApprovalState::pending);
  EXPECT_FALSE(a.created.empty());
  ASSERT_TRUE(a.agent);
  EXPECT_EQ(a.agent->name, "Claude Code");
  EXPECT_EQ(*approvals.get(a.id), a);
  EXPECT_EQ(bytes(a.id), pl::json::to_pretty(a));
  EXPECT_NE(file().id, a.id);
}

TEST_F(ApprovalsTest, DecidingTwiceFailsAndChangesNothing) {
  for (bool yes : {true, false}) {
    ap::Approval a = file();
    auto first = approvals.decide(a.id, yes);
    ASSERT_TRUE(first) << first.error().display();
    EXPECT_EQ(first->state, yes ? ApprovalState::approved : ApprovalState::rejected);
    EXPECT_TRUE(first->decided);
    const std::string before = bytes(a.id);
    auto second = approvals.decide(a.id, !yes);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().display(), yes ? "this request is already approved" : "this request is already rejected");
    EXPECT_EQ(bytes(a.id), before);
  }
}

TEST_F(ApprovalsTest, OnlyAnApprovedRequestStarts) {
  std::vector<std::string> ids{file().id};
  ids.push_back(approvals.decide(file().id, false)->id);
  ids.push_back(approved().id);
  ASSERT_TRUE(approvals.start(ids.back(), "100-aaaaaaaa"));
  ids.push_back(approved().id);
  ASSERT_TRUE(approvals.fail(ids.back(), "x"));
  for (const auto& id : ids) {
    const std::string before = bytes(id);
    auto r = approvals.start(id, "100-bbbbbbbb");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "only an approved request can run");
    EXPECT_EQ(bytes(id), before);
  }
}

TEST_F(ApprovalsTest, AttachThenStartKeepsTheSecondJob) {
  const std::string id = approved().id;
  EXPECT_EQ(approvals.attach_job(id, "100-aaaaaaaa"), true);
  EXPECT_EQ(approvals.attach_job(id, "100-cccccccc"), false);
  auto started = approvals.start(id, "100-bbbbbbbb");
  ASSERT_TRUE(started);
  EXPECT_EQ(started->state, ApprovalState::executed);
  EXPECT_EQ(started->job_id, "100-bbbbbbbb");
  EXPECT_EQ(approvals.attach_job(id, "100-cccccccc"), false);
  EXPECT_EQ(approvals.attach_job(file().id, "100-cccccccc"), false);
}

TEST_F(ApprovalsTest, FailKeepsTheFirstTrimmedError) {
  const std::string id = approved().id;
  EXPECT_EQ(approvals.fail(id, "  upload refused\n")->error, "upload refused");
  auto second = approvals.fail(id, "later");
  EXPECT_EQ(second->error, "upload refused");
  EXPECT_EQ(second->state, ApprovalState::failed);
  EXPECT_FALSE(approvals.fail(approved().id, " \n\t")->error);
}

TEST_F(ApprovalsTest, FailUnstartedOnlyOnApprovedAndReplacesTheError) {
  const std::string pending = file().id;
  const std::string before = bytes(pending);
  EXPECT_EQ(approvals.fail_unstarted(pending, "x"), false);
  EXPECT_EQ(bytes(pending), before);

  const std::string id = approved().id;
  ASSERT_TRUE(approvals.attach_job(id, "100-aaaaaaaa"));
  // An earlier error on an approved request, as a crashed writer might leave it.
  auto a = *approvals.get(id);
  a.error = "old";
  ASSERT_TRUE(pl::store::write_json(approvals.path(id), a));
  EXPECT_EQ(approvals.fail_unstarted(id, " cannot start "), true);
  auto after = *approvals.get(id);
  EXPECT_EQ(after.state, ApprovalState::failed);
  EXPECT_EQ(after.error, "cannot start");
}

TEST_F(ApprovalsTest, RejectWithNoteAndMarkFailed) {
  const std::string id = file().id;
  EXPECT_EQ(approvals.reject_with_note(id, ""), true);
  auto a = *approvals.get(id);
  EXPECT_EQ(a.state, ApprovalState::rejected);
  EXPECT_EQ(a.note, "");
  EXPECT_NE(bytes(id).find(R"("note": "")"), std::string::npos);
  EXPECT_EQ(approvals.reject_with_note(id, "again"), false);

  const std::string failed = approved().id;
  ASSERT_TRUE(approvals.fail(failed, "first"));
  ASSERT_TRUE(approvals.mark_failed(failed));
  EXPECT_EQ(approvals.get(failed)->error, "first");
  ASSERT_TRUE(approvals.mark_failed(id));
  EXPECT_EQ(approvals.get(id)->state, ApprovalState::failed);
}

TEST_F(ApprovalsTest, WithdrawOnlyAPendingRequest) {
  const ap::Approval pending = file();
  auto withdrawn = approvals.withdraw(pending.id);
  ASSERT_TRUE(withdrawn);
  EXPECT_EQ(withdrawn->state, ApprovalState::pending);
  EXPECT_EQ(withdrawn->id, pending.id);
  EXPECT_FALSE(fs::exists(approvals.path(pending.id)));
  EXPECT_FALSE(fs::exists(approvals.dir() / ("." + pending.id + ".lock")));
  EXPECT_EQ(approvals.withdraw(pending.id).error().display(), "not found: approval " + pending.id);

  const std::string decided = approved().id;
  const std::string before = bytes(decided);
  EXPECT_EQ(approvals.withdraw(decided).error().display(), "this request is already approved");
  EXPECT_EQ(bytes(decided), before);
}

TEST_F(ApprovalsTest, MissingAndForeignIds) {
  auto missing = approvals.get("ap-0000000000");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(), "not found: approval ap-0000000000");
  // Every change of an unknown but well-formed id refuses and leaves no lock file.
  EXPECT_EQ(approvals.decide("ap-0000000000", true).error().display(), "not found: approval ap-0000000000");
  EXPECT_EQ(approvals.start("ap-0000000000", "j").error().display(), "not found: approval ap-0000000000");
  EXPECT_EQ(approvals.withdraw("ap-0000000000").error().display(), "not found: approval ap-0000000000");
  EXPECT_FALSE(approvals.lock("ap-0000000000"));

  for (const std::string bad : {"../../x", "ap-../../../etc/passwd", "AP-0000000000"}) {
    EXPECT_EQ(approvals.get(bad).error().display(), "not found: approval " + bad);
    EXPECT_EQ(approvals.start(bad, "j").error().display(), "not found: approval " + bad);
    EXPECT_TRUE(approvals.remove(bad));
  }
  EXPECT_EQ(approvals.path("ap/x y").filename(), "ap-x-y.json");
  EXPECT_TRUE(fs::is_empty(approvals.dir()));
}

TEST_F(ApprovalsTest, DamagedRecordFailsOperationsWithTheJsonError) {
  testkit::write_file(approvals.path("ap-1111111111"), "{\"id\":");
  EXPECT_TRUE(approvals.get("ap-1111111111").error().is<pl::error::Json>());
  EXPECT_TRUE(approvals.decide("ap-1111111111", true).error().is<pl::error::Json>());
  EXPECT_EQ(testkit::read_file(approvals.path("ap-1111111111")), "{\"id\":");
}

TEST_F(ApprovalsTest, ListNewestFirstSkippingWhatDoesNotRead) {
  put("ap-000000000a", ApprovalState::approved, "2024-05-03T00:00:00Z");
  put("ap-000000000b", ApprovalState::pending, "2024-05-01T00:00:00Z");
  put("ap-000000000c", ApprovalState::pending, "2024-05-02T00:00:00Z");
  testkit::write_file(approvals.path("ap-000000000d"), "not json");
  testkit::write_file(approvals.dir() / "ap-000000000e.json.tmp", "{}");
  put("ap-000000000f", ApprovalState::pending, "2024-05-04T00:00:00Z");
  fs::rename(approvals.path("ap-000000000f"), approvals.dir() / "other.json");  // under a foreign name

  auto ids = [](const std::vector<ap::Approval>& v) {
    std::vector<std::string> out;
    for (const auto& a : v) out.push_back(a.id);
    return out;
  };
  EXPECT_EQ(ids(approvals.list(true)), (std::vector<std::string>{"ap-000000000c", "ap-000000000b"}));
  EXPECT_EQ(ids(approvals.list(false)),
            (std::vector<std::string>{"ap-000000000a", "ap-000000000c", "ap-000000000b"}));
  auto gone = *ap::Approvals::open(tmp / "other/approvals");
  fs::remove_all(tmp / "other");
  EXPECT_TRUE(gone.list(false).empty());
}

TEST_F(ApprovalsTest, RemoveAndRemoveForProduct) {
  const std::string a1 = file("a").id, b = file("b").id, a2 = approved("a").id;
  ASSERT_TRUE(approvals.start(a2, "100-aaaaaaaa"));
  auto removed = approvals.remove_for_product("a");
  ASSERT_TRUE(removed);
  EXPECT_EQ(removed->size(), 2u);
  EXPECT_FALSE(approvals.get(a1));
  EXPECT_FALSE(approvals.get(a2));
  EXPECT_FALSE(fs::exists(approvals.dir() / ("." + a1 + ".lock")));
  EXPECT_TRUE(approvals.get(b));

  // A lock file left beside a record that is gone goes with the removal.
  { auto held = approvals.lock(b); }
  fs::remove(approvals.path(b));
  ASSERT_TRUE(fs::exists(approvals.dir() / ("." + b + ".lock")));
  EXPECT_TRUE(approvals.remove(b));
  EXPECT_FALSE(fs::exists(approvals.dir() / ("." + b + ".lock")));
}

TEST_F(ApprovalsTest, ConcurrentChangesAreAppliedOneAfterTheOther) {
  const std::string id = file().id;
  std::atomic<int> won{0}, refused{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&, i] {
      auto r = approvals.decide(id, i % 2 == 0);
      (r ? won : refused)++;
      ASSERT_TRUE(approvals.fail(id, "error " + std::to_string(i)));
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(won, 1);
  EXPECT_EQ(refused, 7);
  auto a = *approvals.get(id);
  EXPECT_EQ(a.state, ApprovalState::failed);
  EXPECT_TRUE(a.error && a.error->starts_with("error "));
}

}  // namespace
