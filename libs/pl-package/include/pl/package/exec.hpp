#pragma once
// Job steps: how a packaging job runs one outside program. The command goes
// through the runner with the job's stop token and no time limit, every line
// goes to the job's log, and the output stays with the step, standard output
// and standard error apart, for it to inspect.

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <optional>
#include <ranges>
#include <string>
#include <string_view>

#include "pl/base/error.hpp"
#include "pl/jobs/ctx.hpp"
#include "pl/model/command.hpp"
#include "pl/runner/run.hpp"

namespace pl::package::exec {

namespace fs = std::filesystem;

// What a probe keeps of each stream: a tool stuck in a loop must not fill the
// memory, and every reader looks at the end of the output.
inline constexpr size_t kKeepPerStream = size_t{16} << 20;
// The lines of output a failed step's error carries.
inline constexpr size_t kTailLines = 15;

// The output of one command, each line followed by a line feed, and its exit
// code (none when a signal ended it). Of a long output only the last
// kKeepPerStream bytes of each stream stay, in whole lines.
struct Probe {
  std::string stdout;
  std::string stderr;
  std::optional<int32_t> code;
  std::optional<int32_t> signal;  // the signal that ended it, when one did

  // Standard output, then standard error on a line of its own, each without
  // its trailing white space; standard error only when it holds more than
  // white space.
  std::string text() const;
};

// The last n lines of a text, joined by line feeds (a CR before a line feed
// belongs to the line break).
using runner::tail;

// A text of at most `limit` bytes made of whole lines: when a new line would
// pass the limit, the oldest lines go first. A line longer than the limit
// alone stays as the only one.
class KeptLines {
 public:
  explicit KeptLines(size_t limit = kKeepPerStream) : limit_(limit) {}
  // Appends the line and a line feed.
  void push(std::string_view line);
  std::string_view view() const { return std::string_view(buf_).substr(start_); }
  std::string take() &&;

 private:
  size_t limit_;
  size_t start_ = 0;  // the kept text begins here; before it lies dropped text
  std::string buf_;
};

template <class R>
concept TextRange = std::ranges::input_range<R> && std::convertible_to<std::ranges::range_reference_t<R>, std::string_view>;

// A command with these arguments in order, several ranges one after the
// other; no folder, no variables of its own.
template <TextRange... Ranges>
model::CommandSpec cmd(std::string_view program, const Ranges&... args) {
  model::CommandSpec c;
  c.program = std::string(program);
  auto append = [&c](const auto& range) {
    for (auto&& a : range) c.args.emplace_back(std::string_view(a));
  };
  (append(args), ...);
  return c;
}
inline model::CommandSpec cmd(std::string_view program, std::initializer_list<std::string_view> args) {
  return cmd<std::initializer_list<std::string_view>>(program, args);
}

// A path as an argument: bytes that are not UTF-8 become U+FFFD.
std::string arg(const fs::path& path);
// The path made absolute against this process's folder (kept as it is when
// that cannot be read), for commands that run in another folder.
fs::path anchored(const fs::path& path);
// Where a command that writes `file` runs: the file's folder when it exists,
// else the system's temporary folder.
fs::path run_dir(const fs::path& file);

// Sees every output line (standard output and standard error) of a probe as
// it arrives, also those the probe does not keep.
using LineObserver = std::function<void(const runner::LogLine&)>;

// Runs the command in `dir` (joined with its cwd) as a step of the job: the
// "$ " line and every output line go to the job's log, the job's stop ends
// it ("stopped"), and nothing else limits its time. The exit code is not
// judged. A stopped job starts nothing.
Result<Probe> probe(const model::CommandSpec& command, const fs::path& dir, const jobs::JobCtx& job);
Result<Probe> probe(const model::CommandSpec& command, const fs::path& dir, const jobs::JobCtx& job,
                    const LineObserver& each);
// probe, and a failed command (with the last 15 lines of its text) unless it
// exited with 0.
Result<Probe> step(const model::CommandSpec& command, const fs::path& dir, const jobs::JobCtx& job);

}  // namespace pl::package::exec
