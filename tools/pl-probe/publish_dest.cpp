// pl-probe dest execute INPUT: a publish of any kind in the registry on a
// PublishInput read from the file INPUT, run in a job of kind publish
// (in_job_with) under the destination's limit, as the benchmark of the
// release folder times it; secrets come from --secret ACCOUNT=VALUE
// (PORTLARK_SECRETS=memory).
#include <fmt/format.h>

#include <memory>

#include "pl/base/fsx.hpp"
#include "pl/json/json.hpp"
#include "pl/library/context.hpp"
#include "pl/publish/common.hpp"
#include "pl/publish/input.hpp"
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

}  // namespace

int probe::area::dest(std::string_view verb, probe::Args a) {
  const std::vector<std::string> p = probe::positional(a, {"--secret", "--cancel-after-ms"});
  if (verb != "execute" || p.size() != 1) return probe::usage("dest");
  auto loaded = load(p[0]);
  if (!loaded) return probe::fail(loaded.error());
  auto shared = std::make_shared<Loaded>(std::move(*loaded));
  const std::string title = fmt::format("Publish {} to {}", shared->input.version, shared->input.config.label);
  return probe::in_job_with("dest", a, title, pl::jobs::JobKind::publish,
                            [shared](pl::Context& ctx, const pl::jobs::JobCtx& job) -> pl::Result<std::string> {
                              publish::common::CommandTimeout scope(
                                  publish::common::command_limit(shared->input.config));
                              pl::jobs::JobCtx mine = job;
                              return json::to_compact(PL_TRY(shared->kind->execute(shared->input, ctx.secrets, mine)));
                            });
}
