// `portlark approve`: the request is still pending, the person types its id
// at a terminal of their own and passes the owner check; only then is it
// decided, and the work it waited for starts and is followed to its end.
#include <fmt/format.h>

#include "pl/build/start.hpp"
#include "pl/flow/rollback.hpp"
#include "pl/publish/kinds/github.hpp"
#include "pl/publish/run.hpp"
#include "pl/cli/answers.hpp"
#include "pl/cli/confirm.hpp"
#include "pl/cli/dispatch.hpp"
#include "pl/cli/frame.hpp"
#include "pl/cli/helpers.hpp"
#include "pl/cli/owner_auth.hpp"

namespace pl::cli {

namespace {

Result<json::Value> status_answer(const Context& ctx, std::string_view id) {
  const approvals::Approval again = PL_TRY(ctx.approvals.get(id));
  return answers::approval_status_answer(ctx, again, false);
}

using Starter = Result<jobs::JobRecord> (*)(Context&, std::string_view);

// Starts the approved work and follows its job to the end, as a build is followed.
Result<int> run_job(Context& ctx, const approvals::Approval& request, bool json, Starter start) {
  const LineHandler on_line = json ? LineHandler([](const runner::LogLine&) {}) : LineHandler(print_line);
  const jobs::JobRecord record = PL_TRY(
      follow(ctx, [&] { return started_or_failed(ctx.approvals, request.id, start(ctx, request.id)); }, on_line));
  if (json) {
    json::Value answer = PL_TRY(status_answer(ctx, request.id));
    finished_json(answer, record);
    print_json(answer);
  } else {
    print_outcome(record, false);
  }
  return record.state == jobs::JobState::succeeded ? 0 : 1;
}

std::string notarize_next_step(const approvals::Approval& request) {
  if (auto job = request.scenario_job()) return fmt::format("The Ship job {} waiting for it continues now.", *job);
  return fmt::format("Run `portlark package {} --approval {}` to package and notarize it.", request.product_id,
                     request.id);
}

// The command with the given owner check (the program's is PamOwnerAuth).
Result<int> approve_request(Context& ctx, std::string_view id, bool json, OwnerAuth& auth) {
  const approvals::Approval request = PL_TRY(ctx.approvals.get(id));
  if (request.state != approvals::ApprovalState::pending)
    return std::unexpected(msg(fmt::format("this request is already {}", approvals::state_word(request.state))));
  if (!json) write_out(fmt::format("Asked by {}.\n{}", asked_by(request), plan_text(request.plan)));

  const approvals::Approval decided = PL_TRY(owner_auth::approve_at_terminal(
      ctx.approvals, request.id, fmt::format("Type {} to approve: ", request.id), request.id, request.id, auth));
  if (!json) write_out(fmt::format("Approved {}: {}\n", decided.id, decided.plan.title));

  if (decided.action == "build") return run_job(ctx, decided, json, build::run_approved);
  if (decided.action == "publish") return run_job(ctx, decided, json, publish::run_approved);
  if (decided.action == "rollback") return run_job(ctx, decided, json, flow::rollback::run_approved_rollback);
  if (decided.action == "delete_test_repo") return run_job(ctx, decided, json, publish::github::run_approved_delete);
  if (decided.action == "notarize") {
    const std::string next = notarize_next_step(decided);
    if (json) {
      json::Value answer = PL_TRY(status_answer(ctx, decided.id));
      answer["next_step"] = next;
      answer["success"] = true;
      print_json(answer);
    } else {
      write_out(next + "\n");
    }
    return 0;
  }
  if (json) {
    json::Value answer = PL_TRY(status_answer(ctx, decided.id));
    answer["success"] = true;
    print_json(answer);
  }
  return 0;
}

Result<int> approve_command(Context& ctx, const Invocation& inv) {
  PamOwnerAuth owner;
  return approve_request(ctx, inv.args().text("id"), inv.args().flag("json"), owner);
}

PL_CLI_COMMAND("approve", approve_command);

}  // namespace

}  // namespace pl::cli
