// The frame's small pieces: home folder texts, deadlines, answers, live lines.
#include <gtest/gtest.h>

#include "pl/cli/answers.hpp"
#include "pl/cli/frame.hpp"
#include "pl/cli/jobs_cmd.hpp"
#include "pl/json/json.hpp"

namespace {

TEST(Frame, TildeReplacesTheHomeFolderWhereItEndsAWord) {
  struct Case {
    const char* text;
    const char* home;
    const char* want;
  };
  const Case cases[] = {
      {"/Users/ann/App", "/Users/ann", "~/App"},
      {"/Users/ann.", "/Users/ann", "~."},
      {"/Users/anna and /Users/ann-old and /Users/ann_x", "/Users/ann", "/Users/anna and /Users/ann-old and /Users/ann_x"},
      {"at /Users/ann", "/Users/ann/", "at ~"},
      {"/Users/ann/a /Users/ann/b", "/Users/ann", "~/a ~/b"},
      {"/x", "/", "/x"},
      {"/x", "", "/x"},
  };
  for (const auto& c : cases) EXPECT_EQ(pl::cli::tilde_in(c.text, c.home), c.want) << c.text;
}

TEST(Frame, DeadlinesSaturateInsteadOfOverflowing) {
  const auto now = pl::clock::SteadyTime{} + std::chrono::hours(1);
  EXPECT_EQ(pl::cli::deadline_after(now, 0), now);
  EXPECT_EQ(pl::cli::deadline_after(now, 5), now + std::chrono::seconds(5));
  EXPECT_EQ(pl::cli::deadline_after(now, UINT64_MAX), pl::clock::SteadyTime::max());
  EXPECT_EQ(pl::cli::deadline_after(now, uint64_t{1} << 62), pl::clock::SteadyTime::max());
}

TEST(Frame, LiveLinesLeaveOutTheClosingStatus) {
  testing::internal::CaptureStdout();
  using pl::runner::Stream;
  for (const auto& line : std::vector<pl::runner::LogLine>{{Stream::info, "Building"},
                                                            {Stream::out, "ok"},
                                                            {Stream::err, "warn"},
                                                            {Stream::info, "Failed: x"},
                                                            {Stream::info, "Failed:"},
                                                            {Stream::info, "Stopped."}})
    pl::cli::print_line(line);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "> Building\n  ok\n  warn\n> Failed:\n");
}

TEST(Frame, AnswersHaveSortedKeysAndNoHomeFolder) {
  EXPECT_EQ(pl::json::to_compact(pl::cli::answers::failure_answer("bad", std::string("1-a"))),
            R"({"error":"bad","job_id":"1-a","success":false})");
  EXPECT_EQ(pl::json::to_compact(pl::cli::answers::wait_answer("request", "ap-1", true, false, pl::json::Value(1))),
            R"({"id":"ap-1","kind":"request","request":1,"success":true,"timed_out":false})");
  pl::approvals::Approval a;
  a.id = "ap-0123456789";
  a.action = "notarize";
  a.state = pl::approvals::ApprovalState::executed;
  pl::jobs::JobRecord job;
  job.state = pl::jobs::JobState::succeeded;
  EXPECT_EQ(pl::cli::answers::approval_status_message(a, job, true), "Notarized.");
  job.state = pl::jobs::JobState::failed;
  EXPECT_EQ(pl::cli::answers::approval_status_message(a, job, true),
            "It was approved, but notarizing did not finish. See `result`.");
  a.state = pl::approvals::ApprovalState::pending;
  EXPECT_EQ(pl::cli::answers::approval_status_message(a, std::nullopt, false),
            "Waiting for the person to approve it with `portlark approve ap-0123456789` in their own terminal. "
            "Nothing was sent to Apple.");
  // A request that does not stand says why in its own sentence, to agents too; a lost yes says it first.
  a.doubt = pl::approvals::Doubt::refused;
  a.reason = "This request (ap-0123456789) was changed after it was filed; nothing was approved; file it again.";
  EXPECT_EQ(pl::cli::answers::approval_status_message(a, std::nullopt, true), *a.reason);
  a.doubt = pl::approvals::Doubt::yes_lost;
  a.reason = "x.json says approved, but its seal does not match it, so it is not taken as approved: it waits for your "
             "yes again.";
  EXPECT_TRUE(pl::cli::answers::approval_status_message(a, std::nullopt, false).starts_with(*a.reason + " Waiting for"));
}

}  // namespace

