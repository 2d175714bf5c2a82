// pl-probe store VERB ...: the store at PORTLARK_HOME (or the default root).
#include <cstdlib>

#include <fmt/format.h>

#include "pl/dates.hpp"
#include "pl/store.hpp"
#include "probe.hpp"

namespace {

namespace store = pl::store;

int run(std::string_view verb, probe::Args a) {
  if (verb == "root" && a.empty()) return probe::println(store::default_root().native());
  if (verb == "local-offset" && a.size() == 1) {
    auto t = pl::dates::Instant{} + std::chrono::seconds(std::strtoll(a[0].c_str(), nullptr, 10));
    auto o = store::local_offset(t);
    return probe::println(fmt::format("{} {} {} {}", o.total_seconds, o.hours(), o.minutes(), o.seconds()));
  }
  if (verb == "local-date" && a.empty()) return probe::println(store::local_date());
  if (verb == "short-time" && a.size() == 1) return probe::println(store::short_time(a[0]));
  return probe::usage("store");
}

PL_PROBE_AREA("store", run, "store root | local-offset UNIX | local-date | short-time TEXT");

}  // namespace
