#pragma once
// Job logs: one line per output line, "out", "err" or "inf", a space, the
// text. The writer is bounded (a cap on the bytes taken), buffered (64 KiB)
// and flushed on a clock (every 250 ms, info lines at once); the reader takes
// the last lines from at most the last 8 MiB of the file.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pl/base/clock.hpp"
#include "pl/base/error.hpp"
#include "pl/base/locked.hpp"
#include "pl/runner/run.hpp"

namespace pl::jobs {

namespace fs = std::filesystem;

inline constexpr size_t kLogBuffer = 65536;
// The cap the job manager gives every job's log.
inline constexpr uint64_t kLogCap = 64ull * 1024 * 1024;
inline constexpr std::chrono::milliseconds kLogFlushEvery{250};
// Reading back looks at no more than this many bytes at the end of a log.
inline constexpr uint64_t kLogReadWindow = 8ull * 1024 * 1024;
inline constexpr std::string_view kLogTruncated =
    "Log truncated here: the log reached its size limit. The job keeps running.";

// "out", "err" or "inf".
std::string_view log_tag(runner::Stream s);

// How one text is written: cut to 64 KiB on a character boundary (with the
// cut marker), split at every line feed, carriage returns at the end of each
// piece removed. An empty text is one empty piece.
std::vector<std::string> log_pieces(std::string_view text);

// The writer of one job's log, shared by the work, the runner, the flush
// clock and readers of the same process.
class LogSink {
 public:
  // Takes an open file descriptor (appending) and owns it.
  LogSink(int fd, uint64_t cap);
  ~LogSink();  // writes out the buffer and closes the file
  LogSink(const LogSink&) = delete;
  LogSink& operator=(const LogSink&) = delete;

  // Opens (creating when missing) the file for appending.
  static Result<std::shared_ptr<LogSink>> open(const fs::path& path, uint64_t cap = kLogCap);

  // Writes the pieces of one text under the sink's lock, all with the tag of
  // the stream, until the cap is reached; then the truncation line once and
  // nothing more. Write failures are ignored.
  void write(runner::Stream stream, std::span<const std::string> pieces);
  // Writes the buffer to the file; failures are ignored.
  void flush();

  uint64_t written() const;
  bool truncated() const;

 private:
  struct State {
    int fd = -1;  // owned by the sink, not by the state
    std::string buffer;
    clock::SteadyTime last_flush;
    uint64_t written = 0;
    uint64_t cap = 0;
    bool truncated = false;

    void flush_buffer();
    bool put(std::string_view bytes);  // through the buffer; false when it failed
  };
  const int fd_;
  mutable Locked<State> state_;
};

// The last `limit` lines of a log, oldest first. When the job runs in this
// process its sink is given and flushed first, so every line taken so far is
// seen. Never fails: a log that cannot be opened reads as no lines.
std::vector<runner::LogLine> read_log(const fs::path& path, size_t limit, LogSink* sink = nullptr);

}  // namespace pl::jobs
