#pragma once
// The work an approved request stands for, started the same way from every
// front end that decides requests: one row per action (build, publish,
// rollback, the deletion of a test repository, notarize), each answering one
// record. A request whose work cannot start, or whose action no row knows, is
// marked failed here, never left approved and idle; each front end words the
// outcome itself. The same rows tell the start-up recovery what a job cut off
// by a closed process leaves behind.

#include <optional>
#include <string>
#include <string_view>

#include "pl/approvals/record.hpp"
#include "pl/base/error.hpp"
#include "pl/jobs/record.hpp"

namespace pl {
class Context;
}

namespace pl::flow::approved {

// Who decided the request: the terminal and the window differ only in what
// an approved notarize request starts.
enum class Decider { terminal, window };

enum class Outcome {
  started,        // a job started: `job`
  ship_run,       // the Ship run `ship_job` waits for the request and goes on itself
  package_later,  // nothing starts now: the package command picks the request up
  refused,        // the work could not start: `why`
  no_row,         // no row knows the action: `why`
};

struct Started {
  Outcome outcome = Outcome::refused;
  std::optional<jobs::JobRecord> job;
  std::optional<std::string> ship_job;
  std::optional<Error> why;
  // The request was marked failed with `why`.
  bool marked_failed = false;
};

// Starts the work of a request just approved and says what came of it.
Started start(Context& ctx, const approvals::Approval& request, Decider decider);

// "Approved, but Portlark does not know how to run a {action} request.",
// the failure a request without a row is marked with.
std::string no_row_text(std::string_view action);

// The failure text of an executed request whose job a closed process cut
// off: the row's own, else the job's; none leaves the request as it is. A
// cut-off publish also gets the history line its job never wrote.
std::optional<std::string> cut_off_text(const Context& ctx, const approvals::Approval& request,
                                        const jobs::JobRecord& job);

}  // namespace pl::flow::approved
