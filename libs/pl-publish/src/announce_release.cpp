// The announcement's ties to filing and running: the release it announces.
#include <fmt/format.h>

#include "pl/library/context.hpp"
#include "pl/publish/announce.hpp"

namespace pl::publish::announce {

Result<release::history::Release> ensure_published(const Context& ctx, const model::Product& product,
                                                   std::string_view version) {
  auto releases = PL_TRY(release::history::try_releases(ctx.store, product.id));
  for (auto& r : releases)
    if (r.version == version && r.state == release::history::ReleaseState::published) return std::move(r);
  return std::unexpected(msg(fmt::format(
      "Nothing published yet: {} {} has no Published release, so there is nothing to announce. Publish it first, "
      "then announce it.",
      product.name, version)));
}

// The announcement kind is not in the registry yet, so filing never gets here.
Result<Prepared> prepare(Context& ctx, const model::Product& product, const model::DestinationConfig& config,
                         std::string_view version, std::string_view) {
  PL_TRY(ensure_published(ctx, product, version));
  return std::unexpected(msg(fmt::format("{}: announcements cannot be filed by this version of Portlark.", config.label)));
}

}  // namespace pl::publish::announce
