// pl-probe publish file|version-matches|notes-for|again and jobs record-ci:
// filing publish requests as the front ends do, on the store at
// PORTLARK_HOME, and a CI collection record of the form the CI files job
// leaves. `file` and `again` take --secret ACCOUNT=VALUE (PORTLARK_SECRETS=memory).
#include <fmt/format.h>

#include "pl/base/text.hpp"
#include "pl/flow/ci/records.hpp"
#include "pl/flow/publish.hpp"
#include "pl/jobs/manager.hpp"
#include "pl/json/json.hpp"
#include "pl/library/context.hpp"
#include "given_secrets.hpp"
#include "probe.hpp"
#include "requester.hpp"

namespace {

namespace json = pl::json;
namespace publish = pl::flow::publish;

int print_filed(const pl::Result<publish::Filed>& filed) {
  if (!filed) return probe::fail(filed.error());
  return probe::println(fmt::format("{} {}", filed->request.id, filed->already_waiting));
}

int run(std::string_view verb, probe::Args a) {
  const auto p = probe::positional(a, {"--by", "--secret"});
  auto by = probe::requester(a);
  if (!by) return probe::fail(by.error());
  const bool filing = (verb == "file" && p.size() == 5) || (verb == "again" && p.size() == 1);
  const bool reading = (verb == "version-matches" || verb == "notes-for") && p.size() == 2;
  if (!filing && !reading) return probe::usage("publish");
  std::optional<size_t> index;
  std::vector<pl::model::Artifact> files;
  if (verb == "file") {
    index = pl::text::read_u64(p[3]);
    if (!index) return probe::usage("publish");
    auto read = json::from_text<std::vector<pl::model::Artifact>>(p[4]);
    if (!read) return probe::fail(read.error());
    files = std::move(*read);
  }
  auto ctx = probe::open_context();
  if (!ctx) return probe::fail(ctx.error());
  if (filing) {
    probe::GivenSecrets given(a, ctx->secrets);
    if (given.status() != 0) return given.status();
    if (verb == "again") return print_filed(publish::request_again(*ctx, p[0], *by));
    auto product = ctx->store.product(p[0]);
    if (!product) return probe::fail(product.error());
    publish::FileAsk ask;
    ask.to = *index;
    ask.version = p[1];
    ask.notes = p[2];
    ask.files = std::move(files);
    ask.requester = *by;
    return print_filed(publish::file(*ctx, *product, std::move(ask)));
  }
  auto product = ctx->store.product(p[0]);
  if (!product) return probe::fail(product.error());
  if (verb == "version-matches") {
    auto matches = publish::ensure_version_matches(*ctx, *product, p[1], true);
    return matches ? probe::println("ok") : probe::fail(matches.error());
  }
  auto notes = publish::notes_for(*ctx, *product, p[1]);
  return notes ? probe::println(*notes) : probe::fail(notes.error());
}

// A finished CI collection of the product: a job of kind other whose data
// names the step, the version and the commit the files were built for.
int record_ci(std::string_view, probe::Args a) {
  if (a.size() != 4) return probe::usage("jobs");
  auto artifacts = json::from_text<std::vector<pl::model::Artifact>>(a[3]);
  if (!artifacts) return probe::fail(artifacts.error());
  auto ctx = probe::open_context();
  if (!ctx) return probe::fail(ctx.error());
  namespace ci = pl::flow::ci;
  const std::string step(ci::kStep);
  json::Value data = json::Value::object({{"step", step}, {"version", a[1]}, {"commit", a[2]}});
  auto record = ctx->jobs->spawn_with(a[0], pl::jobs::JobKind::other, "Files from CI", false,
                                      json::Value::object({{"step", step}}),
                                      [files = std::move(*artifacts), data](pl::jobs::JobCtx) {
                                        return pl::Result<pl::jobs::JobOutput>(
                                            pl::jobs::JobOutput{"Collected", files, data});
                                      });
  if (!record) return probe::fail(record.error());
  if (!ctx->jobs->wait(record->id)) return probe::fail(fmt::format("job {} has not ended.", record->id));
  return probe::println(record->id);
}

PL_PROBE_VERBS("publish", "file version-matches notes-for again", run,
               "file PRODUCT_ID VERSION NOTES INDEX FILES_JSON [--by app|cli|mcp] [--secret ACCOUNT=VALUE]... | "
               "version-matches PRODUCT_ID VERSION | notes-for PRODUCT_ID VERSION | "
               "again ID [--by app|cli|mcp] [--secret ACCOUNT=VALUE]...");
PL_PROBE_VERBS("jobs", "record-ci", record_ci, "jobs record-ci PRODUCT_ID VERSION COMMIT ARTIFACTS_JSON");

}  // namespace
