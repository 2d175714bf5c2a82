// pl-probe dest VERB INPUT ...: the operations of one destination kind on a
// PublishInput read from the file INPUT, for any kind in the registry.
// Secrets come from --secret ACCOUNT=VALUE (PORTLARK_SECRETS=memory).
#include <fmt/format.h>

#include <limits>
#include <memory>

#include "pl/base/clock.hpp"
#include "pl/base/fsx.hpp"
#include "pl/json/json.hpp"
#include "pl/library/context.hpp"
#include "pl/publish/common.hpp"
#include "pl/publish/input.hpp"
#include "pl/publish/registry.hpp"
#include "given_secrets.hpp"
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
  auto cancel_after = probe::ms_option(a, "--cancel-after-ms", bad);
  if (bad) return probe::usage("dest");
  auto loaded = load(file);
  if (!loaded) return probe::fail(loaded.error());
  auto ctx = probe::open_context();
  if (!ctx) return probe::fail(ctx.error());
  probe::GivenSecrets given(a, ctx->secrets);
  if (given.status() != 0) return given.status();

  auto shared = std::make_shared<Loaded>(std::move(*loaded));
  auto result = std::make_shared<std::optional<publish::PublishResult>>();
  pl::Context* c = &*ctx;
  auto started = ctx->jobs->spawn(
      shared->input.product.id, pl::jobs::JobKind::publish,
      fmt::format("Publish {} to {}", shared->input.version, shared->input.config.label), false,
      [shared, result, c](pl::jobs::JobCtx job) -> pl::Result<pl::jobs::JobOutput> {
        publish::common::CommandTimeout scope(publish::common::command_limit(shared->input.config));
        *result = PL_TRY(shared->kind->execute(shared->input, c->secrets, job));
        return pl::jobs::JobOutput{};
      });
  if (!started) return probe::fail(started.error());
  std::optional<pl::jobs::JobRecord> done;
  if (cancel_after) {
    done = ctx->jobs->wait(started->id, pl::clock::steady_now() + *cancel_after);
    if (!done) ctx->jobs->cancel(started->id);
  }
  if (!done) done = ctx->jobs->wait(started->id);
  if (!done) return probe::fail("the job's record cannot be read");
  for (const auto& line : ctx->jobs->log(done->id, std::numeric_limits<size_t>::max()))
    probe::println(fmt::format("{} {}", pl::runner::stream_name(line.stream), line.text));
  if (!*result) return probe::fail(done->error.value_or("the publish failed"));
  return probe::println(json::to_compact(**result));
}

int run(std::string_view verb, probe::Args a) {
  const std::vector<std::string> p = probe::positional(a, {"--secret", "--cancel-after-ms"});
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

PL_PROBE_AREA("dest", run, "plan INPUT | pin INPUT | execute INPUT [--cancel-after-ms N] [--secret ACCOUNT=VALUE]...");

}  // namespace
