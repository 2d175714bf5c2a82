/*
 * Drives a job context on a test job and compares where its lines arrive: the collected events,
 * the log file and the activity count. The cases cover splitting, the size cap and several threads
 * writing at once.
 */
#include "pl/jobs/ctx.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "testkit/job.hpp"

namespace {

using namespace std::chrono_literals;
using pl::jobs::JobCtx;
using pl::runner::LogLine;
using pl::runner::Stream;

TEST(JobCtx, EachPieceGoesToTheLogAndOutAsAnEvent) {
  testkit::TestJob job;
  JobCtx ctx = job.ctx();
  ctx.line({Stream::err, "one\r\ntwo\r\n"});
  ctx.info("");
  std::vector<LogLine> want = {{Stream::err, "one"}, {Stream::err, "two"}, {Stream::err, ""}, {Stream::info, ""}};
  EXPECT_EQ(job.lines(), want);
  EXPECT_EQ(testkit::read_file(job.log_path()), "err one\nerr two\nerr \ninf \n");  // the info line flushed the buffer
  // Counted by call, not by piece: the first call gave three pieces and still adds one.
  EXPECT_EQ(ctx.activity(), 2u);
  EXPECT_EQ(pl::jobs::read_log(job.log_path(), 10, ctx.log().get()), want);
}

TEST(JobCtx, EventsKeepFlowingPastTheCap) {
  // Under a cap of 12, "out first" and its line feed take 10 bytes; the 11 of "out second" no
  // longer fit.
  testkit::TestJob job(12);
  JobCtx ctx = job.ctx();
  auto sink = ctx.sink();  // what the runner is given
  sink({Stream::out, "first"});
  sink({Stream::out, "second"});
  sink({Stream::out, "third"});
  EXPECT_EQ(job.lines().size(), 3u);
  EXPECT_EQ(job.log_text(), "out first\ninf Log truncated here: the log reached its size limit. The job keeps running.\n");
}

TEST(JobCtx, PiecesOfOneTextAreNeverInterleaved) {
  testkit::TestJob job;
  JobCtx ctx = job.ctx();
  std::vector<std::thread> writers;
  for (char c : {'a', 'b', 'c', 'd'})
    writers.emplace_back([ctx, c] {
      for (int i = 0; i < 50; ++i) ctx.line({Stream::out, std::string(3, c) + "\n" + std::string(3, c)});
    });
  for (auto& t : writers) t.join();
  std::string text = job.log_text();
  // 4 threads, 50 calls, 2 pieces of 8 bytes ("out aaa" and a line feed). One call fills 16 bytes,
  // so its halves must match.
  ASSERT_EQ(text.size(), 4u * 50 * 2 * 8);
  for (size_t i = 0; i < text.size(); i += 16) EXPECT_EQ(text.substr(i, 8), text.substr(i + 8, 8)) << i;
}

}  // namespace
