// pl-probe json VERB ...: the JSON reader and writers.
#include "pl/json/json.hpp"
#include "probe.hpp"

namespace {

namespace json = pl::json;

int run(std::string_view verb, probe::Args a) {
  if (probe::flag(a, "--sorted")) json::set_object_order(json::ObjectOrder::Sorted);
  auto pos = probe::positional(a, {});
  if ((verb == "compact" || verb == "pretty") && pos.size() == 1) {
    auto v = json::parse_value(pos[0]);
    if (!v) return probe::fail(v.error());
    return probe::print(verb == "pretty" ? json::to_pretty(*v) : json::to_compact(*v));
  }
  if (verb == "valid" && pos.size() == 1) return probe::println(json::is_json(pos[0]) ? "true" : "false");
  if (verb == "equal" && pos.size() == 2) {
    auto x = json::parse_value(pos[0]);
    if (!x) return probe::fail(x.error());
    auto y = json::parse_value(pos[1]);
    if (!y) return probe::fail(y.error());
    return probe::println(*x == *y ? "true" : "false");
  }
  return probe::usage("json");
}

PL_PROBE_AREA("json", run,
              "json compact|pretty TEXT [--sorted] | valid TEXT | equal TEXT TEXT");

}  // namespace
