// JSON answers of long work, shared by the command line and the agents' tools.
#include "pl/cli/answers.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "pl/base/replace.hpp"
#include "pl/base/text.hpp"
#include "pl/cli/frame.hpp"
#include "pl/cli/helpers.hpp"
#include "pl/flow/publish.hpp"
#include "pl/flow/signing.hpp"
#include "pl/flow/suggestion.hpp"
#include "pl/jobs/manager.hpp"
#include "pl/json/json.hpp"
#include "pl/library/context.hpp"
#include "pl/model/host.hpp"

namespace pl::cli::answers {

namespace {

// Answers sort their keys in every program, not only where objects sort themselves.
json::Value sorted(json::Object o) {
  o.sort_keys();
  return json::Value(std::move(o));
}

json::Value text_or_null(const std::optional<std::string>& s) { return s ? json::Value(*s) : json::Value(); }

}  // namespace

json::Value failure_answer(std::string_view error, const std::optional<std::string>& job_id) {
  json::Object o;
  o["error"] = tilde(error);
  o["job_id"] = text_or_null(job_id);
  o["success"] = false;
  return sorted(std::move(o));
}

namespace {

// What every answer of a filed or waiting request says about it.
void request_fields(json::Object& o, const approvals::Approval& request, bool already_waiting, std::string message) {
  o["already_waiting"] = already_waiting;
  o["approval_id"] = request.id;
  o["message"] = std::move(message);
  o["plan"] = json::sorted_deep(json::to_value(request.plan));
  o["plan_text"] = tilde(plan_text(request.plan));
  o["state"] = std::string(approvals::state_word(request.state));
}

}  // namespace

json::Value filed_answer(const approvals::Approval& request, const std::optional<AddedDestination>& added,
                         bool already_waiting, std::string message) {
  json::Object o;
  if (added) {
    json::Object dest;
    dest["index"] = added->index;
    dest["label"] = added->label;
    o["added_destination"] = sorted(std::move(dest));
  } else {
    o["added_destination"] = json::Value();
  }
  request_fields(o, request, already_waiting, std::move(message));
  return sorted(std::move(o));
}

json::Value notarize_answer(const approvals::Approval& request, std::string_view format, bool already_waiting,
                            std::string message) {
  json::Object o;
  o["format"] = std::string(format);
  request_fields(o, request, already_waiting, std::move(message));
  return sorted(std::move(o));
}

json::Value filed_publish_answer(const flow::publish::Filed& filed, std::string message) {
  std::optional<AddedDestination> added;
  if (filed.added) added = AddedDestination{filed.added->index, filed.added->label};
  return filed_answer(filed.request, added, filed.already_waiting, std::move(message));
}

json::Value package_answer(const jobs::JobRecord& record, std::string_view format, std::string_view product_id) {
  json::Object o;
  o["artifacts"] = json::sorted_deep(json::to_value(record.artifacts));
  const json::Value* checks = record.data.find("checks");
  o["checks"] = checks != nullptr ? json::sorted_deep(*checks) : json::Value();
  o["error"] = text_or_null(record.error);
  o["format"] = format;
  o["job_id"] = record.id;
  o["next_step"] = text_or_null(flow::signing::blocked_next_step(
      checks != nullptr ? std::optional<json::Value>(*checks) : std::nullopt, product_id));
  o["success"] = record.state == jobs::JobState::succeeded;
  o["summary"] = text_or_null(record.summary);
  return sorted(std::move(o));
}

json::Value build_report(const jobs::JobRecord& record) {
  json::Object o;
  o["artifacts"] = json::sorted_deep(json::to_value(record.artifacts));
  const json::Value* diagnostics = record.data.find("diagnostics");
  o["diagnostics"] = diagnostics != nullptr ? json::sorted_deep(*diagnostics) : json::Value(json::Array());
  o["error"] = text_or_null(record.error);
  o["job_id"] = record.id;
  o["state"] = std::string(jobs::state_word(record.state));
  o["success"] = record.state == jobs::JobState::succeeded;
  o["summary"] = text_or_null(record.summary);
  const json::Value* task = record.data.find("task");
  o["task"] = task != nullptr ? *task : json::Value();
  return sorted(std::move(o));
}

json::Value build_target_report(const jobs::JobRecord& record, std::string_view target_id,
                                std::string_view target_name) {
  json::Value report = build_report(record);
  json::Object& o = *report.as_object();
  o["target"] = target_id;
  o["target_name"] = target_name;
  o.sort_keys();
  return report;
}

json::Value build_answer(std::vector<json::Value> reports) {
  auto succeeded = [](const json::Value& r) {
    const json::Value* s = r.find("success");
    return s != nullptr && s->as_bool() == std::optional<bool>(true);
  };
  if (reports.size() == 1) {
    json::Value report = std::move(reports.front());
    json::Object entry;
    for (std::string_view key : {"job_id", "success", "target"}) {
      const json::Value* v = report.find(key);
      entry[std::string(key)] = v != nullptr ? *v : json::Value();
    }
    if (json::Object* o = report.as_object()) {
      (*o)["targets"] = json::Value(json::Array{sorted(std::move(entry))});
      o->sort_keys();
    }
    return report;
  }
  const auto built = static_cast<size_t>(std::ranges::count_if(reports, succeeded));
  json::Object o;
  o["success"] = built == reports.size();
  o["summary"] = fmt::format("{} of {} targets built.", built, reports.size());
  o["targets"] = json::Value(json::Array(std::move(reports)));
  return sorted(std::move(o));
}

json::Value approvals_list(std::span<const approvals::Approval> requests) {
  json::Array listed;
  for (const auto& request : requests) {
    json::Object one;
    one["approval_id"] = request.id;
    one["title"] = request.plan.title;
    listed.emplace_back(sorted(std::move(one)));
  }
  return json::Value(std::move(listed));
}

json::Value build_waiting_answer(std::span<const approvals::Approval> requests, std::string message) {
  json::Object o;
  o["approvals"] = approvals_list(requests);
  o["message"] = tilde(message);
  return sorted(std::move(o));
}

json::Value added_answer(const model::Product& product, const jobs::JobRecord& record) {
  json::Object o;
  o["job_id"] = record.id;
  const json::Value* notes = record.data.find("notes");
  o["notes"] = notes != nullptr ? *notes : json::Value();
  o["product"] = json::sorted_deep(json::to_value(product));
  const json::Value* from = record.data.at_path({"setup", "from"});
  o["setup_from"] = from != nullptr && from->as_string() != nullptr ? json::Value(tilde(*from->as_string())) : json::Value();
  o["success"] = true;
  const json::Value* updated = record.data.find("updated");
  o["updated"] = updated != nullptr && updated->as_bool().value_or(false);
  return sorted(std::move(o));
}

json::Value wait_answer(std::string_view kind, std::string_view id, bool success, bool timed_out,
                        json::Value detail) {
  json::Object o;
  o["id"] = id;
  o[kind] = std::move(detail);
  o["kind"] = kind;
  o["success"] = success;
  o["timed_out"] = timed_out;
  return sorted(std::move(o));
}

bool agent_may_withdraw(const approvals::Approval& request) {
  return request.requested_by == approvals::Requester::mcp;
}

std::string ask_to_reject(const approvals::Approval& request) {
  if (model::app_here())
    return fmt::format(
        "ask the person to reject it in the Portlark app (or `portlark reject {}` in their own terminal)", request.id);
  return fmt::format("ask the person to reject it with `portlark reject {}` in their own terminal", request.id);
}

namespace {

constexpr std::string_view kAgentWithdrew = " withdrew it before it was decided.";

}  // namespace

std::string agent_withdrawal_note(std::string_view agent) {
  return fmt::format("Withdrawn: {}{}", agent.empty() ? std::string_view("An agent") : agent, kAgentWithdrew);
}

bool agent_withdrew(const approvals::Approval& request) {
  return request.state == approvals::ApprovalState::rejected && request.note &&
         request.note->starts_with("Withdrawn: ") && request.note->ends_with(kAgentWithdrew);
}

namespace {

// The stored note as the sentence after "Portlark withdrew it": without its
// own "Withdrawn: ", and something said for an empty one.
std::string withdrawal_note(std::string_view note) {
  std::string_view t = pl::text::trim_unicode(note);
  if (t.starts_with("Withdrawn: ")) t.remove_prefix(11);
  if (t.empty()) return "nothing was said why.";
  return std::string(t);
}

}  // namespace

std::string approval_status_message(const approvals::Approval& request, const std::optional<jobs::JobRecord>& job,
                                    bool agent) {
  using approvals::ApprovalState;
  std::string m;
  switch (request.state) {
    case ApprovalState::pending:
      if (agent)
        m = agent_may_withdraw(request)
                ? fmt::format("Waiting for the person to approve it {}. Nothing was published. Ask them, or call "
                              "withdraw_request with {} to drop it.",
                              model::where_to_approve(request.id), request.id)
                : fmt::format("Waiting for the person to approve it {}. Nothing was published. The person filed "
                              "it, so only they can drop it: {}.",
                              model::where_to_approve(request.id), ask_to_reject(request));
      else
        m = model::app_here()
                ? fmt::format("Waiting for the person to approve it in the Portlark app, or `portlark approve {}` in "
                              "their own terminal. Nothing was published.",
                              request.id)
                : fmt::format("Waiting for the person to approve it with `portlark approve {}` in their own "
                              "terminal. Nothing was published.",
                              request.id);
      break;
    case ApprovalState::approved:
      m = agent ? "The person approved it; it has not started yet. Call approval_status again."
                : "The person approved it; it has not started yet.";
      break;
    case ApprovalState::rejected:
      // Only Portlark rejects with a note (a destination changed after the
      // request was filed): no word of the person's, so it may be asked again.
      if (agent_withdrew(request))
        m = agent ? fmt::format("{} Nothing was published. File it again when the person wants it published.",
                                withdrawal_note(*request.note))
                  : fmt::format("{} Nothing was published.", withdrawal_note(*request.note));
      else if (request.note)
        m = agent ? fmt::format("Portlark withdrew it, not the person: {} Nothing was published. File it again when "
                                "the person wants it published.",
                                withdrawal_note(*request.note))
                  : fmt::format("Portlark withdrew it, not the person: {} Nothing was published.",
                                withdrawal_note(*request.note));
      else
        m = agent ? "The person rejected it. Nothing was published. Do not file it again unless they ask."
                  : "The person rejected it. Nothing was published.";
      break;
    case ApprovalState::executed:
      if (!job || !jobs::is_final(job->state)) {
        m = agent ? "Approved and running. Call approval_status again, or job_log with the job id."
                  : "Approved and running. `portlark wait <id>` waits for it.";
      } else if (job->state == jobs::JobState::succeeded) {
        const json::Value* processing = job->data.find("processing");
        if (processing && processing->as_bool() == true)
          m = agent ? "Uploaded; Apple is still processing it, so it is not published yet. Check App Store Connect, "
                      "or call approval_status later."
                    : "Uploaded; Apple is still processing it, so it is not published yet. Check App Store Connect.";
        else
          m = agent ? "Published." : "Done.";
      } else {
        m = agent ? "It was approved, but publishing did not finish. See `result`."
                  : "It was approved, but it did not finish. See `result`.";
      }
      break;
    case ApprovalState::failed:
      m = agent ? "It was approved, but publishing failed. See `job` and `result`, and call job_log with the job id "
                  "for the details."
                : "It was approved, but it failed. `portlark log <job id>` has the details; `portlark again <id>` "
                  "files it again.";
      break;
  }
  if (request.action == "notarize") {
    m = pl::text::replace_all(m, "Nothing was published", "Nothing was sent to Apple");
    m = pl::text::replace_all(m, "Published.", "Notarized.");
    m = pl::text::replace_all(m, "publishing", "notarizing");
  }
  // A request that does not stand says why in its own sentence; an earlier
  // yes that does not hold says so before the request waits again.
  if (request.reason) return request.doubt == approvals::Doubt::yes_lost ? *request.reason + " " + m : *request.reason;
  return m;
}

json::Value approval_status_answer(const Context& ctx, const approvals::Approval& request, bool agent_wording) {
  std::optional<jobs::JobRecord> job;
  if (request.job_id) job = ctx.jobs->get(*request.job_id);
  json::Object o;
  o["approval_id"] = request.id;
  o["decided"] = text_or_null(request.decided);
  if (job) {
    json::Object j;
    j["error"] = text_or_null(job->error);
    j["id"] = job->id;
    j["state"] = jobs::state_word(job->state);
    j["summary"] = text_or_null(job->summary);
    o["job"] = sorted(std::move(j));
  } else {
    o["job"] = json::Value();
  }
  o["job_id"] = text_or_null(request.job_id);
  o["message"] = approval_status_message(request, job, agent_wording);
  // Why it does not stand, or why Portlark withdrew it.
  o["reason"] = request.reason                                                  ? json::Value(*request.reason)
                : request.state == approvals::ApprovalState::rejected && request.note ? json::Value(*request.note)
                                                                              : json::Value();
  if (job && jobs::is_final(job->state)) {
    json::Object r;
    r["error"] = text_or_null(job->error);
    r["ok"] = job->state == jobs::JobState::succeeded;
    const json::Value* processing = job->data.find("processing");
    r["processing"] = processing && processing->as_bool() ? *processing->as_bool() : false;
    r["summary"] = text_or_null(job->summary);
    const json::Value* url = job->data.find("url");
    r["url"] = url ? *url : json::Value();
    o["result"] = sorted(std::move(r));
  } else {
    o["result"] = json::Value();
  }
  o["state"] = json::to_value(request.state);
  o["title"] = request.plan.title;
  return sorted(std::move(o));
}

std::string diagnostics_text(const json::Value& data) {
  const json::Value* list = data.find("diagnostics");
  if (list == nullptr || list->as_array() == nullptr) return {};
  auto text_of = [](const json::Value& d, std::string_view key) -> std::string {
    const json::Value* v = d.find(key);
    return v != nullptr && v->as_string() != nullptr ? *v->as_string() : std::string();
  };
  std::string out;
  for (const json::Value& d : *list->as_array()) {
    std::string where;
    const json::Value* file = d.find("file");
    if (file != nullptr && file->as_string() != nullptr) {
      const json::Value* line = d.find("line");
      const std::optional<uint64_t> number = line != nullptr ? line->as_u64() : std::nullopt;
      where = number ? fmt::format(" ({}:{})", *file->as_string(), *number) : fmt::format(" ({})", *file->as_string());
    }
    const std::string title = text_of(d, "title");
    out += fmt::format("{} [{}] {}{}\n", text_of(d, "severity"), text_of(d, "tool"), title, where);
    if (const std::string message = text_of(d, "message"); !message.empty() && message != title)
      out += fmt::format("    {}\n", message);
    if (const std::string hint = text_of(d, "hint"); !hint.empty()) out += fmt::format("    Fix: {}\n", hint);
  }
  return out;
}

json::Value needs_json(const std::vector<flow::destinations::Need>& needs) {
  return json::sorted_deep(json::to_value(needs));
}

Result<json::Value> destinations_json(Context& ctx, const model::Product& product, bool agent_wording) {
  namespace dest = flow::destinations;
  json::Array destinations;
  for (size_t i = 0; i < product.destinations.size(); ++i) {
    const model::DestinationConfig& config = product.destinations[i];
    const std::vector<dest::Need> needs = dest::needs_for(ctx, config, agent_wording);
    json::Object entry;
    entry["index"] = json::Value(i);
    entry["kind"] = config.kind;
    entry["label"] = config.label;
    entry["needs"] = needs_json(needs);
    entry["ready"] = needs.empty();
    entry["settings"] = json::to_value(config.settings);
    destinations.push_back(sorted(std::move(entry)));
  }
  const std::vector<dest::Suggestion> list = PL_TRY(dest::suggestions(ctx, product.id));
  json::Object o;
  o["destinations"] = json::Value(std::move(destinations));
  o["product"] = product.id;
  // The suggestions' own answer, with each need's keys sorted like the destinations'.
  o["suggestions"] = json::sorted_deep(dest::suggestions_answer(ctx, list, agent_wording));
  return sorted(std::move(o));
}

}  // namespace pl::cli::answers
