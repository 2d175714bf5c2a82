#pragma once
// What every command of portlark leans on: the one opened library, writing
// answers to standard output, the stop signal, following a job to its end,
// and a few shared texts.

#include <csignal>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "pl/base/error.hpp"
#include "pl/cli/sink.hpp"
#include "pl/jobs/record.hpp"
#include "pl/json/record.hpp"
#include "pl/json/value.hpp"
#include "pl/runner/run.hpp"

namespace pl {
class Context;
}

namespace pl::cli {

// The status of a program whose output pipe closed: what SIGPIPE's default
// action would give, without being killed by it.
inline constexpr int kClosedPipeExit = 128 + SIGPIPE;
inline constexpr int kStoppedExit = 130;

// The library of PORTLARK_HOME (or the default root), with secrets in memory
// when PORTLARK_SECRETS says "memory" as secrets_place reads it; its jobs are the ones a closed
// standard output stops (sink::out).
Result<Context> open_context();

// Pretty JSON (two spaces a level) and one line end, through the sink.
// Records keep their field order; built objects come out with sorted keys.
template <class T>
void print_json(const T& record) {
  std::string text = json::to_pretty(record);
  text += '\n';
  sink::out(text);
}
// One live line of a job: "> " for status lines, two spaces for output;
// the job's own closing status lines ("Failed: ...", "Stopped.") are left out.
void print_line(const runner::LogLine& line);

// Arms the stop signal for every later follow (set once at start-up).
void stop_jobs_on_signal();
bool stop_on_signal();

// The end of an `mcp` connection: SIGINT, SIGTERM and SIGHUP are listened for
// while the object lives, whatever stop_on_signal says. fd() turns readable
// at the first of them; it is -1 (never) when a listener cannot be installed.
class EndSignal {
 public:
  EndSignal();
  ~EndSignal();
  EndSignal(const EndSignal&) = delete;
  EndSignal& operator=(const EndSignal&) = delete;
  int fd() const { return armed_ ? read_fd_ : -1; }

 private:
  int read_fd_ = -1;
  bool armed_ = false;
  struct sigaction old_[3] {};
};

// Standard output carries MCP messages only from now on: a stop while a job
// is followed ends the process without writing "Stopped.".
void serving_mcp();

// Follows one job from its start to its end. `stop` is polled between events
// and returns true when the follow should stop the job.
struct FollowOutcome {
  jobs::JobRecord record;
  bool stopped = false;
};
using StartJob = std::function<Result<jobs::JobRecord>()>;
using LineHandler = std::function<void(const runner::LogLine&)>;
Result<FollowOutcome> follow_until(const Context& ctx, const StartJob& start, const LineHandler& on_line,
                                   const std::function<bool()>& stop);
// follow_until with SIGINT, SIGTERM and SIGHUP as the stop (while armed). On
// a stop: every job of the process is stopped within the grace time,
// "\nStopped.\n" is written and the process ends with kStoppedExit.
Result<jobs::JobRecord> follow(const Context& ctx, const StartJob& start, const LineHandler& on_line);

// The closing lines after a followed job that the command does not answer in
// JSON: the summary or the failure, the diagnostics, the agent task when
// asked for, and how to have the job explained.
void print_outcome(const jobs::JobRecord& record, bool with_task);
// The text print_outcome prints.
std::string outcome_text(const jobs::JobRecord& record, bool with_task);
// Adds job_id, success, summary, error and url (the data's "url", any type)
// to an answer object.
void finished_json(json::Value& answer, const jobs::JobRecord& record);
// The answer of a command that refuses or fails without an Error: the
// failure answer on standard output with --json, else the message on
// standard error. Always 1.
int stopped(bool json, std::string_view message, const std::optional<std::string>& job_id);

// "not found: job {id} (portlark jobs lists them)".
Error job_not_found(std::string_view id);
// The home folder written as "~" where it ends a word.
std::string tilde(std::string_view text);
std::string tilde_in(std::string_view text, std::string_view home);

}  // namespace pl::cli
