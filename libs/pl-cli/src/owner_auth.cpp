// The owner check and the whole approval at the terminal.
#include "pl/cli/owner_auth.hpp"

#include <fmt/format.h>
#include <security/pam_appl.h>

#include "pl/cli/confirm.hpp"
#include "pl/base/text.hpp"
#include "terminal.hpp"

namespace pl::cli::owner_auth {

std::string reason_for(const approvals::Approval& request) {
  if (text::trim_unicode(request.plan.title).empty()) return fmt::format("Approve request {}", request.id);
  return fmt::format("Approve this request: {}", request.plan.title);
}

Error refusal(std::string_view reason, model::Host host) {
  const bool app = host == model::Host::mac || model::app_here();
  return msg(fmt::format("Not approved: {}. Nothing was changed. {} in your own terminal at {}.", reason,
                         app ? "Approve it in the Portlark app, or run this" : "Run this again",
                         model::the_computer(host)));
}

Error failure_message(int pam_result, bool cancelled, std::string_view description, model::Host host) {
  if (cancelled) return refusal("the check was cancelled", host);
  const bool mac = host == model::Host::mac;
  switch (pam_result) {
    case PAM_AUTH_ERR:
    case PAM_MAXTRIES:
    case PAM_USER_UNKNOWN:
    case PAM_PERM_DENIED:
      return refusal(mac ? "Touch ID or the password did not match" : "the password did not match", host);
    default:
      return refusal(fmt::format("{} could not ask for {} here ({})", model::this_computer(host),
                                 mac ? "Touch ID or the password" : "the password", description),
                     host);
  }
}

std::string password_request(std::string_view user) {
  return fmt::format("Type your login password for {} to approve this request.", user);
}

Error no_password(std::string_view user, model::Host host) {
  return msg(fmt::format(
      "{} has no login password, so Portlark cannot confirm that you are at {}. Set one with passwd, or ask an "
      "administrator to add a rule for the PAM service \"portlark\" (see the README), then approve again.",
      user, model::this_computer(host)));
}

bool never_matches(std::string_view password_field) {
  return password_field.empty() || password_field.starts_with('!') || password_field.starts_with('*');
}

Result<approvals::Approval> approve_at_terminal(const approvals::Approvals& approvals, std::string_view id,
                                                std::string_view prompt, std::string_view word,
                                                std::string_view request_id, OwnerAuth& auth) {
  const approvals::Approval request = PL_TRY(approvals.get(id));
  // Without a terminal of the person's own nothing can be approved here, which
  // is said first; an account that can never pass is said before any prompt.
  if (!terminal::own_terminal()) PL_TRY(confirm_approval_at_terminal(prompt, word, request_id));
  PL_TRY(auth.can_pass());
  PL_TRY(confirm_approval_at_terminal(prompt, word, request_id));
  PL_TRY(auth.authenticate(reason_for(request)));
  // The state is left to the decision, which takes the request's lock: one
  // decided elsewhere meanwhile is refused here, after the word and the check.
  auto decided = approvals.decide(request.id, true);
  if (!decided) return std::unexpected(msg(decided.error().display()));
  return decided;
}

}  // namespace pl::cli::owner_auth
