// `portlark jobs`, `log`, `wait` and `cancel`: looking at long work and stopping it.
#include <algorithm>
#include <fmt/format.h>
#include <limits>

#include "pl/cli/answers.hpp"
#include "pl/cli/dispatch.hpp"
#include "pl/cli/frame.hpp"
#include "pl/cli/jobs_cmd.hpp"
#include "pl/base/clock.hpp"
#include "pl/flow/products.hpp"
#include "pl/jobs/manager.hpp"
#include "pl/base/text.hpp"
#include "pl/json/json.hpp"
#include "pl/model/host.hpp"

#include "handlers.hpp"

namespace pl::cli {

namespace {

using jobs::JobRecord;
using jobs::JobState;

// Lists jobs, prints their logs, cancels them and waits for a job or an approval request to end.
// The commands read records through the context and check ids with find_job before acting on a
// job. wait_command polls at this interval: each pass reads the record afresh, has job_progress or
// request_progress turn it into a Reading with a text, and prints the text when it changed. A
// request passes over to its job's progress once it is approved and has one. The exit code of a
// wait is 0 for done, 1 for failed and 2 for a timeout.
constexpr std::chrono::milliseconds kWaitPoll{500};
// How long cancel_command waits for the job to end before it reports that the job was asked to
// stop but is still going.
constexpr std::chrono::seconds kCancelWait{20};

std::string lower_state(JobState s) { return std::string(jobs::state_word(s)); }

std::string capitalised(std::string_view word) {
  std::string s(word);
  // toupper is undefined for negative values other than EOF, so the char goes through unsigned
  // char first.
  if (!s.empty()) s[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(s[0])));
  return s;
}

std::string trimmed(std::string_view s) {
  const auto first = s.find_first_not_of(" \t\r\n\v\f");
  // Text made only of blanks gives an empty string. Past this check a last non-blank character
  // surely exists, so the length below is valid.
  if (first == std::string_view::npos) return {};
  const auto last = s.find_last_not_of(" \t\r\n\v\f");
  return std::string(s.substr(first, last - first + 1));
}

}  // namespace

Result<int> jobs_command(Context& ctx, const Invocation& inv) {
  const auto& args = inv.args();
  std::optional<std::string> product_id;
  // A typed product must exist: an unknown one is an error, not an empty list. The filter then
  // uses its id, whatever form was typed.
  if (auto typed = args.get("product")) {
    auto product = flow::products::find_product(ctx.store, *typed);
    if (!product) return std::unexpected(product.error());
    product_id = product->id;
  }
  const size_t limit = static_cast<size_t>(args.number("limit").value_or(20));
  // A limit of 0 is answered here with an empty list and does not reach the job manager.
  std::vector<JobRecord> list =
      limit == 0 ? std::vector<JobRecord>{} : ctx.jobs->list(product_id ? std::optional<std::string_view>(*product_id) : std::nullopt, limit);
  // Comes before the check for an empty list, so JSON callers get the list itself and not the
  // sentence.
  if (args.flag("json")) {
    print_json(list);
    return 0;
  }
  if (list.empty()) {
    sink::out("No jobs yet.\n");
    return 0;
  }
  std::string out;
  for (const auto& job : list) {
    // The state is padded to nine characters so that the titles line up.
    std::string line = fmt::format("{}  {:<9} {}", job.id, lower_state(job.state), job.title);
    // A summary wins over an error when a job has both.
    if (job.summary)
      line += ": " + *job.summary;
    else if (job.error)
      line += ": " + *job.error;
    out += sink::one_line(line) + '\n';
  }
  sink::out(out);
  return 0;
}

Result<int> log_command(Context& ctx, const Invocation& inv) {
  const auto& args = inv.args();
  const std::string& id = args.text("job");
  // An unknown or malformed id ends here with an error, before the log is read.
  if (!find_job(ctx, id)) return std::unexpected(job_not_found(id));
  const size_t lines = static_cast<size_t>(args.number("lines").value_or(2000));
  for (const auto& line : ctx.jobs->log(id, lines)) print_line(line);
  return 0;
}

