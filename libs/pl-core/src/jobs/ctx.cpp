/*
 * Carries a job's output to its log and its watchers: line() splits the text once, writes the
 * pieces to the sink if there is one, then broadcasts them under the job's id.
 */
#include "pl/jobs/ctx.hpp"

namespace pl::jobs {

JobCtx::JobCtx(std::string id, runner::CancelToken token, std::shared_ptr<LogSink> log,
               std::shared_ptr<Broadcast<JobEvent>> events, KeepData keep_data)
    : id_(std::move(id)),
      token_(std::move(token)),
      log_(std::move(log)),
      events_(std::move(events)),
      activity_(std::make_shared<std::atomic<uint64_t>>(0)),
      keep_data_(std::move(keep_data)) {}

void JobCtx::record_data(const json::Value& data) const {
  if (keep_data_) keep_data_(data);
}

void JobCtx::line(const runner::LogLine& line) const {
  std::vector<std::string> pieces = log_pieces(line.text);
  // Must come before the broadcast loop, which moves the pieces out.
  if (log_) log_->write(line.stream, pieces);
  activity_->fetch_add(1, std::memory_order_relaxed);
  // After the sink's lock is released: a slow watcher never holds up writers.
  if (!events_) return;
  for (std::string& piece : pieces) events_->send(JobEvent::line(id_, runner::LogLine{line.stream, std::move(piece)}));
}

void JobCtx::info(std::string_view text) const { line(runner::LogLine{runner::Stream::info, std::string(text)}); }

runner::LineSink JobCtx::sink() const {
  // The lambda holds a copy of the context, so it stays usable after this object is gone and still
  // shares its log, events and activity counter.
  return [ctx = *this](const runner::LogLine& l) { ctx.line(l); };
}

void JobCtx::flush_log() const {
  if (log_) log_->flush();
}

}  // namespace pl::jobs
