// pl-probe release first|suggested-bump|prepare|set ...: preparing the next
// release of a product on the store at PORTLARK_HOME.
#include "pl/flow/release.hpp"
#include "pl/json/json.hpp"
#include "pl/library/context.hpp"
#include "given_secrets.hpp"
#include "probe.hpp"

namespace {

namespace flow_release = pl::flow::release;

int run(std::string_view verb, probe::Args a) {
  const std::vector<std::string> p = probe::positional(a, {});
  const bool preview = probe::flag(a, "--preview");
  const bool one = (verb == "first" || verb == "suggested-bump") && p.size() == 1;
  const bool two = (verb == "prepare" || verb == "set") && p.size() == 2;
  if (!one && !two) return probe::usage("release");
  auto ctx = probe::open_context();
  if (!ctx) return probe::fail(ctx.error());
  if (one) {
    auto product = ctx->store.product(p[0]);
    if (!product) return probe::fail(product.error());
    if (verb == "first") return probe::println(flow_release::first_release_version(*ctx, *product).value_or("none"));
    auto s = flow_release::suggested_bump(*ctx, *product);
    return probe::println(s ? s->line() : "none");
  }
  pl::Result<flow_release::PreparedRelease> prepared = std::unexpected(pl::msg(""));
  if (verb == "set") {
    prepared = flow_release::set_release(*ctx, p[0], p[1], preview);
  } else {
    auto how = pl::release::semver::bump_named(p[1]);
    if (!how) return probe::usage("release");
    prepared = flow_release::prepare_release(*ctx, p[0], *how, preview);
  }
  if (!prepared) return probe::fail(prepared.error());
  return probe::println(pl::json::to_compact(*prepared));
}

PL_PROBE_VERBS("release", "first suggested-bump prepare set", run,
               "release first PRODUCT_ID | release suggested-bump PRODUCT_ID | "
               "release prepare PRODUCT_ID major|minor|patch|beta|alpha [--preview] | "
               "release set PRODUCT_ID VERSION [--preview]");

}  // namespace
