// pl-probe feeds VERB ...: update-feed addresses, cautions and writing. PRODUCT
// is a Product as JSON text, except for write, which reads the product from
// the store at PORTLARK_HOME (secrets in memory with PORTLARK_SECRETS=memory).
#include <fmt/format.h>

#include "pl/flow/feeds.hpp"
#include "pl/json/json.hpp"
#include "pl/library/context.hpp"
#include "pl/release/sparkle.hpp"
#include "pl/release/tauri.hpp"
#include "given_secrets.hpp"
#include "probe.hpp"

namespace {

namespace feeds = pl::flow::feeds;
namespace json = pl::json;
using pl::model::Product;

int print_if(const std::optional<std::string>& value) { return value ? probe::println(*value) : 0; }

int write(const std::vector<std::string>& p, probe::Args a) {
  auto ctx = probe::open_context();
  if (!ctx) return probe::fail(ctx.error());
  auto product = ctx->store.product(p[0]);
  if (!product) return probe::fail(product.error());
  auto channel = json::from_text<pl::model::Channel>(json::to_compact(json::Value(p[3])));
  if (!channel) return probe::fail(channel.error());
  auto files = json::from_text<std::vector<pl::model::Artifact>>(p[5]);
  if (!files) return probe::fail(files.error());
  if (probe::flag(a, "--make-keys")) {
    if (auto made = pl::sparkle::sparkle_keypair(ctx->secrets, product->id); !made) return probe::fail(made.error());
    if (auto made = pl::release::tauri::tauri_keypair(ctx->secrets, product->id); !made)
      return probe::fail(made.error());
  }
  std::optional<std::filesystem::path> app;
  if (auto given = probe::option(a, "--app")) app = *given;
  auto out = feeds::write_feed_with_history(*ctx, *product, p[1], p[2], *channel, p[4], *files, app, p[6], {});
  return out ? probe::println(json::to_compact(*out)) : probe::fail(out.error());
}

int run(std::string_view verb, probe::Args a) {
  const std::vector<std::string> p = probe::positional(a, {"--app"});
  if (verb == "write" && p.size() == 7) return write(p, a);
  if (verb == "notes-html" && p.size() == 1) return probe::print(feeds::notes_html(p[0]));
  if (p.empty()) return probe::usage("feeds");
  auto product = json::from_text<Product>(p[0]);
  if (!product) return probe::fail(product.error());
  if (verb == "home" && p.size() == 2) {
    auto h = feeds::home(*product, p[1]);
    if (!h) return 0;
    json::Object o;
    o.push_back_unchecked("base", json::Value(h->base));
    o.push_back_unchecked("destination", h->destination ? json::Value(h->destination->label) : json::Value());
    return probe::println(json::to_compact(json::Value(std::move(o))));
  }
  if (verb == "feed-url" && p.size() == 2) return print_if(feeds::feed_url(*product, p[1]));
  if (verb == "caution" && p.size() == 1) return print_if(feeds::feed_caution(*product));
  if (verb == "feed-address" && p.size() == 1) {
    auto address = feeds::feed_address(*product);
    if (!address) return 0;
    json::Object o;
    o.push_back_unchecked("url", json::Value(address->url));
    o.push_back_unchecked("place", json::Value(address->place));
    return probe::println(json::to_compact(json::Value(std::move(o))));
  }
  return probe::usage("feeds");
}

PL_PROBE_AREA("feeds", run,
              "home PRODUCT VERSION | feed-url PRODUCT NAME | caution PRODUCT | feed-address PRODUCT | notes-html TEXT | "
              "write PRODUCT_ID KIND VERSION CHANNEL NOTES FILES BASE [--app PATH] [--make-keys]");

}  // namespace
