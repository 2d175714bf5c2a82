// pl-probe ready report PRODUCT_ID: the readiness report of a product on the
// store at PORTLARK_HOME, which bench/ready_vs_git_status.sh times.
#include "pl/flow/readiness.hpp"
#include "pl/json/json.hpp"
#include "pl/library/context.hpp"
#include "given_secrets.hpp"
#include "probe.hpp"

int probe::area::ready(std::string_view verb, probe::Args a) {
  if (verb != "report" || a.size() != 1) return probe::usage("ready");
  auto ctx = probe::open_context();
  if (!ctx) return probe::fail(ctx.error());
  auto report = pl::flow::readiness::readiness(*ctx, a[0]);
  if (!report) return probe::fail(report.error());
  return probe::println(pl::json::to_compact(*report));
}
