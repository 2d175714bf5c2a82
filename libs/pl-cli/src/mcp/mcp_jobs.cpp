// The job tools: list_jobs, job_status, job_log, cancel_job and explain_failure.
#include <fmt/format.h>

#include <algorithm>
#include <chrono>

#include "pl/base/clock.hpp"
#include "pl/cli/ai_cmd.hpp"
#include "pl/cli/mcp/catalogue.hpp"
#include "pl/cli/mcp/server.hpp"
#include "pl/flow/products.hpp"
#include "pl/jobs/manager.hpp"
#include "pl/json/json.hpp"

#include "bodies.hpp"
#include "pl/library/context.hpp"

namespace pl::cli::mcp {

namespace {

// Every tool here that takes a job id passes it to the job manager through job_of, except
// explain_failure, which leaves the lookup to explain_job. Records are turned into JSON in two
// sizes: a short entry for lists and the whole record for job_status. Only cancel_job changes
// anything; it reads the record, asks for the stop and then waits a limited time for the end. The
// counts bound how much one answer can carry.
constexpr uint64_t kJobsByDefault = 20, kJobsAtMost = 100;
constexpr uint64_t kLinesByDefault = 200, kLinesAtMost = 2000;
// The longest cancel_job holds its answer back while the job winds down.
constexpr std::chrono::seconds kStopWait{20};

// A count the agent gave: its default when absent, 0 read as 1, held at the most.
size_t count_of(const std::optional<uint64_t>& given, uint64_t by_default, uint64_t at_most) {
  // For list_jobs, no limit gives 20, 0 gives 1 and 500 gives 100. Clamping happens in 64 bits
  // before the cast, so a huge number cannot be cut down to a small one.
  return static_cast<size_t>(std::clamp<uint64_t>(given.value_or(by_default), 1, at_most));
}

// Keeps the key in the answer with null for a missing text, so each entry has the same keys.
json::Value text_or_null(const std::optional<std::string>& s) { return s ? json::Value(*s) : json::Value(); }

// The job the id names; an id that is not a job id never reaches a path.
Result<jobs::JobRecord> job_of(const Context& ctx, std::string_view id) {
  if (auto record = ctx.jobs->get(id)) return *record;
  return std::unexpected(not_found(fmt::format("job {} (list_jobs shows them)", id)));
}

json::Value job_entry(const jobs::JobRecord& j) {
  json::Value entry = json::Value::object({{"created", j.created},
                                           {"error", text_or_null(j.error)},
                                           {"finished", text_or_null(j.finished)},
                                           {"job_id", j.id},
                                           {"kind", std::string(jobs::kind_word(j.kind))},
                                           {"product_id", text_or_null(j.product_id)}});
  entry["state"] = std::string(jobs::state_word(j.state));
  entry["summary"] = text_or_null(j.summary);
  entry["title"] = j.title;
  return entry;
}

}  // namespace

Result<json::Value> body::list_jobs(PortlarkMcp& server, const ListJobsArgs& args, const RequestContext&) {
  const Context& ctx = server.context();
  std::optional<std::string> product_id;
  // The query is resolved to an id first, so a product that cannot be found is an error and not an
  // empty list. Without a product the filter stays empty.
  if (args.product) product_id = PL_TRY(flow::products::find_product_on(ctx.store, *args.product, true)).id;
  json::Array entries;
  for (const auto& j : ctx.jobs->list(product_id, count_of(args.limit, kJobsByDefault, kJobsAtMost)))
    entries.push_back(job_entry(j));
  return json::Value::object({{"jobs", json::Value(std::move(entries))}});
}

Result<json::Value> body::job_status(PortlarkMcp& server, const JobArgs& args, const RequestContext&) {
  return json::sorted_deep(json::to_value(PL_TRY(job_of(server.context(), args.job_id))));
}

Result<json::Value> body::job_log(PortlarkMcp& server, const LogArgs& args, const RequestContext&) {
  const Context& ctx = server.context();
  // Looked up before the log is read, so an unknown id gives the not-found error instead of a log
  // without lines.
  const jobs::JobRecord record = PL_TRY(job_of(ctx, args.job_id));
  json::Array lines;
  for (auto& line : ctx.jobs->log(record.id, count_of(args.lines, kLinesByDefault, kLinesAtMost)))
    lines.emplace_back(std::move(line.text));
  json::Value answer = json::Value::object({{"job_id", record.id}});
  answer["lines"] = json::Value(std::move(lines));
  return answer;
}

namespace {

// Takes the state as a JSON value rather than a word, so that null can stand for an end not yet
// seen.
json::Value cancel_answer(std::string_view id, std::string_view message, json::Value state) {
  json::Value answer = json::Value::object({{"job_id", std::string(id)}, {"message", std::string(message)}});
  answer["state"] = std::move(state);
  return answer;
}

json::Value state_of(const jobs::JobRecord& record) { return std::string(jobs::state_word(record.state)); }

}  // namespace

// Has three good answers: already ended, stopped within the wait, or asked but still ending. An
// error is left for an unknown id and for a job that cancel could not reach.
Result<json::Value> body::cancel_job(PortlarkMcp& server, const JobArgs& args, const RequestContext&) {
  const Context& ctx = server.context();
  const jobs::JobRecord record = PL_TRY(job_of(ctx, args.job_id));
  if (jobs::is_final(record.state)) return cancel_answer(record.id, "The job had already ended.", state_of(record));
  if (!ctx.jobs->cancel(record.id)) {
    // It may have ended on its own between the read and the stop: that is no
    // program gone missing.
    auto now = ctx.jobs->get(record.id);
    // A final state with the kOwnerGone error is left out on purpose: that job did not end on its
    // own, so it falls through to the error below.
    if (now && jobs::is_final(now->state) && now->error.value_or("") != jobs::kOwnerGone)
      return cancel_answer(record.id, "The job had already ended.", state_of(*now));
    return std::unexpected(msg("That job is not running in a program that is still open."));
  }
  // The state is taken from the record the wait returns, not the one read at the start, so it
  // tells how the job really ended.
  if (auto ended = ctx.jobs->wait(record.id, clock::steady_now() + kStopWait))
    return cancel_answer(record.id, "Stopped.", state_of(*ended));
  // Not a failure: the stop was accepted but no end was seen within 20 seconds, hence the null
  // state.
  return cancel_answer(record.id, "Asked it to stop; job_status shows when it has ended.", json::Value());
}

Result<json::Value> body::explain_failure(PortlarkMcp& server, const JobArgs& args, const RequestContext&) {
  const JobExplanation e = PL_TRY(explain_job(server.context(), args.job_id));
  return json::Value::object({{"explanation", e.text}, {"without_ai", e.without_ai}});
}

}  // namespace pl::cli::mcp
