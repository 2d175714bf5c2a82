#pragma once
// What a job's work sees: its id, its stop token, its log and the event
// channel. Every line goes to the log file and out as a "line" event; the
// work never touches its record or the channel directly.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pl/jobs/broadcast.hpp"
#include "pl/jobs/log.hpp"
#include "pl/jobs/record.hpp"
#include "pl/json/value.hpp"
#include "pl/model/artifact.hpp"
#include "pl/runner/cancel.hpp"
#include "pl/runner/run.hpp"

namespace pl::jobs {

// Cheap to copy; copies share the sink, the token, the channel and the
// activity counter.
class JobCtx {
 public:
  // Merges data into the job's record and writes it (no event).
  using KeepData = std::function<void(const json::Value&)>;

  JobCtx(std::string id, runner::CancelToken token, std::shared_ptr<LogSink> log,
         std::shared_ptr<Broadcast<JobEvent>> events, KeepData keep_data = {});

  const std::string& id() const { return id_; }
  const runner::CancelToken& token() const { return token_; }
  const std::shared_ptr<LogSink>& log() const { return log_; }
  // Lines that went through this job's context so far.
  uint64_t activity() const { return activity_->load(std::memory_order_relaxed); }

  // Writes the line's text to the log (cut, split at line feeds, under the
  // sink's lock for all its pieces), then sends one event per piece.
  void line(const runner::LogLine& line) const;
  void info(std::string_view text) const;
  // A sink for the runner: every line it is given goes through line().
  runner::LineSink sink() const;
  // Writes the buffered log bytes to the file.
  void flush_log() const;
  // Merges the data into the job's record (as the work's output data is) and
  // writes the record at once, so that what the work is about to do is on
  // disk before it does it: a later process that finds the job cut off reads
  // it there. Nothing for a context without a record.
  void record_data(const json::Value& data) const;

 private:
  std::string id_;
  runner::CancelToken token_;
  std::shared_ptr<LogSink> log_;
  std::shared_ptr<Broadcast<JobEvent>> events_;
  std::shared_ptr<std::atomic<uint64_t>> activity_;
  KeepData keep_data_;
};

// What a job's work gives back when it succeeds: the one-line summary, the
// files it made, and data merged into the record's `data`.
struct JobOutput {
  std::optional<std::string> summary;
  std::vector<model::Artifact> artifacts;
  json::Value data;
};

// The work of a job: blocking, run on the job's own thread.
using Work = std::function<Result<JobOutput>(JobCtx)>;

}  // namespace pl::jobs
