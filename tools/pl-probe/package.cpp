// pl-probe pkg probe DIR COMMAND: runs COMMAND (a CommandSpec as JSON) in DIR
// as a packaging job step (see in_job.hpp); prints the job's lines, then
// {"stdout","stderr","code","text"}. bench/package_bench times it.
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "in_job.hpp"
#include "pl/json/json.hpp"
#include "pl/model/command.hpp"
#include "pl/package/exec.hpp"
#include "probe.hpp"

namespace {

namespace exec = pl::package::exec;
namespace fs = std::filesystem;

// What `pkg probe` prints of a probe, keys in this order.
struct ProbeAnswer {
  std::string stdout;
  std::string stderr;
  std::optional<int32_t> code;
  std::string text;
};

}  // namespace

template <>
struct pl::json::Record<ProbeAnswer> {
  using T = ProbeAnswer;
  static constexpr std::string_view name = "ProbeAnswer";
  static constexpr auto fields = std::make_tuple(
      Field<&T::stdout>{"stdout", Need::Required}, Field<&T::stderr>{"stderr", Need::Required},
      Field<&T::code>{"code", Need::Optional, Emit::NullIfAbsent}, Field<&T::text>{"text", Need::Required});
};

int probe::area::pkg(std::string_view verb, probe::Args a) {
  if (verb != "probe") return probe::usage("pkg");
  auto pos = probe::job_args(a);
  if (pos.size() != 2) return probe::usage("pkg");
  auto command = pl::json::from_text<pl::model::CommandSpec>(pos[1]);
  if (!command) return probe::fail(command.error());
  const fs::path dir = pos[0];
  return probe::in_job("pkg", a, fmt::format("Step {}", command->program),
                       [&](const pl::jobs::JobCtx& job) -> pl::Result<std::string> {
                         auto p = PL_TRY(exec::probe(*command, dir, job));
                         std::string text = p.text();
                         return pl::json::to_compact(
                             ProbeAnswer{std::move(p.stdout), std::move(p.stderr), p.code, std::move(text)});
                       });
}
