// A release's version, its notes and the key its update feeds are signed
// with: set_version, changelog and update_key. The private update key never
// leaves this Mac through them.
#include <fmt/format.h>

#include "pl/cli/helpers.hpp"
#include "bodies.hpp"
#include "pl/cli/mcp/catalogue.hpp"
#include "pl/cli/mcp/server.hpp"
#include "pl/flow/feeds.hpp"
#include "pl/flow/products.hpp"
#include "pl/flow/release.hpp"
#include "pl/json/json.hpp"
#include "pl/library/context.hpp"
#include "pl/release/changelog.hpp"
#include "pl/store/names.hpp"

namespace pl::cli::mcp {

// Resolves the named product, hands the work to pl::flow and turns the result into a JSON answer.
// A failing step leaves through PL_TRY with its error, so an answer is built only after every flow
// call has succeeded. The bodies share no state beyond the server's Context. The two that work on
// the project's files or history look the product up through product_with_folder; the key lookup
// needs the store alone.
Result<json::Value> body::set_version(PortlarkMcp& server, const SetVersionArgs& args, const RequestContext&) {
  Context& ctx = server.context();
  const model::Product product = PL_TRY(product_with_folder(ctx, args.product, true));
  const flow::release::PreparedRelease prepared = PL_TRY(flow::release::set_release(ctx, product.id, args.version, false));
  // The version answered is the one in the prepared release, not args.version, so the caller sees
  // what was really set.
  return json::Value::object({{"files", json::to_value(prepared.files)},
                              {"messages", json::to_value(prepared.messages)},
                              {"previous", prepared.previous},
                              {"product", product.id},
                              {"version", prepared.release.version}});
}

Result<json::Value> body::changelog(PortlarkMcp& server, const ChangelogArgs& args, const RequestContext&) {
  Context& ctx = server.context();
  const model::Product product = PL_TRY(product_with_folder(ctx, args.product, true));
  // A view into args.from, which outlives the call; nothing is copied.
  const std::optional<std::string_view> from = args.from ? std::optional<std::string_view>(*args.from) : std::nullopt;
  const release::Changelog log = PL_TRY(flow::release::changes_since_release(ctx, product, from));
  std::optional<release::Suggestion> suggestion;
  // Without a product version there is nothing to count up from, so suggestion stays empty and
  // both suggested fields below become null.
  if (product.version) suggestion = flow::release::suggest_for(ctx, product.id, *product.version, log);

  json::Value answer = json::to_value(log);
  // Only the answer loses this key; the Markdown is rendered from log itself, which still has it.
  answer.as_object()->erase("first_release");
  answer["markdown"] = release::changelog::render_markdown(log, "Unreleased", store::local_date());
  answer["suggested_version"] = suggestion ? json::Value(suggestion->version) : json::Value();
  answer["suggested_reason"] = suggestion ? json::Value(suggestion->reason) : json::Value();
  answer["tag_prefix"] = product.effective_tag_prefix();
  return json::sorted_deep(std::move(answer));
}

Result<json::Value> body::update_key(PortlarkMcp& server, const UpdateKeyArgs& args, const RequestContext&) {
  Context& ctx = server.context();
  const model::Product product = PL_TRY(flow::products::find_product_on(ctx.store, args.product, true));
  const std::optional<std::string_view> kind = args.kind ? std::optional<std::string_view>(*args.kind) : std::nullopt;
  const std::string public_key = PL_TRY(flow::feeds::update_key(ctx, product, kind));
  // Takes the same product and kind as the key lookup above, so the word answered belongs to that
  // key, also when the caller left kind out.
  const std::string word = PL_TRY(flow::feeds::key_kind(product, kind));
  return json::Value::object({{"kind", word}, {"product", product.id}, {"public_key", public_key}});
}

}  // namespace pl::cli::mcp
