#pragma once
// Why a job failed, as `portlark ai explain` and the MCP tool tell it.

#include <string_view>

#include "pl/ai/failed_job.hpp"
#include "pl/base/error.hpp"

namespace pl {
class Context;
}

namespace pl::cli {

using ai::JobExplanation;

// The explanation of a job typed by its id (ai::explain_job); an unknown id
// is the job-not-found error.
Result<JobExplanation> explain_job(Context& ctx, std::string_view id);

}  // namespace pl::cli
