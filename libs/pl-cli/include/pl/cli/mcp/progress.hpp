#pragma once
// The progress notifications of one tool call that follows jobs. Lines are
// counted and, at most one every 250 ms, handed to a sender thread of the
// call's own, which writes them to the client one at a time in order; the
// tool itself never waits for the client except once, when it finishes.
// Nothing is sent unless the call carried a progress token.

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "pl/base/clock.hpp"
#include "pl/cli/frame.hpp"
#include "pl/cli/mcp/catalogue.hpp"
#include "pl/jobs/record.hpp"

namespace pl::cli::mcp {

// A line sent less than this after the last one sent is only counted.
inline constexpr std::chrono::milliseconds kProgressEvery{250};
// A line's message is cut to this many Unicode scalar values.
inline constexpr size_t kProgressMessageChars = 200;

// The call's progress token: an integer or a string, kept exactly as sent;
// none for any other value or none at all.
std::optional<json::Value> progress_token(const json::Value& meta);

class Progress {
 public:
  // Starts the sender only when the call carried a progress token; never waits.
  explicit Progress(const RequestContext& request);
  // Dropped without finish: the queue closes, what was queued is still sent,
  // nobody waits for it and no last notification goes out.
  ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  // One output line of a followed job: always counted; queued when a token
  // was given and 250 ms have passed since the last one queued. Never waits.
  void line(std::string_view text);
  // Queues count + 1 with the whole text, closes the queue and waits until
  // every notification has been handed to the connection.
  void finish(std::string_view text);
  // Finishes after a followed job: its summary, else its error, else "done".
  void finish(const jobs::JobRecord& record);
  // Hands every output line of a followed job to `line`.
  LineHandler lines();

  double count() const { return count_; }

 private:
  struct Queue;
  std::shared_ptr<Queue> queue_;  // present only with a token
  std::thread sender_;
  double count_ = 0;
  std::optional<clock::SteadyTime> last_sent_;
};

}  // namespace pl::cli::mcp