namespace {

using pl::jobs::JobRecord;
using pl::jobs::JobState;

JobRecord record(JobState state, std::optional<std::string> error = std::nullopt, const char* data = "{}") {
  JobRecord r;
  r.id = "1700000000-0000000a";
  r.state = state;
  r.error = std::move(error);
  r.data = *pl::json::parse_value(data);
  return r;
}

std::string printed(const JobRecord& r, bool with_task = false) {
  testing::internal::CaptureStdout();
  pl::cli::print_outcome(r, with_task);
  return testing::internal::GetCapturedStdout();
}

const std::string kLast = "Job 1700000000-0000000a. `portlark ai explain 1700000000-0000000a` explains it and has "
                          "the task for an agent.\n";

TEST(Outcome, FirstLineOfAFailure) {
  struct Case {
    JobState state;
    std::optional<std::string> error;
    const char* want;
  };
  const Case cases[] = {
      {JobState::failed, "Build failed: exit 1", "Build failed: exit 1"},
      {JobState::failed, "Swift build failed: x", "Swift build failed: x"},
      {JobState::failed, "The Swift build failed: x", "Failed: The Swift build failed: x"},
      {JobState::failed, "Step 2 failed: x", "Failed: Step 2 failed: x"},
      {JobState::failed, " failed: x", "Failed:  failed: x"},
      {JobState::failed, "no such file", "Failed: no such file"},
      {JobState::failed, std::nullopt, "Failed: see the log"},
      {JobState::cancelled, std::nullopt, "Stopped."},
      {JobState::cancelled, "by a person", "Stopped: by a person"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(printed(record(c.state, c.error)), "\n" + std::string(c.want) + "\n" + kLast) << c.want;
}

TEST(Outcome, SuccessDiagnosticsAndTask) {
  JobRecord done = record(JobState::succeeded);
  EXPECT_EQ(printed(done), "\nDone.\n");
  done.summary = "Built 2 files";
  done.artifacts.push_back({.path = "/out/App.zip"});
  done.artifacts.push_back({.path = "/out/App.dmg"});
  EXPECT_EQ(printed(done), "\nBuilt 2 files\n  /out/App.zip\n  /out/App.dmg\n");

  const char* data = R"({"task": "Fix it", "diagnostics": [
      {"severity": "error", "tool": "tsc", "title": "Type error", "message": "Type error", "file": "a.ts", "line": 3},
      {"severity": "warning", "tool": "cargo", "title": "Unused", "message": "x unused", "line": 4,
       "hint": "Remove x"},
      {"severity": "error", "title": "Odd", "file": "b.rs", "line": -1}]})";
  const std::string diagnostics =
      "\nDiagnostics:\n"
      "error [tsc] Type error (a.ts:3)\n"
      "warning [cargo] Unused\n    x unused\n    Fix: Remove x\n"
      "error [] Odd (b.rs)\n";
  EXPECT_EQ(printed(record(JobState::failed, "boom", data)), "\nFailed: boom\n" + diagnostics + kLast);
  EXPECT_EQ(printed(record(JobState::failed, "boom", data), true),
            "\nFailed: boom\n" + diagnostics + "Agent task:\n\nFix it\n" + kLast);
  EXPECT_EQ(pl::cli::answers::diagnostics_text(*pl::json::parse_value(R"({"diagnostics": {}})")), "");
}

TEST(Outcome, FinishedJsonAndStopped) {
  // As in the command-line program, whose objects keep their keys sorted.
  pl::json::set_object_order(pl::json::ObjectOrder::Sorted);
  pl::json::Value answer = pl::json::Value::object({{"kind", "build"}});
  pl::cli::finished_json(answer, record(JobState::failed, "boom", R"({"url": {"a": 1}})"));
  EXPECT_EQ(pl::json::to_compact(answer),
            R"({"error":"boom","job_id":"1700000000-0000000a","kind":"build","success":false,"summary":null,"url":{"a":1}})");
  JobRecord done = record(JobState::succeeded);
  done.summary = "ok";
  pl::json::Value plain = pl::json::Value::object({});
  pl::cli::finished_json(plain, done);
  EXPECT_EQ(pl::json::to_compact(plain),
            R"({"error":null,"job_id":"1700000000-0000000a","success":true,"summary":"ok","url":null})");
  pl::json::set_object_order(pl::json::ObjectOrder::Insertion);

  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  EXPECT_EQ(pl::cli::stopped(true, "no", std::nullopt), 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "{\n  \"error\": \"no\",\n  \"job_id\": null,\n  \"success\": false\n}\n");
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  EXPECT_EQ(pl::cli::stopped(false, "no", std::string("1-a")), 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "no\n");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

}  // namespace

