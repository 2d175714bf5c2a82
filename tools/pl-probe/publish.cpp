// pl-probe publish kinds | settings declared KIND KEY: the destination kinds
// as a child process knows them (the test kind last; scripts/destinations-table
// prints the README's table from them), and a declared setting, whose help may
// name the registry npm answers once per process.
#include "pl/json/json.hpp"
#include "pl/publish/registry.hpp"
#include "pl/publish/settings.hpp"
#include "probe.hpp"

namespace {

namespace json = pl::json;

int run(std::string_view verb, probe::Args a) {
  if (verb == "kinds" && a.empty()) {
    for (const auto& info : pl::publish::registry::all()) probe::println(json::to_compact(info));
    return 0;
  }
  if (verb == "settings" && a.size() == 3 && a[0] == "declared") {
    auto r = pl::publish::settings::declared(a[1], a[2]);
    return probe::println(r ? json::to_compact(*r) : "none");
  }
  return probe::usage("publish");
}

PL_PROBE_AREA("publish", run, "publish kinds | settings declared KIND KEY");

}  // namespace
