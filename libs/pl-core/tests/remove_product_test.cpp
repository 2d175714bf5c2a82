// Removing one product with everything that belongs to it, and its sample copy.
#include <signal.h>
#include <sys/wait.h>

#include "context_fixture.hpp"
#include "job_fixture.hpp"
#include "pl/json/codec.hpp"

namespace {

using namespace ctxtest;
using Names = std::vector<std::string>;

// A process that stays alive until killed, standing for another program.
struct OtherProcess {
  pid_t pid = ::fork();
  OtherProcess() {
    if (pid == 0)
      for (;;) ::pause();
  }
  ~OtherProcess() {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
};

TEST(RemoveProduct, UnknownIdIsNotFoundAndChangesNothing) {
  Fixture f;
  f.add("demo");
  f.job("1700000000-aaaaaaa1", "nosuch");
  auto r = f.c.remove_product("nosuch");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "not found: product nosuch");
  EXPECT_EQ(f.job_files().size(), 2u);
  EXPECT_EQ(f.c.store.products()->size(), 1u);
}

TEST(RemoveProduct, AJobRunningElsewhereMakesItBusyAndNothingIsRemoved) {
  for (bool import_job : {false, true}) {
    Fixture f;
    f.add("demo", "Demo");
    ASSERT_TRUE(f.c.store.put_doc("demo", "releases", Value::array({})));
    auto req = f.request("demo");
    f.job("1700000000-aaaaaaa1", "demo");
    OtherProcess other;
    auto running = import_job ? f.job("1700000000-aaaaaaa2", std::nullopt, 0, JobKind::import, JobState::running,
                                      Value::object({{"product_id", "demo"}}))
                              : f.job("1700000000-aaaaaaa2", "demo", 0, JobKind::build, JobState::running);
    running.title = "Build Demo";
    running.pid = static_cast<uint32_t>(other.pid);
    ASSERT_TRUE(pl::store::write_json(f.jobs_dir() / (running.id + ".json"), running));
    // An import job only counts once finished; a running one names no product yet.
    auto r = f.c.remove_product("demo");
    if (import_job) {
      EXPECT_TRUE(r) << r.error().display();
      continue;
    }
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(),
              "Demo is busy: \"Build Demo\" is running in the terminal or for an agent. Stop it, then remove Demo.");
    EXPECT_TRUE(f.c.store.product("demo"));
    EXPECT_TRUE(fs::exists(f.c.store.doc_path("demo", "releases")));
    EXPECT_EQ(f.job_files().size(), 4u);
    EXPECT_EQ(f.request_ids(), Names{req.id});
  }
}

