// The frame's small pieces: home folder texts, deadlines, answers, live lines.
#include <gtest/gtest.h>

#include "pl/cli/answers.hpp"
#include "pl/cli/frame.hpp"
#include "pl/cli/jobs_cmd.hpp"
#include "pl/json.hpp"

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
            "Waiting for the person to approve it in the Portlark app, or `portlark approve ap-0123456789` in their "
            "own terminal. Nothing was sent to Apple.");
}

}  // namespace
