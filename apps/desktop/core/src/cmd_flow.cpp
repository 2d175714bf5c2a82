// The road of the Ship button: the product's steps with the window's labels,
// the readiness report, the Ship run after its check before it, and the
// release preparation. Rollbacks approved elsewhere (at a terminal, or in
// the window before) are started from the release screen by the request's id.
#include "pl/desktop/cmd_flow.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "pl/base/text.hpp"
#include "pl/desktop/app.hpp"
#include "pl/desktop/bodies.hpp"
#include "pl/desktop/cmd_ship.hpp"
#include "pl/desktop/shell_cmds.hpp"
#include "pl/flow/readiness.hpp"
#include "pl/flow/release.hpp"
#include "pl/flow/rollback.hpp"
#include "pl/flow/scenario.hpp"
#include "pl/json/json.hpp"
#include "pl/library/context.hpp"
#include "pl/publish/channel.hpp"

namespace pl::desktop::cmd_flow {

// The answer of get_scenario.
struct ScenarioView {
  std::string name;
  std::vector<release::ScenarioStep> steps;
  std::vector<std::string> labels;  // one per step
};

}  // namespace pl::desktop::cmd_flow

template <>
struct pl::json::Record<pl::desktop::cmd_flow::ScenarioView> {
  using T = pl::desktop::cmd_flow::ScenarioView;
  static constexpr std::string_view name = "ScenarioView";
  static constexpr auto fields =
      std::make_tuple(Field<&T::name>{"name", Need::Required}, Field<&T::steps>{"steps", Need::Required},
                      Field<&T::labels>{"labels", Need::Required});
};

namespace pl::desktop {

namespace cmd_flow {

std::string step_label(const model::Product& product, const release::ScenarioStep& step) {
  using S = release::ScenarioStep;
  if (const auto* b = step.as<S::Build>()) {
    const auto target = std::ranges::find(product.targets, b->target, &model::Target::id);
    const bool named = target != product.targets.end() && !target->name.empty();
    return fmt::format("Build {}", named ? target->name : b->target);
  }
  if (const auto* p = step.as<S::Package>()) return fmt::format("Package as {}", text::to_ascii_upper(p->format));
  if (step.as<S::Sign>()) return "Sign";
  if (step.as<S::Notarize>()) return "Notarize with Apple";
  if (step.as<S::CiFiles>()) return "Get the files from other systems";
  if (step.as<S::Changelog>()) return "Write the changelog";
  if (const auto* f = step.as<S::Feed>()) {
    const std::string_view kind = f->kind == "tauri"      ? "Tauri"
                                  : f->kind == "sparkle"  ? "Sparkle"
                                  : f->kind == "electron" ? "Electron"
                                                          : std::string_view(f->kind);
    return fmt::format("Write the {} feed", kind);
  }
  if (const auto* d = step.as<S::Publish>()) {
    if (d->destination >= product.destinations.size()) return "Publish to a destination that is gone";
    const model::DestinationConfig& dest = product.destinations[d->destination];
    // Where the person starts the run, the channel it goes out on when the
    // channel rule changes it (a prerelease on a stable destination).
    const auto goes = publish::channel::goes_out(dest.channel, product.version);
    if (!goes || goes->channel == dest.channel) return fmt::format("Publish to {}", dest.label);
    return fmt::format("Publish to {}, as {}", dest.label, publish::channel::with_article(goes->channel));
  }
  return fmt::format("Check {}", step.as<S::Check>()->url);
}

std::expected<jobs::JobRecord, std::string> dispatch_rollback(Context& ctx, std::string_view id) {
  auto request = ctx.approvals.get(id);
  if (!request) return std::unexpected(text(request.error()));
  if (request->action != flow::rollback::kAction)
    return std::unexpected(fmt::format("{} is not a rollback request.", id));
  if (request->state != approvals::ApprovalState::approved)
    return std::unexpected(approvals::not_approved(*request, "Approve the rollback first."));
  auto job = flow::rollback::run_approved_rollback(ctx, id);
  if (!job) return std::unexpected(text(job.error()));
  return std::move(*job);
}

}  // namespace cmd_flow

namespace body {

Answer get_scenario(Call& call) {
  auto ctx = call.app().core().context();
  if (!ctx) return Answer::failure(ctx.error().display());
  auto product = (*ctx)->store.product(call.arg<std::string>(0));
  if (!product) return Answer::failure(text(product.error()));
  auto scenario = flow::scenario::load(**ctx, *product);
  if (!scenario) return Answer::failure(text(scenario.error()));
  cmd_flow::ScenarioView view{scenario->name, scenario->steps, {}};
  for (const auto& step : view.steps) view.labels.push_back(cmd_flow::step_label(*product, step));
  return Answer::success(json::to_value(view));
}

Answer readiness(Call& call) {
  auto ctx = call.app().core().context();
  if (!ctx) return Answer::failure(ctx.error().display());
  auto report = flow::readiness::readiness(**ctx, call.arg<std::string>(0));
  if (!report) return Answer::failure(text(report.error()));
  return Answer::success(json::to_value(*report));
}

Answer run_scenario(Call& call) {
  auto ctx = call.app().core().context();
  if (!ctx) return Answer::failure(ctx.error().display());
  Context& c = **ctx;
  const std::string& product_id = call.arg<std::string>(0);
  auto product = c.store.product(product_id);
  if (!product) return Answer::failure(text(product.error()));
  auto scenario = flow::scenario::load(c, *product);
  if (!scenario) return Answer::failure(text(scenario.error()));
  // A version of blanks is none; any other goes on as the page sent it.
  std::optional<std::string> version = call.arg<std::optional<std::string>>(1);
  if (version && text::trim_unicode(*version).empty()) version.reset();
  const auto by = approvals::Requester::app;
  if (auto ready = flow::scenario::check_ready_to_ship_for(c, *product, *scenario, version, by); !ready)
    return Answer::failure(text(ready.error()));
  const model::Channel channel = call.arg<std::optional<model::Channel>>(2).value_or(model::Channel::stable);
  auto job = flow::scenario::run_scenario(c, product_id, *scenario, version, channel, by);
  if (!job) return Answer::failure(text(job.error()));
  return Answer::success(json::to_value(*job));
}

Answer prepare_release(Call& call) {
  auto ctx = call.app().core().context();
  if (!ctx) return Answer::failure(ctx.error().display());
  const release::Bump how = call.arg<release::Bump>(1);
  // Refused before anything is refreshed or written.
  if (auto usable = release::semver::check_bump(how); !usable) return Answer::failure(text(usable.error()));
  // A folder gone is named with the way to find it, not as a file that could not be read.
  if (auto here = cmd_ship::product_in_place((*ctx)->store, call.arg<std::string>(0)); !here)
    return Answer::failure(text(here.error()));
  auto prepared = flow::release::prepare_release(**ctx, call.arg<std::string>(0), how, call.arg<bool>(2));
  if (!prepared) return Answer::failure(text(prepared.error()));
  // The window lists only the files this call writes or would write; a
  // continued draft writes none.
  if (prepared->reused) prepared->files.clear();
  return Answer::success(json::to_value(*prepared));
}

Answer run_rollback(Call& call) {
  auto ctx = call.app().core().context();
  if (!ctx) return Answer::failure(ctx.error().display());
  auto job = cmd_flow::dispatch_rollback(**ctx, call.arg<std::string>(0));
  if (!job) return Answer::failure(std::move(job.error()));
  return Answer::success(json::to_value(*job));
}

}  // namespace body

}  // namespace pl::desktop
