// `portlark approvals`, `reject` and `again`: the requests that wait for the
// person, turning one down, and filing a failed one once more.
#include <fmt/format.h>

#include "pl/base/text.hpp"
#include "pl/cli/answers.hpp"
#include "pl/cli/dispatch.hpp"
#include "pl/cli/frame.hpp"
#include "pl/cli/helpers.hpp"
#include "pl/flow/publish.hpp"
#include "pl/flow/rollback.hpp"

#include "handlers.hpp"
#include "pl/json/codec.hpp"

namespace pl::cli {

Result<int> approvals_command(Context& ctx, const Invocation& inv) {
  const auto& args = inv.args();
  const auto list = ctx.approvals.list(!args.flag("all"));
  if (args.flag("json")) {
    print_json(list);
    return 0;
  }
  if (list.empty()) {
    sink::out("No requests wait for approval.\n");
    return 0;
  }
  std::string out;
  for (const auto& a : list) {
    // A file that does not read says nothing of who asked; a record always names its action.
    const std::string who = a.action.empty() ? "cannot be read" : "asked by " + approvals::asked_by(a);
    out += fmt::format("{}  {:<9} {:<8} {}  ({})\n", sink::one_line(a.id), approvals::state_word(a.state),
                       sink::one_line(a.action), sink::one_line(a.plan.title), sink::one_line(who));
    // One already filed again says where it went, and is not to be filed again.
    if (flow::publish::filed_again_as(a)) {
      out += fmt::format("    {}\n", sink::one_line(*a.error));
      continue;
    }
    // Why it waits comes first: a request that does not stand says so.
    if (a.reason)
      out += fmt::format("    {}\n", sink::one_line(*a.reason));
    else if (a.error)
      out += fmt::format("    {}\n", sink::one_line(*a.error));
    else if (a.note)
      out += fmt::format("    {}\n", sink::one_line(*a.note));
    const std::string how = flow::publish::refile_how(a, approvals::Requester::cli);
    const bool said = a.reason && text::to_ascii_lower(*a.reason).ends_with(text::to_ascii_lower(how));
    // A file that cannot be read holds nothing to file again.
    if ((a.state == approvals::ApprovalState::failed || a.doubt == approvals::Doubt::refused) && !said &&
        !a.action.empty())
      out += "    " + sink::one_line(how) + "\n";
  }
  sink::out(out);
  return 0;
}

Result<int> reject_command(Context& ctx, const Invocation& inv) {
  const auto& args = inv.args();
  const std::string& id = args.text("id");
  // Approvals refuses ids outside the "ap-" form before they name a file.
  auto decided = ctx.approvals.decide(id, false);
  if (!decided) return std::unexpected(decided.error());
  if (args.flag("json"))
    print_json(answers::approval_status_answer(ctx, *decided, false));
  else
    sink::out(fmt::format("Rejected {}: {}\n", decided->id, sink::one_line(decided->plan.title)));
  return 0;
}

Result<int> again_command(Context& ctx, const Invocation& inv) {
  const auto& args = inv.args();
  auto filed = PL_TRY(flow::publish::request_again(ctx, args.text("id"), approvals::Requester::cli));
  const std::string& action = filed.request.action;
  std::string note = waiting_note(answers::action_words(action).not_done, filed.request.id);
  answer_filed(filed.request, filed.already_waiting, std::move(note), args.flag("json"));
  return 0;
}

}  // namespace pl::cli
