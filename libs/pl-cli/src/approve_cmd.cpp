// `portlark approve`: the request is still pending, the person types its id
// at a terminal of their own and passes the owner check; only then is it
// decided, and the work it waited for starts and is followed to its end.
#include <fmt/format.h>

#include "pl/base/text.hpp"
#include "pl/flow/approved.hpp"
#include "pl/flow/publish.hpp"
#include "pl/cli/answers.hpp"
#include "pl/cli/confirm.hpp"
#include "pl/cli/dispatch.hpp"
#include "pl/cli/frame.hpp"
#include "pl/cli/helpers.hpp"
#include "pl/cli/owner_auth.hpp"

#include "handlers.hpp"
#include "pl/json/codec.hpp"

namespace pl::cli {

namespace {

Result<json::Value> status_answer(const Context& ctx, std::string_view id) {
  const approvals::Approval again = PL_TRY(ctx.approvals.get(id));
  return answers::approval_status_answer(ctx, again, false);
}

// The end of the followed job, as a build's end is answered.
Result<int> answer_job(Context& ctx, const approvals::Approval& request, bool json, const jobs::JobRecord& record) {
  if (json) {
    json::Value answer = PL_TRY(status_answer(ctx, request.id));
    finished_json(answer, record);
    print_json(answer);
  } else {
    print_outcome(record, false);
  }
  return record.state == jobs::JobState::succeeded ? 0 : 1;
}

// A notarize request starts nothing here: say who picks it up.
Result<int> answer_next_step(Context& ctx, const approvals::Approval& request, bool json, std::string next) {
  if (json) {
    json::Value answer = PL_TRY(status_answer(ctx, request.id));
    answer["next_step"] = std::move(next);
    answer["success"] = true;
    print_json(answer);
  } else {
    sink::out(next + "\n");
  }
  return 0;
}

// Starts the approved work through the shared rows and answers what came of it.
Result<int> start_approved(Context& ctx, const approvals::Approval& request, bool json) {
  namespace approved = flow::approved;
  const LineHandler on_line = json ? LineHandler([](const runner::LogLine&) {}) : LineHandler(print_line);
  std::optional<approved::Started> started;
  // Started inside the follow, which listens before the job exists, so none
  // of its lines is missed; an outcome without a job is answered below.
  auto followed = follow(
      ctx,
      [&]() -> Result<jobs::JobRecord> {
        started = approved::start(ctx, request, approved::Decider::terminal);
        if (started->job) return *started->job;
        return std::unexpected(msg("no job started"));
      },
      on_line);
  if (!started) return std::unexpected(std::move(followed.error()));
  switch (started->outcome) {
    case approved::Outcome::started:
      return answer_job(ctx, request, json, PL_TRY(std::move(followed)));
    case approved::Outcome::ship_run:
      return answer_next_step(ctx, request, json,
                              fmt::format("The Ship job {} waiting for it continues now.", *started->ship_job));
    case approved::Outcome::package_later:
      return answer_next_step(ctx, request, json,
                              fmt::format("Run `portlark package {} --approval {}` to package and notarize it.",
                                          request.product_id, request.id));
    case approved::Outcome::refused:
      break;
    case approved::Outcome::no_row:
      // Filing it again cannot help: nothing here runs such a request.
      if (started->marked_failed)
        return std::unexpected(
            msg(fmt::format("{}\nRequest {} is marked failed.", started->why->display(), request.id)));
      break;
  }
  return std::unexpected(failed_start(std::move(*started->why), request, started->marked_failed));
}

// The refusal of a request that cannot be approved; for one that does not
// stand as filed, followed by how to file it again.
Error not_approvable(const Context& ctx, std::string_view id, Error why) {
  auto read = ctx.approvals.get(id);
  if (!read || read->doubt != approvals::Doubt::refused) return why;
  const std::string how = flow::publish::refile_how(*read, approvals::Requester::cli);
  // A sentence that says it already (a copied library's) is not followed by it again.
  if (text::to_ascii_lower(why.display()).ends_with(text::to_ascii_lower(how))) return why;
  return msg(fmt::format("{}\n{}", why.display(), how));
}

// The command with the given owner check (the program's is TerminalOwnerAuth).
Result<int> approve_request(Context& ctx, std::string_view id, bool json, OwnerAuth& auth) {
  // A request that does not stand as it was filed is refused here, before
  // anything is asked: nothing runs.
  auto pending = flow::owner::pending_request(ctx.approvals, id);
  if (!pending) return std::unexpected(not_approvable(ctx, id, std::move(pending.error())));
  const approvals::Approval request = std::move(*pending);
  // Work that cannot start (its folder is gone) is said before the password.
  PL_TRY(flow::owner::work_can_start(ctx.store, request));
  if (!json) {
    // An earlier yes that does not hold is said with the plan it waits for.
    const std::string why = request.reason ? sink::one_line(*request.reason) + "\n" : std::string();
    sink::out(fmt::format("Asked by {}.\n{}{}", sink::one_line(approvals::asked_by(request)), why,
                          plan_text(request.plan)));
  }

  // The plan shown is the one the yes seals: the decision compares the
  // request read again after the password with this one.
  auto approved_here = owner_auth::approve_at_terminal(ctx.approvals, request,
                                                     fmt::format("Type {} to approve: ", request.id), request.id, auth);
  if (!approved_here) return std::unexpected(not_approvable(ctx, id, std::move(approved_here.error())));
  const approvals::Approval decided = std::move(*approved_here);
  if (!json) sink::out(fmt::format("Approved {}: {}\n", decided.id, sink::one_line(decided.plan.title)));

  return start_approved(ctx, decided, json);
}

}  // namespace

Result<int> approve_command(Context& ctx, const Invocation& inv) {
  TerminalOwnerAuth owner;
  return approve_request(ctx, inv.args().text("id"), inv.args().flag("json"), owner);
}

}  // namespace pl::cli
