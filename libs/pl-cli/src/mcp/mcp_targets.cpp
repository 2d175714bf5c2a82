// The build target tools: add_build_target, edit_build_target and
// drop_build_target. Every rule and sentence belongs to flow::targets.
#include <fmt/format.h>

#include "pl/cli/mcp/catalogue.hpp"
#include "pl/cli/mcp/server.hpp"
#include "pl/cli/target_cmd.hpp"
#include "pl/flow/products.hpp"
#include "pl/flow/targets.hpp"
#include "pl/json/json.hpp"

#include "bodies.hpp"
#include "pl/library/context.hpp"

namespace pl::cli::mcp {

namespace {

namespace targets = flow::targets;

using target_cmd::platform_of;

}  // namespace

// Turns tool arguments into target requests, has flow::targets store them, and answers from what
// was saved. Each body finds the product first and then passes its id on, so the caller may use a
// name while the store is addressed by id. Errors from the lookup, the platform word or the flow
// call end the tool through PL_TRY.
Result<json::Value> body::add_build_target(PortlarkMcp& server, const AddTargetArgs& args, const RequestContext&) {
  const store::Store& store = server.context().store;
  const model::Product product = PL_TRY(flow::products::find_product_on(store, args.product, true));
  targets::NewTarget request;
  // Read before add_target runs, so a platform that is refused leaves the store untouched.
  request.platform = PL_TRY(platform_of(args.platform));
  request.run = args.run;
  request.folder = args.folder.value_or("");
  request.outputs = args.outputs;
  request.name = args.name;
  const targets::Saved saved = PL_TRY(targets::add_target(store, product.id, request));
  // Uses the id of the saved target, as the caller may have given no name and needs the id for the
  // build.
  json::Value answer = json::Value::object(
      {{"message", fmt::format("Added target {0}. Next: build with target {0}.", saved.target.id)}});
  answer["target"] = json::to_value(saved.target);
  return json::sorted_deep(std::move(answer));
}

// Fields left out stay unset in the change, which is how they are told apart from new values.
Result<json::Value> body::edit_build_target(PortlarkMcp& server, const EditTargetArgs& args, const RequestContext&) {
  const store::Store& store = server.context().store;
  const model::Product product = PL_TRY(flow::products::find_product_on(store, args.product, true));
  // Runs ahead of the other checks, so a wrong target is reported before a bad platform or an
  // empty change.
  PL_TRY(targets::ensure_target(product, args.target));
  targets::TargetChange change;
  change.platform = PL_TRY(platform_of(args.platform));
  change.name = args.name;
  change.run = args.run;
  change.folder = args.folder;
  change.outputs = args.outputs;
  change.enabled = args.enabled;
  // Tests whether a value was given, not what it is: a call with only enabled set to false passes,
  // and so does one with an empty outputs list.
  if (!change.run && !change.outputs && !change.name && !change.folder && !change.platform && !change.enabled)
    return std::unexpected(msg("Say what to change: run, outputs, name, folder, platform or enabled."));
  // Asked before the change, while the partner build is still on.
  const auto note = targets::exclusive_note(product, args.target, args.enabled.value_or(false));
  const targets::Saved saved = PL_TRY(targets::edit_target(store, product.id, args.target, change));
  json::Value answer = json::Value::object({{"note", note ? json::Value(*note) : json::Value()}});
  answer["target"] = json::to_value(saved.target);
  return json::sorted_deep(std::move(answer));
}

Result<json::Value> body::drop_build_target(PortlarkMcp& server, const RemoveTargetArgs& args, const RequestContext&) {
  const store::Store& store = server.context().store;
  const model::Product product = PL_TRY(flow::products::find_product_on(store, args.product, true));
  // Returns the product as it is after the removal, so the ids below are the remaining targets.
  const model::Product saved = PL_TRY(targets::remove_target(store, product.id, args.target));
  json::Array ids;
  for (const auto& t : saved.targets) ids.emplace_back(t.id);
  return json::Value::object({{"targets", json::Value(std::move(ids))}});
}

}  // namespace pl::cli::mcp
