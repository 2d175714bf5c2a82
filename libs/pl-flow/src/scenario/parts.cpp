// The small rules of the Ship run: step labels, the order of announcements,
// the hints of the default steps, child outcomes and the signing wording.
#include <fmt/format.h>

#include <algorithm>

#include "pl/flow/ci/workflow.hpp"
#include "pl/flow/scenario.hpp"
#include "pl/flow/signing.hpp"
#include "pl/json/json.hpp"
#include "pl/library/context.hpp"
#include "pl/package/notary/auth.hpp"
#include "pl/package/sign/identity.hpp"
#include "pl/publish/destination.hpp"
#include "pl/publish/registry.hpp"
#include "pl/release/tauri.hpp"
#include "pl/model/host.hpp"

namespace pl::flow::scenario {

// The label goes into the progress lines, the step records and, when a step fails, the error's
// failed_step. A Publish step is named by its raw index, so destination 0 reads "publish 0".
std::string step_label(const ScenarioStep& step) {
  using S = ScenarioStep;
  return std::visit(
      [](const auto& s) -> std::string {
        using T = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<T, S::Build>) return "build " + s.target;
        if constexpr (std::is_same_v<T, S::Package>) return "package " + s.format;
        if constexpr (std::is_same_v<T, S::Sign>) return "sign";
        if constexpr (std::is_same_v<T, S::Notarize>) return "notarize";
        if constexpr (std::is_same_v<T, S::CiFiles>) return "files from CI";
        if constexpr (std::is_same_v<T, S::Changelog>) return "changelog";
        if constexpr (std::is_same_v<T, S::Feed>) return "feed " + s.kind;
        if constexpr (std::is_same_v<T, S::Publish>) return fmt::format("publish {}", s.destination);
        if constexpr (std::is_same_v<T, S::Check>) return "check " + s.url;
      },
      step.value);
}

namespace {

// What a destination's kind says of itself; an unknown kind says nothing.
bool publishes_last(const model::DestinationConfig& d) {
  return std::ranges::any_of(pl::publish::registry::built(), [&](const pl::publish::DestinationInfo& info) {
    return info.kind == d.kind && info.publishes_last;
  });
}

// A kind the registry does not know serves no feed. Like publishes_last, this is handed to the
// hints as a function, so the caller can ask it about any destination.
bool serves_feed(const model::DestinationConfig& d) {
  auto kind = pl::publish::registry::destination(d.kind);
  return kind != nullptr && kind->serves_update_feed(d);
}

}  // namespace

// Any other kind of step gives null here and is no announcement. The index is tested before it is
// used, so a Publish step whose destination is gone counts as an ordinary publish and keeps its
// place.
bool is_announce(std::span<const model::DestinationConfig> destinations, const ScenarioStep& step) {
  const auto* publish = step.as<ScenarioStep::Publish>();
  return publish != nullptr && publish->destination < destinations.size() &&
         publishes_last(destinations[publish->destination]);
}

// Moves announcements directly behind the last ordinary publish and keeps the order within each
// group. For example, announce, build, publish, check becomes build, publish, announce, check.
// run_scenario applies it before the run starts, since an announcement waits only for requests
// already filed when its step comes up.
Scenario announce_last(const model::Product& product, const Scenario& scenario) {
  std::vector<ScenarioStep> announcements;
  std::vector<ScenarioStep> others;
  for (const auto& step : scenario.steps)
    (is_announce(product.destinations, step) ? announcements : others).push_back(step);
  // The search runs backwards over the steps left after the announcements were taken out, so it
  // can only stop at an ordinary publish.
  auto last = std::find_if(others.rbegin(), others.rend(),
                           [](const ScenarioStep& s) { return s.as<ScenarioStep::Publish>() != nullptr; });
  // With no ordinary publish there is nothing to move behind, and the scenario comes back with its
  // announcements where they stood.
  if (last == others.rend()) return scenario;
  const auto split = last.base();  // just after the last ordinary publish
  Scenario out{scenario.name, {}};
  out.steps.insert(out.steps.end(), others.begin(), split);
  out.steps.insert(out.steps.end(), announcements.begin(), announcements.end());
  out.steps.insert(out.steps.end(), split, others.end());
  return out;
}

// Notarizing is hinted only when the chosen identity is a Developer ID and there is a way to sign
// in to Apple's service; an ad hoc or missing identity rules it out whatever the accounts hold.
ScenarioHints hints(Context& ctx, const model::Product& product) {
  ScenarioHints h;
  const auto settings = signing::signing_settings(ctx.store, product.id);
  const bool developer_id = settings.identity && package::sign::is_developer_id(*settings.identity);
  // Either a stored notary setting or an account key with no part missing is enough.
  const bool signs_in = settings.notary || package::notary::accounts_key_missing(ctx.secrets).empty();
  h.notarize = developer_id && signs_in;
  h.updater_key = pl::release::tauri::tauri_config_pubkey(product).has_value();
  std::error_code ec;
  // The error_code form does not throw, so a path that cannot be read counts as no workflow.
  h.ci_workflow = fs::exists(product.root / ci_workflow::workflow_path, ec);
  h.serves_feed = serves_feed;
  h.publishes_last = publishes_last;
  return h;
}

Result<Scenario> load(Context& ctx, const model::Product& product) {
  return pl::release::load_scenario(ctx.store, product, hints(ctx, product));
}

// Turns a child job's end into a result the step can pass on with PL_TRY. Any state but succeeded
// becomes an error that carries the child's data plus its id under child_job.
Result<jobs::JobRecord> child_ok(const jobs::JobRecord& record) {
  if (record.state == jobs::JobState::succeeded) return record;
  // The child's own error comes first; the fixed words serve only a record without one.
  std::string sentence = record.error.value_or(record.state == jobs::JobState::cancelled ? "stopped"
                                                                                          : "failed; see the log");
  // Data that is not an object is replaced by an empty one, because the next line needs an object
  // to set a key in.
  json::Value data = record.data.as_object() ? record.data : json::Value(json::Object{});
  data.as_object()->set("child_job", json::Value(record.id));
  return std::unexpected(with_data(std::move(sentence), std::move(data)));
}

// Marks an error as coming from notarizing. The failure handling of the run looks for this stage
// and then names the failed step "notarize" instead of, say, "package dmg".
Error notarize_stage(const Error& error) {
  if (const auto* with = error.get_if<error::WithData>()) {
    // Data of another shape cannot hold the mark, so the error passes unchanged and the failed
    // step keeps its own label.
    if (!with->data || !with->data->as_object()) return error;
    json::Value data = *with->data;
    data.as_object()->set("stage", json::Value("notarize"));
    return with_data(with->message, std::move(data));
  }
  return with_data(error.display(), json::Value::object({{"stage", "notarize"}}));
}

// Tells the requester where signing is set up, in words that fit into a longer sentence. The args
// matter only where a command is named; the answers that point to the app leave them out.
std::string signing_where(approvals::Requester requester, std::string_view product_id, std::string_view args) {
  switch (requester) {
    case approvals::Requester::app:
      return "in Settings, Signing";
    case approvals::Requester::cli:
      return fmt::format("portlark signing {} {}", product_id, args);
    case approvals::Requester::mcp:
      break;
  }
  // Reached only for mcp. An agent is told what the person has to do, as a command when the app is
  // not here.
  if (!model::app_here()) return fmt::format("the person runs portlark signing {} {}", product_id, args);
  return "in the Portlark app (Settings, Signing)";
}

}  // namespace pl::flow::scenario
