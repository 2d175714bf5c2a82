// pl-probe announce prepare|excerpt|cut: what filing an announcement fixes
// (on the store at PORTLARK_HOME, secrets from --secret ACCOUNT=VALUE), and
// the message texts.
#include <fmt/format.h>

#include <string>
#include <vector>

#include "pl/base/fsx.hpp"
#include "pl/base/text.hpp"
#include "pl/json/json.hpp"
#include "pl/library/context.hpp"
#include "pl/publish/announce.hpp"
#include "given_secrets.hpp"
#include "probe.hpp"

namespace {

namespace announce = pl::publish::announce;
namespace json = pl::json;

int prepare(const std::vector<std::string>& p, probe::Args a) {
  auto text = pl::fsx::read_all(p[1]);
  if (!text) return probe::fail(text.error());
  auto config = json::from_text<pl::model::DestinationConfig>(*text);
  if (!config) return probe::fail(config.error());
  auto ctx = probe::open_context();
  if (!ctx) return probe::fail(ctx.error());
  probe::GivenSecrets given(a, ctx->secrets);
  if (given.status() != 0) return given.status();
  auto product = ctx->store.product(p[0]);
  if (!product) return probe::fail(product.error());
  auto prepared = announce::prepare(*ctx, *product, *config, p[2], p.size() > 3 ? p[3] : "");
  if (!prepared) return probe::fail(prepared.error());
  json::Array warnings;
  for (const auto& w : prepared->warnings) warnings.emplace_back(w);
  json::Object o;
  o.push_back_unchecked("facts", json::to_value(prepared->facts));
  o.push_back_unchecked("text", json::Value(prepared->text));
  o.push_back_unchecked("warnings", json::Value(std::move(warnings)));
  return probe::println(json::to_compact(json::Value(std::move(o))));
}

int run(std::string_view verb, probe::Args a) {
  const auto p = probe::positional(a, {"--secret"});
  if (verb == "prepare" && (p.size() == 3 || p.size() == 4)) return prepare(p, a);
  if (verb == "excerpt" && p.size() == 1) return probe::println(announce::excerpt(p[0]));
  if (verb == "cut" && p.size() == 2) {
    auto max = pl::text::read_u64(p[1]);
    if (!max) return probe::usage("announce");
    return probe::println(announce::cut(p[0], *max));
  }
  return probe::usage("announce");
}

PL_PROBE_VERBS("announce", "prepare excerpt cut", run,
               "announce prepare PRODUCT_ID CONFIG_FILE VERSION [NOTES] [--secret ACCOUNT=VALUE]... | excerpt TEXT | "
               "cut TEXT N");

}  // namespace
