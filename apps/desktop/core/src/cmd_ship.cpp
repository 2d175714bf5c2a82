// The person's decision on an approval request in the window, and for a yes
// the start of the work it stands for, through the rows every front end
// shares. The window sends no event here: the watcher and the page refresh
// themselves.
#include <fmt/format.h>

#include "pl/desktop/app.hpp"
#include "pl/desktop/bodies.hpp"
#include "pl/desktop/shell_cmds.hpp"
#include "pl/flow/approved.hpp"
#include "pl/json/json.hpp"
#include "pl/library/context.hpp"

namespace pl::desktop {

namespace cmd_ship {

namespace {

// The request as stored at the end, or the one sentence the page shows.
std::expected<approvals::Approval, std::string> decide_and_start(Context& ctx, std::string_view id, bool approve) {
  auto decided = ctx.approvals.decide(id, approve);
  if (!decided) return std::unexpected(text(decided.error()));
  if (!approve) return std::move(*decided);

  namespace approved = flow::approved;
  const approved::Started started = approved::start(ctx, *decided, approved::Decider::window);
  if (started.outcome != approved::Outcome::refused && started.outcome != approved::Outcome::no_row) {
    // The starting operation recorded its job on the request; a Ship run
    // that waits for it goes on by itself.
    auto again = ctx.approvals.get(id);
    if (!again) return std::unexpected(text(again.error()));
    return std::move(*again);
  }
  std::string why = started.why ? text(*started.why) : std::string();
  if (!started.marked_failed) return std::unexpected(std::move(why));
  return std::unexpected(
      fmt::format("{} The request is marked failed: open Approvals to see it and request it again.", why));
}

}  // namespace

}  // namespace cmd_ship

namespace body {

Answer decide_approval(Call& call) {
  auto ctx = call.app().core().context();
  if (!ctx) return Answer::failure(ctx.error().display());
  auto decided = cmd_ship::decide_and_start(**ctx, call.arg<std::string>(0), call.arg<bool>(1));
  if (!decided) return Answer::failure(std::move(decided.error()));
  return Answer::success(json::to_value(*decided));
}

}  // namespace body

}  // namespace pl::desktop
