// `portlark ready`: the readiness report of a product, one line per concern
// with the next step where there is one; `--check` lets a script stop on a
// blocked line.
#include <fmt/format.h>

#include <algorithm>

#include "pl/cli/dispatch.hpp"
#include "pl/cli/frame.hpp"
#include "pl/cli/words.hpp"
#include "pl/flow/products.hpp"
#include "pl/flow/readiness.hpp"
#include "pl/flow/signing.hpp"
#include "pl/json/json.hpp"

#include "handlers.hpp"

namespace pl::cli {

namespace {

namespace readiness = flow::readiness;
using readiness::ReadyState;

std::string report_text(const model::Product& product, const std::vector<readiness::ReadinessItem>& items) {
  std::string out = product.name + "\n";
  for (const auto& item : items) {
    out += fmt::format("[{}] {}: {}\n", padded(json::Enum<ReadyState>::names[static_cast<size_t>(item.state)], 9),
                       item.title, item.detail);
    if (!item.action || item.state == ReadyState::ready) continue;
    out += "            Next: " + flow::signing::cli_wording(*item.action, product.id);
    if (item.suggested)
      out += fmt::format(" (portlark destinations add {} {})", product.id, item.suggested->kind);
    out += "\n";
  }
  return out;
}

}  // namespace

Result<int> ready_command(Context& ctx, const Invocation& inv) {
  const auto& a = inv.args();
  const model::Product product = PL_TRY(flow::products::find_product(ctx.store, a.text("product")));
  const auto items = PL_TRY(readiness::readiness(ctx, product.id));
  const bool blocked =
      std::any_of(items.begin(), items.end(), [](const auto& item) { return item.state == ReadyState::blocked; });
  if (a.flag("json"))
    print_json(items);
  else
    sink::out(report_text(product, items));
  return a.flag("check") && blocked ? 1 : 0;
}

}  // namespace pl::cli
