#pragma once
// The approval at the person's own terminal: the typed word, then the owner
// check (pl-flow's PamOwnerAuth), whose questions the terminal asks. The
// typed word alone can be given by any program that opens a pseudo-terminal;
// the login password is what proves the person.

#include <optional>
#include <string>
#include <string_view>

#include "pl/approvals/approvals.hpp"
#include "pl/base/error.hpp"
#include "pl/flow/owner.hpp"

namespace pl::cli {

using flow::owner::OwnerAuth;

// PAM's questions at the terminal, all through the sink: the reason on its
// own line on standard output (kept to that line), the intro before the
// first hidden question, each prompt answered
// from standard input (the echo off for hidden ones); a stop signal, the end
// of input or a terminal that cannot be read is no answer. PAM's own
// messages go to standard error (errors) and standard output.
class TerminalAsker final : public flow::owner::Asker {
 public:
  void begin(std::string_view reason) override;
  std::optional<std::string> ask(std::string_view intro, std::string_view prompt, bool echo) override;
  void tell(std::string_view text, bool error) override;
};

// The owner check of the command line: PAM, asked at the terminal.
class TerminalOwnerAuth final : public OwnerAuth {
 public:
  Status authenticate(std::string_view reason) override { return pam_.authenticate(reason); }
  Status can_pass() override { return pam_.can_pass(); }

 private:
  TerminalAsker asker_;
  flow::owner::PamOwnerAuth pam_{asker_, flow::owner::Decider::terminal};
};

namespace owner_auth {

// The whole approval at the terminal, in this order: read the request, make
// sure the owner check can pass at all, ask for the word, prove the owner,
// decide. The first step that fails ends it
// with its error and nothing after it runs; only the decision changes the
// request, and it refuses a request that is no longer pending.
Result<approvals::Approval> approve_at_terminal(const approvals::Approvals& approvals, std::string_view id,
                                                std::string_view prompt, std::string_view word,
                                                std::string_view request_id, OwnerAuth& auth);

}  // namespace owner_auth

}  // namespace pl::cli
