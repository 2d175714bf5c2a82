// pl-probe desktop VERB: the desktop core without a window.
//   call CMD JSON   one call from the window "main"; the answer's value, or
//                   the failure on standard error with status 1
//   bridge          the headless host on standard input and output
//   commands        the command names, one a line, in byte order
//   permissions     each command's "allow-" then "deny-" permission
#include <cstdio>

#include "pl/desktop/bridge.hpp"
#include "pl/desktop/commands.hpp"
#include "pl/desktop/permissions.hpp"
#include "probe.hpp"

namespace {

int desktop(std::string_view verb, probe::Args a) {
  if (verb == "call" && a.size() == 2) return pl::desktop::bridge::call_once(a[0], a[1], stdout, stderr);
  if (verb == "bridge" && a.empty()) return pl::desktop::bridge::serve(stdin, stdout);
  if (verb == "commands" && a.empty()) {
    for (const auto& c : pl::desktop::commands()) probe::println(c.name);
    return 0;
  }
  if (verb == "permissions" && a.empty()) {
    for (const auto& p : pl::desktop::permissions()) probe::println(p.id);
    return 0;
  }
  return probe::usage("desktop");
}

}  // namespace

PL_PROBE_AREA("desktop", desktop, "desktop (call CMD JSON | bridge | commands | permissions)");
