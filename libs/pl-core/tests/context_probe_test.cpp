// The context through pl-probe, where a second process is the point:
// refusing to remove a product whose job runs in another process, and
// stopping every job of a process whose child ignores SIGTERM.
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
  testkit::Env env{{"PORTLARK_HOME", home.string()}};
  {
    auto store = pl::store::Store::open(home);
    ASSERT_TRUE(store);
    ASSERT_TRUE(store->save_product(product("demo", "Demo", t / "demo")));
    ASSERT_TRUE(store->put_doc("demo", "releases", Value::array({})));
  }
  ASSERT_EQ(testkit::run_probe({"context", "open"}, env).status, 0);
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

  auto r = testkit::run_probe({"context", "remove-product", "demo"}, env);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "Demo is busy: \"Build Demo\" is running in the terminal or for an agent. Stop it, then remove Demo.\n");
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(tree(home), before);
  EXPECT_TRUE(fs::exists(home / "products/demo/releases.json"));

  ::kill(holder, SIGKILL);
  ASSERT_EQ(::waitpid(holder, nullptr, 0), holder);
  // With its owner gone the job is failed at the next opening, and removal goes ahead.
  r = testkit::run_probe({"context", "remove-product", "demo"}, env);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, R"({"products":["demo"],"samples":[],"jobs":1,"approvals":0,"secrets":0})" "\n");
  EXPECT_FALSE(fs::exists(home / "products/demo"));
  r = testkit::run_probe({"context", "remove-product", "demo"}, env);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "not found: product demo\n");
}

TEST(ContextProbe, StopAllLeavesNoProcessGroupOfAChildIgnoringSigterm) {
  testkit::TempDir t;
  auto r = testkit::run_probe({"context", "stop-all", "--grace-ms", "300", "--ready", "ready", "--", PL_CHILD_HELPER,
                               "ignore-term"},
                              {{"PORTLARK_HOME", t.str()}});
  ASSERT_EQ(r.status, 0) << r.err;
  auto v = pl::json::from_text<Value>(r.out);
  ASSERT_TRUE(v) << r.out;
  EXPECT_EQ(*v->find("group_running"), Value(false)) << r.out;
  EXPECT_EQ(*v->find("state"), Value("cancelled")) << r.out;
  EXPECT_LT(v->find("stop_ms")->as_u64().value_or(99999), 2500u) << r.out;  // before the runner's own kill at 3 s
  auto group = v->find("group")->as_i64();
  ASSERT_TRUE(group && *group > 1);
  EXPECT_FALSE(pl::runner::group_running(static_cast<pl::runner::GroupId>(*group)));
}

}  // namespace
