#include "pl/publish/common.hpp"

#include <algorithm>
#include <fmt/format.h>

#include "pl/base/dates.hpp"
#include "pl/base/text.hpp"
#include "pl/jobs/ctx.hpp"
#include "pl/publish/expiry.hpp"
#include "pl/publish/kinds/gitlab.hpp"
#include "pl/publish/registry.hpp"
#include "pl/runner/run.hpp"
#include "pl/model/program_name.hpp"

namespace pl::publish::common {

namespace {

thread_local std::optional<std::chrono::milliseconds> t_command_timeout;

bool blank(std::string_view s) { return text::trim_unicode(s).empty(); }

// Beyond this the steady clock could overflow: such a limit means "never".
constexpr std::chrono::milliseconds kNoPracticalLimit = std::chrono::hours(24 * 365 * 100);

}  // namespace

std::optional<std::string> opt(const model::DestinationConfig& config, std::string_view key) {
  auto it = config.settings.find(std::string(key));
  if (it == config.settings.end()) return std::nullopt;
  auto v = text::trim_unicode(it->second);
  if (v.empty()) return std::nullopt;
  return std::string(v);
}

Result<std::string> req(const model::DestinationConfig& config, std::string_view key, std::string_view label) {
  if (auto v = opt(config, key)) return *v;
  return std::unexpected(
      Error(error::Message{fmt::format("{}: set \"{}\" ({}) in the destination settings", config.label, label, key)}));
}

std::string tool(const model::DestinationConfig& config, std::string_view name) {
  auto it = config.settings.find("tool_path." + std::string(name));
  if (it != config.settings.end() && !blank(it->second)) return it->second;
  if (name == "glab") return gitlab::glab_program();
  return std::string(name);
}

model::CommandSpec cmd(std::string program, std::vector<std::string> args, std::string_view cwd) {
  model::CommandSpec c;
  c.program = std::move(program);
  c.args = std::move(args);
  c.cwd = std::string(cwd);
  return c;
}

uint64_t timeout_minutes(const model::DestinationConfig& config) {
  if (auto v = opt(config, "timeout_minutes"))
    if (auto n = text::read_u64(*v); n && *n != 0) return *n;
  for (const DestinationInfo& info : registry::built())
    if (info.kind == config.kind) return info.timeout_minutes;
  return DestinationInfo().timeout_minutes;
}

std::chrono::milliseconds command_limit(const model::DestinationConfig& config) {
  return dates::saturating_minutes(timeout_minutes(config));
}

CommandTimeout::CommandTimeout(std::optional<std::chrono::milliseconds> limit) : saved_(t_command_timeout) {
  t_command_timeout = limit;
}
CommandTimeout::~CommandTimeout() { t_command_timeout = saved_; }
std::optional<std::chrono::milliseconds> CommandTimeout::current() { return t_command_timeout; }

std::string limit_words(std::chrono::milliseconds limit) {
  auto secs = static_cast<uint64_t>(std::max<int64_t>(0, limit.count() / 1000));
  if (secs < 60) return text::count(secs, "second");
  return text::count(secs / 60, "minute");
}

namespace {

// The one run of exec and exec_held: every line through `pass`.
Result<Output> exec_with(const jobs::JobCtx& job, const model::CommandSpec& command, const fs::path& base, Env env,
                         std::vector<std::string> secrets, const runner::LineSink& pass) {
  Output output;
  std::vector<std::string> masks;
  auto take = [&](std::string_view value) {
    for (auto& piece : runner::secret_parts(value))
      if (piece.size() > 3) masks.push_back(std::move(piece));
  };
  for (const auto& s : secrets) take(s);
  for (const auto& [name, value] : env) take(value);
  output.redactor = runner::Redactor(std::move(masks));

  runner::RunOptions opts;
  opts.redactor = output.redactor;
  opts.env = std::move(env);
  opts.cancel = job.token();
  const auto limit = CommandTimeout::current();
  if (limit && *limit < kNoPracticalLimit) opts.timeout = *limit;

  auto sink = [&](const runner::LogLine& line) {
    if (line.stream == runner::Stream::out) {
      output.out += line.text;
      output.out += '\n';
    } else if (line.stream == runner::Stream::err) {
      output.err += line.text;
      output.err += '\n';
    }
    pass(line);
  };
  auto outcome = PL_TRY(runner::run(command, base, std::move(opts), sink));
  if (outcome.cancelled) return std::unexpected(Error(error::Message{"stopped"}));
  if (outcome.timed_out)
    return std::unexpected(Error(error::Message{fmt::format(
        "{} took longer than {} and was stopped. It may have finished on the destination, so check there before "
        "publishing again. For a slow upload raise timeout_minutes in the destination settings.",
        model::program_name(command.program), limit_words(*limit))}));
  output.code = outcome.code;
  output.signal = outcome.signal;
  return output;
}

}  // namespace

Result<Output> exec(const jobs::JobCtx& job, const model::CommandSpec& command, const fs::path& base, Env env,
                    std::vector<std::string> secrets) {
  return exec_with(job, command, base, std::move(env), std::move(secrets), job.sink());
}

Result<Output> exec_held(const jobs::JobCtx& job, const model::CommandSpec& command, const fs::path& base, Env env,
                         std::vector<std::string> secrets, std::vector<runner::LogLine>& held) {
  return exec_with(job, command, base, std::move(env), std::move(secrets),
                   [&held](const runner::LogLine& line) { held.push_back(line); });
}

void show_lines(const jobs::JobCtx& job, const std::vector<runner::LogLine>& lines) {
  for (const auto& line : lines) job.line(line);
}

void log_lines(const jobs::JobCtx& job, const std::vector<runner::LogLine>& lines) {
  if (!job.log()) return;
  for (const auto& line : lines) job.log()->write(line.stream, jobs::log_pieces(line.text));
}

Result<Output> exec_ok(const jobs::JobCtx& job, const model::CommandSpec& command, const fs::path& base, Env env,
                       std::vector<std::string> secrets) {
  auto output = PL_TRY(exec(job, command, base, std::move(env), std::move(secrets)));
  if (auto e = exec_fail(command, output)) return std::unexpected(std::move(*e));
  return output;
}

std::optional<Error> exec_fail(const model::CommandSpec& command, const Output& output,
                               std::optional<std::string> why) {
  if (output.code == 0) return std::nullopt;
  const std::string& chosen = blank(output.err) ? output.out : output.err;
  const std::string lines = output.redactor.apply(runner::tail(chosen, 15));
  if (!why) why = expiry::explain_failure(command.program, chosen);
  // Portlark's own sentence first, the program's last lines after it: a
  // traceback of thirty lines must not bury what to do.
  std::string tail = lines;
  if (why) tail = lines.empty() ? *why : *why + "\n\n" + lines;
  return Error(
      error::CommandFailed{output.redactor.apply(command.display()), output.code, std::move(tail), output.signal});
}

void fetch_tags(const jobs::JobCtx& job, const fs::path& dir, std::string_view tag) {
  auto fetched = exec(job, model::CommandSpec::git({"fetch", "--tags", "--quiet"}), dir, {}, {});
  if (!fetched || fetched->code != 0)
    job.info(fmt::format("Could not fetch the tags; run git fetch --tags before the next changelog (it starts at {}).",
                         tag));
  else
    job.info(fmt::format("Fetched the tags, so the next changelog starts at {}.", tag));
}

std::optional<std::string> find_url(std::string_view text, std::string_view part) {
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size()) {  // skip white space
      size_t j = i;
      if (!text::is_unicode_space(text::decode_at(text, j))) break;
      i = j;
    }
    size_t start = i;
    while (i < text.size()) {
      size_t j = i;
      if (text::is_unicode_space(text::decode_at(text, j))) break;
      i = j;
    }
    std::string_view piece = text.substr(start, i - start);
    if (piece.size() < 8 || !piece.starts_with("https://")) continue;
    while (!piece.empty() && (piece.back() == ',' || piece.back() == '.' || piece.back() == ')' || piece.back() == ']'))
      piece.remove_suffix(1);
    if (part.empty() || piece.find(part) != std::string_view::npos) return std::string(piece);
  }
  return std::nullopt;
}

}  // namespace pl::publish::common
