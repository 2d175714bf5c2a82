// pl-probe own-commands fill TEXT --version V --tag T --product P [--files F]
// [--notes N] [--base DIR]: one of the person's own commands filled in, in a
// child whose HOME the test chooses; prints the resolved program, then each
// argument on its own line.
#include <string>

#include "pl/runner/own_command.hpp"
#include "probe.hpp"

namespace {

namespace oc = pl::own_command;

int run(std::string_view verb, probe::Args a) {
  auto pos = probe::positional(a, {"--version", "--tag", "--product", "--files", "--notes", "--base"});
  if (verb != "fill" || pos.size() != 1) return probe::usage("own-commands");
  auto r = oc::parse_commands(pos[0]);
  if (!r) return probe::fail(r.error());
  if (r->size() != 1) return probe::fail("give exactly one command");
  oc::Values v{probe::option(a, "--version").value_or(""), probe::option(a, "--tag").value_or(""),
               probe::option(a, "--product").value_or(""), probe::option(a, "--files"), probe::option(a, "--notes")};
  auto filled = oc::fill(r->front(), v, probe::option(a, "--base").value_or("."));
  if (!filled) return probe::fail(filled.error());
  std::string out = filled->program + "\n";
  for (const auto& arg : filled->args) out += arg + "\n";
  return probe::print(out);
}

PL_PROBE_AREA("own-commands", run,
              "own-commands fill TEXT --version V --tag T --product P [--files F] [--notes N] [--base DIR]");

}  // namespace
