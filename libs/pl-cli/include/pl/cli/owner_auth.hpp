#pragma once
// Proof that the person at the terminal is this computer's owner, asked once
// per approval after the typed word: the typed word alone can be given by any
// program that opens a pseudo-terminal. On Linux the proof is the person's
// own login password, checked by PAM.

#include <string>
#include <string_view>

#include "pl/approvals/approvals.hpp"
#include "pl/base/error.hpp"
#include "pl/model/host.hpp"

namespace pl::cli {

class OwnerAuth {
 public:
  virtual ~OwnerAuth() = default;
  // Blocks while the person answers; the error is the owner-check sentence.
  virtual Status authenticate(std::string_view reason) = 0;
  // The refusal, before anything is asked, when the check can never pass.
  virtual Status can_pass() { return ok(); }
};

// The owner check of the shipped programs: PAM's service "portlark" for the
// user the process runs as. Nothing skips or fakes it.
class PamOwnerAuth final : public OwnerAuth {
 public:
  Status authenticate(std::string_view reason) override;
  Status can_pass() override;
};

namespace owner_auth {

// "Approve this request: {title}", or "Approve request {id}" when the title
// is blank.
std::string reason_for(const approvals::Approval& request);

// "Not approved: {reason}. Nothing was changed. ..." as a plain message.
Error refusal(std::string_view reason, model::Host host = model::this_host());

// The refusal for a PAM result (a PAM_* code): a cancelled conversation
// first, whatever the code; then a password that did not match; any other
// result with PAM's description of it. Off a Mac there is no Touch ID, so
// the sentences speak of the password only.
Error failure_message(int pam_result, bool cancelled, std::string_view description,
                      model::Host host = model::this_host());

// The line before PAM asks off a Mac: "Type your login password for {user}
// to approve this request."
std::string password_request(std::string_view user);

// The refusal, before anything is asked, for an account no password can
// ever match (locked or empty): how to set one, or the PAM rule to ask for.
Error no_password(std::string_view user, model::Host host = model::this_host());

// Whether a password field of the shadow or password database can never
// match a typed password: empty, or locked ("!", "*" and what starts so).
bool never_matches(std::string_view password_field);

// The whole approval at the terminal, in this order: read the request, make
// sure the owner check can pass at all, ask for the word, prove the owner,
// decide. The first step that fails ends it
// with its error and nothing after it runs; only the decision changes the
// request, and it refuses a request that is no longer pending.
Result<approvals::Approval> approve_at_terminal(const approvals::Approvals& approvals, std::string_view id,
                                                std::string_view prompt, std::string_view word,
                                                std::string_view request_id, OwnerAuth& auth);

namespace platform {
// Prints the reason on its own line, then asks PAM.
Status authenticate(std::string_view reason);
// Refuses an account whose login password can never match while PAM checks
// it with the system's rules.
Status can_pass();
}  // namespace platform

}  // namespace owner_auth

}  // namespace pl::cli
