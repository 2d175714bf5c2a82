// The approval at the terminal and the terminal's side of the owner check.
#include "pl/cli/owner_auth.hpp"

#include <fmt/format.h>

#include "pl/base/crypto.hpp"
#include "pl/cli/confirm.hpp"
#include "pl/cli/sink.hpp"
#include "terminal.hpp"

namespace pl::cli {

// The reason names the request's title, which comes from a project's files:
// kept to its one line, so it cannot pose as a prompt of its own.
void TerminalAsker::begin(std::string_view reason) { (void)sink::try_out(sink::one_line(reason) + "\n"); }

std::optional<std::string> TerminalAsker::ask(std::string_view intro, std::string_view prompt, bool echo) {
  if (!intro.empty()) (void)sink::try_out(fmt::format("{}\n", intro));
  terminal::Typed typed = terminal::read_typed(prompt, echo);
  if (typed.end != terminal::Typed::End::line) {
    crypto::memzero(typed.text);
    return std::nullopt;
  }
  return std::move(typed.text);
}

void TerminalAsker::tell(std::string_view text, bool error) {
  const std::string line = fmt::format("{}\n", text);
  if (error)
    sink::err(line);
  else
    (void)sink::try_out(line);
}

namespace owner_auth {

Result<approvals::Approval> approve_at_terminal(const approvals::Approvals& approvals, std::string_view id,
                                                std::string_view prompt, std::string_view word,
                                                std::string_view request_id, OwnerAuth& auth) {
  const approvals::Approval request = PL_TRY(approvals.get(id));
  // Without a terminal of the person's own nothing can be approved here, which
  // is said first; an account that can never pass is said before any prompt.
  if (!terminal::own_terminal()) PL_TRY(confirm_approval_at_terminal(prompt, word, request_id));
  // A yes is kept only where the key that seals it lives: a keyring that
  // does not answer is said before the id and the password are asked for.
  PL_TRY(approvals.key().reachable());
  PL_TRY(auth.can_pass());
  PL_TRY(confirm_approval_at_terminal(prompt, word, request_id));
  PL_TRY(auth.authenticate(flow::owner::reason_for(request)));
  // The state is left to the decision, which takes the request's lock: one
  // decided elsewhere meanwhile is refused here, after the word and the check.
  auto decided = approvals.decide(request.id, true);
  if (!decided) return std::unexpected(msg(decided.error().display()));
  return decided;
}

}  // namespace owner_auth

}  // namespace pl::cli
