// pl-probe expiry life ACCOUNT: a credential's lifetime row, whose page may
// come from the npm the child finds on its PATH.
#include "pl/json/json.hpp"
#include "pl/publish/expiry.hpp"
#include "probe.hpp"

namespace {

namespace expiry = pl::publish::expiry;
namespace json = pl::json;

int expiry_run(std::string_view verb, probe::Args a) {
  if (verb != "life" || a.size() != 1) return probe::usage("expiry");
  auto row = expiry::life(a[0]);
  if (!row) return probe::println("none");
  auto v = json::Value::object({
      {"account", json::Value(row->account)},
      {"service", json::Value(row->service)},
      {"days", row->days ? json::Value(*row->days) : json::Value()},
      {"page", row->page ? json::Value(*row->page) : json::Value()},
  });
  return probe::println(json::to_compact(v));
}

PL_PROBE_AREA("expiry", expiry_run, "expiry life ACCOUNT");

}  // namespace
