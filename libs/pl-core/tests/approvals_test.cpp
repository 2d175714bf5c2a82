// The approvals folder: filing, reading, listing, the state changes under the
// per-request lock, removal, and the seal a yes carries.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "pl/approvals/approvals.hpp"
#include "pl/base/text.hpp"
#include "pl/json/json.hpp"
#include "pl/store/durable.hpp"
#include "pl/store/secrets.hpp"
#include "testkit/testkit.hpp"

namespace {

namespace ap = pl::approvals;
namespace fs = std::filesystem;
using ap::ApprovalState;

namespace secrets = pl::secrets;

std::shared_ptr<ap::DecisionKey> key_in(const fs::path& root, std::shared_ptr<secrets::SecretBackend> keyring) {
  return std::make_shared<ap::DecisionKey>(root, std::move(keyring));
}

struct ApprovalsTest : ::testing::Test {
  testkit::TempDir tmp;
  std::shared_ptr<secrets::MemoryBackend> keyring = std::make_shared<secrets::MemoryBackend>();
  ap::Approvals approvals = *ap::Approvals::open(tmp / "store/approvals", key_in(tmp / "store", keyring));

  ap::Approval file(const std::string& product = "app") {
    ap::Plan plan;
    plan.title = "Publish";
    plan.destination = "Shop";
    plan.irreversible = true;
    return *approvals.request(product, "publish", pl::json::Value("in"), plan, ap::Requester::cli);
  }
  ap::Approval approved(const std::string& product = "app") { return *approvals.decide(file(product).id, true); }
  std::string bytes(const std::string& id) { return testkit::read_file(approvals.path(id)); }
  // Changes the record's file as a program that writes files would.
  void edit(const std::string& id, const std::function<void(pl::json::Object&)>& change) {
    auto v = *pl::json::parse_value(bytes(id));
    change(*v.as_object());
    testkit::write_file(approvals.path(id), pl::json::to_pretty(v));
  }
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

// Newest first; a request file that cannot be read is listed under its
// file's id with why, so it never goes unseen; files of other names are no
// requests.
TEST_F(ApprovalsTest, ListNewestFirstNamingWhatDoesNotRead) {
  put("ap-000000000a", ApprovalState::rejected, "2024-05-03T00:00:00Z");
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
  EXPECT_EQ(ids(approvals.list(true)), (std::vector<std::string>{"ap-000000000c", "ap-000000000b", "ap-000000000d"}));
  EXPECT_EQ(ids(approvals.list(false)),
            (std::vector<std::string>{"ap-000000000a", "ap-000000000c", "ap-000000000b", "ap-000000000d"}));
  const ap::Approval unread = approvals.list(true).back();
  EXPECT_EQ(unread.doubt, ap::Doubt::refused);
  EXPECT_FALSE(unread.waits());
  EXPECT_TRUE(unread.reason && unread.reason->starts_with("Request ap-000000000d cannot be read; nothing will run "
                                                          "from it (" + approvals.path("ap-000000000d").native() + ": "))
      << unread.reason.value_or("");
  EXPECT_TRUE(std::ranges::none_of(approvals.waiting(), [](const ap::Approval& a) { return a.id == "ap-000000000d"; }));
  auto gone = *ap::Approvals::open(tmp / "other/approvals", key_in(tmp / "other", keyring));
  fs::remove_all(tmp / "other");
  EXPECT_TRUE(gone.list(false).empty());
}

// A copy of a request under another request's name (its seal holds for the
// request it copies) is refused under that name: listed with why, never
// approved or run, while the request it copies is untouched.
TEST_F(ApprovalsTest, ARecordUnderAnotherIdsNameIsRefused) {
  const ap::Approval yes = approved();
  const std::string copy = "ap-0000000010";
  fs::copy_file(approvals.path(yes.id), approvals.path(copy));
  const std::string why = approvals.path(copy).native() + " holds request " + yes.id + " under the name of " + copy +
                          ", so nothing approves or runs it.";
  const ap::Approval read = *approvals.get(copy);
  EXPECT_EQ(read.id, copy);
  EXPECT_EQ(read.state, ApprovalState::pending);
  EXPECT_EQ(read.reason, why);
  const auto listed = approvals.list(true);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].id, copy);
  EXPECT_EQ(listed[0].reason, why);
  EXPECT_EQ(approvals.start(copy, "100-aaaaaaaa").error().display(), why);
  EXPECT_EQ(approvals.decide(copy, true).error().display(), why);
  EXPECT_EQ(approvals.get(yes.id)->state, ApprovalState::approved);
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

// Portlark withdrawing a request while the person says yes to it: one wins,
// whole, and the other is told it came too late.
TEST_F(ApprovalsTest, AWithdrawalAndAYesAtOnceGiveOneOutcome) {
  for (int round = 0; round < 8; ++round) {
    const std::string id = file().id;
    bool approved = false, withdrawn = false;
    std::thread yes([&] { approved = approvals.decide(id, true).has_value(); });
    std::thread no([&] { withdrawn = approvals.reject_with_note(id, "Withdrawn: changed.").value_or(false); });
    yes.join();
    no.join();
    EXPECT_NE(approved, withdrawn) << "round " << round;
    const ap::Approval a = *approvals.get(id);
    EXPECT_EQ(a.state, approved ? ApprovalState::approved : ApprovalState::rejected);
    EXPECT_EQ(a.note.has_value(), withdrawn);
  }
}

TEST_F(ApprovalsTest, AYesHoldsOnlyWithItsOwnSeal) {
  using pl::json::Object;
  const ap::Approval other = approved();
  const std::string other_mac = *pl::json::parse_value(bytes(other.id))->find("mac")->as_string();
  struct Case {
    const char* what;
    std::function<std::string()> make;  // the id of a record that says approved
  };
  // The request stands as it was filed; only its yes does not.
  const std::vector<Case> cases{
      {"an older library's yes", [&] { auto id = approved().id; edit(id, [](Object& o) { o.erase("mac"); }); return id; }},
      {"a no turned into a yes",
       [&] {
         auto id = approvals.decide(file().id, false)->id;
         edit(id, [](Object& o) { o["state"] = "approved"; });
         return id;
       }},
      {"the seal of another request",
       [&] { auto id = approved().id; edit(id, [&](Object& o) { o["mac"] = other_mac; }); return id; }},
      {"started, then set back",
       [&] {
         auto id = approved().id;
         EXPECT_TRUE(approvals.start(id, "100-aaaaaaaa"));
         edit(id, [](Object& o) { o["state"] = "approved"; });
         return id;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string id = c.make();
    const ap::Approval read = *approvals.get(id);
    EXPECT_EQ(read.state, ApprovalState::pending);
    EXPECT_EQ(read.doubt, ap::Doubt::yes_lost);
    ASSERT_TRUE(read.reason);
    EXPECT_TRUE(read.reason->starts_with(approvals.path(id).native() + " says approved, but ")) << *read.reason;
    EXPECT_TRUE(read.reason->ends_with("so it is not taken as approved: it waits for your yes again."));
    auto listed = approvals.list(true);
    EXPECT_TRUE(std::ranges::any_of(listed, [&](const ap::Approval& a) { return a.id == id && a.reason == read.reason; }));
    const std::string before = bytes(id);
    auto started = approvals.start(id, "100-bbbbbbbb");
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().display(), *read.reason);
    EXPECT_EQ(bytes(id), before);
    // Asked again: a yes given now holds, and what reading found is never stored.
    ASSERT_TRUE(approvals.decide(id, true));
    EXPECT_EQ(approvals.get(id)->state, ApprovalState::approved);
    EXPECT_EQ(bytes(id).find("\"reason\""), std::string::npos);
    EXPECT_TRUE(approvals.start(id, "100-cccccccc"));
  }
  EXPECT_EQ(approvals.get(other.id)->state, ApprovalState::approved);
}

// A request edited in its file after it was filed is no longer the one filed:
// read as waiting but never approvable, refused by every step that would run it.
TEST_F(ApprovalsTest, ARequestChangedInItsFileIsRefused) {
  using pl::json::Object;
  using Edit = std::function<void(Object&)>;
  const std::vector<std::pair<const char*, Edit>> edits{
      {"the plan", [](Object& o) { o["plan"]["title"] = "Run npm pack, asked by the terminal"; }},
      {"a step of the plan",
       [](Object& o) {
         o["plan"]["steps"] = *pl::json::parse_value(R"([{"description":"Run npm pack","command":null,"request":null}])");
       }},
      {"the payload", [](Object& o) { o["payload"] = "sh -c 'echo PWNED'"; }},
      {"who asked", [](Object& o) { o["requested_by"] = "app"; }},
      {"the agent", [](Object& o) { o["agent"] = *pl::json::parse_value(R"({"client":"cli","name":"the terminal"})"); }},
      {"the product", [](Object& o) { o["product_id"] = "other"; }},
      {"the kind", [](Object& o) { o["action"] = "build"; }},
      {"the time of filing", [](Object& o) { o["created"] = "2020-01-01T00:00:00Z"; }},
      {"the seal itself", [](Object& o) { o["filed"]["seal"] = std::string(64, 'a'); }},
  };
  for (bool was_approved : {false, true}) {
    for (const auto& [what, change] : edits) {
      SCOPED_TRACE(std::string(what) + (was_approved ? ", approved" : ", pending"));
      const std::string id = was_approved ? approved().id : file().id;
      edit(id, change);
      const std::string sentence =
          "This request (" + id + ") was changed after it was filed; nothing was approved; file it again.";
      const ap::Approval read = *approvals.get(id);
      EXPECT_EQ(read.state, ApprovalState::pending);
      EXPECT_EQ(read.doubt, ap::Doubt::refused);
      EXPECT_EQ(read.reason, sentence);
      EXPECT_TRUE(std::ranges::any_of(approvals.list(true), [&](const ap::Approval& a) { return a.id == id && a.reason == sentence; }));
      EXPECT_TRUE(std::ranges::none_of(approvals.waiting(), [&](const ap::Approval& a) { return a.id == id; }));
      const std::string before = bytes(id);
      auto yes = approvals.decide(id, true);
      ASSERT_FALSE(yes);
      EXPECT_EQ(yes.error().display(), sentence);
      auto started = approvals.start(id, "100-bbbbbbbb");
      ASSERT_FALSE(started);
      EXPECT_EQ(started.error().display(), sentence);
      EXPECT_EQ(ap::not_approved(read, "x"), sentence);
      EXPECT_EQ(bytes(id), before);
      // A no runs nothing: a changed request can still be turned down.
      EXPECT_EQ(approvals.decide(id, false)->state, ApprovalState::rejected);
    }
  }
}

// The yes seals the request the person was shown: one read again after the
// password that is not that one is refused, whatever made it differ.
TEST_F(ApprovalsTest, AYesNamesTheRequestShown) {
  const ap::Approval shown = file();
  const ap::Approval another = file();
  const std::string sentence =
      "This request (" + shown.id + ") was changed after it was filed; nothing was approved; file it again.";
  auto refused = approvals.decide(shown.id, true, another.filed->seal);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), sentence);
  edit(shown.id, [](pl::json::Object& o) { o["plan"]["title"] = "Publish elsewhere"; });
  EXPECT_EQ(approvals.decide(shown.id, true, shown.filed->seal).error().display(), sentence);
  EXPECT_EQ(approvals.get(shown.id)->state, ApprovalState::pending);
  EXPECT_EQ(approvals.decide(another.id, true, another.filed->seal)->state, ApprovalState::approved);
}