Result<int> cancel_command(Context& ctx, const Invocation& inv) {
  const auto& args = inv.args();
  const std::string& id = args.text("job");
  auto record = find_job(ctx, id);
  if (!record) return std::unexpected(job_not_found(id));
  std::string message;
  // A job that has already ended is only reported; no cancel is sent.
  if (jobs::is_final(record->state)) {
    message = fmt::format("Job {} has already ended ({}).", id, capitalised(jobs::state_word(record->state)));
  } else {
    std::string note;
    bool wait = true;
    // The job can end between reading the record and this call, so Ended and NotFound are handled
    // again here. After Stopped and Asked the wait below follows.
    switch (ctx.jobs->cancel_any(id)) {
      case jobs::CancelOutcome::Stopped:
        break;
      case jobs::CancelOutcome::Asked:
        note = fmt::format("Asked the program that runs it ({}) to stop it. ",
                           model::app_here() ? "a terminal, the Portlark app or an agent" : "a terminal or an agent");
        break;
      case jobs::CancelOutcome::Ended:
        message = fmt::format("Job {} has already ended.", id);
        wait = false;
        break;
      case jobs::CancelOutcome::NotFound:
        return std::unexpected(job_not_found(id));
    }
    if (wait) {
      // Comes back empty when the job has not ended by the deadline. The note is set only when
      // another program was asked, so after a direct stop the message is just "Stopped" and the
      // title.
      auto ended = ctx.jobs->wait(id, clock::steady_now() + kCancelWait);
      message = ended ? fmt::format("{}Stopped {}.", note, ended->title)
                      : fmt::format("{}Asked it to stop; it has not ended yet. `portlark jobs` shows when it has.", note);
    }
  }
  if (args.flag("json")) {
    json::Object o;
    o["job_id"] = id;
    o["message"] = message;
    // Read again because record dates from before the cancel. The state is null if the job can no
    // longer be read.
    auto now = ctx.jobs->get(id);
    o["state"] = now ? json::Value(jobs::state_word(now->state)) : json::Value();
    // Also true when the job has not ended yet; the state and the message tell the two apart.
    o["success"] = true;
    print_json(json::Value(std::move(o)));
  } else {
    sink::out(sink::one_line(message) + "\n");
  }
  return 0;
}

Result<int> wait_command(Context& ctx, const Invocation& inv) {
  const auto& args = inv.args();
  const std::string id = trimmed(args.text("id"));
  const bool as_json = args.flag("json");
  const std::optional<uint64_t> timeout = args.number("timeout");
  // Two layers: the optional is empty when the id does not have the form of a request, and the
  // result inside tells whether the request could be read.
  auto asked = approvals::is_approval_id(id) ? std::optional(ctx.approvals.get(id)) : std::nullopt;
  const bool is_request = asked && asked->has_value();
  // A request whose file is there but does not read says so, not that it is missing.
  if (asked && !is_request && !asked->error().is<error::NotFound>())
    return std::unexpected(asked->error());
  // An id in the form of a request that was not found still gets a try as a job, so the error
  // names both kinds.
  if (!is_request && !find_job(ctx, id))
    return std::unexpected(
        not_found(fmt::format("job or request {} (portlark jobs and portlark approvals list them)", id)));
  // Stays empty without a timeout, and the wait then has no time limit.
  std::optional<clock::SteadyTime> deadline;
  if (timeout) deadline = deadline_after(clock::steady_now(), *timeout);
  const std::string_view kind = is_request ? "request" : "job";
  std::string last_text;
  // The order within a pass matters: read, print, check for an end, check the deadline, sleep. A
  // timeout of 0 still gets one full reading, and a result that is already there wins over the
  // deadline.
  for (;;) {
    Progress progress;
    json::Value answer;
    if (is_request) {
      // Read anew on each pass, since the state and the job id can change while waiting.
      auto request = ctx.approvals.get(id);
      if (!request) return std::unexpected(request.error());
      std::optional<JobRecord> job;
      if (request->job_id) job = find_job(ctx, *request->job_id);
      progress = request_progress(ctx, *request, job);
      answer = answers::approval_status_answer(ctx, *request, false);
    } else {
      auto job = find_job(ctx, id);
      if (!job) return std::unexpected(job_not_found(id));
      progress = job_progress(ctx, *job);
      answer = json::to_value(*job);
    }
    // success is null while the outcome is open, so a reader of the JSON can tell "not yet" from
    // "failed".
    if (auto* o = answer.as_object()) {
      (*o)["success"] = progress.outcome == Reading::pending ? json::Value()
                                                             : json::Value(progress.outcome == Reading::done);
    }
    // Prints a text once and again only after it has changed, so a long wait does not repeat
    // itself every half second.
    if (progress.text != last_text) {
      last_text = progress.text;
      if (!as_json) sink::out(sink::one_line(progress.text) + "\n");
    }
    if (progress.outcome != Reading::pending) {
      const bool done = progress.outcome == Reading::done;
      if (as_json) print_json(answers::wait_answer(kind, id, done, false, std::move(answer)));
      return done ? 0 : 1;
    }
    // Checked once per pass, so the wait can run past its timeout by about one poll interval. A
    // deadline exists only with a timeout, which is why *timeout can be read below.
    if (deadline && clock::steady_now() >= *deadline) {
      if (as_json)
        print_json(answers::wait_answer(kind, id, false, true, std::move(answer)));
      else
        sink::err(fmt::format("Gave up waiting for {} after {} s.\n", id, *timeout));
      return 2;
    }
    clock::sleep_for(kWaitPoll);
  }
}

