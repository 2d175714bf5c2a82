// pl-probe scenario VERB ...: Ship scenarios.
#include <string>

#include "pl/base/fsx.hpp"
#include "pl/json/json.hpp"
#include "pl/release/scenario.hpp"
#include "pl/store/store.hpp"
#include "probe.hpp"
#include "product_json.hpp"

namespace {

namespace json = pl::json;
namespace sc = pl::release::scenario;

// Prints the scenario made or loaded for a product as compact JSON, or saves one given as JSON
// text. The default verb works from a product file alone, while load and save first open the store
// at its default root. Both default and load take the same three flags as hints. The first step
// that fails ends the run with its error.
sc::ScenarioHints hints_of(probe::Args a) {
  return {probe::flag(a, "--notarize"), probe::flag(a, "--updater-key"), probe::flag(a, "--ci-workflow")};
}

int print_scenario(const sc::Scenario& s) { return probe::println(json::to_compact(s)); }

int run(std::string_view verb, probe::Args a) {
  auto pos = probe::positional(a, {});
  if (verb == "default" && pos.size() == 1) {
    auto product = probe::product_from_json(pos[0]);
    if (!product) return probe::fail(product.error());
    return print_scenario(sc::default_scenario(*product, hints_of(a)));
  }
  // Opened only once default has had its turn, so that verb needs no store. A wrong verb or
  // argument count meets a store error before the usage text.
  auto st = pl::store::Store::open(pl::store::default_root());
  if (!st) return probe::fail(st.error());
  if (verb == "load" && pos.size() == 1) {
    auto product = st->product(pos[0]);
    if (!product) return probe::fail(product.error());
    auto s = sc::load_scenario(*st, *product, hints_of(a));
    if (!s) return probe::fail(s.error());
    return print_scenario(*s);
  }
  // Counts the raw arguments, so save takes no flags: ID, JSON and one flag make three and get the
  // usage text.
  if (verb == "save" && a.size() == 2) {
    auto s = json::from_text<sc::Scenario>(a[1]);
    if (!s) return probe::fail(s.error());
    if (auto r = sc::save_scenario(*st, a[0], *s); !r) return probe::fail(r.error());
    return 0;
  }
  return probe::usage("scenario");
}

PL_PROBE_AREA("scenario", run,
              "scenario default PRODUCT_FILE [--notarize] [--updater-key] [--ci-workflow] | load ID [flags] | "
              "save ID SCENARIO_JSON");

}  // namespace
