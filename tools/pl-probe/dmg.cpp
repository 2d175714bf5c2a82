// pl-probe dmg default|read|validate: the disk-image layout record as the back
// end writes and reads it, for the window's layout rule tests
// (apps/desktop/interface/src/lib/layout.test.ts).
//   dmg default NAME     the default layout, compact JSON
//   dmg read JSON        the layout read and written again
//   dmg validate JSON    nothing, or the message (exit 1)
#include "pl/json/json.hpp"
#include "pl/package/dmg/layout.hpp"
#include "probe.hpp"

namespace {

using pl::package::DmgLayout;

}  // namespace

int probe::area::dmg(std::string_view verb, probe::Args a) {
  if (a.size() != 1) return probe::usage("dmg");
  if (verb == "default") return probe::println(pl::json::to_compact(DmgLayout::default_for(a[0])));
  auto layout = pl::json::from_text<DmgLayout>(a[0]);
  if (!layout) return probe::fail(layout.error());
  if (verb == "read") return probe::println(pl::json::to_compact(*layout));
  if (verb != "validate") return probe::usage("dmg");
  auto valid = pl::package::dmg::validate(*layout);
  return valid ? 0 : probe::fail(valid.error());
}
