// Filing a publish request to a destination named in words, adding a
// suggested one when the product has none of that kind.
#include <fmt/format.h>

#include "pl/base/text.hpp"
#include "pl/flow/destinations.hpp"
#include "pl/flow/publish.hpp"
#include "pl/flow/suggestion.hpp"
#include "pl/library/context.hpp"

namespace pl::flow::publish {

Result<Resolved> resolve_or_add_destination(Context& ctx, const model::Product& product, std::string_view text,
                                            approvals::Requester requester) {
  const bool agent = requester == approvals::Requester::mcp;
  auto found = destinations::resolve_destination_on(product, text, agent);
  if (found) return Resolved{*found, std::nullopt};
  // Only a kind the product has no destination of is added; a text naming several is refused as it is.
  if (!found.error().get_if<error::NotFound>()) return std::unexpected(std::move(found.error()));
  const std::string kind = text::unicode_lower(text::trim_unicode(text));
  for (const auto& s : destinations::suggest_with(ctx, product, destinations::gather_facts(ctx, product))) {
    if (s.kind != kind) continue;
    auto [saved, index] = PL_TRY(destinations::put_destination(ctx, product.id, std::nullopt, s.config, agent));
    return Resolved{index, std::move(saved)};
  }
  return std::unexpected(std::move(found.error()));
}

Result<Filed> request_publish_adding(Context& ctx, const model::Product& product, std::string_view to,
                                     PublishInputs inputs, approvals::Requester requester) {
  const bool agent = requester == approvals::Requester::mcp;
  const Resolved resolved = PL_TRY(resolve_or_add_destination(ctx, product, to, requester));
  const size_t index = resolved.index;
  // Once added, the product as saved with the new destination.
  const model::Product& now = resolved.added_to ? *resolved.added_to : product;
  auto filed = file_at(ctx, now, index, std::move(inputs), requester);
  if (!resolved.added_to || index >= now.destinations.size()) return filed;
  const model::DestinationConfig& config = now.destinations[index];
  if (filed) {
    filed->added = AddedDestination{index, config.label};
    return filed;
  }
  if (!destinations::needs_for(ctx, config, agent).empty())
    return std::unexpected(msg(fmt::format("Added destination {}: {}, and kept it so it can be filled in. {} {}", index,
                                           config.label, filed.error().display(),
                                           destinations::remove_how(product.id, index, requester))));
  // Nothing left to fill in: the destination only stood for this request.
  (void)destinations::drop_destination(ctx, product.id, index);
  return filed;
}

}  // namespace pl::flow::publish
