// GitHub Actions for a product's Windows and Linux files: ci_init writes (or
// shows) the workflow, ci_files collects what a run built, its lines sent on
// as progress.
#include <fmt/format.h>

#include "pl/cli/ci_cmd.hpp"
#include "pl/cli/frame.hpp"
#include "pl/cli/helpers.hpp"
#include "bodies.hpp"
#include "pl/cli/mcp/catalogue.hpp"
#include "pl/cli/mcp/progress.hpp"
#include "pl/cli/mcp/server.hpp"
#include "pl/flow/ci/collect.hpp"
#include "pl/flow/ci/init.hpp"
#include "pl/flow/ci/status.hpp"
#include "pl/json/json.hpp"
#include "pl/library/context.hpp"

namespace pl::cli::mcp {

namespace {

namespace ci = flow::ci;

}  // namespace

// Two tools with different shapes: one makes a single call into ci::init and reports its outcome,
// the other starts a job and follows it to the end, passing its lines on as progress. Both resolve
// the product and its folder first, and both add some keys after the answer is built, so
// sorted_deep comes last.
Result<json::Value> body::ci_init(PortlarkMcp& server, const CiInitArgs& args, const RequestContext&) {
  Context& ctx = server.context();
  const model::Product product = PL_TRY(product_with_folder(ctx, args.product, true));
  const std::vector<std::string> only = ci_cmd::only_list(args.only).value_or(std::vector<std::string>{});
  // Absent means false, as for replace: a call with neither flag is no dry run and does not ask to
  // replace.
  const bool dry_run = args.dry_run.value_or(false);
  const ci::InitOutcome out = PL_TRY(ci::init(ctx, product, only, args.replace.value_or(false), dry_run));

  json::Array jobs;
  for (const auto& leg : out.legs) jobs.emplace_back(leg.label());
  json::Value answer = json::Value::object({{"branch", out.branch},
                                            {"jobs", json::Value(std::move(jobs))},
                                            {"message", out.message},
                                            {"next_step", out.next_step},
                                            {"note", json::to_value(out.notes)},
                                            {"path", out.path.string()},
                                            {"product", product.id},
                                            {"state", json::to_value(out.state)}});
  // Both keys are present in every answer, null when there is nothing to say, so a client can read
  // them without testing for them.
  answer["backup"] = out.backup ? json::Value(out.backup->string()) : json::Value();
  // The workflow's text is sent back only for a dry run; otherwise the path tells where it is.
  answer["text"] = dry_run ? json::Value(out.text) : json::Value();
  return json::sorted_deep(std::move(answer));
}

Result<json::Value> body::ci_files(PortlarkMcp& server, const CiFilesArgs& args, const RequestContext& request) {
  Context& ctx = server.context();
  const model::Product product = PL_TRY(product_with_folder(ctx, args.product, true));
  Progress progress(request);
  // A stop signal here ends the process, as every followed job does under the server.
  const jobs::JobRecord record =
      PL_TRY(follow(ctx, [&] { return ci::start_ci_files(ctx, product.id, args.run); }, progress.lines()));
  progress.finish(record);
  json::Value answer = ci::files_answer(record);
  answer["product"] = product.id;
  // A job that did not succeed is still an answer, with success false, rather than an error of the
  // call.
  answer["success"] = record.state == jobs::JobState::succeeded;
  return json::sorted_deep(std::move(answer));
}

}  // namespace pl::cli::mcp
