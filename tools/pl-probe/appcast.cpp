// pl-probe appcast VERB ...: rendering and reading Sparkle appcasts.
#include "pl/base/fsx.hpp"
#include "pl/json/json.hpp"
#include "pl/release/appcast.hpp"
#include "probe.hpp"

namespace {

using pl::appcast::AppcastItem;

int run(std::string_view verb, probe::Args a) {
  if (verb == "render" && a.size() == 2) {
    auto text = pl::fsx::read_all(a[1]);
    if (!text) return probe::fail(text.error());
    auto items = pl::json::from_text<std::vector<AppcastItem>>(*text);
    if (!items) return probe::fail(items.error());
    return probe::print(pl::appcast::appcast(a[0], *items));
  }
  if ((verb == "parse" && a.size() == 1) || (verb == "roundtrip" && a.size() == 2)) {
    auto text = pl::fsx::read_all(a[0]);
    if (!text) return probe::fail(text.error());
    auto items = pl::appcast::parse_appcast(*text);
    if (!items) return probe::fail(items.error());
    if (verb == "roundtrip") return probe::print(pl::appcast::appcast(a[1], *items));
    for (const auto& it : *items) probe::println(pl::json::to_compact(it));
    return 0;
  }
  return probe::usage("appcast");
}

PL_PROBE_AREA("appcast", run, "appcast render TITLE ITEMS_FILE | parse FILE | roundtrip FILE TITLE");

}  // namespace
