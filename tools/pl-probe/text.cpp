// pl-probe text VERB ...: names and text helpers.
#include <cstdlib>

#include "pl/store/names.hpp"
#include "pl/base/text.hpp"
#include "probe.hpp"

namespace {

// Passes each verb's argument to one text or naming helper and prints what it returns.
int run(std::string_view verb, probe::Args a) {
  // Tested before the size check below because count alone takes two arguments. strtoull gives 0
  // for text without leading digits, so "count x file" counts 0.
  if (verb == "count" && a.size() == 2) return probe::println(pl::text::count(std::strtoull(a[0].c_str(), nullptr, 10), a[1]));
  if (a.size() != 1) return probe::usage("text");
  if (verb == "sh-quote") return probe::println(pl::text::sh_quote(a[0]));
  if (verb == "slug") return probe::println(pl::store::slug(a[0]));
  if (verb == "sanitize") return probe::println(pl::store::sanitize(a[0]));
  if (verb == "trim") return probe::println(pl::text::trim_unicode(a[0]));
  if (verb == "lossy") return probe::println(pl::text::from_utf8_lossy(a[0]));
  return probe::usage("text");
}

PL_PROBE_AREA("text", run, "text slug TEXT | sanitize TEXT | trim TEXT | lossy TEXT | count N NOUN | sh-quote WORD");

}  // namespace