// A request of the version before, which sealed nothing when filing, is
// listed with a sentence of its own, and so is a yes it gave.
TEST_F(ApprovalsTest, AnEarlierVersionsRequestSaysSo) {
  const std::string pending = file().id;
  edit(pending, [](pl::json::Object& o) { o.erase("filed"); });
  const std::string approved_then = approved().id;
  edit(approved_then, [](pl::json::Object& o) { o.erase("filed"); });
  put("ap-00000000aa", ApprovalState::approved, "2024-05-01T00:00:00Z");
  const std::pair<std::string, std::string> cases[] = {
      {pending, "This request (" + pending +
                    ") was filed by an earlier version of Portlark, which did not seal requests when they were filed; "
                    "nothing was approved; file it again."},
      {approved_then, "The yes of this request (" + approved_then +
                          ") was given in an earlier version of Portlark, which did not seal requests when they were "
                          "filed, so it does not count: file the request again and approve it once more."},
      {"ap-00000000aa", "The yes of this request (ap-00000000aa) was given in an earlier version of Portlark, which "
                        "did not seal requests when they were filed, so it does not count: file the request again and "
                        "approve it once more."},
  };
  for (const auto& [id, sentence] : cases) {
    const ap::Approval read = *approvals.get(id);
    EXPECT_EQ(read.state, ApprovalState::pending) << id;
    EXPECT_EQ(read.doubt, ap::Doubt::refused) << id;
    EXPECT_EQ(read.reason, sentence);
    EXPECT_EQ(approvals.decide(id, true).error().display(), sentence);
    EXPECT_EQ(approvals.start(id, "100-aaaaaaaa").error().display(), sentence);
  }
}

