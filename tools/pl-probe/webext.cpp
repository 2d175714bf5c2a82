// pl-probe webext VERB ...: what a browser extension's package leaves out.
#include "pl/json/json.hpp"
#include "pl/model/webext.hpp"
#include "probe.hpp"

namespace {

namespace webext = pl::webext;

// Shows what stays out of a browser extension's package. The --ref folders are gathered once and
// handed to zip-excludes, ignores and leave-out, while refs works out such folders from a
// manifest.
int run(std::string_view verb, probe::Args a) {
  auto pos = probe::positional(a, {"--ref"});
  auto refs_list = probe::options(a, "--ref");
  webext::Referenced refs(refs_list.begin(), refs_list.end());
  if (verb == "refs" && pos.size() == 1) {
    // The argument is the manifest's JSON text itself, not a path to it.
    auto manifest = pl::json::parse_value(pos[0]);
    if (!manifest) return probe::fail(manifest.error());
    return probe::println(pl::json::to_compact(webext::referenced_dirs(*manifest)));
  }
  if (verb == "zip-excludes" && pos.empty()) return probe::println(pl::json::to_pretty(webext::zip_excludes(refs)));
  if (verb == "ignores" && pos.empty()) return probe::println(pl::json::to_pretty(webext::web_ext_ignores(refs)));
  // Both answers are printed as words, so "false" is a normal result and not a failure. --dir is
  // passed on to say that PATH is a folder.
  if (verb == "leave-out" && pos.size() == 1)
    return probe::println(webext::leave_out(pos[0], probe::flag(a, "--dir"), refs) ? "true" : "false");
  return probe::usage("webext");
}

PL_PROBE_AREA("webext", run,
              "webext refs MANIFEST_JSON | zip-excludes [--ref DIR]... | ignores [--ref DIR]... | "
              "leave-out PATH [--dir] [--ref DIR]...");

}  // namespace
