// Opening the context, trimming the job history, forgetting notices, the
// acting agent, and a store private to the person.
#include "context_fixture.hpp"
#include "pl/json/json.hpp"
#include "pl/library/recipe.hpp"
#include "pl/store/settings.hpp"

namespace {

using namespace ctxtest;
using pl::json::Value;

TEST(Context, OpeningAFreshRootMakesOnlyTheJobsAndApprovalsFolders) {
  testkit::TempDir t;
  auto c = pl::Context::open(t / "a/b/store");
  ASSERT_TRUE(c) << c.error().display();
  EXPECT_TRUE(c->online);
  EXPECT_EQ(c->root(), t / "a/b/store");
  EXPECT_EQ(tree(t / "a/b/store"), (std::vector<std::string>{"approvals", "jobs", "jobs/live"}));

  auto memory = pl::Context::open_for_tests(t / "other");
  ASSERT_TRUE(memory) << memory.error().display();
  EXPECT_FALSE(memory->online);
  EXPECT_EQ(tree(t / "other"), (std::vector<std::string>{"approvals", "jobs", "jobs/live"}));
}

TEST(Context, OpeningFailsWithTheFirstStepsError) {
  testkit::TempDir t;
  testkit::write_file(t / "file", "x");
  EXPECT_FALSE(pl::Context::open(t / "file"));  // the store root
  testkit::write_file(t / "s1/jobs", "x");
  EXPECT_FALSE(pl::Context::open(t / "s1"));
  testkit::write_file(t / "s2/approvals", "x");
  EXPECT_FALSE(pl::Context::open(t / "s2"));
}

TEST(Context, OpeningTrimsTheHistoryAndFailsJobsOfDeadOwners) {
  Fixture f;
  auto old = f.job("1700000000-aaaaaaa1", "p");
  old.finished = "2000-01-01T00:00:00Z";
  ASSERT_TRUE(pl::store::write_json(f.jobs_dir() / (old.id + ".json"), old));
  f.job("1700000000-aaaaaaa2", "p");
  auto orphan = f.job("1700000000-aaaaaaa3", "p", 0, JobKind::build, JobState::running);
  orphan.pid = 999'999'999;  // no such process
  ASSERT_TRUE(pl::store::write_json(f.jobs_dir() / (orphan.id + ".json"), orphan));
  testkit::write_file(f.jobs_dir() / "live" / orphan.id, "");

  auto c = pl::Context::open(f.root);
  ASSERT_TRUE(c) << c.error().display();
  auto left = c->jobs->list(std::nullopt, jobs::kNoLimit);
  ASSERT_EQ(left.size(), 2u);
  EXPECT_EQ(c->jobs->get(orphan.id)->error, "Portlark was closed while this ran.");
  EXPECT_FALSE(c->jobs->get(old.id));
  // The memory variant leaves the history alone.
  ASSERT_TRUE(pl::store::write_json(f.jobs_dir() / (old.id + ".json"), old));
  ASSERT_TRUE(pl::Context::open_for_tests(f.root));
  EXPECT_TRUE(c->jobs->get(old.id));
}

TEST(Context, AnAddCutOffAfterItsSaveSaysTheProductIsThere) {
  Fixture f;
  f.add("demo", "Demo App");
  auto cut = [&](const std::string& id, const std::string& product_id) {
    auto r = f.job(id, std::nullopt, 0, JobKind::import, JobState::running, Value::object({{"product_id", product_id}}));
    r.pid = 999'999'999;  // no such process
    ASSERT_TRUE(pl::store::write_json(f.jobs_dir() / (id + ".json"), r));
    testkit::write_file(f.jobs_dir() / "live" / id, "");
  };
  cut("1700000000-aaaaaaa1", "demo");
  cut("1700000000-aaaaaaa2", "never-saved");
  auto c = pl::Context::open_for_tests(f.root);
  ASSERT_TRUE(c) << c.error().display();
  const auto saved = c->jobs->get("1700000000-aaaaaaa1");
  EXPECT_EQ(saved->state, JobState::failed);  // what came after the save may not have run
  EXPECT_EQ(saved->error, "Portlark was closed after Demo App was added; the product is in the library.");
  EXPECT_EQ(c->jobs->get("1700000000-aaaaaaa2")->error, std::string(jobs::kOwnerGone));
}

TEST(Context, OpeningSetsADamagedSettingsDocumentAside) {
  Fixture f;
  (void)pl::store::take_recovery_notes();
  testkit::write_file(f.root / "settings.json", "{\"activity_keep_days\": 3");
  testing::internal::CaptureStderr();
  ASSERT_TRUE(pl::Context::open_for_tests(f.root));
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("settings.json was damaged (it is not valid JSON)"), std::string::npos) << err;
  EXPECT_EQ(pl::store::take_recovery_notes().size(), 1u);
  EXPECT_FALSE(fs::exists(f.root / "settings.json"));
  std::vector<std::string> aside;
  for (const auto& name : Fixture::names(f.root))
    if (name.starts_with("settings.json.corrupt-")) aside.push_back(name);
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(testkit::read_file(f.root / aside[0]), "{\"activity_keep_days\": 3");
}