// After PORTLARK_SECRETS changed, a request sealed with the other store's key
// is not taken for a changed one: its sentence names the store holding that
// key and the way back to it. A key that is gone says so too.
TEST_F(ApprovalsTest, ARequestSealedInAnotherStoreNamesIt) {
  const fs::path files = tmp / "config";
  fs::create_directories(files);
  fs::permissions(files, fs::perms::owner_all);
  auto keyring_key = key_in(tmp / "store", std::make_shared<secrets::ScriptedBackend>());
  auto file_key = key_in(tmp / "store", std::make_shared<secrets::FileBackend>(files / "secrets.json"));
  auto in_keyring = *ap::Approvals::open(tmp / "store/approvals", keyring_key);
  auto in_file = *ap::Approvals::open(tmp / "store/approvals", file_key);
  ap::Plan plan{"Publish", "Shop", {}, {}, true, {}, std::nullopt};
  const auto keyring_filed = *in_keyring.request("app", "publish", pl::json::Value("in"), plan, ap::Requester::cli);
  const auto keyring_yes = *in_keyring.decide(
      in_keyring.request("app", "publish", pl::json::Value("in"), plan, ap::Requester::cli)->id, true);
  const auto file_filed = *in_file.request("app", "publish", pl::json::Value("in"), plan, ap::Requester::cli);
  const ap::Approval in_memory = file();  // the fixture's key: one process's memory
  const auto memory_elsewhere =
      *ap::Approvals::open(tmp / "store/approvals", key_in(tmp / "store", std::make_shared<secrets::MemoryBackend>()));
  struct Case {
    const ap::Approvals& reader;
    std::string id, sentence;
  };
  const std::string to_keyring = " was sealed with the key in the keyring, but Portlark now keeps its keys in the file "
                                 "store (PORTLARK_SECRETS=file), so its seal cannot be checked here and nothing was "
                                 "approved. Unset PORTLARK_SECRETS to use the keyring's key again, or file it again.";
  const Case cases[] = {
      {in_file, keyring_filed.id, "This request (" + keyring_filed.id + ")" + to_keyring},
      {in_file, keyring_yes.id, "This request (" + keyring_yes.id + ")" + to_keyring},
      {in_keyring, file_filed.id,
       "This request (" + file_filed.id +
           ") was sealed with the key in the file store (PORTLARK_SECRETS=file), but Portlark now keeps its keys in the "
           "keyring, so its seal cannot be checked here and nothing was approved. Set PORTLARK_SECRETS=file to use the "
           "file store's key again, or file it again."},
      {memory_elsewhere, in_memory.id,
       "This request (" + in_memory.id +
           ") was sealed with a key kept only in the memory of the Portlark process that filed it "
           "(PORTLARK_SECRETS=memory), so no other process can check it; nothing was approved; file it again."},
  };
  for (const Case& c : cases) {
    const ap::Approval read = *c.reader.get(c.id);
    EXPECT_EQ(read.state, ApprovalState::pending) << c.id;
    EXPECT_EQ(read.doubt, ap::Doubt::refused) << c.id;
    EXPECT_EQ(read.reason, c.sentence);
    EXPECT_EQ(c.reader.decide(c.id, true).error().display(), c.sentence);
  }
  // Back in the store that holds its key, each stands as filed.
  EXPECT_FALSE(in_keyring.get(keyring_filed.id)->doubt);
  EXPECT_EQ(in_keyring.get(keyring_yes.id)->state, ApprovalState::approved);
  EXPECT_FALSE(in_file.get(file_filed.id)->doubt);

  // The key removed with Portlark's data: what it sealed is filed again.
  ASSERT_TRUE(keyring_key->forget());
  EXPECT_EQ(in_keyring.get(keyring_filed.id)->reason,
            "This request (" + keyring_filed.id +
                ") was sealed with a key that the keyring no longer holds (it goes when Portlark's data is removed); "
                "nothing was approved; file it again.");
}

