// pl-probe credfile VERB ...: checking credential files and pasted keys.
#include "pl/store/credfile.hpp"
#include "pl/json/json.hpp"
#include "probe.hpp"

namespace {

namespace credfile = pl::credfile;

int run(std::string_view verb, probe::Args a) {
  auto pos = probe::positional(a, {});
  if (verb == "read" && pos.size() == 2) {
    // Only what may be shown; the key itself stays out of the output.
    auto r = credfile::read_file(pos[0], pos[1]);
    return r ? probe::println(pl::json::to_compact(r->info)) : probe::fail(r.error());
  }
  if (verb == "validate" && pos.size() == 2) {
    auto r = credfile::validate_account(pos[0], pos[1]);
    if (!r) return probe::fail(r.error());
    return probe::println(*r ? pl::json::to_compact(**r) : "none");
  }
  if (verb == "key-id" && pos.size() == 1) return probe::println(credfile::key_id_from_name(pos[0]).value_or("none"));
  if (verb == "plain" && pos.size() == 1) return probe::println(credfile::is_plain(pos[0]) ? "true" : "false");
  return probe::usage("credfile");
}

PL_PROBE_AREA("credfile", run, "credfile read ACCOUNT FILE | validate ACCOUNT VALUE | key-id NAME | plain ACCOUNT");

}  // namespace