namespace {

// Every action's request in every state is worded by its own action: a build
// is never "Published." nor "Nothing was published", a rollback never built.
TEST(ActionWords, EveryActionInEveryStateSpeaksOfItself) {
  using pl::approvals::ApprovalState;
  struct Action {
    const char* action;
    std::string done, not_done, failed;
  };
  const Action actions[] = {
      {"build", "Built.", "Nothing was built.", "the build failed"},
      {"publish", "Published.", "Nothing was published.", "publishing failed"},
      {"rollback", "Rolled back.", "Nothing was rolled back.", "the rollback failed"},
      {"notarize", "Notarized.", "Nothing was sent to Apple.", "notarizing failed"},
      {"delete_test_repo", "Deleted.", "Nothing was deleted.", "the deletion failed"},
  };
  // Words that belong to one action alone.
  const std::vector<std::string> own = {"ublish", "uilt", "olled back", "Apple", "otariz", "elet"};
  auto owned_by = [](const char* action) -> std::vector<std::string> {
    const std::string a = action;
    if (a == "build") return {"uilt", "build"};
    if (a == "publish") return {"ublish"};
    if (a == "rollback") return {"olled back", "rollback"};
    if (a == "notarize") return {"Apple", "otariz"};
    return {"elet"};
  };
  pl::jobs::JobRecord ok, broke;
  ok.state = pl::jobs::JobState::succeeded;
  broke.state = pl::jobs::JobState::failed;
  for (const Action& act : actions) {
    pl::approvals::Approval a;
    a.id = "ap-0123456789";
    a.product_id = "demo";
    a.action = act.action;
    a.requested_by = pl::approvals::Requester::mcp;
    struct State {
      ApprovalState state;
      std::optional<std::string> note;
      std::optional<pl::jobs::JobRecord> job;
      std::string want;  // in the agent's words
    };
    const State states[] = {
        {ApprovalState::pending, {}, {}, act.not_done},
        {ApprovalState::rejected, {}, {}, act.not_done},
        {ApprovalState::rejected, std::string("Withdrawn: its destination changed."), {}, act.not_done},
        {ApprovalState::rejected, pl::cli::answers::agent_withdrawal_note("Codex"), {}, act.not_done},
        {ApprovalState::executed, {}, ok, act.done},
        {ApprovalState::executed, {}, broke, "did not finish"},
        {ApprovalState::failed, {}, {}, act.failed},
    };
    for (const State& st : states) {
      a.state = st.state;
      a.note = st.note;
      for (bool agent : {true, false}) {
        const std::string m = pl::cli::answers::approval_status_message(a, st.job, agent);
        SCOPED_TRACE(std::string(act.action) + " " + std::string(pl::approvals::state_word(st.state)) + ": " + m);
        if (agent) EXPECT_NE(m.find(st.want), std::string::npos);
        const auto mine = owned_by(act.action);
        for (const std::string& word : own) {
          if (std::find(mine.begin(), mine.end(), word) != mine.end()) continue;
          // "portlark build demo" names the command that files a new build, and only for a build.
          EXPECT_EQ(m.find(word), std::string::npos) << word;
        }
      }
    }
  }
  // A failed request says at the terminal what files it again, by its action.
  pl::approvals::Approval failed;
  failed.id = "ap-0123456789";
  failed.product_id = "demo";
  failed.state = ApprovalState::failed;
  for (const auto& [action, how] : std::vector<std::pair<std::string, std::string>>{
           {"publish", "`portlark again ap-0123456789` files it again."},
           {"rollback", "`portlark again ap-0123456789` files it again."},
           {"build", "`portlark build demo` files a new one."},
           {"notarize", "`portlark package demo --notarize` files a new one."}}) {
    failed.action = action;
    EXPECT_TRUE(pl::cli::answers::approval_status_message(failed, std::nullopt, false).ends_with(how)) << action;
  }
}

}  // namespace
