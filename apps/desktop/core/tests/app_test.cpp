// Start-up, the shared states, job forwarding and the way out.
#include <gtest/gtest.h>

#include <future>

#include "fake_host.hpp"
#include "pl/desktop/crash.hpp"
#include "pl/library/context.hpp"

namespace {

namespace fs = std::filesystem;

using namespace desktoptest;
namespace desktop = pl::desktop;
namespace jobs = pl::jobs;
using namespace std::chrono_literals;

// Work that waits for the gate (or a stop), then prints its lines.
jobs::Work printing(std::shared_future<void> gate, std::vector<std::string> lines) {
  return [gate, lines](jobs::JobCtx ctx) -> pl::Result<jobs::JobOutput> {
    while (gate.wait_for(10ms) != std::future_status::ready)
      if (ctx.token().is_cancelled()) return std::unexpected(pl::msg("stopped"));
    for (const auto& l : lines) ctx.line(pl::runner::LogLine{pl::runner::Stream::out, l});
    return jobs::JobOutput{};
  };
}

struct Seen {
  std::vector<std::string> lines;          // "{job}:{text}"
  std::map<std::string, std::string> last;  // job -> last state
};

Seen read_events(FakeHost& host) {
  Seen out;
  for (const auto& e : host.seen()) {
    EXPECT_EQ(e.name, "job-event");
    const auto& o = *e.payload.as_object();
    if (*o.find("type")->as_string() == "line") {
      out.lines.push_back(*o.find("job_id")->as_string() + ":" + *(*o.find("line")->as_object()->find("text")).as_string());
    } else {
      const auto& job = *o.find("job")->as_object();
      out.last[*job.find("id")->as_string()] = *job.find("state")->as_string();
    }
  }
  return out;
}

struct TwoJobs {
  std::promise<void> open;
  std::string a, b;
  TwoJobs(Started& s) {
    auto gate = open.get_future().share();
    auto& m = *s.app->core().ctx()->jobs;
    a = m.spawn(std::nullopt, jobs::JobKind::build, "A", false, printing(gate, {"a1", "a2"}))->id;
    b = m.spawn(std::nullopt, jobs::JobKind::build, "B", false, printing(gate, {"b1"}))->id;
  }
  void run_to_end(Started& s) {
    open.set_value();
    for (auto& id : {a, b}) ASSERT_TRUE(s.app->core().ctx()->jobs->wait(id, pl::clock::steady_now() + 20s));
    ASSERT_TRUE(testkit::wait_until([&] {
      auto seen = read_events(s.host);
      return seen.last[a] == "succeeded" && seen.last[b] == "succeeded";
    }));
  }
};

TEST(Forwarding, StatesOfEveryJobLinesOnlyOfTheShownOne) {
  Started s;
  TwoJobs two(s);
  EXPECT_EQ(text_of(s.call("set_log_job", R"({"jobId":")" + two.a + R"("})")), "null");
  two.run_to_end(s);
  auto seen = read_events(s.host);
  EXPECT_EQ(seen.lines, (std::vector<std::string>{two.a + ":a1", two.a + ":a2"}));
}

TEST(Forwarding, ClearedOrEmptyLogJobSendsNoLines) {
  for (std::string args : {R"({"jobId":null})", R"({"jobId":""})", "{}"}) {
    Started s;
    TwoJobs two(s);
    s.call("set_log_job", R"({"jobId":")" + two.a + R"("})");
    s.call("set_log_job", args);
    two.run_to_end(s);
    EXPECT_TRUE(read_events(s.host).lines.empty()) << args;
  }
}

TEST(Forwarding, APoisonedLogJobDropsLinesButStatesStillGo) {
  Started s;
  TwoJobs two(s);
  s.call("set_log_job", R"({"jobId":")" + two.a + R"("})");
  EXPECT_THROW(s.app->log_job().slot().with([](auto&) -> int { throw std::runtime_error("holder died"); }),
               std::runtime_error);
  EXPECT_FALSE(s.app->log_job().is(two.a));
  EXPECT_EQ(text_of(s.call("set_log_job", R"({"jobId":"x"})")), "null");  // still answered
  two.run_to_end(s);
  EXPECT_TRUE(read_events(s.host).lines.empty());
}

TEST(LogJob, MatchesByteForByte) {
  desktop::LogJob log;
  EXPECT_FALSE(log.is(""));
  log.set("1700000000-abcdef01");
  EXPECT_TRUE(log.is("1700000000-abcdef01"));
  EXPECT_FALSE(log.is("1700000000-ABCDEF01"));
  EXPECT_FALSE(log.is("1700000000-abcdef0"));
  log.set("");
  EXPECT_FALSE(log.is(""));
}

TEST(Quit, TheMainWindowsCloseAsksToExitOthersDoNot) {
  Started s;
  s.app->close_requested("other");
  EXPECT_TRUE(s.host.exits.empty());
  s.app->close_requested("main");
  EXPECT_EQ(s.host.exits, std::vector<int>{0});
}

TEST(Quit, JobsStopOnceAndTheExitEndsTheCrashRun) {
  Started s;
  const auto running = desktop::crash::folder(s.dir / "store") / "running";
  EXPECT_TRUE(fs::exists(running));
  std::promise<void> never;
  auto gate = never.get_future().share();
  auto id = s.app->core().ctx()->jobs->spawn(std::nullopt, jobs::JobKind::build, "A", false, printing(gate, {}))->id;
  EXPECT_EQ(s.app->quit_question(), "A build is running. Quit and stop it?");
  s.app->exit_requested();
  EXPECT_TRUE(s.app->jobs_stopped());
  EXPECT_EQ(s.app->quit_question(), std::nullopt);
  auto end = s.app->core().ctx()->jobs->wait(id, pl::clock::steady_now() + 10s);
  ASSERT_TRUE(end);
  EXPECT_EQ(end->state, jobs::JobState::cancelled);
  EXPECT_EQ(end->summary, "Stopped because Portlark quit.");
  EXPECT_TRUE(fs::exists(running));
  // A job started after the first stop is not stopped by the exit again.
  auto later = s.app->core().ctx()->jobs->spawn(std::nullopt, jobs::JobKind::build, "B", false, printing(gate, {}))->id;
  s.app->exited();
  EXPECT_FALSE(fs::exists(running));
  EXPECT_TRUE(s.app->core().ctx()->jobs->holds(later));
  s.app->core().ctx()->jobs->stop_all();
}

TEST(Quit, TheQuestionNamesWhatWouldStop) {
  using K = jobs::JobKind;
  const std::pair<std::vector<K>, std::optional<std::string>> cases[] = {
      {{}, std::nullopt},
      {{K::build}, "A build is running. Quit and stop it?"},
      {{K::import}, "An import is running. Quit and stop it?"},
      {{K::publish, K::publish}, "2 publishes are running. Quit and stop them?"},
      {{K::build, K::package, K::release}, "3 jobs are running. Quit and stop them?"},
  };
  for (const auto& [kinds, question] : cases) EXPECT_EQ(desktop::quit_question(kinds), question);

  // Only jobs this process runs and has not finished count.
  Started s;
  EXPECT_EQ(s.app->quit_question(), std::nullopt);
  std::promise<void> open;
  auto gate = open.get_future().share();
  auto& m = *s.app->core().ctx()->jobs;
  auto id = m.spawn("p", K::package, "P", true, printing(gate, {}))->id;
  EXPECT_EQ(s.app->quit_question(), "A packaging run is running. Quit and stop it?");
  open.set_value();
  ASSERT_TRUE(m.wait(id, pl::clock::steady_now() + 10s));
  EXPECT_EQ(s.app->quit_question(), std::nullopt);
}

TEST(Quit, ABrokenLibraryForwardsAndStopsNothing) {
  Started s(/*broken=*/true);
  EXPECT_EQ(s.app->quit_question(), std::nullopt);
  EXPECT_TRUE(s.host.seen().empty());
  s.app->exit_requested();
  s.app->exited();
  EXPECT_TRUE(s.app->jobs_stopped());
  EXPECT_TRUE(s.host.seen().empty());
}

TEST(Start, TheCrashFindingsAreKeptAndTheLibraryOpens) {
  Started s;
  EXPECT_TRUE(s.app->core().is_open());
  EXPECT_FALSE(s.app->crash().crashed);
  EXPECT_EQ(pl::json::to_compact(s.app->crash()), R"({"crashed":false,"safe":false,"excerpt":[]})");
}

}  // namespace