TEST(Context, PruneActivityFollowsTheKeepSetting) {
  struct Case {
    std::optional<std::string> settings;
    bool old_deleted;
  };
  const Case cases[] = {
      {std::nullopt, true},                        // no document: 30 days
      {R"({"theme": "dark"})", true},              // no key: 30 days
      {"not json", true},                          // unreadable: 30 days
      {R"({"activity_keep_days": 0})", false},     // no age rule
      {R"({"activity_keep_days": 9000})", false},  // long enough
  };
  for (const auto& k : cases) {
    Fixture f;
    if (k.settings) testkit::write_file(f.root / "settings.json", *k.settings);
    auto old = f.job("1700000000-aaaaaaa1", "p");
    old.created = "2020-01-01T00:00:00Z";
    old.finished = pl::dates::rfc3339(pl::clock::now() - std::chrono::hours(24 * 31));
    ASSERT_TRUE(pl::store::write_json(f.jobs_dir() / (old.id + ".json"), old));
    f.job("1700000000-aaaaaaa2", "p");
    auto n = f.c.prune_activity();
    ASSERT_TRUE(n) << n.error().display();
    EXPECT_EQ(*n, k.old_deleted ? 1u : 0u) << k.settings.value_or("(none)");
    EXPECT_EQ(f.c.jobs->get(old.id).has_value(), !k.old_deleted);
  }
}

TEST(Context, PruneActivityForgetsOnlyWhatItDeleted) {
  Fixture f;
  const fs::path notified = f.root / "notified.json";
  // Nothing deleted: the document is not even read, so a damaged one stays as it is.
  testkit::write_file(notified, "{damaged");
  EXPECT_EQ(f.c.prune_activity().value_or(99), 0u);
  EXPECT_EQ(testkit::read_file(notified), "{damaged");

  auto old = f.job("1700000000-aaaaaaa1", "p");
  old.finished = "2000-01-01T00:00:00Z";
  ASSERT_TRUE(pl::store::write_json(f.jobs_dir() / (old.id + ".json"), old));
  testkit::write_file(notified, R"({"jobs": ["1700000000-aaaaaaa1", "1700000000-bbbbbbb2"], "approvals": []})");
  EXPECT_EQ(f.c.prune_activity().value_or(99), 1u);
  auto doc = pl::json::from_text<Value>(testkit::read_file(notified));
  ASSERT_TRUE(doc);
  EXPECT_EQ(*doc->find("jobs"), Value::array({"1700000000-bbbbbbb2"}));
}

TEST(Context, ForgetNotifiedTakesOutTextsOnlyAndWritesOnlyOnChange) {
  Fixture f;
  const fs::path notified = f.root / "notified.json";
  // Missing: nothing written.
  ASSERT_TRUE(f.c.forget_notified({"a"}));
  EXPECT_FALSE(fs::exists(notified));

  testkit::write_file(notified, R"({"jobs":["a",1,"b"],"approvals":["a","c"],"other":["a"],"seen":true})");
  ASSERT_TRUE(f.c.forget_notified({"a"}));
  auto doc = pl::json::from_text<Value>(testkit::read_file(notified));
  ASSERT_TRUE(doc);
  EXPECT_EQ(*doc->find("jobs"), Value::array({1, "b"}));
  EXPECT_EQ(*doc->find("approvals"), Value::array({"c"}));
  EXPECT_EQ(*doc->find("other"), Value::array({"a"}));
  EXPECT_EQ(*doc->find("seen"), Value(true));

  // Nothing to take out: the bytes stay as they are.
  testkit::write_file(notified, R"({"jobs":"a","approvals":[1]})");
  ASSERT_TRUE(f.c.forget_notified({"a"}));
  ASSERT_TRUE(f.c.forget_notified({}));
  EXPECT_EQ(testkit::read_file(notified), R"({"jobs":"a","approvals":[1]})");
}

