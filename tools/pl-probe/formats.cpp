// pl-probe formats VERB ...: the package formats' shared rules.
//   formats manifest DIR   the JSON of DIR's manifest.json (null when unreadable)
#include "pl/json/json.hpp"
#include "pl/package/formats.hpp"
#include "probe.hpp"

namespace {

int run(std::string_view verb, probe::Args a) {
  if (verb == "manifest" && a.size() == 1)
    return probe::println(pl::json::to_compact(pl::package::formats::manifest_of(a[0])));
  return probe::usage("formats");
}

PL_PROBE_AREA("formats", run, "formats manifest DIR");

}  // namespace
