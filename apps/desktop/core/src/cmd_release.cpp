// The release screen's rollback commands: a preview that files nothing, and
// the request that is filed only when its plan has something to do.
#include "pl/desktop/cmd_release.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "pl/desktop/app.hpp"
#include "pl/desktop/bodies.hpp"
#include "pl/desktop/shell_cmds.hpp"
#include "pl/flow/rollback.hpp"
#include "pl/json/json.hpp"
#include "pl/library/context.hpp"
#include "pl/release/rollback.hpp"
#include "pl/store/store.hpp"

namespace pl::desktop {

namespace cmd_release {

std::expected<release::Release, std::string> find_release(const store::Store& store, std::string_view product_id,
                                                          std::string_view version) {
  std::vector<release::Release> saved = release::history::releases(store, product_id);
  auto found = std::ranges::find(saved, version, &release::Release::version);
  if (found == saved.end()) return std::unexpected(fmt::format("There is no release {}.", version));
  return std::move(*found);
}

std::expected<approvals::Plan, std::string> rollback_preview_of(const store::Store& store,
                                                                std::string_view product_id, std::string_view to) {
  auto product = store.product(product_id);
  if (!product) return std::unexpected(text(product.error()));
  auto current = flow::rollback::current_release(release::history::releases(store, product_id));
  if (!current) return std::unexpected(std::string("There are no releases to roll back."));
  release::Release target = PL_TRY(find_release(store, product_id, to));
  return release::rollback::rollback_plan(*product, *current, target);
}

}  // namespace cmd_release

namespace body {

Answer rollback_preview(Call& call) {
  auto ctx = call.app().core().context();
  if (!ctx) return Answer::failure(ctx.error().display());
  auto plan = cmd_release::rollback_preview_of((*ctx)->store, call.arg<std::string>(0), call.arg<std::string>(1));
  if (!plan) return Answer::failure(std::move(plan.error()));
  return Answer::success(json::to_value(*plan));
}

Answer rollback_plan(Call& call) {
  auto ctx = call.app().core().context();
  if (!ctx) return Answer::failure(ctx.error().display());
  const std::string& product_id = call.arg<std::string>(0);
  const std::string& to = call.arg<std::string>(1);
  auto plan = cmd_release::rollback_preview_of((*ctx)->store, product_id, to);
  if (!plan) return Answer::failure(std::move(plan.error()));
  if (plan->steps.empty()) {
    // Nothing to file: say why instead.
    if (plan->notes.empty()) return Answer::failure("There is nothing to roll back.");
    return Answer::failure(fmt::format("{}", fmt::join(plan->notes, " ")));
  }
  // The request's own plan is made again from the releases as they are now.
  auto filed = flow::rollback::request_rollback(**ctx, product_id, to, approvals::Requester::app);
  if (!filed) return Answer::failure(text(filed.error()));
  return Answer::success(json::to_value(*filed));
}

}  // namespace body

}  // namespace pl::desktop
