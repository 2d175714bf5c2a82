// pl-probe ready VERB ...: the readiness report of a product on the store at
// PORTLARK_HOME, the git line's counting and output patterns, the file count
// of a folder and the feed-address comparison.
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
  if (verb == "count-files" && a.size() == 1) return probe::println(fmt::format("{}", readiness::count_files(a[0])));
  if (verb == "compare-feed" && a.size() == 3) {
    std::optional<std::string> feed;
    if (a[1] != "-") feed = std::string(a[1]);
    const auto line = readiness::compare_feed(a[0], feed, a[2]);
    return probe::println(json::to_compact(json::Value::array(
        {json::to_value(line.state), json::Value(line.detail),
         line.action ? json::Value(*line.action) : json::Value()})));
  }
  if (verb == "notarization") {
    bool bad = false;
    const auto limit = probe::ms_option(a, "--limit-ms", bad);
    const auto pos = probe::positional(a, {"--limit-ms"});
    if (bad || pos.size() != 1) return probe::usage("ready");
    auto ctx = probe::open_context();
    if (!ctx) return probe::fail(ctx.error());
    auto product = ctx->store.product(pos[0]);
    if (!product) return probe::fail(product.error());
    return probe::println(json::to_compact(
        readiness::notarization_item(*ctx, *product, limit.value_or(readiness::kProfileLimit))));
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
              "ready report PRODUCT_ID | ready changes-of-code STATUS PATTERNS_JSON | ready patterns PRODUCT_ID | "
              "ready notarization PRODUCT_ID [--limit-ms N] | ready count-files FOLDER | ready compare-feed APP_ADDRESS FEED_ADDRESS|- WHAT");

}  // namespace