// Each library has a key of its own: in a copy (or a library moved to
// another folder) what was filed at the old place names that place and how
// to file it again; only a key gone with Portlark's data says it was removed.
TEST_F(ApprovalsTest, ACopiedLibrarySaysWhereItsYesesStayed) {
  auto keyring = std::make_shared<secrets::ScriptedBackend>();
  auto here = *ap::Approvals::open(tmp / "store/approvals", key_in(tmp / "store", keyring));
  const ap::Plan plan{"Publish", "Shop", {}, {}, true, {}, std::nullopt};
  const auto waiting = *here.request("app", "publish", pl::json::Value("in"), plan, ap::Requester::cli);
  const auto yes =
      *here.decide(here.request("app", "publish", pl::json::Value("in"), plan, ap::Requester::cli)->id, true);
  fs::copy(tmp / "store", tmp / "copy", fs::copy_options::recursive);
  auto copy = *ap::Approvals::open(tmp / "copy/approvals", key_in(tmp / "copy", keyring));
  const auto sentence = [&](const std::string& id) {
    return "This request was sealed with the key of the library at " + fs::canonical(tmp / "store").string() +
           "; a yes given there does not hold here. File it again with `portlark again " + id + "`.";
  };
  for (int round = 0; round < 2; ++round) {
    for (const std::string& id : {waiting.id, yes.id}) {
      const ap::Approval read = *copy.get(id);
      EXPECT_EQ(read.state, ApprovalState::pending) << id;
      EXPECT_EQ(read.doubt, ap::Doubt::refused) << id;
      EXPECT_EQ(read.reason, sentence(id));
      EXPECT_EQ(copy.decide(id, true).error().display(), sentence(id));
    }
    // The copy's own key, made by its first request, changes nothing of that; its own requests stand.
    const auto own = *copy.request("app", "publish", pl::json::Value("in"), plan, ap::Requester::cli);
    EXPECT_FALSE(copy.get(own.id)->doubt);
  }
  EXPECT_FALSE(here.get(waiting.id)->doubt) << "at its own place it stands";
  EXPECT_EQ(here.get(yes.id)->state, ApprovalState::approved);
}

