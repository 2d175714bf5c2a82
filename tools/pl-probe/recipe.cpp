// pl-probe recipe is-allowed PRODUCT TARGET [--env NAME]: whether the build
// recipe of a product in the store at PORTLARK_HOME (or the default root) is
// allowed, as another process sees it (secrets as PORTLARK_SECRETS says).
#include "pl/library/context.hpp"
#include "pl/library/recipe.hpp"
#include "given_secrets.hpp"
#include "probe.hpp"

namespace {

namespace recipe = pl::recipe;

}  // namespace

int probe::area::recipe(std::string_view verb, probe::Args a) {
  auto pos = probe::positional(a, {"--env"});
  if (verb != "is-allowed" || pos.size() != 2) return probe::usage("recipe");
  auto ctx = probe::open_context();
  if (!ctx) return probe::fail(ctx.error());
  auto product = ctx->store.product(pos[0]);
  if (!product) return probe::fail(product.error());
  const auto env_name = probe::option(a, "--env");
  const auto env = env_name ? std::optional<std::string_view>(*env_name) : std::nullopt;
  for (const auto& t : product->targets)
    if (t.id == pos[1]) return probe::println(recipe::is_allowed(*ctx, *product, t, env) ? "true" : "false");
  return probe::fail(pl::not_found("target " + pos[1]));
}
