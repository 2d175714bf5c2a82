// Starting a Ship run, its step loop with the step records, a failed step's
// data, and the closing draft release.
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>

#include "pl/build/start.hpp"
#include "pl/detect/refresh.hpp"
#include "pl/flow/release.hpp"
#include "pl/flow/scenario.hpp"
#include "pl/jobs/manager.hpp"
#include "pl/json/json.hpp"
#include "pl/library/context.hpp"
#include "pl/library/recipe.hpp"
#include "pl/publish/channel.hpp"
#include "pl/release/history.hpp"
#include "pl/model/host.hpp"

namespace pl::flow::scenario {

namespace {

using pl::release::Release;

json::Value step_record(std::string_view label, bool ok, std::string_view detail) {
  return json::Value::object({{"step", json::Value(label)}, {"ok", ok}, {"detail", json::Value(detail)}});
}

json::Value texts(const std::vector<std::string>& list) {
  json::Array out;
  for (const auto& s : list) out.emplace_back(s);
  return json::Value(std::move(out));
}

// The failed step's record appended and the job's error: "{label} failed:
// {sentence}" carrying the step's data with the run so far.
Error failure(Run& run, std::string label, const Error& error) {
  const auto* with = error.get_if<error::WithData>();
  const std::string sentence = with ? with->message : error.display();
  json::Value data = with && with->data && with->data->as_object() ? *with->data : json::Value(json::Object{});
  if (const auto* stage = data.find("stage"); stage && stage->as_string() && *stage->as_string() == "notarize")
    label = "notarize";
  run.records.push_back(step_record(label, false, sentence));
  auto& o = *data.as_object();
  o.set("failed_step", json::Value(label));
  o.set("steps", json::Value(json::Array(run.records)));
  o.set("approvals", texts(run.approvals));
  return with_data(fmt::format("{} failed: {}", label, sentence), std::move(data));
}

// " 1 request waits for your approval: ap-1." and the like; empty for none.
std::string approval_sentence(const std::vector<std::string>& ids) {
  if (ids.empty()) return {};
  const std::string waits = ids.size() == 1 ? "1 request waits" : fmt::format("{} requests wait", ids.size());
  return fmt::format(" {} for your approval: {}.", waits, fmt::join(ids, ", "));
}

// The run's release: a release of the same version keeps its state, creation
// time and publishes.
Release draft_of(const Run& run) {
  const auto list = pl::release::history::releases(run.ctx->store, run.product.id);
  auto found = std::ranges::find(list, run.version, &Release::version);
  Release rel = found != list.end() ? *found : Release(run.version, run.channel);
  rel.channel = run.channel;
  if (!run.notes.empty()) rel.notes = run.notes;
  if (run.commit) rel.commit = run.commit;
  rel.artifacts = run.publish_files();
  return rel;
}

Result<jobs::JobOutput> body(Run& run, const jobs::JobCtx& job) {
  const size_t n = run.steps.size();
  for (size_t i = 0; i < n; ++i) {
    // A stop asked between steps ends the run here, so nothing more is filed.
    if (job.token().is_cancelled()) return std::unexpected(msg(std::string(kStopped)));
    const ScenarioStep step = run.steps[i];
    const std::string label = step_label(step);
    job.info(fmt::format("Step {}/{}: {}", i + 1, n, label));
    auto detail = run.step(step, job, i);
    if (!detail) return std::unexpected(failure(run, label, detail.error()));
    job.info("Done: " + *detail);
    run.records.push_back(step_record(label, true, *detail));
  }
  // Only now, with every step run, does a tool versioned by its tags get the
  // tag that says this version exists.
  const Release rel = draft_of(run);
  if (const auto tag = PL_TRY(release::tag_release(*run.ctx, run.product, rel)))
    job.info(fmt::format("Tagged the release's commit {} (annotated).", *tag));
  PL_TRY(pl::release::history::save_release(run.ctx->store, run.product.id, rel));
  jobs::JobOutput out;
  out.summary =
      fmt::format("{} {} is ready as a draft.{}", run.product.name, run.version, approval_sentence(run.approvals));
  out.artifacts = run.publish_files();
  out.data = json::Value::object({{"version", json::Value(run.version)},
                                  {"approvals", texts(run.approvals)},
                                  {"steps", json::Value(json::Array(run.records))},
                                  {"release", json::to_value(rel)}});
  return out;
}

}  // namespace

Result<std::vector<recipe::Waiting>> builds_waiting(Context& ctx, const model::Product& product,
                                                    const Scenario& scenario, approvals::Requester requester) {
  std::vector<recipe::Waiting> out;
  // A target of an earlier form takes the current one first: its yes is then asked for what will run.
  const std::vector<std::string> upgraded = PL_TRY(build::upgrade_targets(ctx, product.id));
  const model::Product current = upgraded.empty() ? product : PL_TRY(ctx.store.product(product.id));
  for (const auto& step : scenario.steps) {
    const auto* build = step.as<ScenarioStep::Build>();
    if (!build) continue;
    auto target = std::ranges::find(current.targets, build->target, &model::Target::id);
    if (target == current.targets.end()) continue;  // the step itself says so
    auto waiting = PL_TRY(recipe::ask_yes(ctx, current, *target, std::nullopt, requester));
    if (waiting && std::ranges::find(out, waiting->sentence, &recipe::Waiting::sentence) == out.end())
      out.push_back(std::move(*waiting));
  }
  if (!upgraded.empty() && !out.empty())
    out.front().sentence = fmt::format("{}\n{}", fmt::join(upgraded, "\n"), out.front().sentence);
  return out;
}

Result<jobs::JobRecord> run_scenario(Context& ctx, std::string_view product_id, const Scenario& scenario,
                                     const std::optional<std::string>& version, model::Channel channel,
                                     approvals::Requester requester, bool move_back) {
  model::Product product = PL_TRY(detect::refresh::refresh_version(ctx.store, product_id)).product;
  const std::optional<std::string>& given = version ? version : product.version;
  const std::string normalised = given ? std::string(pl::publish::channel::bare_version(*given)) : std::string();
  if (normalised.empty())
    return std::unexpected(msg(fmt::format(
        "{} has no version yet; set one first (portlark release {} --set 0.1.0{})", product.name, product.id,
        model::app_here() ? ", or Set version in the app" : "")));
  if (scenario.steps.empty()) return std::unexpected(msg("this scenario has no steps"));
  // Every build is checked, so each files its own request; the first answers.
  if (const auto waiting = PL_TRY(builds_waiting(ctx, product, scenario, requester)); !waiting.empty())
    return std::unexpected(msg(waiting.front().sentence));

  Run run;
  run.steps = announce_last(product, scenario).steps;
  run.scenario = scenario.name;
  run.version = normalised;
  run.ctx = &ctx;
  run.channel = channel;
  run.requester = requester;
  run.move_back = move_back;
  run.product = std::move(product);
  std::string title = fmt::format("{} {} ({})", run.scenario, run.version, run.product.name);
  const std::string id = run.product.id;
  return ctx.jobs->spawn_with(id, jobs::JobKind::release, std::move(title), false, json::Value(),
                              [run = std::move(run)](jobs::JobCtx job) mutable { return body(run, job); });
}

}  // namespace pl::flow::scenario
