#pragma once
// JSON answers that describe the outcome of long work: a wait, a failure, the
// state of an approval request. Objects are built values, so their keys come
// out sorted.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pl/approvals/record.hpp"
#include "pl/base/error.hpp"
#include "pl/jobs/record.hpp"
#include "pl/json/value.hpp"
#include "pl/model/product.hpp"

namespace pl {
class Context;
}

namespace pl::flow::publish {
struct Filed;
}
namespace pl::flow::destinations {
struct Need;
}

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
// Whether an agent may withdraw the pending request: any request an agent
// filed (the person's approval is the boundary, not which agent asked); one
// the person filed is theirs to reject.
bool agent_may_withdraw(const approvals::Approval& request);
// The note an agent's withdrawal leaves on the request it turns down: the
// request is kept, said no to, so the person sees who withdrew it and may ask
// for it again. "Withdrawn: {agent} withdrew it before it was decided."
std::string agent_withdrawal_note(std::string_view agent);
// Whether the request was turned down by an agent's withdrawal.
bool agent_withdrew(const approvals::Approval& request);
// What an agent does instead for a request the person filed: "ask the person
// to reject it in the Portlark app (or `portlark reject {id}` in their own
// terminal)", or without the window only the terminal's way.
std::string ask_to_reject(const approvals::Approval& request);
// The sentence of approval_status_answer alone.
std::string approval_status_message(const approvals::Approval& request, const std::optional<jobs::JobRecord>& job,
                                    bool agent_wording);

// A destination added to a product for a request: its index in the
// product's list and its label.
struct AddedDestination {
  uint64_t index = 0;
  std::string label;
};
// {"added_destination" ({"index", "label"} or null), "already_waiting",
// "approval_id", "message", "plan", "plan_text" (with "~"), "state"} for a
// request that was filed or found waiting; keys sorted at every level.
json::Value filed_answer(const approvals::Approval& request, const std::optional<AddedDestination>& added,
                         bool already_waiting, std::string message);
// filed_answer of a filed publish request and the destination added for it.
json::Value filed_publish_answer(const flow::publish::Filed& filed, std::string message);
// {"already_waiting", "approval_id", "format" (as asked), "message", "plan",
// "plan_text" (with "~"), "state"} for a notarize request filed or found
// waiting.
json::Value notarize_answer(const approvals::Approval& request, std::string_view format, bool already_waiting,
                            std::string message);

// {"artifacts", "checks" (the data's, else null), "error", "format" (as
// asked), "job_id", "next_step" (what to do when other Macs will block the
// file, else null), "success", "summary"} for a finished packaging job.
json::Value package_answer(const jobs::JobRecord& record, std::string_view format, std::string_view product_id);

// One build job: {"artifacts", "diagnostics" (the data's, else []), "error",
// "job_id", "state", "success", "summary", "task" (the data's, else null)}.
json::Value build_report(const jobs::JobRecord& record);
// The build report with the target's id ("target") and name ("target_name").
json::Value build_target_report(const jobs::JobRecord& record, std::string_view target_id,
                                std::string_view target_name);
// One report: itself with "targets" [{"job_id", "success", "target"}];
// otherwise {"success", "summary": "{built} of {n} targets built.", "targets"}.
json::Value build_answer(std::vector<json::Value> reports);
// [{"approval_id", "title"}] of the requests, in their order.
json::Value approvals_list(std::span<const approvals::Approval> requests);
// A build that waits for the person's yes: {"approvals": approvals_list,
// "message": the sentences}; nothing was built.
json::Value build_waiting_answer(std::span<const approvals::Approval> requests, std::string message);

// A job's recognised build problems (its data's "diagnostics") as terminal
// lines; empty when there are none.
std::string diagnostics_text(const json::Value& data);

// Needs as an array of {"how", "key", "kind", "label"}.
json::Value needs_json(const std::vector<flow::destinations::Need>& needs);
// Where the product can be published: {"destinations": [{"index" from 0,
// "kind", "label", "needs", "ready", "settings"}], "product" (its id),
// "suggestions": [{"kind", "label", "needs", "number" from 1, "settings",
// "why"}]}, keys sorted at every level. The needs name portlark commands, or
// for an agent its tools. Fails only when the suggestions cannot be made.
Result<json::Value> destinations_json(Context& ctx, const model::Product& product, bool agent_wording);

}  // namespace pl::cli::answers
