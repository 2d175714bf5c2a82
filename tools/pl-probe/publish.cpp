// pl-probe publish kinds: the destination kinds as a child process knows them
// (the test kind last); publish further: each kind's further settings, which
// the catalogue leaves out. scripts/destinations-table prints the README's
// table from both.
#include "pl/json/json.hpp"
#include "pl/publish/registry.hpp"
#include "probe.hpp"

namespace {

namespace json = pl::json;

}  // namespace

int probe::area::publish(std::string_view verb, probe::Args a) {
  if (verb == "kinds" && a.empty()) {
    for (const auto& info : pl::publish::registry::all()) probe::println(json::to_compact(info));
    return 0;
  }
  if (verb == "further" && a.empty()) {
    for (const auto& info : pl::publish::registry::all()) {
      json::Array keys;
      for (const auto& r : info.further) keys.emplace_back(r.key);
      probe::println(json::to_compact(json::Value::object({{"kind", info.kind}, {"further", json::Value(std::move(keys))}})));
    }
    return 0;
  }
  return probe::usage("publish");
}
