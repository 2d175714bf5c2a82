// The owner check and the whole approval at the terminal.
#include "pl/cli/owner_auth.hpp"

#include <fmt/format.h>
#include <security/pam_appl.h>

#include "pl/cli/confirm.hpp"
#include "pl/base/text.hpp"

namespace pl::cli::owner_auth {

std::string reason_for(const approvals::Approval& request) {
  if (text::trim_unicode(request.plan.title).empty()) return fmt::format("Approve request {}", request.id);
  return fmt::format("Approve this request: {}", request.plan.title);
}

Error refusal(std::string_view reason) {
  return msg(fmt::format(
      "Not approved: {}. Nothing was changed. Approve it in the Portlark app, or run this in your own terminal at "
      "the Mac.",
      reason));
}

Error failure_message(int pam_result, bool cancelled, std::string_view description) {
  if (cancelled) return refusal("the check was cancelled");
  switch (pam_result) {
    case PAM_AUTH_ERR:
    case PAM_MAXTRIES:
    case PAM_USER_UNKNOWN:
    case PAM_PERM_DENIED:
      return refusal("Touch ID or the password did not match");
    default:
      return refusal(fmt::format("this Mac could not ask for Touch ID or the password here ({})", description));
  }
}

Result<approvals::Approval> approve_at_terminal(const approvals::Approvals& approvals, std::string_view id,
                                                std::string_view prompt, std::string_view word,
                                                std::string_view request_id, OwnerAuth& auth) {
  const approvals::Approval request = PL_TRY(approvals.get(id));
  PL_TRY(confirm_approval_at_terminal(prompt, word, request_id));
  PL_TRY(auth.authenticate(reason_for(request)));
  // The state is left to the decision, which takes the request's lock: one
  // decided elsewhere meanwhile is refused here, after the word and the check.
  auto decided = approvals.decide(request.id, true);
  if (!decided) return std::unexpected(msg(decided.error().display()));
  return decided;
}

}  // namespace pl::cli::owner_auth
