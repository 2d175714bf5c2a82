#pragma once
// JSON answers that describe the outcome of long work: a wait, a failure, the
// state of an approval request. Objects are built values, so their keys come
// out sorted.

#include <optional>
#include <string>
#include <string_view>

#include "pl/approvals/record.hpp"
#include "pl/context.hpp"
#include "pl/jobs/record.hpp"
#include "pl/json/value.hpp"
#include "pl/model/product.hpp"

namespace pl::cli::answers {

// {"error": text with "~" for the home folder, "job_id", "success": false}.
json::Value failure_answer(std::string_view error, const std::optional<std::string>& job_id);
// {"job_id", "notes", "product", "setup_from" (with "~"), "success": true,
// "updated"} for a finished add job and the product it made or updated; keys
// sorted at every level.
json::Value added_answer(const model::Product& product, const jobs::JobRecord& record);
// {"id", kind: detail, "kind", "success", "timed_out"}; kind is "job" or "request".
json::Value wait_answer(std::string_view kind, std::string_view id, bool success, bool timed_out,
                        json::Value detail);
// The state of one request, its job and its result, with a sentence in the
// terminal's or an agent's wording.
json::Value approval_status_answer(const Context& ctx, const approvals::Approval& request, bool agent_wording);
// The sentence of approval_status_answer alone.
std::string approval_status_message(const approvals::Approval& request, const std::optional<jobs::JobRecord>& job,
                                    bool agent_wording);

// A job's recognised build problems (its data's "diagnostics") as terminal
// lines; empty when there are none.
std::string diagnostics_text(const json::Value& data);

}  // namespace pl::cli::answers
