// pl-probe version VERB ...: planning and writing a new version into version
// files, and refreshing a stored product's version from its folder. FILES is
// a JSON array of VersionFile records, as text.
#include <fmt/format.h>

#include "pl/detect/refresh.hpp"
#include "pl/detect/version.hpp"
#include "pl/json/json.hpp"
#include "pl/store/store.hpp"
#include "probe.hpp"

namespace {

namespace json = pl::json;
namespace detect = pl::detect;
namespace version = pl::detect::version;
namespace refresh = pl::detect::refresh;

// Plans, writes and checks versions in a product's files. The plan and set verbs share plan_verb,
// which parses FILES and then either asks for the plan or calls set_version. The refresh verb
// opens the store and prints one JSON object, while disagreeing compares just the records it is
// given. An error at any step goes through probe::fail before any result is printed.
pl::Result<std::vector<detect::VersionFile>> files_arg(const std::string& text) {
  return json::from_text<std::vector<detect::VersionFile>>(text);
}

// An empty list prints nothing and still returns 0, so a plan without notes succeeds silently.
int print_lines(const std::vector<std::string>& lines) {
  for (const auto& l : lines) probe::println(l);
  return 0;
}

int plan_verb(const std::string& root, const std::string& files_text, const std::string& v, bool write) {
  auto files = files_arg(files_text);
  if (!files) return probe::fail(files.error());
  if (!write) {
    auto plan = version::plan_version(root, *files, v);
    if (!plan) return probe::fail(plan.error());
    return print_lines(plan->notes());
  }
  auto written = version::set_version(root, *files, v);
  if (!written) return probe::fail(written.error());
  // The paths come first, one to a line, and the notes follow with no separator between them.
  for (const auto& p : written->paths) probe::println(p.native());
  return print_lines(written->notes());
}

int refresh_verb(const std::string& id) {
  auto st = pl::store::Store::open(pl::store::default_root());
  if (!st) return probe::fail(st.error());
  auto check = refresh::refresh_version(*st, id);
  if (!check) return probe::fail(check.error());
  // An absent text keeps its key with a null value, so a reader finds the same five keys in each
  // answer.
  auto text_or_null = [](const std::optional<std::string>& s) { return s ? json::Value(*s) : json::Value(); };
  // Keys in this order whatever object order the program uses.
  json::Object out;
  out.push_back_unchecked("version", text_or_null(check->product.version));
  out.push_back_unchecked("before", text_or_null(check->before));
  out.push_back_unchecked("note", text_or_null(check->note()));
  out.push_back_unchecked("files", json::to_value(check->files));
  out.push_back_unchecked("ready_made", check->ready_made);
  return probe::println(json::to_compact(json::Value(std::move(out))));
}

int run(std::string_view verb, probe::Args a) {
  if (verb == "check" && a.size() == 1) {
    // An accepted version prints nothing; the exit status is the answer.
    auto st = version::check_version(a[0]);
    return st ? 0 : probe::fail(st.error());
  }
  // The last argument is true only for set, which keeps plan away from set_version.
  if ((verb == "plan" || verb == "set") && a.size() == 3) return plan_verb(a[0], a[1], a[2], verb == "set");
  if (verb == "refresh" && a.size() == 1) return refresh_verb(a[0]);
  if (verb == "disagreeing" && a.size() == 1) {
    auto files = files_arg(a[0]);
    if (!files) return probe::fail(files.error());
    auto odd = refresh::disagreeing(*files);
    // No output with status 0 means that the files agree.
    return odd.empty() ? 0 : probe::println(refresh::files_with_versions(odd));
  }
  return probe::usage("version");
}

PL_PROBE_AREA("version", run,
              "version check TEXT | plan ROOT FILES VERSION | set ROOT FILES VERSION | refresh PRODUCT_ID | "
              "disagreeing FILES");

}  // namespace
