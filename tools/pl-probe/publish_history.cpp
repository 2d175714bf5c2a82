// pl-probe publish history|history-append|record-published: the publish
// history and the release record of a publish, in the store at PORTLARK_HOME,
// written by processes at once in the tests of its lock.
#include "pl/json/json.hpp"
#include "pl/publish/history.hpp"
#include "pl/publish/input.hpp"
#include "pl/publish/release_record.hpp"
#include "pl/store/store.hpp"
#include "probe.hpp"

namespace {

namespace json = pl::json;
namespace history = pl::publish::history;
namespace release_record = pl::publish::release_record;

int run(std::string_view verb, probe::Args a) {
  const bool fits = (verb == "history" && a.size() == 1) || (verb == "history-append" && a.size() == 2) ||
                    (verb == "record-published" && a.size() == 3);
  if (!fits) return probe::usage("publish");
  auto store = pl::store::Store::open(pl::store::default_root());
  if (!store) return probe::fail(store.error());
  if (verb == "history") {
    auto list = history::try_history(*store, a[0]);
    return list ? probe::println(json::to_compact(*list)) : probe::fail(list.error());
  }
  pl::Status done;
  if (verb == "history-append") {
    auto record = json::from_text<history::PublishRecord>(a[1]);
    if (!record) return probe::fail(record.error());
    done = history::append(*store, a[0], *record);
  } else {
    auto input = json::from_text<pl::publish::PublishInput>(a[0]);
    if (!input) return probe::fail(input.error());
    auto result = json::from_text<pl::publish::PublishResult>(a[1]);
    if (!result) return probe::fail(result.error());
    done = release_record::record_published(*store, *input, *result, a[2]);
  }
  return done ? 0 : probe::fail(done.error());
}

PL_PROBE_VERBS("publish", "history history-append record-published", run,
               "history PRODUCT | history-append PRODUCT RECORD_JSON | record-published INPUT_JSON RESULT_JSON JOB_ID");

}  // namespace
