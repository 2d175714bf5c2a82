#pragma once
// A confirmation typed at a terminal of the person's own, which a coding agent
// or a script without a terminal cannot give, and what happens to an approved
// request whose work does not start.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "pl/approvals/approvals.hpp"
#include "pl/base/error.hpp"
#include "pl/jobs/record.hpp"

namespace pl::cli {

// The refusal for want of a terminal of the person's own: "Approve it in the
// Portlark app, or run the same command in your own terminal.", without the
// window only the second half.
std::string no_own_terminal();

// The decision on one typed line: a terminal of the person's own must be
// there, and the line, trimmed, must be the word exactly. No line (end of
// input) and an empty one are refused like any other.
Status person_confirms(bool own_terminal, std::string_view line, std::string_view word);

// Writes the prompt to standard output and reads one line from standard
// input, both of which must be terminals (else nothing is written or read),
// then decides with person_confirms. Write and read failures are the file error.
Status confirm_at_terminal(std::string_view prompt, std::string_view word);

// A typed confirmation as confirm_at_terminal asks it; tests hand in their own.
using Confirm = std::function<Status(std::string_view prompt, std::string_view word)>;

// confirm_at_terminal whose refusal for want of a terminal names
// `portlark approve {request_id}`.
Status confirm_approval_at_terminal(std::string_view prompt, std::string_view word, std::string_view request_id);

// The started job unchanged; for a start that failed, the approved request is
// marked failed with the start's error and the error says how to file it
// again. A request that was not marked keeps the start's own error.
Result<jobs::JobRecord> started_or_failed(const approvals::Approvals& approvals, std::string_view request_id,
                                          Result<jobs::JobRecord> started);
// The start's error; when the request was marked failed, followed by how to
// file it again (flow::publish::refile_how of it failed).
Error failed_start(Error why, const approvals::Approval& request, bool marked);

}  // namespace pl::cli
