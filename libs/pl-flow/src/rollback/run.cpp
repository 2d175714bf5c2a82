#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <array>
#include <future>
#include <memory>

#include "pl/base/clock.hpp"
#include "pl/base/fsx.hpp"
#include "pl/base/text.hpp"
#include "pl/flow/rollback.hpp"
#include "pl/jobs/go.hpp"
#include "pl/jobs/manager.hpp"
#include "pl/json/json.hpp"
#include "pl/library/context.hpp"
#include "pl/publish/common.hpp"
#include "pl/publish/history.hpp"
#include "pl/publish/hosts.hpp"
#include "pl/publish/kinds/command.hpp"
#include "pl/publish/kinds/npm.hpp"
#include "pl/publish/input.hpp"
#include "pl/publish/registry.hpp"
#include "pl/publish/site_files.hpp"
#include "pl/publish/standing.hpp"
#include "pl/release/health.hpp"
#include "pl/release/rollback.hpp"
#include "pl/runner/own_command.hpp"
#include "pl/runner/own_pins.hpp"
#include "pl/runner/run.hpp"
#include "pl/store/secrets.hpp"

namespace pl::flow::rollback {

namespace {

using approvals::OwnStep;
using approvals::Plan;
using approvals::PlanStep;

constexpr std::string_view kAccountVariable = "PORTLARK_ACCOUNT";
constexpr std::chrono::seconds kToolLimit{300};
constexpr size_t kKeptLines = 15;
constexpr int kAttempts = 4;
constexpr std::array<std::chrono::seconds, kAttempts - 1> kWaits = {std::chrono::seconds(2), std::chrono::seconds(5),
                                                                     std::chrono::seconds(10)};

// The recipe whose tool is `name`, or nullptr.
const release::rollback::Recipe* recipe_with_tool(std::string_view name) {
  for (const auto& destination : publish::registry::destinations())
    if (const auto* recipe = destination->rollback_recipe(); recipe && !recipe->tool.empty() && recipe->tool == name)
      return recipe;
  return nullptr;
}

std::string_view file_name(std::string_view program) {
  const auto slash = program.rfind('/');
  return slash == std::string_view::npos ? program : program.substr(slash + 1);
}

std::string text_of(const json::Value& payload, std::string_view key) {
  const json::Value* v = payload.find(key);
  const std::string* s = v != nullptr ? v->as_string() : nullptr;
  return s != nullptr ? *s : std::string();
}

// The registry the npm command names, else npm's public one.
Result<std::string> npm_registry(const model::CommandSpec& command) {
  const auto& args = command.args;
  for (size_t i = 0; i + 1 < args.size(); ++i)
    if (args[i] == "--registry") return publish::npm::normalise(args[i + 1]);
  if (auto registry = publish::hosts::npm_public_registry()) return publish::npm::normalise(*registry);
  return std::unexpected(not_installed("npm"));
}

// The npm user configuration of the destination's registry, written as a
// publish writes it; it lives in a private run folder that goes when the
// command ends.
Result<own_pins::RunDir> npm_config(const Context& ctx, std::string_view registry) {
  const std::string text = PL_TRY(publish::npm::npmrc(registry));
  own_pins::RunDir dir = PL_TRY(own_pins::RunDir::create(own_pins::new_run_dir(ctx.root(), "rb"), ctx.root()));
  const fs::path file = dir.path() / ".npmrc";
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(last_os_error());
  const Status written = fsx::write_all(fd, text);
  ::close(fd);
  PL_TRY(written);
  return dir;
}

// The job body: it does nothing before the starter says whether the request
// was marked started.
struct RollbackWork {
  Context* ctx;
  std::shared_ptr<std::future<bool>> go;
  approvals::Approval request;
  model::Product product;
  std::string from, to;

