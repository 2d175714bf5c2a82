// The tools that turn a product into files: build and package follow their
// jobs to the end with progress notifications; request_notarize only files
// the request the person approves.
#include <fmt/format.h>

#include <algorithm>
#include <vector>

#include "pl/build/start.hpp"
#include "pl/cli/answers.hpp"
#include "pl/cli/frame.hpp"
#include "pl/cli/helpers.hpp"
#include "pl/cli/mcp/catalogue.hpp"
#include "pl/cli/mcp/progress.hpp"
#include "pl/cli/mcp/server.hpp"
#include "pl/flow/signing.hpp"
#include "pl/model/environment.hpp"
#include "pl/package/formats.hpp"
#include "pl/package/start/notarize.hpp"
#include "pl/package/start/package.hpp"
#include "pl/package/start/prepare.hpp"

#include "bodies.hpp"
#include "pl/library/context.hpp"
#include "pl/model/host.hpp"

namespace pl::cli::mcp {

namespace {

using package::start::PackageRequest;
using package::start::Wording;

// Each body settles what can be refused before it starts or files its main work, because PL_TRY
// hands the first error straight back. Build picks targets, then runs one job after another and
// gathers a report from each. Package and request_notarize both begin with start_from and
// ensure_built; package then follows one job, while request_notarize adds the notary sign-in and
// files a request that waits for the person. The requester kAgent goes along with the recipe
// question, the identity check and the filed request.
constexpr approvals::Requester kAgent = approvals::Requester::mcp;

}  // namespace

// The loop does not look at how a job ended: that goes into the target's report. Only a stopped
// follow, a cancelled call or an error ends it early, and an error returns without the reports
// gathered so far.
Result<json::Value> body::build(PortlarkMcp& server, const BuildArgs& args, const RequestContext& request) {
  Context& ctx = server.context();
  const model::Product product = PL_TRY(product_with_folder(ctx, args.product, true));
  const std::vector<std::string> ids = PL_TRY(pick_targets(product, args.target, true));
  // The same lookup the build uses, so a name refused here is the environment it would run.
  if (args.env)
    if (const model::Environment* env = model::find_environment(product, *args.env); env && !env->secret_keys.empty())
      return std::unexpected(msg(fmt::format("the {} environment has secrets, so this build runs {}in the person's "
                                             "own terminal, not through an agent",
                                             *args.env, model::app_here() ? "in the Portlark app or " : "")));
  // Asked for all picked targets at once and ahead of the loop, so an error here returns before
  // any build job is started.
  PL_TRY(ask_for_recipes(ctx, product, ids, args.env, kAgent));

  // One Progress serves the whole call: each target's job feeds its lines, and finish is called
  // once, after the loop, with the last record.
  Progress progress(request);
  std::vector<json::Value> reports;
  // Empty until the first job has been followed, which is why the cancel check below never skips
  // the first target. With three targets and a cancel during the second, reports holds two entries
  // and the third is not started.
  std::optional<jobs::JobRecord> last;
  for (const std::string& id : ids) {
    // A call cancelled between two targets starts no further one.
    if (last && request.cancel.is_cancelled()) break;
    const FollowOutcome outcome = PL_TRY(follow_until(
        ctx, [&] { return build::start_build(ctx, product.id, id, args.env); }, progress.lines(),
        [&] { return request.cancel.is_cancelled(); }));
    // The name comes from the product as it was read before the loop; an id no longer matched
    // there gives an empty name instead of reading past the end.
    auto target = std::ranges::find(product.targets, id, &model::Target::id);
    reports.push_back(answers::build_target_report(outcome.record, id,
                                                   target != product.targets.end() ? target->name : std::string()));
    last = outcome.record;
    // Tested after the report is pushed, so the target that was stopped is part of the answer too.
    if (outcome.stopped) break;
  }
  // Only an empty ids list leads here, since the first pass either sets last or returns an error.
  if (!last) return std::unexpected(msg("nothing was built"));
  progress.finish(*last);
  return answers::build_answer(std::move(reports));
}

namespace {

// What package and request_notarize start from: the product, its saved
// signing and a request of the asked (else the first makeable) format.
struct Start {
  model::Product product;
  // Kept beside the request because request_notarize reads the notary sign-in from it later.
  flow::signing::SigningSettings settings;
  PackageRequest request;
};

// Reads the store but starts and files nothing, so both callers can still refuse afterwards with
// nothing to undo.
Result<Start> start_from(const Context& ctx, std::string_view query, const std::optional<std::string>& format,
                         const std::optional<std::string>& sign_identity) {
  Start s;
  s.product = PL_TRY(product_with_folder(ctx, query, true));
  s.settings = flow::signing::signing_settings(ctx.store, s.product.id);
  // default_format runs only when no format was asked for, so its error cannot refuse a call that
  // names one. The asked format is passed on here without a check.
  std::string id = format ? *format : PL_TRY(package::formats::default_format(s.product)).id;
  s.request = saved_package_request(std::move(id), s.settings, sign_identity);
  return s;
}

}  // namespace

Result<json::Value> body::package(PortlarkMcp& server, const PackageArgs& args, const RequestContext& request) {
  Context& ctx = server.context();
  const Start s = PL_TRY(start_from(ctx, args.product, args.format, args.sign_identity));
  // Comes before the progress and the job, so an error means no package job was started.
  PL_TRY(package::start::ensure_built(ctx, s.product.id, s.request, Wording::mcp));

  Progress progress(request);
  // A stop signal here ends the process (status 130, nothing written); a
  // cancelled call leaves the job running to its end.
  const jobs::JobRecord record = PL_TRY(
      follow(ctx, [&] { return package::start::start_package(ctx, s.product.id, s.request); }, progress.lines()));
  progress.finish(record);
  // The record is answered whatever its state: a package job that failed gives an answer made from
  // its record, not an error of the call.
  return answers::package_answer(record, s.request.format, s.product.id);
}

Result<json::Value> body::request_notarize(PortlarkMcp& server, const NotarizeArgs& args, const RequestContext&) {
  Context& ctx = server.context();
  // Passes no identity of the agent's choosing, so signing comes from the saved settings. Start is
  // not const here because the notary is filled in further down.
  Start s = PL_TRY(start_from(ctx, args.product, args.format, std::nullopt));
  PL_TRY(package::start::ensure_built(ctx, s.product.id, s.request, Wording::mcp));
  // The check returns a sentence when something is wrong and nothing when all is well, so it is
  // turned into an error by hand. It runs before the sign-in lookup, so an identity problem is
  // reported first.
  if (auto problem = package::start::notarize_identity_check(s.request.sign_identity, s.product, kAgent))
    return std::unexpected(msg(std::move(*problem)));
  auto notary = flow::signing::effective_notary(s.settings, ctx.secrets);
  if (!notary) return std::unexpected(msg(no_notary_sign_in(s.product.id, true)));
  // Has to be set before filing, as the request is handed over as it stands on the next line.
  s.request.notarize = std::move(*notary);
  const package::start::Filed filed = PL_TRY(package::start::request_notarize_once(ctx, s.product.id, s.request, kAgent));
  // Borrowed from filed, which must therefore stay unmoved until the answer is made.
  const std::string& id = filed.request.id;
  const std::string where = model::where_to_approve(id);
  std::string message;
  if (!filed.reused)
    message = model::app_here()
                  ? fmt::format("Nothing was sent to Apple. The person approves request {0} in the Portlark app, "
                                "which then packages and notarizes it; you cannot approve it. Call approval_status "
                                "with {0} to follow it, or withdraw_request to drop it.",
                                id)
                  : fmt::format("Nothing was sent to Apple. The person approves request {0} {1}, then packages and "
                                "notarizes it there with `portlark package {2} --approval {0}`; you cannot approve "
                                "it. Call approval_status with {0} to follow it, or withdraw_request to drop it.",
                                id, where, s.product.id);
  else if (answers::agent_may_withdraw(filed.request))
    message = fmt::format("Already waiting: {}. Nothing new was filed. The person approves it {}; you cannot approve "
                          "it. Call approval_status to follow it, or withdraw_request to drop it.",
                          id, where);
  else
    message = fmt::format("Already waiting: {}. Nothing new was filed. The person approves it {}; you cannot approve "
                          "it. Call approval_status to follow it. The person filed it, so only they can drop it: {}.",
                          id, where, answers::ask_to_reject(filed.request));
  return answers::notarize_answer(filed.request, s.request.format, filed.reused, std::move(message));
}

}  // namespace pl::cli::mcp
