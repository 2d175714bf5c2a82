// Filing a request once more from what it kept: a failed publish or
// rollback, and any request that no longer stands as it was filed (changed in
// its file, filed by an earlier version, sealed with a key this store does
// not hold), whose plan is made afresh for the person to approve.
#include <fmt/format.h>

#include <algorithm>

#include "pl/base/fsx.hpp"
#include "pl/flow/products.hpp"
#include "pl/flow/publish.hpp"
#include "pl/flow/rollback.hpp"
#include "pl/json/json.hpp"
#include "pl/library/context.hpp"
#include "pl/library/recipe.hpp"
#include "pl/package/start/notarize.hpp"
#include "pl/publish/input.hpp"

namespace pl::flow::publish {

namespace {

Result<Filed> publish_again(Context& ctx, const approvals::Approval& request, approvals::Requester requester) {
  auto input = PL_TRY(json::from_value<pl::publish::PublishInput>(request.payload));
  const model::Product product = PL_TRY(ctx.store.product(request.product_id));
  // The destination as it is configured now: the person approves the new plan.
  const auto& list = product.destinations;
  auto found = std::ranges::find_if(list, [&](const model::DestinationConfig& d) {
    return d.kind == input.config.kind && d.label == input.config.label;
  });
  if (found == list.end())
    return std::unexpected(msg(fmt::format("{} is no longer set up for {}. Add the destination again, then publish.",
                                           input.config.label, product.name)));
  FileAsk ask;
  ask.to = static_cast<size_t>(found - list.begin());
  ask.version = std::move(input.version);
  ask.notes = std::move(input.notes);
  // A folder moved since (relink): its files are asked for where they went,
  // when they are there as they were.
  if (!fsx::same_components(input.product.root, product.root))
    for (model::Artifact& file : input.artifacts)
      if (auto moved = products::moved_with_folder(file, input.product.root, product.root)) file = std::move(*moved);
  ask.files = std::move(input.artifacts);
  ask.requester = requester;
  // The person's word to move the tag back, given for the request, holds for it filed again.
  ask.move_back = input.moves_back.has_value();
  return file(ctx, product, std::move(ask));
}

Result<Filed> rollback_again(const Context& ctx, const approvals::Approval& request, approvals::Requester requester) {
  const json::Value* to = request.payload.find("to");
  const std::string* version = to ? to->as_string() : nullptr;
  auto filed = PL_TRY(rollback::request_rollback(ctx, request.product_id, version ? *version : "", requester));
  return Filed{std::move(filed), false, std::nullopt};
}

// A build with the target's build commands as they are now.
Result<Filed> build_again(const Context& ctx, const approvals::Approval& request, approvals::Requester requester) {
  const auto key = PL_TRY(json::from_value<recipe::RequestKey>(request.payload));
  const model::Product product = PL_TRY(ctx.store.product(request.product_id));
  auto target = std::ranges::find_if(product.targets, [&](const model::Target& t) { return t.id == key.target_id; });
  if (target == product.targets.end())
    return std::unexpected(msg(fmt::format("{} has no build target {} any more. Build it again.", product.name,
                                           key.target_id)));
  const std::optional<std::string_view> env = key.env ? std::optional<std::string_view>(*key.env) : std::nullopt;
  const std::vector<approvals::Approval> before = ctx.approvals.waiting();
  approvals::Approval filed =
      PL_TRY(recipe::request(ctx, product, *target, recipe::recipe(product, *target, env), env, requester));
  const bool reused = std::ranges::any_of(before, [&](const approvals::Approval& w) { return w.id == filed.id; });
  return Filed{std::move(filed), reused, std::nullopt};
}

// A notarize with the same package settings, as the package command files it.
Result<Filed> notarize_again(Context& ctx, const approvals::Approval& request, approvals::Requester requester) {
  auto asked = PL_TRY(json::from_value<package::start::PackageRequest>(request.payload));
  asked.approval_id.reset();
  auto filed = PL_TRY(package::start::request_notarize_once(ctx, request.product_id, asked, requester));
  return Filed{std::move(filed.request), filed.reused, std::nullopt};
}

}  // namespace

namespace {

constexpr std::string_view kFiledAgain = " It was filed again as ";

// What files a new request of the same work, with a space before it: a build
// or notarize request is asked for by starting that work again.
std::string new_request_how(const approvals::Approval& request, approvals::Requester by) {
  if (request.action != "build" && request.action != "notarize") return "";
  return " " + again_how(request, by);
}

}  // namespace

std::string again_how(const approvals::Approval& request, approvals::Requester by) {
  const bool agent = by == approvals::Requester::mcp, cli = by == approvals::Requester::cli;
  if (request.action == "publish" || request.action == rollback::kAction) {
    // An agent has no tool that files a rollback again: only the person does.
    if (agent) return request.action == "publish" ? "request_publish files it again." : "";
    return cli ? fmt::format("`portlark again {}` files it again.", request.id) : "Ask again files it again.";
  }
  if (request.action == "build")
    return agent ? "The build tool files a new one."
           : cli ? fmt::format("`portlark build {}` files a new one.", request.product_id)
                 : std::string("Build the product again to file a new one.");
  if (request.action == "notarize")
    return agent ? "The request_notarize tool files a new one."
           : cli ? fmt::format("`portlark package {} --notarize` files a new one.", request.product_id)
                 : std::string("Package it again with notarizing to file a new one.");
  return "";
}

std::string refile_how(const approvals::Approval& request, approvals::Requester by) {
  if (approvals::files_again(request) && by == approvals::Requester::cli)
    return fmt::format("File it again with `portlark again {}`.", request.id);
  std::string how = again_how(request, by);
  return how.empty() ? std::string("Start it again where you started it.") : how;
}

std::optional<std::string> filed_again_as(const approvals::Approval& request) {
  if (request.state != approvals::ApprovalState::failed || !request.error) return std::nullopt;
  const std::string_view error = *request.error;
  const size_t at = error.rfind(kFiledAgain);
  if (at == std::string_view::npos || !error.ends_with('.')) return std::nullopt;
  const std::string_view id = error.substr(at + kFiledAgain.size(), error.size() - at - kFiledAgain.size() - 1);
  if (!approvals::is_approval_id(id)) return std::nullopt;
  return std::string(id);
}

Result<Filed> request_again(Context& ctx, std::string_view request_id, approvals::Requester requester) {
  const approvals::Approval request = PL_TRY(ctx.approvals.get(request_id));
  const bool refused = request.doubt == approvals::Doubt::refused;
  // A publish or rollback said no to (by the person, or withdrawn by
  // Portlark when its destination changed) may be asked for again as well.
  const bool declined = request.state == approvals::ApprovalState::rejected &&
                        (request.action == "publish" || request.action == rollback::kAction);
  if (request.state != approvals::ApprovalState::failed && !refused && !declined)
    return std::unexpected(msg(fmt::format(
        "Only a failed request, or a publish or rollback said no to, can be filed again; this one is {}.{}",
        approvals::state_word(request.state), new_request_how(request, requester))));
  // Which requests are filed again has one owner, which the refusals' sentences ask too.
  if (!approvals::files_again(request)) {
    const std::string how = new_request_how(request, requester);
    return std::unexpected(msg(fmt::format("A {} request cannot be filed again from here.{}", request.action,
                                           how.empty() ? " Start it again where you started it." : how)));
  }
  Result<Filed> filed = std::unexpected(msg("nothing files it again"));
  if (request.action == "publish")
    filed = publish_again(ctx, request, requester);
  else if (request.action == rollback::kAction)
    filed = rollback_again(ctx, request, requester);
  else if (request.action == "build")
    filed = build_again(ctx, request, requester);
  else if (request.action == "notarize")
    filed = notarize_again(ctx, request, requester);
  // The request that no longer stands is done with: it ends failed, naming
  // the one filed in its place, so it no longer waits in the lists.
  if (filed && refused)
    (void)ctx.approvals.fail(request.id, fmt::format("{}{}{}.", *request.reason, kFiledAgain, filed->request.id));
  return filed;
}

}  // namespace pl::flow::publish