TEST(RemoveProduct, RemovesEverythingThatBelongsToIt) {
  Fixture f;
  const fs::path copy = f.root / "samples/app1-copy";
  fs::create_directories(copy / "app");
  f.add("app1", "App One", copy / "app");
  f.add("app10", "App Ten");
  ASSERT_TRUE(f.c.store.put_doc("app1", "releases", Value::array({})));
  ASSERT_TRUE(f.c.store.put_doc("app10", "releases", Value::array({})));
  f.job("1700000000-aaaaaaa1", "app1", 10);
  f.job("1700000000-aaaaaaa2", std::nullopt, 10, JobKind::import, JobState::succeeded,
        Value::object({{"product_id", "app1"}}));
  f.job("1700000000-aaaaaaa3", "app10", 10);
  auto mine = f.request("app1", 10);
  auto theirs = f.request("app10", 10);
  for (const char* account : {"env:app1:prod:TOKEN", "env:app1:dev:KEY", "env:app10:prod:TOKEN", "sparkle:app1"})
    ASSERT_TRUE(f.c.secrets.set(account, "v"));
  testkit::write_file(f.root / "notified.json",
                      R"({"jobs":["1700000000-aaaaaaa1","1700000000-aaaaaaa3"],"approvals":[")" + mine.id + "\"]}");
  // A job of this process is stopped and removed with the rest.
  jobtest::Gate never;
  auto live = f.c.jobs->spawn(std::string("app1"), JobKind::build, "t", false, never.work());
  ASSERT_TRUE(live);

  auto r = f.c.remove_product("app1");
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(r->products, Names{"app1"});
  EXPECT_EQ(r->samples, std::vector<fs::path>{pl::cleanup::real(copy)});
  EXPECT_EQ(r->jobs, 3u);
  EXPECT_EQ(r->approvals, 1u);
  EXPECT_EQ(r->secrets, 2u);

  EXPECT_EQ(f.c.store.products()->size(), 1u);
  EXPECT_FALSE(fs::exists(f.c.store.product_dir("app1")));
  EXPECT_TRUE(fs::exists(f.c.store.doc_path("app10", "releases")));
  EXPECT_FALSE(fs::exists(copy));
  EXPECT_EQ(f.c.secrets.accounts(), (Names{"env:app10:prod:TOKEN", "sparkle:app1"}));
  EXPECT_EQ(f.request_ids(), Names{theirs.id});
  EXPECT_FALSE(f.c.jobs->get(live->id));
  EXPECT_TRUE(f.c.jobs->get("1700000000-aaaaaaa3"));
  EXPECT_EQ(testkit::read_file(f.root / "notified.json").find("aaaaaaa1"), std::string::npos);
  EXPECT_EQ(testkit::read_file(f.root / "notified.json").find(mine.id), std::string::npos);

  // A second removal finds nothing.
  EXPECT_EQ(f.c.remove_product("app1").error().display(), "not found: product app1");
  EXPECT_TRUE(testkit::wait_until([&] { return f.c.jobs->live_jobs() == 0; }));
  EXPECT_EQ(f.job_files(), (Names{"1700000000-aaaaaaa3.json", "1700000000-aaaaaaa3.log"}));
}

TEST(RemoveProduct, RemoveKeysMatchesTheWholeProductPart) {
  Fixture f;
  for (const char* account : {"env:app1:prod:TOKEN", "env:app1", "env:app10:prod:TOKEN", "env:app:x", "github:token"})
    ASSERT_TRUE(f.c.secrets.set(account, "v"));
  EXPECT_EQ(f.c.remove_keys("app1").value_or(99), 2u);
  EXPECT_EQ(f.c.secrets.accounts(), (Names{"env:app10:prod:TOKEN", "env:app:x", "github:token"}));
}

TEST(RemoveProduct, ASharedSampleCopyGoesWithTheLastProduct) {
  Fixture f;
  const fs::path copy = f.root / "samples/shared";
  fs::create_directories(copy / "a");
  fs::create_directories(copy / "b");
  f.add("a", "A", copy / "a");
  f.add("b", "B", copy / "b");
  EXPECT_EQ(*f.c.sample_copy_to_remove("a"), std::nullopt);
  auto first = f.c.remove_product("a");
  ASSERT_TRUE(first) << first.error().display();
  EXPECT_TRUE(first->samples.empty());
  EXPECT_TRUE(fs::exists(copy / "a"));
  EXPECT_EQ(*f.c.sample_copy_to_remove("b"), pl::cleanup::real(copy));
  auto last = f.c.remove_product("b");
  ASSERT_TRUE(last) << last.error().display();
  EXPECT_FALSE(fs::exists(copy));
}

TEST(RemoveProduct, SampleCopyOnlyInsideTheSamplesFolder) {
  Fixture f;
  fs::create_directories(f.root / "samples/x");
  EXPECT_EQ(f.c.sample_copy_of(f.root / "samples", "p"), std::nullopt);
  EXPECT_EQ(f.c.sample_copy_of(f.t / "elsewhere", "p"), std::nullopt);
  EXPECT_EQ(f.c.sample_copy_of(f.root / "samples/missing/app", "p"), std::nullopt);
  EXPECT_EQ(f.c.sample_copy_of(f.root / "samples/x", "p"), pl::cleanup::real(f.root / "samples/x"));
  EXPECT_EQ(f.c.sample_copy_to_remove("nosuch").error().display(), "not found: product nosuch");
}

}  // namespace
