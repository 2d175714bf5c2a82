// Confirmations at the person's own terminal.
#include "pl/cli/confirm.hpp"

#include <fmt/format.h>

#include "pl/base/text.hpp"
#include "pl/flow/publish.hpp"
#include "pl/model/host.hpp"
#include "terminal.hpp"

namespace pl::cli {

std::string no_own_terminal() {
  if (model::app_here()) return "Approve it in the Portlark app, or run the same command in your own terminal.";
  return "Run the same command in your own terminal.";
}

Status person_confirms(bool own_terminal, std::string_view line, std::string_view word) {
  if (!own_terminal) return std::unexpected(msg(no_own_terminal()));
  if (text::trim_unicode(line) == word) return ok();
  return std::unexpected(msg(fmt::format("Not approved: type {} exactly to approve.", word)));
}

Status confirm_at_terminal(std::string_view prompt, std::string_view word) {
  if (!terminal::own_terminal()) return person_confirms(false, {}, word);
  // A typed line, not a plain read: Ctrl+C here ends with 130 like at every prompt.
  terminal::Typed typed = terminal::read_typed(prompt, true);
  if (typed.end == terminal::Typed::End::failed) return std::unexpected(io_message("the terminal could not be read"));
  return person_confirms(true, typed.text, word);
}

Status confirm_approval_at_terminal(std::string_view prompt, std::string_view word, std::string_view request_id) {
  auto confirmed = confirm_at_terminal(prompt, word);
  if (!confirmed) {
    const auto* message = confirmed.error().get_if<error::Message>();
    if (message != nullptr && message->text == no_own_terminal())
      return std::unexpected(msg(model::approve_it(request_id)));
  }
  return confirmed;
}

Result<jobs::JobRecord> started_or_failed(const approvals::Approvals& approvals, std::string_view request_id,
                                          Result<jobs::JobRecord> started) {
  if (started) return started;
  const bool marked = approvals.fail_unstarted(request_id, started.error().display()).value_or(false);
  auto request = approvals.get(request_id);
  if (!request) return std::unexpected(std::move(started.error()));
  return std::unexpected(failed_start(std::move(started.error()), *request, marked));
}

Error failed_start(Error why, const approvals::Approval& request, bool marked) {
  if (!marked) return why;
  // Advised as the request now stands: failed.
  approvals::Approval failed = request;
  failed.state = approvals::ApprovalState::failed;
  failed.doubt.reset();
  return msg(fmt::format("{}\nRequest {} is marked failed. {}", why.display(), request.id,
                         flow::publish::refile_how(failed, approvals::Requester::cli)));
}

}  // namespace pl::cli