std::optional<JobRecord> find_job(const Context& ctx, std::string_view id) {
  // Text that does not have the form of a job id is not passed to the manager; callers see it as a
  // job that does not exist.
  if (!jobs::is_job_id(id)) return std::nullopt;
  return ctx.jobs->get(id);
}

// Caps at the latest time the clock can hold instead of overflowing, so a huge timeout means
// waiting practically without end.
clock::SteadyTime deadline_after(clock::SteadyTime now, uint64_t seconds) {
  using Rep = clock::SteadyTime::duration;
  const auto room = std::chrono::duration_cast<std::chrono::seconds>(clock::SteadyTime::max() - now).count();
  // room is the number of whole seconds left on the clock. Past this check seconds is below it, so
  // the cast to int64_t and the addition fit.
  if (room <= 0 || seconds >= static_cast<uint64_t>(room)) return clock::SteadyTime::max();
  return now + std::chrono::duration_cast<Rep>(std::chrono::seconds(static_cast<int64_t>(seconds)));
}

// A final state is reported from the record alone; only a queued or running job is checked for a
// live program.
Progress job_progress(const Context& ctx, const JobRecord& job) {
  const std::string& t = job.title;
  switch (job.state) {
    case JobState::succeeded:
      return {Reading::done, fmt::format("{}: {}", t, job.summary.value_or("done"))};
    case JobState::failed:
      return {Reading::failed, fmt::format("{} failed: {}", t, job.error.value_or("see the log"))};
    case JobState::cancelled:
      return {Reading::failed, fmt::format("{} was stopped.", t)};
    case JobState::queued:
    case JobState::running:
      break;
  }
  // The record of a job whose program is gone would stay queued or running, and a wait on it would
  // not end, so it counts as failed.
  if (!ctx.jobs->is_live(job))
    return {Reading::failed, fmt::format("{}: the program that ran it is gone without finishing it.", t)};
  return {Reading::pending, job.state == JobState::queued ? fmt::format("{}: waiting for a free slot.", t)
                                                          : fmt::format("{}: running.", t)};
}

// Open, rejected and failed requests are judged by their own state. An approved or executed one is
// judged by its job if the caller found one.
Progress request_progress(const Context& ctx, const approvals::Approval& request,
                          const std::optional<JobRecord>& job) {
  using approvals::ApprovalState;
  const std::string& p = request.plan.title;
  switch (request.state) {
    case ApprovalState::pending:
      // One that does not stand as filed can never be approved: the wait
      // ends with why. One whose yes was lost, or whose seal cannot be read
      // now, waits on with why.
      if (request.doubt == approvals::Doubt::refused) return {Reading::failed, *request.reason};
      // Still pending, but with the reason added to the text, so wait_command prints a new line
      // when the reason appears or changes.
      if (request.reason)
        return {Reading::pending,
                fmt::format("Waiting for the person to approve {}: {}. {}", request.id, p, *request.reason)};
      return {Reading::pending, fmt::format("Waiting for the person to approve {}: {}", request.id, p)};
    case ApprovalState::rejected:
      // Portlark's own withdrawal is not the person's no: it says why, and that it may be asked again.
      if (request.note)
        return {Reading::failed,
                fmt::format("Withdrawn: {}. {}", p, answers::approval_status_message(request, std::nullopt, false))};
      return {Reading::failed, fmt::format("Rejected: {}", p)};
    case ApprovalState::failed:
      return {Reading::failed, fmt::format("Failed: {}", request.error.value_or("see its job"))};
    case ApprovalState::approved:
    case ApprovalState::executed:
      break;
  }
  // Comes before the executed check, so a request whose job failed is not reported as done.
  if (job) return job_progress(ctx, *job);
  if (request.state == ApprovalState::executed) return {Reading::done, fmt::format("Done: {}", p)};
  // Without a job, a notarize request is done as soon as it is approved. Other actions stay
  // pending until a job or the executed state shows up.
  if (request.action == "notarize") return {Reading::done, fmt::format("Approved: {}", p)};
  return {Reading::pending, fmt::format("Approved, starting: {}", p)};
}

}  // namespace pl::cli
