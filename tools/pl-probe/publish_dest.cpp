// pl-probe dest VERB INPUT ...: the operations of one destination kind on a
// PublishInput read from the file INPUT, for any kind in the registry.
// execute runs in a job of kind publish (in_job_with); secrets come from
// --secret ACCOUNT=VALUE (PORTLARK_SECRETS=memory); --fork-wait-ms N sets
// winget's wait for a fresh fork.
#include <fmt/format.h>

#include <memory>

#include "pl/base/fsx.hpp"
#include "pl/json/json.hpp"
#include "pl/library/context.hpp"
#include "pl/publish/common.hpp"
#include "pl/publish/input.hpp"
#include "pl/publish/kinds/winget.hpp"
#include "pl/publish/registry.hpp"
#include "in_job.hpp"
#include "probe.hpp"

namespace {

namespace json = pl::json;
namespace publish = pl::publish;

struct Loaded {
  publish::PublishInput input;
  std::unique_ptr<publish::Destination> kind;
};

pl::Result<Loaded> load(const std::string& file) {
  auto text = PL_TRY(pl::fsx::read_all(file));
  Loaded l{PL_TRY(json::from_text<publish::PublishInput>(text)), nullptr};
  l.kind = publish::registry::destination(l.input.config.kind);
  if (!l.kind) return std::unexpected(pl::msg(fmt::format("no destination kind \"{}\"", l.input.config.kind)));
  return l;
}

int execute(const std::string& file, probe::Args a) {
  bool bad = false;
  const auto fork_wait = probe::ms_option(a, "--fork-wait-ms", bad);
  if (bad) return probe::usage("dest");
  auto loaded = load(file);
  if (!loaded) return probe::fail(loaded.error());
  auto shared = std::make_shared<Loaded>(std::move(*loaded));
  const std::string title = fmt::format("Publish {} to {}", shared->input.version, shared->input.config.label);
  return probe::in_job_with("dest", a, title, pl::jobs::JobKind::publish,
                            [shared, fork_wait](pl::Context& ctx, const pl::jobs::JobCtx& job) -> pl::Result<std::string> {
                              publish::common::CommandTimeout scope(
                                  publish::common::command_limit(shared->input.config));
                              pl::jobs::JobCtx mine = job;
                              auto result =
                                  fork_wait && shared->input.config.kind == publish::winget::kKind
                                      ? PL_TRY(publish::winget::run(shared->input, mine, *fork_wait))
                                      : PL_TRY(shared->kind->execute(shared->input, ctx.secrets, mine));
                              return json::to_compact(result);
                            });
}

int run(std::string_view verb, probe::Args a) {
  const std::vector<std::string> p = probe::positional(a, {"--secret", "--cancel-after-ms", "--fork-wait-ms"});
  if (p.size() != 1) return probe::usage("dest");
  if (verb == "execute") return execute(p[0], a);
  auto loaded = load(p[0]);
  if (!loaded) return probe::fail(loaded.error());
  if (verb == "plan") {
    auto plan = loaded->kind->plan(loaded->input);
    return plan ? probe::println(json::to_compact(*plan)) : probe::fail(plan.error());
  }
  if (verb == "pin") {
    loaded->kind->pin(loaded->input);
    return probe::println(json::to_compact(loaded->input));
  }
  return probe::usage("dest");
}

PL_PROBE_AREA("dest", run, "plan INPUT | pin INPUT | execute INPUT [--cancel-after-ms N] [--fork-wait-ms N] [--secret ACCOUNT=VALUE]...");

}  // namespace
