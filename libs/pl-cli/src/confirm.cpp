// Confirmations at the person's own terminal.
#include "pl/cli/confirm.hpp"

#include <fmt/format.h>

#include "pl/base/text.hpp"
#include "terminal.hpp"

namespace pl::cli {

Status person_confirms(bool own_terminal, std::string_view line, std::string_view word) {
  if (!own_terminal) return std::unexpected(msg(std::string(kNoOwnTerminal)));
  if (text::trim_unicode(line) == word) return ok();
  return std::unexpected(msg(fmt::format("Not approved: type {} exactly to approve.", word)));
}

Status confirm_at_terminal(std::string_view prompt, std::string_view word) {
  if (!terminal::own_terminal()) return person_confirms(false, {}, word);
  PL_TRY(terminal::write_out_checked(prompt));
  const std::string line = PL_TRY(terminal::read_line());
  return person_confirms(true, line, word);
}

Status confirm_approval_at_terminal(std::string_view prompt, std::string_view word, std::string_view request_id) {
  auto confirmed = confirm_at_terminal(prompt, word);
  if (!confirmed) {
    const auto* message = confirmed.error().get_if<error::Message>();
    if (message != nullptr && message->text == kNoOwnTerminal)
      return std::unexpected(msg(fmt::format(
          "Approve it in the Portlark app, or run `portlark approve {}` in your own terminal.", request_id)));
  }
  return confirmed;
}

Result<jobs::JobRecord> started_or_failed(const approvals::Approvals& approvals, std::string_view request_id,
                                          Result<jobs::JobRecord> started) {
  if (started) return started;
  const bool marked = approvals.fail_unstarted(request_id, started.error().display()).value_or(false);
  return std::unexpected(failed_start(std::move(started.error()), request_id, marked));
}

Error failed_start(Error why, std::string_view request_id, bool marked) {
  if (!marked) return why;
  return msg(fmt::format("{}\nRequest {} is marked failed. File it again with `portlark again {}`.", why.display(),
                         request_id, request_id));
}

}  // namespace pl::cli
