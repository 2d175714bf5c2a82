// Filing a publish request to a destination named in words, adding a
// suggested one when the product has none of that kind.
#include "pl/cli/publish_request.hpp"

#include <fmt/format.h>

#include "pl/base/text.hpp"
#include "pl/flow/destinations.hpp"
// Before flow/publish.hpp: its `publish::Requirement` means the publishing library's.
#include "pl/flow/suggestion.hpp"
#include "pl/flow/publish.hpp"

namespace pl::cli {

namespace destinations = flow::destinations;

Result<std::pair<size_t, bool>> resolve_or_add_destination(Context& ctx, const model::Product& product,
                                                           std::string_view text, approvals::Requester requester) {
  const bool agent = requester == approvals::Requester::mcp;
  auto found = resolve_destination_on(product, text, agent);
  if (found) return std::pair{*found, false};
  const std::string kind = text::unicode_lower(text::trim_unicode(text));
  const auto suggested = destinations::suggestions(ctx, product.id);
  if (!suggested) return std::unexpected(std::move(found.error()));
  for (const auto& s : *suggested) {
    if (s.kind != kind) continue;
    auto [saved, index] = PL_TRY(destinations::put_destination(ctx, product.id, std::nullopt, s.config, agent));
    return std::pair{index, true};
  }
  return std::unexpected(std::move(found.error()));
}

Result<Filed> request_publish_adding(Context& ctx, const model::Product& product, std::string_view to,
                                     PublishInputs inputs, approvals::Requester requester) {
  const bool agent = requester == approvals::Requester::mcp;
  const auto [index, added] = PL_TRY(resolve_or_add_destination(ctx, product, to, requester));
  auto filed = flow::publish::file_publish_request(ctx, product.id, inputs.version, std::move(inputs.notes), index,
                                                   std::move(inputs.files), requester);
  if (!filed) {
    if (!added) return std::unexpected(std::move(filed.error()));
    const model::Product now = PL_TRY(ctx.store.product(product.id));
    if (index >= now.destinations.size()) return std::unexpected(std::move(filed.error()));
    const model::DestinationConfig config = now.destinations[index];
    if (!destinations::needs_for(ctx, config, agent).empty())
      return std::unexpected(msg(fmt::format("Added destination {}: {}, and kept it so it can be filled in. {} {}",
                                             index, config.label, filed.error().display(),
                                             destinations::remove_how(product.id, index, requester))));
    // Nothing left to fill in: the destination only stood for this request.
    (void)destinations::drop_destination(ctx, product.id, index);
    return std::unexpected(std::move(filed.error()));
  }
  Filed out{std::move(filed->request), std::nullopt, filed->already_waiting};
  if (added) {
    const model::Product now = PL_TRY(ctx.store.product(product.id));
    if (index < now.destinations.size()) out.added = answers::AddedDestination{index, now.destinations[index].label};
  }
  return out;
}

}  // namespace pl::cli
