#pragma once
// Proof that the person saying yes is this computer's owner, asked once per
// approval before it takes effect, at the terminal and in the window alike: a
// typed word or a click can come from any program of the user (a
// pseudo-terminal, synthetic input on the display), the login password only
// from the person. On Linux the proof is PAM's service "portlark" for the user
// the process runs as; each front end asks PAM's questions its own way (an
// Asker) and nothing else differs.

#include <optional>
#include <string>
#include <string_view>

#include "pl/approvals/approvals.hpp"
#include "pl/base/error.hpp"
#include "pl/flow/approved.hpp"
#include "pl/model/host.hpp"

namespace pl::store {
class Store;
}

namespace pl::flow::owner {

using approved::Decider;

// How a front end puts PAM's questions to the person.
class Asker {
 public:
  virtual ~Asker() = default;
  // Once, before PAM starts: why the check runs ("Approve this request: ...").
  virtual void begin(std::string_view reason) = 0;
  // One question of PAM's (its own prompt, such as "Password: "); `intro`
  // ("Type your login password for ann to approve this request.") comes with
  // the first hidden question only, else it is empty. None when no answer
  // came: cancelled, input ended, a stop signal, a window closed. The caller
  // zeroes the answer after use.
  virtual std::optional<std::string> ask(std::string_view intro, std::string_view prompt, bool echo) = 0;
  // A message of PAM's own, shown as it is.
  virtual void tell(std::string_view text, bool error) = 0;
};

class OwnerAuth {
 public:
  virtual ~OwnerAuth() = default;
  // Blocks while the person answers; the error is the owner-check sentence.
  virtual Status authenticate(std::string_view reason) = 0;
  // The refusal, before anything is asked, when the check can never pass.
  virtual Status can_pass() { return ok(); }
};

// The owner check of the shipped programs: PAM's service "portlark" for the
// user of getuid(), `pam_authenticate` and `pam_acct_mgmt` both refusing an
// empty password. Nothing skips or fakes it; tests run it under pam_wrapper.
// With `tries` above 1 a password that did not match is asked again, as
// sudo does, each new question saying so ("The password did not match. Try
// again."), and after the last "the password did not match {tries} times".
class PamOwnerAuth final : public OwnerAuth {
 public:
  PamOwnerAuth(Asker& asker, Decider where, unsigned tries = 1) : asker_(asker), where_(where), tries_(tries) {}
  Status authenticate(std::string_view reason) override;
  Status can_pass() override;

 private:
  Asker& asker_;
  Decider where_;
  unsigned tries_;
};

// The tries of the window's password question: three, as sudo gives.
inline constexpr unsigned kWindowTries = 3;
// The line that comes with the question after a password that did not match.
inline constexpr std::string_view kTryAgain = "The password did not match. Try again.";

// "Approve this request: {title}", or "Approve request {id}" when the title
// is blank.
std::string reason_for(const approvals::Approval& request);

// The window's dialog's primary line: Portlark's own words with the request
// id and the title, the title shown as the terminal shows stored text (every
// control character written visibly) and isolated in its own direction
// (U+2068 ... U+2069), so no text of a project's can reorder or hide the line:
// "Approve request ap-0123456789: {title}", or without the title when it is blank.
std::string window_reason(const approvals::Approval& request);

// "Not approved: {reason}. Nothing was changed." and, at the terminal, where
// else it can be approved: "Approve it in the Portlark app, or run this in
// your own terminal at {the computer}."
Error refusal(std::string_view reason, Decider where = Decider::terminal, model::Host host = model::this_host());

// The refusal for a PAM result (a PAM_* code): a cancelled conversation
// first, whatever the code; then a password that did not match; any other
// result with PAM's description of it. Off a Mac there is no Touch ID, so
// the sentences speak of the password only.
Error failure_message(int pam_result, bool cancelled, std::string_view description, Decider where = Decider::terminal,
                      model::Host host = model::this_host());

// The line before PAM's first hidden question off a Mac: "Type your login
// password for {user} to approve this request."
std::string password_request(std::string_view user);

// The refusal, before anything is asked, for an account no password can
// ever match (locked or empty): how to set one, or the PAM rule to ask for.
Error no_password(std::string_view user, model::Host host = model::this_host());

// Whether a password field of the shadow or password database can never
// match a typed password: empty, or locked ("!", "*" and what starts so).
bool never_matches(std::string_view password_field);

// The request the person is about to decide, refused unless a yes can be
// given to it: its reason when it does not stand (changed after it was
// filed, filed by an earlier version, sealed with another store's key), "this
// request is already {state}" when it is no longer pending, and, given
// `shown` (the filing seal of the request as the person was shown it), the
// changed-request sentence when it is no longer that one. A locked keyring
// is asked to open first.
Result<approvals::Approval> pending_request(const approvals::Approvals& approvals, std::string_view id,
                                            std::optional<std::string_view> shown = std::nullopt);

// Whether the approved work could start now, asked before the password: a
// build of a product whose folder is gone is refused with the sentence that
// mends it (the window's Locate, the terminal's relink). Changes nothing: the
// request still waits for the folder to be found. A product that is gone is
// left to the start, which says so and marks the request failed.
Status work_can_start(const store::Store& store, const approvals::Approval& request);

// The window's check before its yes, of the request pending_request gave:
// the keyring answers, the check can pass, and the person passes it with the
// request's reason. Changes nothing: the decision that follows is the
// caller's, given the request's filing seal as `shown`, and it refuses a
// request decided or changed meanwhile.
Status confirm_owner(const approvals::Approvals& approvals, const approvals::Approval& request, OwnerAuth& auth);

}  // namespace pl::flow::owner
