#pragma once
// A job's context for library tests: the log in a temporary folder and the
// job's events kept for reading back, without a job manager.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "pl/jobs/broadcast.hpp"
#include "pl/jobs/ctx.hpp"
#include "pl/jobs/log.hpp"
#include "testkit/testkit.hpp"

namespace testkit {

class TestJob {
 public:
  static constexpr std::string_view kId = "1-00000000";

  explicit TestJob(uint64_t log_cap = pl::jobs::kLogCap);

  // What the work is given; copies share the log, the events and the stop token.
  const pl::jobs::JobCtx& ctx() const { return ctx_; }
  const TempDir& dir() const { return dir_; }
  fs::path log_path() const { return dir_ / (std::string(kId) + ".log"); }
  // The lines sent to the job's watchers since the last call.
  std::vector<pl::runner::LogLine> lines();
  // The same lines, each as "{stream} {text}\n" (a follower's print-out).
  std::string printed();
  // The log file's text, the sink flushed first.
  std::string log_text() const;

 private:
  TempDir dir_;
  std::shared_ptr<pl::jobs::Broadcast<pl::jobs::JobEvent>> events_;
  pl::jobs::Broadcast<pl::jobs::JobEvent>::Receiver rx_;
  pl::jobs::JobCtx ctx_;
};

}  // namespace testkit
