// pl-probe recipe VERB ...: build recipe approval for the products in the
// store at PORTLARK_HOME (or the default root).
#include <fmt/format.h>

#include "pl/library/context.hpp"
#include "pl/json/json.hpp"
#include "pl/library/recipe.hpp"
#include "probe.hpp"
#include "requester.hpp"

namespace {

namespace ap = pl::approvals;
namespace recipe = pl::recipe;

struct Picked {
  pl::model::Product product;
  pl::model::Target target;
};

pl::Result<Picked> pick(const pl::Context& ctx, const std::string& product_id, const std::string& target_id) {
  auto product = PL_TRY(ctx.store.product(product_id));
  for (const auto& t : product.targets)
    if (t.id == target_id) return Picked{product, t};
  return std::unexpected(pl::not_found("target " + target_id));
}

int done(const pl::Status& s) {
  if (!s) return probe::fail(s.error());
  return probe::println("ok");
}

// allow-request ID: what the build does once the person approved a build
// request: the request's hash is recorded for its product.
int allow_request(const pl::Context& ctx, const std::string& id) {
  auto a = ctx.approvals.get(id);
  if (!a) return probe::fail(a.error());
  if (a->action != "build" || (a->state != ap::ApprovalState::approved && a->state != ap::ApprovalState::executed))
    return probe::fail("only an approved build request can be allowed");
  const pl::json::Value* hash = a->payload.find("hash");
  if (!hash || !hash->as_string()) return probe::fail("the request carries no recipe hash");
  return done(recipe::allow_hash(ctx, a->product_id, *hash->as_string()));
}

int recipe_area(std::string_view verb, probe::Args a) {
  auto pos = probe::positional(a, {"--env", "--by"});
  auto ctx = pl::Context::open_for_tests(pl::store::default_root());
  if (!ctx) return probe::fail(ctx.error());

  if (verb == "yeses" && pos.empty()) {
    auto y = recipe::yeses(ctx->root());
    if (!y) return probe::fail(y.error());
    return probe::println(pl::json::to_pretty(*y));
  }
  if (verb == "allow-hash" && pos.size() == 2) return done(recipe::allow_hash(*ctx, pos[0], pos[1]));
  if (verb == "allow-request" && pos.size() == 1) return allow_request(*ctx, pos[0]);
  if (pos.size() != 2) return probe::usage("recipe");

  auto picked = pick(*ctx, pos[0], pos[1]);
  if (!picked) return probe::fail(picked.error());
  const auto& [product, target] = *picked;
  const auto env_name = probe::option(a, "--env");
  const auto env = env_name ? std::optional<std::string_view>(*env_name) : std::nullopt;

  if (verb == "show") return probe::println(pl::json::to_pretty(recipe::recipe(product, target, env)));
  if (verb == "plan")
    return probe::println(pl::json::to_pretty(recipe::plan(product, target, recipe::recipe(product, target, env), env)));
  if (verb == "is-allowed") return probe::println(recipe::is_allowed(*ctx, product, target, env) ? "true" : "false");
  if (verb == "allow") return done(recipe::allow(*ctx, product, target, env));
  if (verb == "ensure") {
    auto by = probe::requester(a);
    if (!by) return probe::usage("recipe");
    return done(recipe::ensure_allowed(*ctx, product, target, env, *by));
  }
  return probe::usage("recipe");
}

}  // namespace

PL_PROBE_AREA("recipe", recipe_area,
              "recipe ensure|show|plan|is-allowed|allow PRODUCT TARGET [--env NAME] [--by app|cli|mcp]\n"
              "  | allow-hash PRODUCT HASH | allow-request ID | yeses");
