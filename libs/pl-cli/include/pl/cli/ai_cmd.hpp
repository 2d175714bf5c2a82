#pragma once
// Why a job failed, as `portlark ai explain` and the MCP tool tell it.

#include <string>
#include <string_view>

#include "pl/base/error.hpp"
#include "pl/library/context.hpp"

namespace pl::cli {

struct JobExplanation {
  std::string text;  // Markdown
  bool without_ai = false;
};

// The explanation of a job: by the chosen AI provider for a failed job, by
// rules when AI is off or the provider fails; a job that did not fail gets a
// sentence saying so. An unknown id is the job-not-found error.
Result<JobExplanation> explain_job(Context& ctx, std::string_view id);

}  // namespace pl::cli
