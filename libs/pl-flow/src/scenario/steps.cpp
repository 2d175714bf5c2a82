// What each Ship step does, and the announcement's wait for the run's other
// requests.
#include <fmt/format.h>

#include <algorithm>

#include "pl/base/text.hpp"
#include "pl/build/start.hpp"
#include "pl/flow/child.hpp"
#include "pl/flow/publish.hpp"
#include "pl/flow/release.hpp"
#include "pl/flow/scenario.hpp"
#include "pl/flow/signing.hpp"
#include "pl/jobs/manager.hpp"
#include "pl/library/context.hpp"
#include "pl/package/sign/codesign.hpp"
#include "pl/package/sign/identity.hpp"
#include "pl/publish/common.hpp"
#include "pl/publish/kinds/announce.hpp"
#include "pl/release/changelog.hpp"
#include "pl/release/health.hpp"
#include "pl/store/names.hpp"
#include "pl/model/host.hpp"

namespace pl::flow::scenario {

namespace {

using S = ScenarioStep;

// Runs the build as a child job and waits for its end. Its files join the run's list only after
// child_ok, so a build that failed or was stopped adds none and ends the step with the child's id
// in the error.
Result<std::string> build_step(Run& run, const jobs::JobCtx& job, const std::string& target) {
  auto& jobs = *run.ctx->jobs;
  // Subscribed before the start, so none of the child's events is missed.
  auto events = jobs.subscribe();
  const auto started = PL_TRY(build::start_build(*run.ctx, run.product.id, target, std::nullopt));
  job.info(fmt::format("{} (job {})", started.title, started.id));
  const auto ended = PL_TRY(child::run_child(jobs, events, job, started.id));
  const auto record = PL_TRY(child_ok(ended));
  run.files.insert(run.files.end(), record.artifacts.begin(), record.artifacts.end());
  return "built " + text::count(record.artifacts.size(), "file");
}

// Signs the app bundle in place, so it needs a Build step earlier in the run that left one. The
// file list does not change.
Result<std::string> sign_step(Run& run, const jobs::JobCtx& job) {
  const auto settings = signing::signing_settings(run.ctx->store, run.product.id);
  // May be the ad hoc fallback, which is why the result is compared with kAdHoc below to choose
  // the closing sentence.
  const std::string identity = run.sign_identity(job);
  const auto app = run.newest_app();
  if (!app) return std::unexpected(msg(std::string(kNeedsApp)));
  PL_TRY(package::sign::codesign(job, *app, identity, settings.entitlements));
  if (identity == package::sign::kAdHoc)
    return fmt::format("signed {} ad hoc ({} only)", app->string(), model::this_computer());
  return fmt::format("signed {}", app->string());
}

// The notes and the commit they reach replace any earlier ones.
Result<std::string> changelog_step(Run& run) {
  // The notes are kept on the run, and publish_step copies them into each request. A Publish step
  // placed before the changelog therefore files its request without them.
  const auto log = PL_TRY(release::changes_since_release(*run.ctx, run.product, std::nullopt, run.version));
  run.notes = pl::release::changelog::render_markdown(log, run.version, store::local_date());
  // An empty end commit is stored as none, so the draft keeps the commit an earlier release of
  // this version may already have.
  run.commit = log.to.empty() ? std::nullopt : std::optional<std::string>(log.to);
  if (log.to.empty()) return std::string("first release (no git history yet)");
  return fmt::format("{} since {}", text::count(log.entries.size(), "change"), log.from.value_or("the first commit"));
}

// Files the request and goes on; an announcement first waits for the run's
// other requests. Publishing happens when the person approves.
Result<std::string> publish_step(Run& run, const jobs::JobCtx& job, const ScenarioStep& step, size_t index) {
  const auto& destinations = run.product.destinations;
  // The wait comes before the product is read again. It can last up to a day, and a product read
  // before it could be out of date by the time the announcement is filed.
  if (is_announce(destinations, step)) PL_TRY(run.wait_for_publishes(job));
  // The product as stored now: the person may have changed a destination meanwhile.
  const model::Product product = PL_TRY(run.ctx->store.product(run.product.id));
  publish::FileAsk ask;
  ask.to = index;
  ask.version = run.version;
  ask.notes = run.notes;
  // Taken at this moment, so files of later steps are not part of this request.
  ask.files = run.publish_files();
  ask.requester = run.requester;
  ask.move_back = run.move_back;
  const auto filed = PL_TRY(publish::file(*run.ctx, product, std::move(ask)));
  const auto& request = filed.request;
  job.info(fmt::format("Asked for approval {} to publish to {}. The person approves it {}.", request.id,
                       request.plan.destination, model::where_to_approve(request.id)));
  // Every request is listed here, and those of announcements also in the second list.
  // wait_for_publishes leaves the second list out, so one announcement does not wait for another.
  run.approvals.push_back(request.id);
  if (index < destinations.size() && destinations[index].kind == pl::publish::announce::kKind)
    run.announcements.push_back(request.id);
  return fmt::format("approval {} filed", request.id);
}

// A single request decides the step; there is no retry here.
Result<std::string> check_step(const std::string& url) {
  const auto answer = pl::release::health::check_url(url);
  if (answer.ok)
    return fmt::format("{} answered {} in {} ms", url, answer.status ? std::to_string(*answer.status) : "",
                       answer.millis);
  // An error text wins over a status, and a status over the general words: an answer of 503
  // without an error gives "status 503".
  const std::string reason = answer.error    ? *answer.error
                             : answer.status ? fmt::format("status {}", *answer.status)
                                             : "no answer";
  return std::unexpected(msg(fmt::format("{} is not reachable: {}", url, reason)));
}

// One wait between two reads; false when the job was asked to stop.
bool pause(const jobs::JobCtx& job) { return pl::publish::common::pause(job, kRequestPoll).has_value(); }

}  // namespace

// Hands the step to its function; an error from any of them ends the run. The position is needed
// only by Package, which has to know what follows it.
Result<std::string> Run::step(const ScenarioStep& step, const jobs::JobCtx& job, size_t position) {
  if (const auto* b = step.as<S::Build>()) return build_step(*this, job, b->target);
  if (const auto* p = step.as<S::Package>()) return package(position, p->format, job);
  if (step.as<S::Sign>()) return sign_step(*this, job);
  if (step.as<S::Notarize>()) {
    // Nothing is submitted here. Notarizing belongs to the Package step, and this step only
    // reports whether it took place or fails when it did not.
    if (notarized) return std::string("notarized and stapled with the package");
    return std::unexpected(msg(std::string(kNeedsPackage)));
  }
  if (step.as<S::Changelog>()) return changelog_step(*this);
  if (const auto* p = step.as<S::Publish>()) return publish_step(*this, job, step, p->destination);
  if (const auto* f = step.as<S::Feed>()) return feed(f->kind, job);
  if (step.as<S::CiFiles>()) return ci_files(job);
  // The last kind is dereferenced without a test, so every other kind must have returned above. A
  // new kind of step needs its own branch before this line.
  return check_step(step.as<S::Check>()->url);
}

// Without packages, everything built is published. Once there is a package, the raw build output
// stays behind: an app, its DMG and an SBOM give only the DMG and the SBOM, in the order of files.
std::vector<model::Artifact> Run::publish_files() const {
  if (packaged.empty()) return files;
  std::vector<model::Artifact> out;
  for (const auto& f : files) {
    const bool package_file = std::ranges::any_of(packaged, [&](const model::Artifact& p) { return p.path == f.path; });
    if (package_file || f.kind == "feed" || f.kind == "sbom") out.push_back(f);
  }
  return out;
}

// Adds a package to both lists, because publish_files walks files and uses packaged only to choose
// from it.
void Run::take(const model::Artifact& file) {
  // Paths compare component by component, so "a//b" and "a/b" are one file.
  auto same = [&](const model::Artifact& a) { return a.path == file.path; };
  // The lists are checked separately, since a build may already have put the file in files. A path
  // taken twice keeps its first entry.
  if (std::ranges::none_of(packaged, same)) packaged.push_back(file);
  if (std::ranges::none_of(files, same)) files.push_back(file);
}

// Walks from the end, so the app of the latest build wins. An entry whose bundle no longer exists
// as a directory is passed over in favour of an older one.
std::optional<fs::path> Run::newest_app() const {
  for (auto it = files.rbegin(); it != files.rend(); ++it) {
    std::error_code ec;
    if (it->kind == "app" && fs::is_directory(it->path, ec)) return it->path;
  }
  return std::nullopt;
}

// Tells whether another DMG, ZIP or PKG comes after this position and before the next Notarize.
// With dmg, zip, notarize it is true for position 0 and false for position 1, so the zip is the
// one right before Notarize.
bool Run::later_native(size_t position) const {
  bool native = false;
  for (size_t i = position + 1; i < steps.size(); ++i) {
    if (steps[i].as<S::Notarize>()) return native;
    const auto* p = steps[i].as<S::Package>();
    if (p && (p->format == "dmg" || p->format == "zip" || p->format == "pkg")) native = true;
  }
  // Reached when no Notarize follows; the answer then covers all the remaining steps.
  return native;
}

// A setting of nothing but spaces counts as unset. The fallback to ad hoc is written to the job's
// log, so it does not happen unnoticed.
std::string Run::sign_identity(const jobs::JobCtx& job) const {
  const auto settings = signing::signing_settings(ctx->store, product.id);
  if (settings.identity && !text::trim_unicode(*settings.identity).empty()) return *settings.identity;
  job.info(model::said_on(kAdHocLine));
  return std::string(package::sign::kAdHoc);
}

// Blocks the announcement until each publish request filed so far is over. A request that was
// rejected or failed counts as over and does not hold the announcement back; a refused one, a stop
// or the deadline ends the step with an error.
Status Run::wait_for_publishes(const jobs::JobCtx& job) const {
  std::vector<std::string> waits;
  for (const auto& id : approvals)
    if (std::ranges::find(announcements, id) == announcements.end()) waits.push_back(id);
  if (waits.empty()) return {};
  job.info("Waiting for the publish requests to be approved and finished before the announcement is filed.");
  // One deadline for all requests together, also passed on to the wait for their jobs, so several
  // requests do not add up to several days.
  const auto deadline = clock::steady_now() + kAnnounceWait;
  for (const auto& id : waits) {
    for (;;) {
      // Read again on each pass, because the person's decision arrives while this loop runs.
      const auto request = PL_TRY(ctx->approvals.get(id));
      using St = approvals::ApprovalState;
      if (request.doubt == approvals::Doubt::refused)
        return std::unexpected(msg(fmt::format("{} The announcement was not filed.", *request.reason)));
      if (request.state == St::pending || request.state == St::approved) {
        // Tested only while the request is still open, so one that finished just before the
        // deadline is not turned into a failure.
        if (clock::steady_now() >= deadline)
          return std::unexpected(msg(fmt::format(
              "request {} was not approved and finished within a day, so the announcement was not filed", id)));
        if (!pause(job)) return std::unexpected(msg(std::string(kStopped)));
        continue;
      }
      // An executed request may still have its publish job running, so that job's end is awaited
      // too.
      if (request.state == St::executed && request.job_id)
        PL_TRY(wait_for_job_end(*ctx->jobs, job, id, *request.job_id, deadline));
      break;  // decided and over: rejected, failed, or run to its end
    }
  }
  return {};
}

// Waits for the job's end, not for its success: a publish that failed also returns without an
// error. The end is tested before the deadline, so a job that is already over passes even when the
// time is up.
Status wait_for_job_end(const jobs::JobManager& jobs, const jobs::JobCtx& job, std::string_view request_id,
                        std::string_view job_id, clock::SteadyTime deadline) {
  for (;;) {
    if (jobs.is_over(job_id)) return {};
    if (clock::steady_now() >= deadline)
      return std::unexpected(msg(fmt::format(
          "request {}: the publish did not finish within a day, so the announcement was not filed", request_id)));
    if (!pause(job)) return std::unexpected(msg(fmt::format("request {}: {}", request_id, kStopped)));
  }
}

}  // namespace pl::flow::scenario
