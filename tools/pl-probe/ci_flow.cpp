// pl-probe ci VERB ...: the CI files job of a product of the store at
// PORTLARK_HOME stopped mid-download (PORTLARK_GH names gh), and the small
// texts of the collection. `portlark ci` covers the rest.
//   ci files ID [--run N] --stop-at-download | files-answer JOB_ID
//   (--stop-at-download asks the job to stop once gh's download has started)
//   ci missing-legs PRODUCT FILES_JSON | with-version NAME VERSION | core-version V
//   ci group-label OS ARCH|none | run-info TEXT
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
  const std::vector<std::string> p = probe::positional(a, {"--only", "--run"});
  if (verb == "files" && p.size() == 1 && probe::flag(a, "--stop-at-download")) return files(a, p[0]);
  if (verb == "files-answer" && p.size() == 1) {
    auto ctx = probe::open_context();
    if (!ctx) return probe::fail(ctx.error());
    auto job = ctx->jobs->get(p[0]);
    if (!job) return probe::fail(fmt::format("not found: job {}", p[0]));
    return probe::println(json::to_compact(ci::files_answer(*job)));
  }
  if (verb == "missing-legs" && p.size() == 2) {
    auto product = json::from_text<pl::model::Product>(p[0]);
    if (!product) return probe::fail(product.error());
    auto list = json::from_text<std::vector<ci::CiFile>>(p[1]);
    if (!list) return probe::fail(list.error());
    return probe::println(json::to_compact(ci::missing_legs(*product, *list)));
  }
  if (verb == "with-version" && p.size() == 2) return probe::println(ci::with_version(p[0], p[1]));
  if (verb == "core-version" && p.size() == 1) return probe::println(ci::core_version(p[0]));
  if (verb == "group-label" && p.size() == 2) {
    auto os = json::from_value<ci::Os>(json::Value(p[0]));
    if (!os) return probe::fail(os.error());
    std::optional<ci::Arch> arch;
    if (p[1] != "none") {
      auto read = json::from_value<ci::Arch>(json::Value(p[1]));
      if (!read) return probe::fail(read.error());
      arch = *read;
    }
    return probe::println(ci::group_label(*os, arch));
  }
  if (verb == "run-info" && p.size() == 1) {
    auto runs = ci::read_runs(p[0]);
    return runs ? probe::println(json::to_compact(*runs)) : probe::fail(runs.error());
  }
  return probe::usage("ci");
}

PL_PROBE_VERBS("ci", "files files-answer missing-legs with-version core-version group-label run-info", run,
               "ci files ID [--run N] --stop-at-download | "
               "ci files-answer JOB_ID | ci missing-legs PRODUCT FILES_JSON | ci with-version NAME VERSION | "
               "ci core-version V | ci group-label OS ARCH|none | ci run-info TEXT");

}  // namespace
