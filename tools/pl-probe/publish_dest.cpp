// pl-probe dest VERB INPUT ...: the operations of one destination kind on a
// PublishInput read from the file INPUT, for any kind in the registry.
// execute runs in a job of kind publish (in_job_with); secrets come from
// --secret ACCOUNT=VALUE (PORTLARK_SECRETS=memory); --fork-wait-ms N sets
// winget's wait for a fresh fork. notes and after-success work on the store
// at PORTLARK_HOME; requirements takes a configuration.
#include <fmt/format.h>

#include <memory>

#include "pl/base/fsx.hpp"
#include "pl/json/json.hpp"
#include "pl/library/context.hpp"
#include "pl/publish/common.hpp"
#include "pl/publish/input.hpp"
#include "pl/publish/kinds/winget.hpp"
#include "pl/publish/registry.hpp"
#include "command_dest.hpp"
#include "given_secrets.hpp"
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
  bool bad_fork = false, bad_waits = false;
  const auto fork_wait = probe::ms_option(a, "--fork-wait-ms", bad_fork);
  const auto waits = probe::waits_option(a, "--check-waits-ms", bad_waits);
  if (bad_fork || bad_waits) return probe::usage("dest");
  auto loaded = load(file);
  if (!loaded) return probe::fail(loaded.error());
  auto shared = std::make_shared<Loaded>(std::move(*loaded));
  const std::string title = fmt::format("Publish {} to {}", shared->input.version, shared->input.config.label);
  return probe::in_job_with("dest", a, title, pl::jobs::JobKind::publish,
                            [shared, waits, fork_wait](pl::Context& ctx,
                                                       const pl::jobs::JobCtx& job) -> pl::Result<std::string> {
                              publish::common::CommandTimeout scope(
                                  publish::common::command_limit(shared->input.config));
                              pl::jobs::JobCtx mine = job;
                              const auto& kind = shared->input.config.kind;
                              // Short waits for tests: the own command's address check, winget's fork.
                              auto result =
                                  waits && kind == publish::command::kKind
                                      ? PL_TRY(publish::command::execute_with(shared->input, ctx.secrets, mine, *waits))
                                  : fork_wait && kind == publish::winget::kKind
                                      ? PL_TRY(publish::winget::run(shared->input, mine, *fork_wait))
                                      : PL_TRY(shared->kind->execute(shared->input, ctx.secrets, mine));
                              return json::to_compact(result);
                            });
}

// The kind's full requirement list for a configuration given as JSON text.
int requirements(const std::string& text) {
  auto config = json::from_text<pl::model::DestinationConfig>(text);
  if (!config) return probe::fail(config.error());
  auto kind = publish::registry::destination(config->kind);
  if (!kind) return probe::fail(fmt::format("no destination kind \"{}\"", config->kind));
  return probe::println(json::to_compact(kind->requirements(*config)));
}

// request_notes and after_success work on the store at PORTLARK_HOME.
int with_store(std::string_view verb, const Loaded& loaded, probe::Args a) {
  auto ctx = probe::open_context();
  if (!ctx) return probe::fail(ctx.error());
  if (verb == "after-success") {
    loaded.kind->after_success(*ctx, loaded.input);
    return 0;
  }
  const std::string word = probe::option(a, "--requester").value_or("app");
  auto requester = json::from_text<pl::approvals::Requester>("\"" + word + "\"");
  if (!requester) return probe::usage("dest");
  std::string out;
  for (const auto& note : loaded.kind->request_notes(*ctx, loaded.input, *requester)) out += note + "\n";
  return probe::print(out);
}

int run(std::string_view verb, probe::Args a) {
  const std::vector<std::string> p =
      probe::positional(a, {"--secret", "--cancel-after-ms", "--requester", "--check-waits-ms", "--fork-wait-ms"});
  if (p.size() != 1) return probe::usage("dest");
  if (verb == "execute") return execute(p[0], a);
  if (verb == "requirements") return requirements(p[0]);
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
  if (verb == "check") {
    const auto& in = loaded->input;
    auto checked = loaded->kind->check_request(in.product, in.config, in.version);
    return checked ? 0 : probe::fail(checked.error());
  }
  if (verb == "notes" || verb == "after-success") return with_store(verb, *loaded, a);
  return probe::usage("dest");
}

PL_PROBE_AREA("dest", run,
              "plan INPUT | pin INPUT | execute INPUT [--cancel-after-ms N] [--check-waits-ms A,B,C,D] "
              "[--fork-wait-ms N] [--secret ACCOUNT=VALUE]... | "
              "check INPUT | notes INPUT [--requester app|cli|mcp] | after-success INPUT | requirements CONFIG");

}  // namespace
