#pragma once
// Starting the approved work the window asks for by a request's id.

#include <expected>
#include <string>
#include <string_view>

#include "pl/jobs/record.hpp"

namespace pl {
class Context;
}

namespace pl::desktop::cmd_flow {

// The job of an approved rollback request, or the page's sentence: the
// approvals' not-found text, "{id} is not a rollback request.", "Approve the
// rollback first." or why the job could not start. The context must outlive
// the job.
std::expected<jobs::JobRecord, std::string> dispatch_rollback(Context& ctx, std::string_view id);

}  // namespace pl::desktop::cmd_flow
