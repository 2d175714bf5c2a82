// The command line's side of the one writer of what a person reads: a closed
// standard output stops this process's jobs and ends it quietly.
#include "pl/cli/sink.hpp"

#include <cerrno>
#include <cstdlib>
#include <mutex>

#include "pl/base/locked.hpp"
#include "pl/cli/frame.hpp"
#include "pl/jobs/manager.hpp"

namespace pl::cli::sink {

namespace {

// The job manager of the library this process opened: the jobs a closed
// output pipe must stop. Never destroyed, like every process-wide singleton.
Locked<std::weak_ptr<jobs::JobManager>>& own_jobs() {
  static auto* held = new Locked<std::weak_ptr<jobs::JobManager>>();
  return *held;
}

// The reader of standard output has gone. The jobs this process started are
// stopped as on an interrupt (their children would outlive it otherwise),
// then the process ends quietly. A second writer that finds the pipe closed
// meanwhile waits here for that end.
[[noreturn]] void end_on_closed_pipe() {
  static std::mutex* once = new std::mutex();
  once->lock();
  std::shared_ptr<jobs::JobManager> manager;
  (void)own_jobs().with([&](auto& weak) { manager = weak.lock(); });
  if (manager) manager->stop_all(jobs::kStopGrace);
  std::_Exit(kClosedPipeExit);
}

void or_end(bool written) {
  // Nothing more can reach the reader: what is buffered is dropped.
  if (!written && errno == EPIPE) end_on_closed_pipe();
}

}  // namespace

void out(std::string_view text) { or_end(pl::sink::write(pl::sink::To::out, text)); }

void err(std::string_view text) { (void)pl::sink::write(pl::sink::To::err, text); }

Status try_out(std::string_view text) {
  if (!pl::sink::write(pl::sink::To::out, text)) return std::unexpected(last_os_error());
  return ok();
}

void job_line(std::string_view prefix, std::string_view text) {
  or_end(pl::sink::write_job_line(pl::sink::To::out, prefix, text));
}

void stop_on_closed_pipe(const std::shared_ptr<jobs::JobManager>& jobs) {
  (void)own_jobs().with([&](auto& weak) { weak = jobs; });
}

}  // namespace pl::cli::sink