  Result<jobs::JobOutput> operator()(jobs::JobCtx job) const {
    if (!jobs::go_ahead(*go)) return std::unexpected(msg(std::string(jobs::kAlreadyStarted)));

    const Plan& plan = request.plan;
    std::vector<std::string> addresses;
    for (const PlanStep& step : plan.steps) {
      if (!step.own) continue;
      Status checked = check_own(*ctx, product.id, *step.own);
      if (checked) checked = check_pins(product.root, plan, *step.own, true);
      if (!checked) return failed(checked.error());
      const std::string& url = step.own->check_url;
      if (!url.empty() && std::ranges::find(addresses, url) == addresses.end()) addresses.push_back(url);
    }

    std::vector<std::string> done, by_hand;
    for (size_t i = 0; i < plan.steps.size(); ++i) {
      const PlanStep& step = plan.steps[i];
      Status ran = ok();
      if (const json::Value* kept = resend_of(i)) {
        ran = resend_step(job, step, *kept);
      } else if (step.own && step.command) {
        ran = own_step(job, step, done.empty());
        if (ran) record_point(job, i);
      } else if (step.command && tool_of(step.command->program)) {
        ran = tool_step(job, step);
        if (ran) record_point(job, i);
      } else {
        by_hand.push_back(step.command ? fmt::format("{} (`{}`)", step.description, step.command->display())
                                       : step.description);
        continue;
      }
      if (!ran) return failed(msg(stopped_at(step.description, ran.error().display(), done)));
      done.push_back(step.description);
    }

    if (!done.empty())
      for (const std::string& address : addresses)
        if (Status answered = check_service(address, job); !answered)
          return failed(msg(fmt::format("The rollback commands ran, but {}", answered.error().display())));

    for (const std::string& note : plan.notes) job.info(fmt::format("Note: {}", note));
    for (const std::string& text : by_hand) job.info(fmt::format("By hand: {}", text));

    const Settled outcome = PL_TRY(settle(*ctx, product.id, from, to, !done.empty(), by_hand));
    if (outcome == Settled::nothing_ran) {
      const std::string rest = by_hand.empty() ? std::string("There was nothing for Portlark to run.")
                                               : fmt::format("To do by hand: {}", fmt::join(by_hand, "; "));
      return failed(msg(fmt::format(
          "Portlark cannot roll back {0} from {1} to {2}: nothing was changed, {1} stays current. {3}", product.name,
          from, to, rest)));
    }
    const std::string ran = text::count(done.size(), "step");
    std::string summary =
        outcome == Settled::rolled_back
            ? fmt::format("Rolled {} back from {} to {}: {} run.", product.name, from, to, ran)
            : fmt::format("Partly rolled back {} from {} to {}: {} run, {} left to do by hand.", product.name, from,
                          to, ran, text::count(by_hand.size(), "step"));
    json::Object data;
    data["from"] = from;
    data["to"] = to;
    data["ran"] = static_cast<uint64_t>(done.size());
    data["manual"] = json::to_value(by_hand);
    data["partly"] = outcome == Settled::partly_rolled_back;
    // What each destination holds now, as the records say.
    json::Object holds;
    if (auto now = ctx->store.product(product.id))
      for (const auto& h : publish::standing::held(*now, publish::history::history(ctx->store, product.id))) {
        job.info(fmt::format("Now on {}: {}.", h.name, publish::standing::tags_text(h)));
        holds[h.name] = json::to_value(h.tags);
      }
    data["holds"] = json::Value(std::move(holds));
    return jobs::JobOutput{std::move(summary), {}, json::Value(std::move(data))};
  }

  // The request is marked failed with the job's error; a failure of that
  // marking changes nothing.
  std::unexpected<Error> failed(Error error) const {
    (void)ctx->approvals.fail(request.id, error.display());
    return std::unexpected(std::move(error));
  }

  // The kept entry of the plan's step `i` in the payload's list `key`, if any.
  const json::Value* kept_of(std::string_view key, size_t i) const {
    const json::Value* all = request.payload.find(key);
    const json::Array* list = all ? all->as_array() : nullptr;
    if (!list) return nullptr;
    for (const json::Value& kept : *list)
      if (const json::Value* at = kept.find("step"); at && at->type() == json::Value::Type::UInt && at->as_u64() == i)
        return &kept;
    return nullptr;
  }

  // A tool step pointed the destination's channel tag at the target: the
  // history says so, so what the destination holds is known afterwards.
  void record_point(const jobs::JobCtx& job, size_t i) const {
    const json::Value* kept = kept_of("points", i);
    const json::Value* at = kept ? kept->find("index") : nullptr;
    const std::optional<uint64_t> given = at ? at->as_u64() : std::nullopt;
    auto now = ctx->store.product(product.id);
    if (!given || !now || *given >= now->destinations.size()) return;
    const auto index = static_cast<size_t>(*given);
    const model::DestinationConfig& dest = now->destinations[index];
    auto line = publish::history::reached(dest, index, to, job.id());
    line.tag = std::string(release::rollback::channel_tag(dest.channel));
    if (auto saved = publish::history::append(ctx->store, product.id, line); !saved)
      job.info(fmt::format("Could not save publish history: {}", saved.error().display()));
  }

