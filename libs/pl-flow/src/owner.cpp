// The owner check's sentences and the window's check before its yes; PAM
// itself is in owner_pam.cpp.
#include "pl/flow/owner.hpp"

#include <fmt/format.h>
#include <security/pam_appl.h>

#include "pl/base/process.hpp"
#include "pl/base/text.hpp"
#include "pl/model/product.hpp"
#include "pl/store/store.hpp"

namespace pl::flow::owner {

std::string reason_for(const approvals::Approval& request) {
  if (text::trim_unicode(request.plan.title).empty()) return fmt::format("Approve request {}", request.id);
  return fmt::format("Approve this request: {}", request.plan.title);
}

std::string window_reason(const approvals::Approval& request) {
  const std::string_view title = text::trim_unicode(request.plan.title);
  if (title.empty()) return fmt::format("Approve request {}", text::terminal_safe(request.id));
  return fmt::format("Approve request {}: \u2068{}\u2069", text::terminal_safe(request.id), text::terminal_safe(title));
}

Error refusal(std::string_view reason, Decider where, model::Host host) {
  // In the window the person is already where approving happens.
  if (where == Decider::window) return msg(fmt::format("Not approved: {}. Nothing was changed.", reason));
  const bool app = host == model::Host::mac || model::app_here();
  return msg(fmt::format("Not approved: {}. Nothing was changed. {} in your own terminal at {}.", reason,
                         app ? "Approve it in the Portlark app, or run this" : "Run this again",
                         model::the_computer(host)));
}

Error failure_message(int pam_result, bool cancelled, std::string_view description, Decider where, model::Host host) {
  if (cancelled) return refusal("the check was cancelled", where, host);
  const bool mac = host == model::Host::mac;
  switch (pam_result) {
    case PAM_AUTH_ERR:
    case PAM_MAXTRIES:
    case PAM_USER_UNKNOWN:
    case PAM_PERM_DENIED:
      return refusal(mac ? "Touch ID or the password did not match" : "the password did not match", where, host);
    default:
      return refusal(fmt::format("{} could not ask for {} here ({})", model::this_computer(host),
                                 mac ? "Touch ID or the password" : "the password", description),
                     where, host);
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

Result<approvals::Approval> pending_request(const approvals::Approvals& approvals, std::string_view id,
                                            std::optional<std::string_view> shown) {
  approvals::Approval request = PL_TRY(approvals.get(id));
  // A keyring that is locked may be opened here, where the person is about
  // to decide; the seals are read quietly everywhere else.
  if (request.doubt == approvals::Doubt::unchecked) {
    PL_TRY(approvals.key().reachable());
    if (approvals.key().load_asking()) request = PL_TRY(approvals.get(id));
  }
  if (!request.decidable()) return std::unexpected(msg(*request.reason));
  // Withdrawn by an agent before the person got to it: said so, and by whom.
  if (request.state != approvals::ApprovalState::pending)
    return std::unexpected(msg(approvals::not_waiting_text(request)));
  if (shown && (!request.filed || request.filed->seal != *shown))
    return std::unexpected(msg(approvals::changed_text(request.id)));
  return request;
}

Status work_can_start(const store::Store& store, const approvals::Approval& request) {
  if (request.action != "build") return ok();
  auto product = store.product(request.product_id);
  if (!product) return ok();
  if (auto gone = product->folder_not_found(model::folder_hint(*product, front_end())))
    return std::unexpected(msg(std::move(*gone)));
  return ok();
}

Status confirm_owner(const approvals::Approvals& approvals, const approvals::Approval& request, OwnerAuth& auth) {
  // The yes is kept only where its seal key lives: a keyring that does not
  // answer is said before the password is asked for.
  PL_TRY(approvals.key().reachable());
  PL_TRY(auth.can_pass());
  return auth.authenticate(reason_for(request));
}

}  // namespace pl::flow::owner
