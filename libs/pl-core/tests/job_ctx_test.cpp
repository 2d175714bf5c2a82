#include "pl/jobs/ctx.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "testkit/testkit.hpp"

namespace {

using namespace std::chrono_literals;
using pl::jobs::Broadcast;
using pl::jobs::JobCtx;
using pl::jobs::JobEvent;
using pl::runner::LogLine;
using pl::runner::Stream;

struct Fixture {
  testkit::TempDir tmp;
  std::shared_ptr<Broadcast<JobEvent>> events = std::make_shared<Broadcast<JobEvent>>(4096);
  Broadcast<JobEvent>::Receiver rx = events->subscribe();

  JobCtx ctx(uint64_t cap = pl::jobs::kLogCap) {
    auto sink = pl::jobs::LogSink::open(tmp / "1-00000000.log", cap);
    EXPECT_TRUE(sink.has_value());
    return JobCtx("1-00000000", pl::runner::CancelToken(), *sink, events);
  }
  std::vector<LogLine> received() {
    std::vector<LogLine> out;
    while (auto item = rx.recv_until(std::chrono::steady_clock::now())) {
      auto* e = std::get_if<std::shared_ptr<const JobEvent>>(&*item);
      if (!e) break;
      EXPECT_EQ((*e)->as_line()->job_id, "1-00000000");
      out.push_back((*e)->as_line()->line);
    }
    return out;
  }
  std::string file() { return testkit::read_file(tmp / "1-00000000.log"); }
};

TEST(JobCtx, EachPieceGoesToTheLogAndOutAsAnEvent) {
  Fixture fx;
  JobCtx ctx = fx.ctx();
  ctx.line({Stream::err, "one\r\ntwo\r\n"});
  ctx.info("");
  std::vector<LogLine> want = {{Stream::err, "one"}, {Stream::err, "two"}, {Stream::err, ""}, {Stream::info, ""}};
  EXPECT_EQ(fx.received(), want);
  EXPECT_EQ(fx.file(), "err one\nerr two\nerr \ninf \n");  // the info line flushed the buffer
  EXPECT_EQ(ctx.activity(), 2u);
  EXPECT_EQ(pl::jobs::read_log(fx.tmp / "1-00000000.log", 10, ctx.log().get()), want);
}

TEST(JobCtx, EventsKeepFlowingPastTheCap) {
  Fixture fx;
  JobCtx ctx = fx.ctx(12);
  auto sink = ctx.sink();  // what the runner is given
  sink({Stream::out, "first"});
  sink({Stream::out, "second"});
  sink({Stream::out, "third"});
  ctx.flush_log();
  EXPECT_EQ(fx.received().size(), 3u);
  EXPECT_EQ(fx.file(), "out first\ninf Log truncated here: the log reached its size limit. The job keeps running.\n");
}

TEST(JobCtx, PiecesOfOneTextAreNeverInterleaved) {
  Fixture fx;
  JobCtx ctx = fx.ctx();
  std::vector<std::thread> writers;
  for (char c : {'a', 'b', 'c', 'd'})
    writers.emplace_back([ctx, c] {
      for (int i = 0; i < 50; ++i) ctx.line({Stream::out, std::string(3, c) + "\n" + std::string(3, c)});
    });
  for (auto& t : writers) t.join();
  ctx.flush_log();
  std::string text = fx.file();
  ASSERT_EQ(text.size(), 4u * 50 * 2 * 8);
  for (size_t i = 0; i < text.size(); i += 16) EXPECT_EQ(text.substr(i, 8), text.substr(i + 8, 8)) << i;
}

}  // namespace
