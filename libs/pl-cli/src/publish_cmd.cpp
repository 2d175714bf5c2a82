// `portlark publish`: files a publish request for one destination of a
// product (adding a suggested destination when the product has none of the
// kind named) and leaves it for the person; with --yes the person approves
// it here, at their own terminal, and the publish runs while this follows it.
#include <fmt/format.h>

#include "pl/cli/answers.hpp"
#include "pl/cli/confirm.hpp"
#include "pl/cli/dispatch.hpp"
#include "pl/cli/frame.hpp"
#include "pl/cli/helpers.hpp"
#include "pl/cli/owner_auth.hpp"
#include "pl/model/host.hpp"
#include "pl/flow/approved.hpp"
#include "pl/flow/products.hpp"
#include "pl/flow/publish.hpp"
#include "pl/json/json.hpp"

#include "handlers.hpp"

namespace pl::cli {

namespace {

struct PublishArgs {
  std::string product, to;
  std::optional<std::string> version;
  bool yes = false, json = false, move_latest = false;
};

Result<int> publish_product(Context& ctx, const PublishArgs& a, OwnerAuth& auth) {
  const model::Product product = PL_TRY(flow::products::find_product(ctx.store, a.product));
  PL_TRY(flow::products::ensure_folder(product, false));
  flow::publish::FileAsk ask;
  ask.to = a.to;
  ask.version = a.version;
  ask.requester = approvals::Requester::cli;
  ask.move_back = a.move_latest;
  const flow::publish::Filed filed = PL_TRY(flow::publish::file(ctx, product, std::move(ask)));
  const std::string id = filed.request.id;

  if (!a.json) {
    std::string out;
    if (filed.added)
      out += fmt::format("Added destination {}: {}.\n", filed.added->index, sink::one_line(filed.added->label));
    if (filed.already_waiting) out += fmt::format("already waiting: {}\n", id);
    out += plan_text(filed.request.plan);
    sink::out(out);
  }
  if (!a.yes) {
    std::string message = waiting_note("published", id);
    if (a.json)
      print_json(answers::filed_publish_answer(filed, std::move(message)));
    else
      sink::out("\n" + message + "\n");
    return 0;
  }

  if (!a.json) sink::out(fmt::format("\nRequest {} waits for your approval.\n", id));
  auto approved_here =
      owner_auth::approve_at_terminal(ctx.approvals, filed.request, "Type yes to approve and publish: ", "yes", auth);
  if (!approved_here) {
    // The request stays filed: its id and the way to approve it are said with
    // the reason (an account without a password, no keyring), whatever the
    // output form.
    const std::string why = approved_here.error().display();
    const std::string way = model::approve_it(id);
    if (why == way) return std::unexpected(std::move(approved_here).error());
    return std::unexpected(msg(fmt::format("{}\nRequest {} still waits for your yes. {}", why, id, way)));
  }
  const approvals::Approval decided = std::move(*approved_here);
  if (!a.json) sink::out(fmt::format("Approved {}. Publishing.\n", id));
  const LineHandler on_line = a.json ? LineHandler([](const runner::LogLine&) {}) : LineHandler(print_line);
  const auto start = [&]() -> Result<jobs::JobRecord> {
    flow::approved::Started started = flow::approved::start(ctx, decided, flow::approved::Decider::terminal);
    if (started.job) return std::move(*started.job);
    return std::unexpected(failed_start(std::move(*started.why), decided, started.marked_failed));
  };
  const jobs::JobRecord record = PL_TRY(follow(ctx, start, on_line));
  if (a.json) {
    json::Value answer = answers::filed_publish_answer(filed, fmt::format("Approved {}.", id));
    answer["state"] = "executed";
    finished_json(answer, record);
    print_json(json::sorted_deep(std::move(answer)));
  } else {
    print_outcome(record, false);
  }
  return record.state == jobs::JobState::succeeded ? 0 : 1;
}

}  // namespace

Result<int> publish_command(Context& ctx, const Invocation& inv) {
  const auto& args = inv.args();
  PublishArgs a;
  a.product = args.text("product");
  a.to = args.text("to");
  a.version = args.get("version");
  a.yes = args.flag("yes");
  a.json = args.flag("json");
  a.move_latest = args.flag("move_latest");
  TerminalOwnerAuth owner;
  return publish_product(ctx, a, owner);
}

}  // namespace pl::cli
