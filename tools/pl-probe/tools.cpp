// pl-probe tools VERB ...: program lookup, install hints and tool statuses.
#include "pl/json/json.hpp"
#include "pl/tools/known.hpp"
#include "probe.hpp"

namespace {

// Looks up programs, install hints and tool statuses by name and prints one answer per call. The
// verb and the number of names left after the options choose the branch, and a mismatch falls
// through to the usage text.
int run(std::string_view verb, probe::Args a) {
  auto pos = probe::positional(a, {"--npm", "--brew"});
  if (verb == "find" && pos.size() == 1) {
    auto p = pl::tools::find(pos[0]);
    if (!p) return probe::fail(pl::not_installed(pos[0]));
    return probe::println(p->string());
  }
  if (verb == "hint" && pos.size() == 1) return probe::println(pl::tools::install_hint(pos[0]));
  if (verb == "npm-first" && pos.size() == 1) {
    auto npm = probe::option(a, "--npm"), brew = probe::option(a, "--brew");
    // Both options must be given as exactly yes or no; a missing --brew or "--npm true" ends in
    // the usage text.
    auto yes_no = [](const std::optional<std::string>& v) { return v && (*v == "yes" || *v == "no"); };
    if (!yes_no(npm) || !yes_no(brew)) return probe::usage("tools");
    // The hint before the check for npm, so that the flags decide alone.
    std::string hint;
    // The prefix is tested before the table of known tools. A name that fits neither leaves the
    // hint empty, and npm_first is given that empty text.
    if (pos[0].starts_with("rustup-target:"))
      hint = pl::tools::install_hint(pos[0]);
    else if (const auto* row = pl::tools::known_tool(pos[0]))
      hint = std::string(row->install_hint);
    return probe::println(pl::tools::npm_first(hint, *npm == "yes", *brew == "yes"));
  }
  if (verb == "status" && pos.size() == 1) return probe::println(pl::json::to_pretty(pl::tools::status(pos[0])));
  if (verb == "status" && pos.empty()) return probe::println(pl::json::to_pretty(pl::tools::all_statuses()));
  return probe::usage("tools");
}

PL_PROBE_AREA("tools", run,
              "tools find NAME | hint NAME | npm-first NAME --npm yes|no --brew yes|no | status [NAME]");

}  // namespace
