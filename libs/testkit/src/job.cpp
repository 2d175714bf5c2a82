#include "testkit/job.hpp"

#include <gtest/gtest.h>

#include "pl/jobs/manager.hpp"
#include "pl/runner/run.hpp"

namespace testkit {

namespace {

std::shared_ptr<pl::jobs::LogSink> open_log(const fs::path& path, uint64_t cap) {
  auto sink = pl::jobs::LogSink::open(path, cap);
  if (!sink) ADD_FAILURE() << "cannot open the job log: " << sink.error().display();
  return sink ? *sink : nullptr;
}

}  // namespace

TestJob::TestJob(uint64_t log_cap)
    : events_(std::make_shared<pl::jobs::Broadcast<pl::jobs::JobEvent>>(pl::jobs::kEventCapacity)),
      rx_(events_->subscribe()),
      ctx_(std::string(kId), pl::runner::CancelToken(), open_log(log_path(), log_cap), events_) {}

std::vector<pl::runner::LogLine> TestJob::lines() {
  std::vector<pl::runner::LogLine> out;
  while (auto item = rx_.recv_until(std::chrono::steady_clock::now())) {
    auto* e = std::get_if<std::shared_ptr<const pl::jobs::JobEvent>>(&*item);
    if (!e) break;
    EXPECT_EQ((*e)->as_line()->job_id, kId);
    out.push_back((*e)->as_line()->line);
  }
  return out;
}

std::string TestJob::printed() {
  std::string out;
  for (const auto& l : lines()) {
    out += pl::runner::stream_name(l.stream);
    out += ' ';
    out += l.text;
    out += '\n';
  }
  return out;
}

std::string TestJob::log_text() const {
  ctx_.flush_log();
  return read_file(log_path());
}

}  // namespace testkit
