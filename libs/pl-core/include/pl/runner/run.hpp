#pragma once
// The one runner through which the libraries start external programs: no shell,
// a controlled environment, a process group of its own, every output line
// streamed to a sink with colour codes stripped and secrets masked, optional
// total and idle limits, and a cancel token.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pl/base/clock.hpp"
#include "pl/base/error.hpp"
#include "pl/json/record.hpp"
#include "pl/runner/cancel.hpp"
#include "pl/runner/redact.hpp"

namespace pl::model {
struct CommandSpec;
}

namespace pl::runner {

namespace fs = std::filesystem;

enum class Stream { out, err, info };  // JSON "stdout", "stderr", "info"
std::string_view stream_name(Stream s);

// One line of a child's output or of the runner's own reporting.
struct LogLine {
  Stream stream = Stream::info;
  std::string text;
  friend bool operator==(const LogLine&, const LogLine&) = default;
};
using LineSink = std::function<void(const LogLine&)>;

struct RunOptions {
  Redactor redactor;                                     // masked in everything the run writes
  std::vector<std::pair<std::string, std::string>> env;  // extra variables; values masked
  std::optional<std::string> input;                      // standard input; masked
  std::optional<std::chrono::milliseconds> timeout;      // total limit
  std::optional<std::chrono::milliseconds> idle;         // longest time without output
  CancelToken cancel;
  // Milliseconds since the start at which output was last read; shared so
  // that a caller can tell how long the child has been quiet.
  std::shared_ptr<std::atomic<uint64_t>> activity = std::make_shared<std::atomic<uint64_t>>(0);
};

struct RunOutcome {
  std::optional<int32_t> code;  // only for a normal exit with no stop
  bool cancelled = false, timed_out = false, went_idle = false;
  uint64_t elapsed_ms = 0;
  std::optional<int32_t> signal;  // the signal that ended it, only when no stop was asked
  bool ok() const { return code == 0 && !cancelled && !timed_out && !went_idle; }
};

// Output lines are cut at this many bytes.
inline constexpr size_t kMaxLine = 65536;
inline constexpr std::string_view kCutMarker = " ... [line cut at 64 KB]";
// How long output may stay open after the child's exit.
inline constexpr std::chrono::seconds kDrainGrace{2};

// Runs cmd (its cwd resolved against base) to its end on the calling thread.
// The sink gets the "$ " line, the output lines in order of arrival and at
// most one stop line. A program that ran and failed is not an error: see the
// outcome. NotInstalled or "folder not found: {}" come before anything is written.
Result<RunOutcome> run(const model::CommandSpec& cmd, const fs::path& base, RunOptions opts, const LineSink& sink);

// Runs cmd with a total limit and returns its standard output without trailing
// white space; a failure is CommandFailed with the last 20 lines of standard error.
Result<std::string> capture(const model::CommandSpec& cmd, const fs::path& base, std::chrono::milliseconds limit);

// The text without terminal escape sequences and carriage returns.
std::string strip_ansi(std::string text);
// "1 second", "90 seconds", "15 minutes": whole minutes use minutes; never hours.
std::string describe_duration(uint64_t seconds);
// The last n lines, joined with line feeds (no final line feed).
std::string tail(std::string_view text, size_t n);
// How long ago output was last read, given the activity clock and its start.
std::chrono::milliseconds idle_for(uint64_t activity_ms, clock::SteadyTime start);

}  // namespace pl::runner

template <>
struct pl::json::Enum<pl::runner::Stream> {
  static constexpr std::string_view names[] = {"stdout", "stderr", "info"};
};
template <>
struct pl::json::Record<pl::runner::LogLine> {
  using T = pl::runner::LogLine;
  static constexpr std::string_view name = "LogLine";
  static constexpr auto fields =
      std::make_tuple(Field<&T::stream>{"stream", Need::Required}, Field<&T::text>{"text", Need::Required});
};
