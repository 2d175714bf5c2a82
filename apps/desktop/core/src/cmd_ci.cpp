// The CI screen: the generated GitHub Actions workflow shown and written
// (flow::ci::init, the one decision the command line and agents share too),
// what was last collected from CI, and the collection job started.
#include "pl/base/text.hpp"
#include "pl/desktop/app.hpp"
#include "pl/desktop/bodies.hpp"
#include "pl/desktop/shell_cmds.hpp"
#include "pl/desktop/cmd_ship.hpp"
#include "pl/flow/ci/collect.hpp"
#include "pl/flow/ci/init.hpp"
#include "pl/flow/ci/status.hpp"
#include "pl/json/json.hpp"
#include "pl/library/context.hpp"

namespace pl::desktop::body {

namespace {

namespace ci = flow::ci;

using Only = std::optional<std::vector<std::string>>;

// The workflow's outcome for a product still in place, as the window asks.
Result<ci::InitOutcome> outcome(Context& ctx, std::string_view id, const Only& only, bool replace, bool preview) {
  // Stops here with the lookup's error when the product is not in place, so `init` runs neither as
  // a preview nor for real.
  const model::Product product = PL_TRY(cmd_ship::product_in_place(ctx.store, id));
  // An absent list and an empty one reach `init` alike, as an empty span. The span only points
  // into the caller's vector, which has to live until the call returns.
  return ci::init(ctx, product, only ? std::span<const std::string>(*only) : std::span<const std::string>(), replace,
                  preview, approvals::Requester::app);
}

// Bytes that are not valid UTF-8 are replaced, so the path can go into JSON text; the result is
// for showing, not for opening the file.
std::string shown(const fs::path& path) { return text::from_utf8_lossy(path.native()); }

}  // namespace

// Goes through the same `outcome` as ci_init, with `replace` off and `preview` on, so what the
// window shows and what is written come from one decision.
Answer ci_preview(Call& call) {
  auto ctx = call.app().core().context();
  if (!ctx) return Answer::failure(ctx.error().display());
  auto out = outcome(**ctx, call.arg<std::string>(0), call.arg<Only>(1), false, true);
  if (!out) return Answer::failure(text(out.error()));
  json::Array legs;
  for (const auto& leg : out->legs) {
    json::Object one;
    one["token"] = json::Value(leg.token());
    one["label"] = json::Value(leg.label());
    one["runner"] = json::Value(leg.runner);
    legs.push_back(json::Value(std::move(one)));
  }
  json::Object view;
  view["path"] = json::Value(shown(out->path));
  // Both flags are derived from the one state: `written` gives exists false and same false, `same`
  // gives true and true, and any other state gives true and false, a file that differs.
  view["exists"] = json::Value(out->state != ci::InitState::written);
  view["same"] = json::Value(out->state == ci::InitState::same);
  // The text is moved out of the outcome, so `out->text` must not be read after this line.
  view["text"] = json::Value(std::move(out->text));
  view["legs"] = json::Value(std::move(legs));
  view["notes"] = json::to_value(out->notes);
  return Answer::success(json::Value(std::move(view)));
}

// The window's third argument decides whether a file already there may be replaced; preview is
// off, so this is the call that acts.
Answer ci_init(Call& call) {
  auto ctx = call.app().core().context();
  if (!ctx) return Answer::failure(ctx.error().display());
  auto out = outcome(**ctx, call.arg<std::string>(0), call.arg<Only>(1), call.arg<bool>(2), false);
  if (!out) return Answer::failure(text(out.error()));
  json::Object view;
  view["path"] = json::Value(shown(out->path));
  view["state"] = json::to_value(out->state);
  view["message"] = json::Value(std::move(out->message));
  view["next_step"] = json::Value(std::move(out->next_step));
  view["notes"] = json::to_value(out->notes);
  // Null tells the window that no backup was made.
  view["backup"] = out->backup ? json::Value(shown(*out->backup)) : json::Value();
  view["branch"] = json::Value(std::move(out->branch));
  return Answer::success(json::Value(std::move(view)));
}

Answer ci_status(Call& call) {
  auto ctx = call.app().core().context();
  if (!ctx) return Answer::failure(ctx.error().display());
  auto product = cmd_ship::product_in_place((*ctx)->store, call.arg<std::string>(0));
  if (!product) return Answer::failure(text(product.error()));
  return Answer::success(json::to_value(ci::status(**ctx, *product)));
}

Answer ci_files(Call& call) {
  auto ctx = call.app().core().context();
  if (!ctx) return Answer::failure(ctx.error().display());
  const std::string& id = call.arg<std::string>(0);
  // The product serves only as a check, so a missing one is answered at once and no job is
  // started; the job itself gets the id.
  if (auto product = cmd_ship::product_in_place((*ctx)->store, id); !product) return Answer::failure(text(product.error()));
  auto job = ci::start_ci_files(**ctx, id, call.arg<std::optional<uint64_t>>(1));
  if (!job) return Answer::failure(text(job.error()));
  return Answer::success(json::to_value(*job));
}

}  // namespace pl::desktop::body
