// Filing a failed publish or rollback request once more from what it kept.
#include <fmt/format.h>

#include <algorithm>

#include "pl/flow/publish.hpp"
#include "pl/flow/rollback.hpp"
#include "pl/json/json.hpp"
#include "pl/library/context.hpp"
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
  ask.files = std::move(input.artifacts);
  ask.requester = requester;
  return file(ctx, product, std::move(ask));
}

Result<Filed> rollback_again(const Context& ctx, const approvals::Approval& request, approvals::Requester requester) {
  const json::Value* to = request.payload.find("to");
  const std::string* version = to ? to->as_string() : nullptr;
  auto filed = PL_TRY(rollback::request_rollback(ctx, request.product_id, version ? *version : "", requester));
  return Filed{std::move(filed), false, std::nullopt};
}

}  // namespace

Result<Filed> request_again(Context& ctx, std::string_view request_id, approvals::Requester requester) {
  const approvals::Approval request = PL_TRY(ctx.approvals.get(request_id));
  if (request.state != approvals::ApprovalState::failed)
    return std::unexpected(msg(fmt::format("Only a request that failed can be filed again; this one is {}.",
                                           approvals::state_word(request.state))));
  if (request.action == "publish") return publish_again(ctx, request, requester);
  if (request.action == rollback::kAction) return rollback_again(ctx, request, requester);
  return std::unexpected(msg(fmt::format(
      "A {} request cannot be filed again from here. Start it again where you started it.", request.action)));
}

}  // namespace pl::flow::publish
