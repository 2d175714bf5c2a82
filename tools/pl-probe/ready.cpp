// pl-probe ready VERB ...: the readiness report of a product on the store at
// PORTLARK_HOME, and the git line's counting and output patterns.
#include <fmt/format.h>

#include "pl/flow/readiness.hpp"
#include "pl/json/json.hpp"
#include "pl/library/context.hpp"
#include "given_secrets.hpp"
#include "probe.hpp"

namespace {

namespace json = pl::json;
namespace readiness = pl::flow::readiness;

int run(std::string_view verb, probe::Args a) {
  if (verb == "changes-of-code" && a.size() == 2) {
    auto patterns = json::from_text<std::vector<std::string>>(a[1]);
    if (!patterns) return probe::fail(patterns.error());
    return probe::println(fmt::format("{}", readiness::changes_of_code(a[0], *patterns)));
  }
  if ((verb != "report" && verb != "patterns") || a.size() != 1) return probe::usage("ready");
  auto ctx = probe::open_context();
  if (!ctx) return probe::fail(ctx.error());
  if (verb == "patterns") {
    auto product = ctx->store.product(a[0]);
    if (!product) return probe::fail(product.error());
    return probe::println(json::to_compact(readiness::build_output_patterns(*product)));
  }
  auto report = readiness::readiness(*ctx, a[0]);
  if (!report) return probe::fail(report.error());
  return probe::println(json::to_compact(*report));
}

PL_PROBE_AREA("ready", run,
              "ready report PRODUCT_ID | ready changes-of-code STATUS PATTERNS_JSON | ready patterns PRODUCT_ID");

}  // namespace
