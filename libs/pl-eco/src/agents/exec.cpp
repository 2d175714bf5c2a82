// Agent program runs through the runner.
#include "pl/eco/agents/exec.hpp"

#include <fmt/format.h>

#include "collect.hpp"
#include "pl/base/text.hpp"

namespace pl::agents::exec {

Checked<Collected> collect(const model::CommandSpec& cmd, const std::filesystem::path& folder,
                           std::chrono::milliseconds limit) {
  runner::RunOptions opts;
  opts.input = std::string();  // an empty input, closed at once
  opts.timeout = limit;
  Collected c;
  auto outcome = runner::run(cmd, folder, std::move(opts), [&](const runner::LogLine& l) {
    if (l.stream == runner::Stream::out) {
      c.output.stdout += l.text;
      c.output.stdout += '\n';
    } else if (l.stream == runner::Stream::err) {
      c.output.stderr += l.text;
      c.output.stderr += '\n';
    }
  });
  if (!outcome) return std::unexpected(outcome.error().display());
  c.outcome = *outcome;
  return c;
}

Checked<ProgramOutput> exec_within(std::chrono::milliseconds limit, const std::string& program,
                                   const std::vector<std::string>& args, const fs::path& folder) {
  const model::CommandSpec cmd(text::from_utf8_lossy(program), args);
  Collected c = PL_TRY(collect(cmd, folder, limit));
  if (c.outcome.timed_out) return std::unexpected(fmt::format("{} took too long to answer.", cmd.display()));
  c.output.code = c.outcome.code;
  return std::move(c.output);
}

}  // namespace pl::agents::exec
