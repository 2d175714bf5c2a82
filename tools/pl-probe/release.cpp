// pl-probe release VERB ...: what the next release of a product on the store
// at PORTLARK_HOME would hold and which version it would get.
#include "pl/flow/release.hpp"
#include "pl/json/json.hpp"
#include "pl/library/context.hpp"
#include "given_secrets.hpp"
#include "probe.hpp"

namespace {

namespace flow_release = pl::flow::release;

int run(std::string_view verb, probe::Args a) {
  const std::vector<std::string> p = probe::positional(a, {"--from"});
  const bool changes = verb == "changes" && p.size() == 1;
  const bool suggest = verb == "suggest" && p.size() == 2;
  if (!changes && !suggest) return probe::usage("release");
  auto ctx = probe::open_context();
  if (!ctx) return probe::fail(ctx.error());
  auto product = ctx->store.product(p[0]);
  if (!product) return probe::fail(product.error());
  const std::optional<std::string> from = changes ? probe::option(a, "--from") : std::nullopt;
  auto log = flow_release::changes_since_release(
      *ctx, *product, from ? std::optional<std::string_view>(*from) : std::nullopt);
  if (!log) return probe::fail(log.error());
  if (changes) return probe::println(pl::json::to_compact(*log));
  auto s = flow_release::suggest_for(*ctx, p[0], p[1], *log);
  return probe::println(s ? s->line() : "none");
}

PL_PROBE_AREA("release", run, "release changes PRODUCT_ID [--from START] | release suggest PRODUCT_ID VERSION");

}  // namespace