TEST(Context, SetAgentFillsBothSlotsAndNoneClearsThem) {
  Fixture f;
  const pl::model::AgentRef agent{"claude-code", "Claude Code", "claude"};
  f.c.set_agent(agent);
  EXPECT_EQ(f.c.jobs->actor().get(), agent);
  EXPECT_EQ(f.c.approvals.actor().get(), agent);
  auto filed = f.c.approvals.request("p", "publish", Value("in"), ap::Plan{}, ap::Requester::mcp);
  ASSERT_TRUE(filed);
  EXPECT_EQ(filed->agent, agent);

  f.c.set_agent(std::nullopt);
  EXPECT_FALSE(f.c.jobs->actor().get());
  EXPECT_FALSE(f.c.approvals.actor().get());
  auto job = f.c.jobs->spawn(std::nullopt, JobKind::other, "t", false,
                             [](jobs::JobCtx) -> pl::Result<jobs::JobOutput> { return jobs::JobOutput{}; });
  ASSERT_TRUE(job);
  EXPECT_FALSE(job->agent);
  EXPECT_TRUE(f.c.jobs->wait(job->id));
}

// What under the folder another account could read or enter, with its mode
// (links are not followed).
std::vector<std::string> open_to_others(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    struct stat st {};
    if (::lstat(e.path().c_str(), &st) == 0 && !S_ISLNK(st.st_mode) && (st.st_mode & 077) != 0)
      out.push_back(fmt::format("{} {:o}", fs::relative(e.path(), dir).string(), st.st_mode & 0777));
  }
  return out;
}

unsigned mode_of(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

TEST(Context, AFreshStoreIsThePersonsAlone) {
  testkit::TempDir t;
  const mode_t umask_before = ::umask(022);
  {
    pl::Context c = open_at(t / "home" / "store");
    auto p = product("demo", "Demo", t / "project");
    pl::model::Target app;
    app.id = "app";
    p.targets.push_back(app);
    ASSERT_TRUE(c.store.save_product(p));
    ASSERT_TRUE(c.store.put_global("notified", Value::object({})));
    ASSERT_TRUE(pl::recipe::allow(c, p, p.targets[0], std::nullopt));
    auto filed = c.approvals.request("demo", "publish", Value("in"), ap::Plan{}, ap::Requester::cli);
    ASSERT_TRUE(filed && c.approvals.decide(filed->id, true));
    auto job = c.jobs->spawn(std::string("demo"), JobKind::other, "t", false, [](jobs::JobCtx job) -> pl::Result<jobs::JobOutput> {
      job.info("a line for the log");
      return jobs::JobOutput{};
    });
    ASSERT_TRUE(job && c.jobs->wait(job->id));
  }
  ::umask(umask_before);
  EXPECT_EQ(mode_of(t / "home"), 0700u);
  EXPECT_EQ(open_to_others(t / "home"), std::vector<std::string>{});
  EXPECT_GE(tree(t / "home").size(), 10u) << "the library, a document, a request, a job and its log, locks";
}

TEST(Context, AStoreMadeOpenBeforeIsClosedWhenOpened) {
  testkit::TempDir t;
  const fs::path root = t / "store";
  for (const char* file : {"library.json", "approvals/ap-0000000001.json", "jobs/1700000000-aaaaaaa1.log",
                           "products/demo/releases.json", "samples/app/run.sh", "elsewhere/notes.txt"}) {
    testkit::write_file(t / (std::string(file).starts_with("elsewhere") ? file : "store/" + std::string(file)), "{}");
  }
  for (const auto& e : fs::recursive_directory_iterator(t.path()))
    ::chmod(e.path().c_str(), e.is_directory() ? 0755 : 0644);
  ::chmod(root.c_str(), 0755);
  ::chmod((root / "samples/app/run.sh").c_str(), 0755);
  fs::create_symlink(t / "elsewhere", root / "linked");
  {
    pl::Context c = open_at(root);
    EXPECT_EQ(open_to_others(root), std::vector<std::string>{});
  }
  EXPECT_EQ(mode_of(root), 0700u);
  EXPECT_EQ(mode_of(root / "samples/app/run.sh"), 0700u) << "the person's own bits stay";
  EXPECT_EQ(mode_of(t / "elsewhere"), 0755u) << "a link is not followed";
  EXPECT_EQ(mode_of(t / "elsewhere/notes.txt"), 0644u);
}

}  // namespace
