// Rollbacks approved elsewhere (at a terminal, or in the window before) are
// started from the release screen by the request's id.
#include "pl/desktop/cmd_flow.hpp"

#include <fmt/format.h>

#include "pl/desktop/app.hpp"
#include "pl/desktop/bodies.hpp"
#include "pl/desktop/shell_cmds.hpp"
#include "pl/flow/rollback.hpp"
#include "pl/json/json.hpp"
#include "pl/library/context.hpp"

namespace pl::desktop {

namespace cmd_flow {

std::expected<jobs::JobRecord, std::string> dispatch_rollback(Context& ctx, std::string_view id) {
  auto request = ctx.approvals.get(id);
  if (!request) return std::unexpected(text(request.error()));
  if (request->action != flow::rollback::kAction)
    return std::unexpected(fmt::format("{} is not a rollback request.", id));
  if (request->state != approvals::ApprovalState::approved)
    return std::unexpected(std::string("Approve the rollback first."));
  auto job = flow::rollback::run_approved_rollback(ctx, id);
  if (!job) return std::unexpected(text(job.error()));
  return std::move(*job);
}

}  // namespace cmd_flow

namespace body {

Answer run_rollback(Call& call) {
  auto ctx = call.app().core().context();
  if (!ctx) return Answer::failure(ctx.error().display());
  auto job = cmd_flow::dispatch_rollback(**ctx, call.arg<std::string>(0));
  if (!job) return Answer::failure(std::move(job.error()));
  return Answer::success(json::to_value(*job));
}

}  // namespace body

}  // namespace pl::desktop