  // The kept publish of a site's older files for the plan's step `i`, if any.
  const json::Value* resend_of(size_t i) const { return kept_of("resends", i); }

  // The site's files as git holds them at the kept commit, checked against the
  // approved listing and sent by the destination's kind as a publish sends them.
  Status resend_step(jobs::JobCtx job, const PlanStep& step, const json::Value& kept) const {
    job.info(step.description);
    const json::Value* given = kept.find("input");
    if (!given) return std::unexpected(msg("the request keeps no files to send again; ask for the rollback again"));
    publish::PublishInput input = PL_TRY(json::from_value<publish::PublishInput>(*given));
    auto kind = publish::registry::destination(input.config.kind);
    if (!kind || input.artifacts.empty() || !input.sends)
      return std::unexpected(msg("the request keeps no files to send again; ask for the rollback again"));
    const auto files =
        PL_TRY(publish::site_files::exported(input.artifacts.front().path, text_of(kept, "rev"), input.config.label));
    input.artifacts.front().path = files.path();
    input.sends->folder = publish::common::p(files.path());
    publish::common::CommandTimeout limit(publish::common::command_limit(input.config));
    PL_TRY(kind->execute(input, ctx->secrets, job));
    // The destination now serves the target: the history says so, so a later
    // rollback from it knows where it is.
    std::optional<uint64_t> index;
    if (const json::Value* at = kept.find("index"); at && at->type() == json::Value::Type::UInt) index = at->as_u64();
    auto line = publish::history::reached(input.config, index, to, job.id());
    line.channel = input.channel;
    line.tag = kind->channel_tag(input.channel, to);
    if (auto saved = publish::history::append(ctx->store, product.id, line); !saved)
      job.info(fmt::format("Could not save publish history: {}", saved.error().display()));
    return ok();
  }

  Status own_step(const jobs::JobCtx& job, const PlanStep& step, bool nothing_ran) const {
    job.info(step.description);
    const OwnStep& own = *step.own;
    const std::optional<std::string> profile = PL_TRY(secrets::parse_profile(own.account));
    auto declared = own_command::env_names(own.env);
    if (!declared) return std::unexpected(msg(std::move(declared).error()));

    model::CommandSpec command = *step.command;
    Pairs extra;
    for (auto it = command.env.begin(); it != command.env.end();) {
      const auto& [name, value] = *it;
      if (value != approvals::kSecretMask) {
        ++it;
        continue;
      }
      if (std::ranges::find(*declared, name) == declared->end())
        return std::unexpected(
            msg(fmt::format("{} is not one of the secret variables of {}. Nothing ran.", name, own.destination)));
      const std::optional<std::string_view> scope =
          own.scope.empty() ? std::nullopt : std::optional<std::string_view>(own.scope);
      const std::string account = secrets::with_profile(own_command::account_for(scope, name), profile);
      std::optional<std::string> secret = PL_TRY(ctx->secrets.get(account));
      if (!secret)
        return std::unexpected(msg(fmt::format(
            "No value is saved for the variable {}. Open the destination's setup in Portlark and enter it. Nothing "
            "ran.",
            name)));
      extra.emplace_back(name, std::move(*secret));
      it = command.env.erase(it);
    }

    const std::string name(file_name(command.program));
    PL_TRY(check_pins(product.root, request.plan, own, nothing_ran));
    // The verified file is the file that runs.
    if (auto pin = own_pins::pin_of_program(command.program, own.pins)) command.program = pin->path;
    return run_and_wait(extra, own.limit(), command, name, job, product.root);
  }

