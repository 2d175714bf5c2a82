// pl-probe ci files ID [--run N] --stop-at-download: the CI files job of a
// product of the store at PORTLARK_HOME (PORTLARK_GH names gh), asked to stop
// once gh's download has started. `portlark ci` covers the rest.
#include <fmt/format.h>

#include "pl/flow/ci/collect.hpp"
#include "pl/flow/ci/status.hpp"
#include "pl/jobs/manager.hpp"
#include "pl/json/json.hpp"
#include "pl/library/context.hpp"
#include "given_secrets.hpp"
#include "probe.hpp"

namespace {

namespace ci = pl::flow::ci;
namespace json = pl::json;

int with_product(const std::string& id, const std::function<int(pl::Context&, const pl::model::Product&)>& body) {
  auto ctx = probe::open_context();
  if (!ctx) return probe::fail(ctx.error());
  auto product = ctx->store.product(id);
  if (!product) return probe::fail(product.error());
  return body(*ctx, *product);
}

void stop_at_download(pl::Context& ctx, pl::jobs::Broadcast<pl::jobs::JobEvent>::Receiver& events,
                      const std::string& job_id) {
  for (;;) {
    auto item = events.recv();
    const auto* e = std::get_if<std::shared_ptr<const pl::jobs::JobEvent>>(&item);
    if (e == nullptr) return;
    if (const auto* state = (*e)->as_state(); state && state->job.id == job_id && pl::jobs::is_final(state->job.state))
      return;
    const auto* line = (*e)->as_line();
    if (line && line->job_id == job_id && line->line.text.find("gh run download") != std::string::npos) {
      ctx.jobs->cancel(job_id);
      return;
    }
  }
}

int files(probe::Args a, const std::string& id) {
  std::optional<uint64_t> run;
  if (auto given = probe::option(a, "--run")) {
    auto n = json::from_text<uint64_t>(*given);
    if (!n) return probe::usage("ci");
    run = *n;
  }
  return with_product(id, [&](pl::Context& ctx, const pl::model::Product& product) {
    auto events = ctx.jobs->subscribe();
    auto started = ci::start_ci_files(ctx, product.id, run);
    if (!started) return probe::fail(started.error());
    stop_at_download(ctx, events, started->id);
    auto done = ctx.jobs->wait(started->id);
    if (!done) return probe::fail("the job's record cannot be read");
    return probe::println(json::to_compact(ci::files_answer(*done)));
  });
}

int run(std::string_view verb, probe::Args a) {
  const std::vector<std::string> p = probe::positional(a, {"--run"});
  if (verb == "files" && p.size() == 1 && probe::flag(a, "--stop-at-download")) return files(a, p[0]);
  return probe::usage("ci");
}

PL_PROBE_AREA("ci", run, "ci files ID [--run N] --stop-at-download");

}  // namespace
