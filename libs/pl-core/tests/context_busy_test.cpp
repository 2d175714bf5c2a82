// The context where a second process is the point: refusing to remove a
// product whose job runs in another process.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "context_fixture.hpp"
#include "pl/json/json.hpp"
#include "pl/runner/pgroup.hpp"

namespace {

using namespace ctxtest;

TEST(ContextProbe, RemovingAProductWhoseJobRunsElsewhereIsRefused) {
  testkit::TempDir t;
  const fs::path home = t / "home";
  {
    auto store = pl::store::Store::open(home);
    ASSERT_TRUE(store);
    ASSERT_TRUE(store->save_product(product("demo", "Demo", t / "demo")));
    ASSERT_TRUE(store->put_doc("demo", "releases", Value::array({})));
  }
  { open_at(home); }
  const fs::path out = t / "hold.out";
  pid_t holder = ::fork();
  if (holder == 0) {
    int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(fd, 1);
    ::setenv("PORTLARK_HOME", home.c_str(), 1);
    ::execl(testkit::programs::probe, "pl-probe", "jobs", "hold", "60", "--product", "demo", "--kind", "build",
            "--title", "Build Demo", nullptr);
    ::_exit(127);
  }
  std::string id;
  ASSERT_TRUE(testkit::wait_until([&] {
    const std::string text = fs::exists(out) ? testkit::read_file(out) : "";
    id = text.substr(0, text.find('\n'));
    return text.find('\n') != std::string::npos;
  }));
  // The holder's last write, so the folder holds only what stays.
  ASSERT_TRUE(testkit::wait_until([&] {
    auto rec = pl::store::read_json<JobRecord>(home / "jobs" / (id + ".json"));
    return rec && *rec && (*rec)->state == JobState::running;
  }));
  const auto before = tree(home);

  {
    auto busy = open_at(home).remove_product("demo");
    ASSERT_FALSE(busy);
    EXPECT_EQ(busy.error().display(),
              "Demo is busy: \"Build Demo\" is running in the terminal or for an agent. Stop it, then remove Demo.");
  }
  EXPECT_EQ(tree(home), before);
  EXPECT_TRUE(fs::exists(home / "products/demo/releases.json"));

  ::kill(holder, SIGKILL);
  ASSERT_EQ(::waitpid(holder, nullptr, 0), holder);
  // With its owner gone the job is failed at the next opening, and removal goes ahead.
  auto ctx = open_at(home);
  auto removed = ctx.remove_product("demo");
  ASSERT_TRUE(removed) << removed.error().display();
  EXPECT_EQ(pl::json::to_compact(*removed), R"({"products":["demo"],"samples":[],"jobs":1,"approvals":0,"secrets":0})");
  EXPECT_FALSE(fs::exists(home / "products/demo"));
  auto again = ctx.remove_product("demo");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().display(), "not found: product demo");
}

}  // namespace