  Status tool_step(const jobs::JobCtx& job, const PlanStep& step) const {
    job.info(step.description);
    model::CommandSpec command = *step.command;
    std::optional<std::string> profile;
    if (auto given = command.env.find(std::string(kAccountVariable)); given != command.env.end()) {
      profile = PL_TRY(secrets::parse_profile(given->second));
      command.env.erase(given);
    }
    const std::string tool = *tool_of(command.program);
    const release::rollback::Recipe& row = *recipe_with_tool(tool);

    Pairs extra;
    std::optional<own_pins::RunDir> npm_folder;
    // A stored npm token goes only where a publish would send it: the public
    // registry, or the destination's own registry with a named account.
    std::optional<std::string> npm_registry_used;
    bool sends = !row.token_account.empty();
    if (tool == "npm") {
      const std::string registry = PL_TRY(npm_registry(command));
      model::DestinationConfig config;
      config.label = "npm";
      if (profile) config.settings["account"] = *profile;
      publish::npm::Steps st;
      st.registry = registry;
      sends = PL_TRY(publish::npm::uses_token(config, st));
      npm_registry_used = registry;
    }
    if (sends) {
      const std::string account = secrets::with_profile(row.token_account, profile);
      const bool held = ctx->secrets.has(account);
      if (profile && !held)
        return std::unexpected(msg(fmt::format(
            "no secret stored for {}: add it in Accounts for the account \"{}\", or pick another account for this "
            "destination",
            account, *profile)));
      std::optional<std::string> token;
      if (held) token = PL_TRY(ctx->secrets.get(account));
      if (token) {
        extra.emplace_back(std::string(row.token_variable), std::move(*token));
        if (tool == "npm") {
          npm_folder = PL_TRY(npm_config(*ctx, *npm_registry_used));
          command.args.push_back("--userconfig");
          command.args.push_back((npm_folder->path() / ".npmrc").string());
        }
      }
    }
    return run_and_wait(extra, kToolLimit, command, tool, job, product.root);
  }
};

}  // namespace

std::optional<std::string> tool_of(std::string_view program) {
  const std::string name = text::from_utf8_lossy(file_name(program));
  if (!recipe_with_tool(name)) return std::nullopt;
  return name;
}

std::string stopped_at(std::string_view description, std::string_view error, const std::vector<std::string>& done) {
  std::string already = done.empty() ? std::string("Nothing had been changed before this step.")
                                     : fmt::format("Already done: {}", fmt::join(done, "; "));
  // A description is a sentence of its own: its full stop ends the list.
  if (!already.ends_with('.')) already += '.';
  return fmt::format("Rollback stopped at: {}\n{}\n{}", description, error, already);
}

std::vector<model::CommandSpec> own_commands(const Plan& plan, const OwnStep& own) {
  std::vector<model::CommandSpec> out;
  for (const PlanStep& step : plan.steps)
    if (step.command && step.own && step.own->destination == own.destination && step.own->scope == own.scope)
      out.push_back(*step.command);
  return out;
}

Status check_own(const Context& ctx, std::string_view product_id, const OwnStep& own) {
  const model::Product product = PL_TRY(ctx.store.product(product_id));
  const auto matches = [&](const model::DestinationConfig& d) {
    if (d.kind != publish::command::kKind) return false;
    if (own.scope.empty()) return d.label == own.destination;
    auto scope = d.settings.find("scope");
    return scope != d.settings.end() && scope->second == own.scope;
  };
  auto dest = std::ranges::find_if(product.destinations, matches);
  if (dest != product.destinations.end()) {
    OwnStep approved = own;
    approved.pins.clear();
    if (OwnStep::from_settings(dest->label, approvals::trimmed_settings(dest->settings)) == approved) return ok();
  }
  return std::unexpected(msg(fmt::format(
      "The rollback commands of {} were changed after you approved this, so nothing ran. Ask for the rollback again.",
      own.destination)));
}

Status check_pins(const fs::path& product_folder, const Plan& plan, const OwnStep& own, bool nothing_ran) {
  const std::vector<model::CommandSpec> commands = own_commands(plan, own);
  if (auto same = own_pins::verify(product_folder, commands, own.pins); !same)
    return std::unexpected(msg(fmt::format("{}: {}. {} Ask for the rollback again.", own.destination, same.error(),
                                           nothing_ran ? "Nothing ran." : "This step did not run.")));
  return ok();
}

Result<Settled> settle(const Context& ctx, std::string_view product_id, std::string_view from, std::string_view to,
                       bool ran, const std::vector<std::string>& by_hand) {
  if (!ran) return Settled::nothing_ran;
  const std::vector<release::Release> releases = PL_TRY(release::history::try_releases(ctx.store, product_id));
  for (release::Release r : releases) {
    if (r.version == from) {
      r.state = by_hand.empty() ? release::ReleaseState::rolled_back : release::ReleaseState::partly_rolled_back;
      r.left_by_hand = by_hand;
    } else if (r.version == to) {
      r.state = release::ReleaseState::published;
      r.left_by_hand.clear();
    } else {
      continue;
    }
    PL_TRY(release::history::save_release(ctx.store, product_id, r));
  }
  return by_hand.empty() ? Settled::rolled_back : Settled::partly_rolled_back;
}

Status run_and_wait(const Pairs& extra, std::chrono::milliseconds limit, const model::CommandSpec& command,
                    std::string_view name, const jobs::JobCtx& job, const fs::path& product_folder) {
  runner::RunOptions opts;
  opts.env = extra;
  opts.timeout = limit;
  opts.cancel = job.token();
  std::vector<std::string> kept;
  const runner::LineSink to_log = job.sink();
  auto sink = [&](const runner::LogLine& line) {
    to_log(line);
    if (line.stream != runner::Stream::info && !text::trim_unicode(line.text).empty()) {
      kept.push_back(line.text);
      if (kept.size() > kKeptLines) kept.erase(kept.begin());
    }
  };
  const runner::RunOutcome outcome = PL_TRY(runner::run(command, product_folder, std::move(opts), sink));
  if (outcome.ok()) return ok();
  if (outcome.cancelled) return std::unexpected(msg("stopped"));
  if (outcome.timed_out) {
    const auto minutes = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::minutes>(limit).count());
    return std::unexpected(msg(fmt::format(
        "{} took longer than {} and was stopped. It may have finished, so check the destination before trying again.",
        name, text::count(minutes, "minute"))));
  }
  const std::string first = command.args.empty() ? std::string() : command.args.front();
  return std::unexpected(
      command_failed(fmt::format("{} {}", name, first), outcome.code, fmt::format("{}", fmt::join(kept, "\n")),
                     outcome.signal));
}