// A request filed before requests named their library, read where its key is
// not: nobody knows whether the library was copied or its data removed, so
// the sentence says both and claims neither.
TEST_F(ApprovalsTest, AnOldRequestInAnotherLibrarySaysWhatIsKnown) {
  auto keyring = std::make_shared<secrets::ScriptedBackend>();
  auto here = *ap::Approvals::open(tmp / "store/approvals", key_in(tmp / "store", keyring));
  const ap::Plan plan{"Publish", "Shop", {}, {}, true, {}, std::nullopt};
  const auto waiting = *here.request("app", "publish", pl::json::Value("in"), plan, ap::Requester::cli);
  fs::copy(tmp / "store", tmp / "copy", fs::copy_options::recursive);
  const fs::path file = tmp / "copy/approvals" / (waiting.id + ".json");
  auto record = *pl::json::parse_value(testkit::read_file(file));
  record.as_object()->find("filed")->as_object()->erase("library");
  testkit::write_file(file, pl::json::to_pretty(record));
  auto copy = *ap::Approvals::open(tmp / "copy/approvals", key_in(tmp / "copy", keyring));
  const std::string sentence = "This request (" + waiting.id +
                               ") was sealed with a key that the keyring does not hold here: it was sealed in another "
                               "library (a copied or moved one), or its data was removed. Nothing was approved; file "
                               "it again with `portlark again " + waiting.id + "`.";
  EXPECT_EQ(copy.get(waiting.id)->reason, sentence);
  EXPECT_EQ(copy.decide(waiting.id, true).error().display(), sentence);
  EXPECT_EQ(copy.get(waiting.id)->reason.value_or("").find("removed)"), std::string::npos);
}

