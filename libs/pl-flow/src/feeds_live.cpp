// The appcast that is live now: its entries, or the sentence that says why
// they are not kept. A feed that cannot be read never stops the new one.
#include <fmt/format.h>

#include "pl/flow/feeds.hpp"
#include "pl/library/context.hpp"
#include "pl/release/health.hpp"

namespace pl::flow::feeds {

LiveAppcast live_appcast(const Context& ctx, const model::Product& product, std::chrono::milliseconds limit) {
  namespace health = pl::release::health;
  if (!ctx.online) return {};
  const auto url = feeds::feed_url(product, "appcast.xml");
  if (!url) return {};
  health::Fetched fetched = health::fetch(*url, limit);
  if (!fetched.body || !fetched.check.ok) {
    if (fetched.check.status == 404) return {};  // no live feed yet
    return {{},
            fmt::format("Could not read the live feed at {} ({}), so only this version is in the new feed. People "
                        "on older versions need the earlier entries: check the feed after publishing.",
                        *url, health::describe(fetched.check))};
  }
  auto items = appcast::parse_appcast(*fetched.body);
  if (!items)
    return {{},
            fmt::format("The feed at {} is not an appcast ({}), so its entries were not kept.", *url,
                        items.error().display())};
  if (fetched.body->find("<rss") == std::string::npos)
    return {{},
            fmt::format("The feed at {} is not an appcast (it is not an RSS file), so its entries were not kept.",
                        *url)};
  return {std::move(*items), std::nullopt};
}

LiveAppcast live_appcast(const Context& ctx, const model::Product& product) {
  return live_appcast(ctx, product, release::health::kLimit);
}

}  // namespace pl::flow::feeds