Status check_service(std::string_view address, const jobs::JobCtx& job) {
  std::string reason;
  for (int attempt = 1; attempt <= kAttempts; ++attempt) {
    if (attempt > 1) clock::sleep_for(kWaits[static_cast<size_t>(attempt - 2)]);
    if (job.token().is_cancelled()) return std::unexpected(msg("stopped"));
    const release::health::HealthCheck check = release::health::check_url(address);
    if (check.ok) {
      job.info(fmt::format("{} answered {} in {} ms.", address, check.status.value_or(0), check.millis));
      return ok();
    }
    reason = check.error ? *check.error : check.status ? fmt::format("status {}", *check.status) : "no answer";
    job.info(fmt::format("{} is not up yet ({}), try {} of {}.", address, reason, attempt, kAttempts));
  }
  return std::unexpected(msg(fmt::format(
      "The commands finished, but {} did not answer well: {}. They may have gone through, so look at your service "
      "before trying again.",
      address, reason)));
}

Result<jobs::JobRecord> run_approved_rollback(Context& ctx, std::string_view request_id) {
  // Ids come from outside: nothing is read under one of another form.
  if (!approvals::is_approval_id(request_id))
    return std::unexpected(not_found(fmt::format("approval {}", request_id)));
  approvals::Approval request = PL_TRY(ctx.approvals.get(request_id));
  if (request.action != kAction)
    return std::unexpected(
        msg(fmt::format("request {} is a {} request, not a rollback", request.id, request.action)));
  if (request.state != approvals::ApprovalState::approved)
    return std::unexpected(msg(approvals::not_approved(
        request, fmt::format("request {} is {}; only an approved request can run", request.id,
                             approvals::state_word(request.state)))));
  model::Product product = PL_TRY(ctx.store.product(request.product_id));
  std::string from = text_of(request.payload, "from");
  std::string to = text_of(request.payload, "to");

  std::promise<bool> signal;
  auto go = std::make_shared<std::future<bool>>(signal.get_future());
  std::string title = request.plan.title;
  std::string product_id = product.id;
  const std::string id = request.id;
  RollbackWork work{&ctx, go, std::move(request), std::move(product), std::move(from), std::move(to)};
  const jobs::JobRecord record =
      PL_TRY(ctx.jobs->spawn_with(std::move(product_id), jobs::JobKind::release, std::move(title), false,
                                  json::Value(), [work = std::move(work)](jobs::JobCtx job) { return work(job); }));
  if (auto started = ctx.approvals.start(id, record.id); !started) {
    signal.set_value(false);
    ctx.jobs->cancel(record.id);
    return std::unexpected(std::move(started).error());
  }
  signal.set_value(true);
  return record;
}

}  // namespace pl::flow::rollback
