// pl-probe releases VERB ...: the release history in the store at PORTLARK_HOME, and comparison.
#include "pl/json/json.hpp"
#include "pl/release/compare.hpp"
#include "pl/release/history.hpp"
#include "pl/store/store.hpp"
#include "probe.hpp"

namespace {

namespace history = pl::release::history;
using pl::release::Release;

int run(std::string_view verb, probe::Args a) {
  if (verb == "compare" && a.size() == 2) {
    auto from = pl::json::from_text<Release>(a[0]);
    if (!from) return probe::fail(from.error());
    auto to = pl::json::from_text<Release>(a[1]);
    if (!to) return probe::fail(to.error());
    return probe::println(pl::json::to_compact(pl::release::compare::compare(*from, *to)));
  }
  if (!((verb == "save" && a.size() == 2) || ((verb == "list" || verb == "last-commit") && a.size() == 1)))
    return probe::usage("releases");
  auto store = pl::store::Store::open(pl::store::default_root());
  if (!store) return probe::fail(store.error());
  if (verb == "save") {
    auto release = pl::json::from_text<Release>(a[1]);
    if (!release) return probe::fail(release.error());
    if (auto saved = history::save_release(*store, a[0], *release); !saved) return probe::fail(saved.error());
    return 0;
  }
  if (verb == "list") {
    auto list = history::try_releases(*store, a[0]);
    if (!list) return probe::fail(list.error());
    for (const auto& r : *list) probe::println(r.version);
    return 0;
  }
  if (auto commit = history::last_published_commit(*store, a[0])) probe::println(*commit);
  return 0;
}

PL_PROBE_AREA("releases", run,
              "releases save ID RELEASE_JSON | releases list ID | releases last-commit ID | "
              "releases compare FROM_JSON TO_JSON");

}  // namespace
