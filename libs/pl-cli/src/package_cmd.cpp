// `portlark package`: one package of one format from a product's newest
// build, with the saved signing choices. Notarizing uploads to Apple, so it
// goes through a notarize request: filed and left for the person, approved
// here at the person's own terminal with --yes, or run once approved with
// --approval.
#include <fmt/format.h>

#include <algorithm>

#include "pl/cli/answers.hpp"
#include "pl/cli/dispatch.hpp"
#include "pl/cli/frame.hpp"
#include "pl/cli/helpers.hpp"
#include "pl/cli/owner_auth.hpp"
#include "pl/flow/products.hpp"
#include "pl/flow/signing.hpp"
#include "pl/json/json.hpp"
#include "pl/package/formats.hpp"
#include "pl/package/start/notarize.hpp"
#include "pl/package/start/package.hpp"
#include "pl/package/start/prepare.hpp"
#include "pl/model/host.hpp"

#include "handlers.hpp"

namespace pl::cli {

namespace {

using package::start::PackageRequest;
using package::start::Wording;

struct PackageArgs {
  std::string product;
  std::optional<std::string> format, sign, approval;
  bool notarize = false, yes = false, json = false;
};

// The approved (or to be approved) request read back from its approval.
Result<PackageRequest> approved_request(const Context& ctx, const model::Product& product, const std::string& id) {
  const approvals::Approval request = PL_TRY(ctx.approvals.get(id));
  if (request.action != "notarize" || request.product_id != product.id)
    return std::unexpected(msg(fmt::format("{} is not a notarize request for {}", id, product.name)));
  if (auto job = request.scenario_job())
    return std::unexpected(msg(
        fmt::format("{} belongs to the Ship job {}, which packages and notarizes it once approved.", id, *job)));
  PackageRequest filed = PL_TRY(json::from_value<PackageRequest>(request.payload));
  filed.approval_id = id;
  return filed;
}

int skipped(const std::string& why, bool json) {
  if (!json) {
    sink::out(why + "\n");
    return 0;
  }
  json::Object answer;
  answer["artifacts"] = json::Value(json::Array());
  answer["checks"] = json::Value();
  answer["skipped"] = true;
  answer["success"] = true;
  answer["summary"] = why;
  answer.sort_keys();
  print_json(json::Value(std::move(answer)));
  return 0;
}

// The check lines of the packaging job's data, "  check {level}: {title}".
std::string check_lines(const json::Value* checks) {
  std::string out;
  if (checks == nullptr || checks->as_array() == nullptr) return out;
  auto text = [](const json::Value& check, std::string_view key) {
    const json::Value* v = check.find(key);
    const std::string* s = v != nullptr ? v->as_string() : nullptr;
    return s != nullptr ? *s : std::string();
  };
  for (const json::Value& check : *checks->as_array())
    out += fmt::format("  check {}: {}\n", text(check, "level"), text(check, "title"));
  return out;
}

// Files (or finds) the notarize request; with --yes approves it at this
// terminal. None when the command ends with the request left waiting.
Result<std::optional<std::string>> through_request(Context& ctx, const model::Product& product,
                                                   const flow::signing::SigningSettings& settings,
                                                   PackageRequest& request, const PackageArgs& a, OwnerAuth& auth) {
  if (auto problem = package::start::notarize_identity_check(request.sign_identity, product, approvals::Requester::cli))
    return std::unexpected(msg(std::move(*problem)));
  auto notary = flow::signing::effective_notary(settings, ctx.secrets);
  if (!notary) return std::unexpected(msg(no_notary_sign_in(product.id, false)));
  request.notarize = std::move(*notary);
  const package::start::Filed filed =
      PL_TRY(package::start::request_notarize_once(ctx, product.id, request, approvals::Requester::cli));
  const std::string& id = filed.request.id;
  if (!a.json) {
    std::string out = filed.reused ? fmt::format("already waiting: {}\n", id) : std::string();
    out += plan_text(filed.request.plan);
    sink::out(out);
  }
  if (a.yes) {
    if (!a.json) sink::out(fmt::format("\nRequest {} waits for your approval.\n", id));
    PL_TRY(owner_auth::approve_at_terminal(ctx.approvals, id, "Type yes to approve notarizing: ", "yes", id, auth));
    if (!a.json) sink::out(fmt::format("Approved {}.\n", id));
    return std::optional<std::string>(id);
  }
  std::string text = fmt::format(
      "Not packaged yet. The person approves request {0} {2}, then `portlark package {1} --approval {0}` packages "
      "and notarizes it. `portlark wait {0}` waits for the approval.",
      id, product.id, model::where_to_approve(id));
  if (a.json)
    print_json(answers::filed_answer(filed.request, std::nullopt, filed.reused, std::move(text)));
  else
    sink::out("\n" + text + "\n");
  return std::optional<std::string>();
}

Result<int> package(Context& ctx, const PackageArgs& a, OwnerAuth& auth) {
  const model::Product product = PL_TRY(flow::products::find_product(ctx.store, a.product));
  PL_TRY(flow::products::ensure_folder(product, false));

  PackageRequest request;
  if (a.approval) {
    request = PL_TRY(approved_request(ctx, product, *a.approval));
  } else {
    if (auto why = package::formats::needs_no_package(product)) return skipped(*why, a.json);
    std::string format;
    if (a.format) {
      format = *a.format;
    } else {
      const package::formats::PackageFormat chosen = PL_TRY(package::formats::default_format(product));
      const auto formats = package::formats::formats_for(product);
      const auto here = std::ranges::count_if(formats, &package::formats::PackageFormat::host_ok);
      if (!a.json)
        sink::out(here >= 2 ? fmt::format("Format: {} (choose another with --format)\n", chosen.label)
                            : fmt::format("Format: {}\n", chosen.label));
      format = chosen.id;
    }
    const flow::signing::SigningSettings settings = flow::signing::signing_settings(ctx.store, product.id);
    request = saved_package_request(std::move(format), settings, a.sign);
    PL_TRY(package::start::ensure_built(ctx, product.id, request, Wording::cli));
    if (a.notarize) {
      const std::optional<std::string> approved = PL_TRY(through_request(ctx, product, settings, request, a, auth));
      if (!approved) return 0;
      request.approval_id = *approved;
    }
  }

  const LineHandler on_line = a.json ? LineHandler([](const runner::LogLine&) {}) : LineHandler(print_line);
  const std::string format = request.format;
  const jobs::JobRecord record = PL_TRY(follow(
      ctx, [&] { return package::start::start_package(ctx, product.id, request); }, on_line));
  if (a.json) {
    print_json(answers::package_answer(record, format, product.id));
  } else {
    print_outcome(record, false);
    const json::Value* checks = record.data.find("checks");
    std::string out = check_lines(checks);
    if (auto next = flow::signing::blocked_next_step(
            checks != nullptr ? std::optional<json::Value>(*checks) : std::nullopt, product.id))
      out += *next + "\n";
    if (!out.empty()) sink::out(out);
  }
  return record.state == jobs::JobState::succeeded ? 0 : 1;
}

}  // namespace

Result<int> package_command(Context& ctx, const Invocation& inv) {
  const auto& args = inv.args();
  PackageArgs a;
  a.product = args.text("product");
  a.format = args.get("format");
  a.sign = args.get("sign");
  a.approval = args.get("approval");
  a.notarize = args.flag("notarize");
  a.yes = args.flag("yes");
  a.json = args.flag("json");
  TerminalOwnerAuth owner;
  return package(ctx, a, owner);
}

}  // namespace pl::cli
