// pl-probe error VERB ...: builds an Error and prints its display text.
#include <cstdlib>

#include "probe.hpp"

namespace {

int run(std::string_view verb, probe::Args a) {
  if (verb == "message" && a.size() == 1) return probe::fail(pl::msg(a[0]));
  if (verb == "not-found" && a.size() == 1) return probe::fail(pl::not_found(a[0]));
  if (verb == "not-installed" && a.size() == 1) return probe::fail(pl::not_installed(a[0]));
  if (verb == "os" && a.size() == 1) return probe::fail(pl::io_error(std::atoi(a[0].c_str())));
  if (verb == "command-failed" && (a.size() == 2 || a.size() == 3)) {
    // command [code] tail
    std::optional<int32_t> code;
    if (a.size() == 3) code = static_cast<int32_t>(std::strtol(a[1].c_str(), nullptr, 10));
    return probe::fail(pl::command_failed(a[0], code, a.back()));
  }
  return probe::usage("error");
}

PL_PROBE_AREA("error", run,
              "error message TEXT | not-found WHAT | not-installed PROGRAM | os ERRNO | "
              "command-failed COMMAND [CODE] TAIL");

}  // namespace
