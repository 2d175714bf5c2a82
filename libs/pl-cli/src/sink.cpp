// The one writer of what a person reads: standard output, standard error and
// the terminal's prompts, every control character shown escaped.
#include "pl/cli/sink.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "pl/base/locked.hpp"
#include "pl/base/text.hpp"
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

// The only raw write of the command line: text already made safe, flushed.
// False with errno set when it did not all go out.
bool write_flushed(std::FILE* to, std::string_view safe) {
  if (!safe.empty() && std::fwrite(safe.data(), 1, safe.size(), to) != safe.size()) return false;
  return std::fflush(to) == 0;
}

void write_or_end(std::string_view safe) {
  // Nothing more can reach the reader: what is buffered is dropped.
  if (!write_flushed(stdout, safe) && errno == EPIPE) end_on_closed_pipe();
}

// Where a colour sequence starting at text[at] (an ESC) ends, or npos when
// none starts there: ESC, "[", digits, ";" or ":", then "m".
size_t colour_end(std::string_view text, size_t at) {
  if (at + 1 >= text.size() || text[at + 1] != '[') return std::string_view::npos;
  for (size_t i = at + 2; i < text.size(); ++i) {
    const char c = text[i];
    if (c == 'm') return i + 1;
    if ((c < '0' || c > '9') && c != ';' && c != ':') return std::string_view::npos;
  }
  return std::string_view::npos;
}

constexpr std::string_view kColourOff = "\x1b[0m";

}  // namespace

void out(std::string_view text) { write_or_end(shown(text)); }

void err(std::string_view text) { (void)write_flushed(stderr, shown(text)); }

Status try_out(std::string_view text) {
  if (!write_flushed(stdout, shown(text))) return std::unexpected(last_os_error());
  return ok();
}

void job_line(std::string_view prefix, std::string_view text) {
  std::string line = shown(prefix);
  line += colours_kept(text);
  line += '\n';
  write_or_end(line);
}

void stop_on_closed_pipe(const std::shared_ptr<jobs::JobManager>& jobs) {
  (void)own_jobs().with([&](auto& weak) { weak = jobs; });
}

std::string colours_kept(std::string_view text) {
  std::string kept;
  size_t from = 0;  // the start of what is not written yet
  bool coloured = false;
  for (size_t at = text.find('\x1b'); at != std::string_view::npos; at = text.find('\x1b', at + 1)) {
    const size_t end = colour_end(text, at);
    if (end == std::string_view::npos) continue;
    // Cut at an ESC, so no UTF-8 sequence is split.
    kept += shown(text.substr(from, at - from));
    kept.append(text.substr(at, end - at));
    coloured = true;
    from = end;
    at = end - 1;
  }
  kept += shown(text.substr(from));
  // A colour left on (or text set invisible) never reaches the lines after it.
  if (coloured) kept += kColourOff;
  return kept;
}

std::string shown(std::string_view text) { return text::terminal_safe(text, true); }

std::string one_line(std::string_view text) { return text::terminal_safe(text, false); }

}  // namespace pl::cli::sink