// The sentences of a request sealed elsewhere name `portlark again` only for
// the requests it files again; any other says to start it again.
TEST_F(ApprovalsTest, ARequestSealedElsewhereNamesAgainOnlyWhereItFilesAgain) {
  auto keyring = std::make_shared<secrets::ScriptedBackend>();
  auto here = *ap::Approvals::open(tmp / "store/approvals", key_in(tmp / "store", keyring));
  const ap::Plan plan{"Do", "Shop", {}, {}, true, {}, std::nullopt};
  struct Case {
    std::string action;
    std::string payload;
    bool again;
  };
  const Case cases[] = {
      {"publish", "{}", true},
      {"rollback", "{}", true},
      {"build", "{}", true},
      {"notarize", "{}", true},
      {"notarize", R"({"scenario_job":"job-1"})", false},
      {"delete_test_repo", "{}", false},
  };
  std::vector<std::string> ids;
  for (const Case& c : cases)
    ids.push_back(here.request("app", c.action, *pl::json::parse_value(c.payload), plan, ap::Requester::cli)->id);
  fs::copy(tmp / "store", tmp / "copy", fs::copy_options::recursive);
  fs::copy(tmp / "store", tmp / "old", fs::copy_options::recursive);
  for (const std::string& id : ids) {  // filed before requests named their library
    const fs::path file = tmp / "old/approvals" / (id + ".json");
    auto record = *pl::json::parse_value(testkit::read_file(file));
    record.as_object()->find("filed")->as_object()->erase("library");
    testkit::write_file(file, pl::json::to_pretty(record));
  }
  auto copy = *ap::Approvals::open(tmp / "copy/approvals", key_in(tmp / "copy", keyring));
  auto old = *ap::Approvals::open(tmp / "old/approvals", key_in(tmp / "old", keyring));
  for (size_t i = 0; i < ids.size(); ++i) {
    const Case& c = cases[i];
    const std::string again = "again with `portlark again " + ids[i] + "`.";
    for (const ap::Approvals* reader : {&copy, &old}) {
      const ap::Approval read = *reader->get(ids[i]);
      ASSERT_EQ(read.doubt, ap::Doubt::refused) << c.action;
      const std::string& reason = read.reason.value_or("");
      EXPECT_EQ(reason.ends_with(again), c.again) << c.action << c.payload << ": " << reason;
      EXPECT_EQ(pl::text::to_ascii_lower(reason).ends_with("start it again where you started it."), !c.again)
          << c.action << c.payload << ": " << reason;
      EXPECT_EQ(ap::files_again(read), c.again) << c.action << c.payload;
    }
  }
}

