// pl-probe rollback plan PRODUCT_JSON CURRENT_JSON TARGET_JSON: the rollback plan as compact JSON.
#include <string>

#include "pl/json/json.hpp"
#include "pl/flow/rollback.hpp"
#include "probe.hpp"

namespace {

namespace json = pl::json;

void fill(json::Object& o, std::string_view key, json::Value v) {
  if (!o.contains(key)) o.set(std::string(key), std::move(v));
}

// A product written by hand may leave out what planning never reads (id,
// source, the date added) and the folder; a missing folder pins nothing.
// Destinations without a label are labelled by their kind.
pl::Result<pl::model::Product> product_arg(std::string_view text) {
  auto value = PL_TRY(json::parse_value(text));
  if (auto* o = value.as_object()) {
    fill(*o, "id", "product");
    fill(*o, "root", "/nope");
    fill(*o, "source", json::Value::object({{"kind", "local"}}));
    fill(*o, "added", "1970-01-01T00:00:00Z");
    if (auto* dests = o->find("destinations"); dests && dests->as_array())
      for (auto& d : *dests->as_array())
        if (auto* dobj = d.as_object())
          if (const auto* kind = dobj->find("kind")) fill(*dobj, "label", *kind);
  }
  return json::from_value<pl::model::Product>(value);
}

// A release written by hand may leave out the time it was made.
pl::Result<pl::release::Release> release_arg(std::string_view text) {
  auto value = PL_TRY(json::parse_value(text));
  if (auto* o = value.as_object()) fill(*o, "created", "1970-01-01T00:00:00Z");
  return json::from_value<pl::release::Release>(value);
}

int run(std::string_view verb, probe::Args a) {
  if (verb != "plan" || a.size() != 3) return probe::usage("rollback");
  auto product = product_arg(a[0]);
  if (!product) return probe::fail(product.error());
  auto current = release_arg(a[1]);
  if (!current) return probe::fail(current.error());
  auto target = release_arg(a[2]);
  if (!target) return probe::fail(target.error());
  return probe::println(json::to_compact(pl::flow::rollback::plan(*product, *current, *target)));
}

PL_PROBE_AREA("rollback", run, "rollback plan PRODUCT_JSON CURRENT_JSON TARGET_JSON");

}  // namespace
