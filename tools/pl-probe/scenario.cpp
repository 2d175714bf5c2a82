// pl-probe scenario VERB ...: Ship scenarios.
#include <string>

#include "pl/base/fsx.hpp"
#include "pl/json/json.hpp"
#include "pl/release/scenario.hpp"
#include "pl/store/store.hpp"
#include "probe.hpp"

namespace {

namespace json = pl::json;
namespace sc = pl::release::scenario;

sc::ScenarioHints hints_of(probe::Args a) {
  return {probe::flag(a, "--notarize"), probe::flag(a, "--updater-key"), probe::flag(a, "--ci-workflow")};
}

// A product file as written by hand may leave out what the default rules never
// read (id, root, source, dates, target names and build commands, labels);
// those get neutral values before the product is read.
pl::Result<pl::model::Product> product_from_file(const std::string& path) {
  auto text = PL_TRY(pl::fsx::read_all(path));
  auto value = PL_TRY(json::parse_value(text));
  if (auto* o = value.as_object()) {
    auto fill = [](json::Object& obj, std::string_view key, json::Value v) {
      if (!obj.contains(key)) obj.set(std::string(key), std::move(v));
    };
    fill(*o, "id", "product");
    fill(*o, "root", "/");
    fill(*o, "source", json::Value::object({{"kind", "local"}}));
    fill(*o, "added", "1970-01-01T00:00:00Z");
    if (auto* targets = o->find("targets"); targets && targets->as_array())
      for (auto& t : *targets->as_array())
        if (auto* to = t.as_object()) {
          if (const auto* id = to->find("id")) fill(*to, "name", *id);
          fill(*to, "build", json::Value(json::Array{}));
        }
    if (auto* dests = o->find("destinations"); dests && dests->as_array())
      for (auto& d : *dests->as_array())
        if (auto* dobj = d.as_object())
          if (const auto* kind = dobj->find("kind")) fill(*dobj, "label", *kind);
  }
  return json::from_value<pl::model::Product>(value);
}

int print_scenario(const sc::Scenario& s) { return probe::println(json::to_compact(s)); }

int run(std::string_view verb, probe::Args a) {
  auto pos = probe::positional(a, {});
  if (verb == "default" && pos.size() == 1) {
    auto product = product_from_file(pos[0]);
    if (!product) return probe::fail(product.error());
    return print_scenario(sc::default_scenario(*product, hints_of(a)));
  }
  auto st = pl::store::Store::open(pl::store::default_root());
  if (!st) return probe::fail(st.error());
  if (verb == "load" && pos.size() == 1) {
    auto product = st->product(pos[0]);
    if (!product) return probe::fail(product.error());
    auto s = sc::load_scenario(*st, *product, hints_of(a));
    if (!s) return probe::fail(s.error());
    return print_scenario(*s);
  }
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