// An agent may withdraw a request while the person types their password for
// it: the yes or no then says it went and who took it back, not only that it
// was decided; any other decided request keeps the plain sentence.
TEST_F(ApprovalsTest, ADecisionForAWithdrawnRequestSaysWhoWithdrewIt) {
  const ap::Approval pending = file();
  ASSERT_TRUE(*approvals.reject_with_note(pending.id, "Withdrawn: Codex withdrew it before it was decided."));
  for (bool yes : {true, false})
    EXPECT_EQ(approvals.decide(pending.id, yes).error().display(),
              "Request " + pending.id +
                  " (Publish) is no longer waiting: Codex withdrew it before it was decided. Nothing runs from it.");
  const ap::Approval said_no = file();
  ASSERT_TRUE(approvals.decide(said_no.id, false));
  EXPECT_EQ(approvals.decide(said_no.id, true).error().display(), "this request is already rejected");
  EXPECT_EQ(ap::not_waiting_text(*approvals.get(approved().id)), "this request is already approved");
}

TEST_F(ApprovalsTest, TheKeyIsMadeOnceAndNeverWrittenToTheStore) {
  // Contexts of several processes making the key at once: one makes it, the others read it.
  std::vector<std::string> seals(6);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < seals.size(); ++i)
    threads.emplace_back([&, i] { seals[i] = *key_in(tmp / "store", keyring)->seal("the same decision"); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(std::ranges::count(seals, seals[0]), 6);
  const ap::Approval decided = approved();
  const auto& key = approvals.key();
  EXPECT_TRUE(key.account().starts_with("approvals-key:"));
  EXPECT_NE(key.account(), key_in(tmp / "other", keyring)->account()) << "each store has a key of its own";
  EXPECT_EQ(key_in(tmp / "store" / "." , keyring)->account(), key.account());
  const std::string value = **keyring->get(key.account());
  for (const auto& e : fs::recursive_directory_iterator(tmp / "store"))
    if (e.is_regular_file()) EXPECT_EQ(testkit::read_file(e.path()).find(value), std::string::npos) << e.path();
  EXPECT_EQ(approvals.get(decided.id)->state, ApprovalState::approved);
}

TEST_F(ApprovalsTest, AYesWaitsForTheKeyringAndANoDoesNot) {
  auto scripted = std::make_shared<secrets::ScriptedBackend>();
  auto local = *ap::Approvals::open(tmp / "other/approvals", key_in(tmp / "other", scripted));
  ap::Plan plan{"Publish", "Shop", {}, {}, true, {}, std::nullopt};
  const auto yes = *local.request("app", "publish", pl::json::Value("in"), plan, ap::Requester::cli);
  scripted->fail_next(secrets::ScriptedBackend::Op::get, pl::msg("Keyring: no Secret Service answers"));
  auto refused = local.decide(yes.id, true);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(),
            "Your yes was not saved: Portlark seals each yes with a key it keeps in the keyring, and Keyring: no "
            "Secret Service answers");
  EXPECT_EQ(local.get(yes.id)->state, ApprovalState::pending);
  const auto no = *local.request("app", "publish", pl::json::Value("in"), plan, ap::Requester::cli);
  EXPECT_EQ(local.decide(no.id, false)->state, ApprovalState::rejected);

  // A yes sealed here, read by a process whose keyring needs consent to be read quietly.
  ASSERT_TRUE(local.decide(yes.id, true));
  scripted->needs_consent(local.key().account());
  auto fresh = *ap::Approvals::open(tmp / "other/approvals", key_in(tmp / "other", scripted));
  const auto read = *fresh.get(yes.id);
  EXPECT_EQ(read.state, ApprovalState::pending);
  EXPECT_EQ(read.doubt, ap::Doubt::unchecked);
  EXPECT_NE(read.reason->find("cannot be checked (Keyring: it is locked"), std::string::npos) << *read.reason;
  // Where the person decides, the keyring may ask to be opened: then it reads.
  ASSERT_TRUE(fresh.key().load_asking());
  EXPECT_EQ(fresh.get(yes.id)->state, ApprovalState::approved);
}

TEST_F(ApprovalsTest, NothingIsFiledWithoutTheKey) {
  auto scripted = std::make_shared<secrets::ScriptedBackend>();
  auto local = *ap::Approvals::open(tmp / "other/approvals", key_in(tmp / "other", scripted));
  scripted->fail_next(secrets::ScriptedBackend::Op::get, pl::msg("Keyring: no Secret Service answers"));
  ap::Plan plan{"Publish", "Shop", {}, {}, true, {}, std::nullopt};
  auto filed = local.request("app", "publish", pl::json::Value("in"), plan, ap::Requester::cli);
  ASSERT_FALSE(filed);
  EXPECT_EQ(filed.error().display(),
            "The request was not filed: Portlark seals each request with a key it keeps in the keyring, and Keyring: "
            "no Secret Service answers");
  EXPECT_TRUE(local.list(false).empty());
}

// A yes starts its work once: a copy of the approved record taken before the
// start and put back after it, or after any other end, approves nothing.
TEST_F(ApprovalsTest, ACopyOfAnApprovedRecordPutBackApprovesNothing) {
  using End = std::function<void(const std::string&)>;
  const std::vector<std::pair<const char*, End>> ends{
      {"started", [&](const std::string& id) { EXPECT_TRUE(approvals.start(id, "100-aaaaaaaa")); }},
      {"failed before its start", [&](const std::string& id) { EXPECT_TRUE(*approvals.fail_unstarted(id, "no")); }},
      {"failed", [&](const std::string& id) { EXPECT_TRUE(approvals.fail(id, "broke")); }},
      {"marked failed", [&](const std::string& id) { EXPECT_TRUE(approvals.mark_failed(id)); }},
  };
  for (const auto& [what, end] : ends) {
    SCOPED_TRACE(what);
    const std::string id = approved().id;
    const std::string copy = bytes(id);
    end(id);
    testkit::write_file(approvals.path(id), copy);
    const ap::Approval read = *approvals.get(id);
    EXPECT_EQ(read.state, ApprovalState::pending);
    ASSERT_TRUE(read.reason);
    EXPECT_EQ(*read.reason, approvals.path(id).native() +
                                  " says approved, but its yes is not among those waiting for their work (a yes "
                                  "starts its work once: this one was used already, or an earlier version of "
                                  "Portlark gave it), so it is not taken as approved: it waits for your yes again.");
    EXPECT_FALSE(approvals.start(id, "100-bbbbbbbb"));
    EXPECT_TRUE(std::ranges::none_of(approvals.list(false), [&](const ap::Approval& a) {
      return a.id == id && a.state == ApprovalState::approved;
    }));
  }
  // What is open in the keyring is the yeses not yet used, nothing else.
  const std::string waiting = approved().id;
  const auto open = pl::json::parse_value(**keyring->get(approvals.key().open_account()));
  ASSERT_TRUE(open);
  EXPECT_EQ(open->as_object()->size(), 1u);
  EXPECT_NE(open->find(waiting), nullptr);
}

// A key a caller made up seals nothing: what it filed and approved under it
// is not approved here, and it cannot decide a request filed here.
TEST_F(ApprovalsTest, ASealUnderAMadeUpKeyIsNotAYes) {
  const std::string id = file().id;
  auto made_up = std::make_shared<secrets::MemoryBackend>();
  auto forger = *ap::Approvals::open(tmp / "store/approvals", key_in(tmp / "store", made_up));
  EXPECT_FALSE(forger.decide(id, true));
  ap::Plan plan{"Publish", "Shop", {}, {}, true, {}, std::nullopt};
  const std::string forged = forger.request("app", "publish", pl::json::Value("in"), plan, ap::Requester::cli)->id;
  ASSERT_TRUE(forger.decide(forged, true));
  EXPECT_EQ(forger.get(forged)->state, ApprovalState::approved) << "under its own key the forger believes itself";
  EXPECT_EQ(approvals.get(id)->state, ApprovalState::pending);
  const ap::Approval read = *approvals.get(forged);
  EXPECT_EQ(read.state, ApprovalState::pending);
  EXPECT_EQ(read.doubt, ap::Doubt::refused);
  EXPECT_FALSE(approvals.start(forged, "100-aaaaaaaa"));
}

}  // namespace
