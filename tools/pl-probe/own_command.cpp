// pl-probe own-commands VERB ...: the parser and helpers of the person's own commands.
#include <string>
#include <vector>

#include "pl/json/json.hpp"
#include "pl/runner/own_command.hpp"
#include "probe.hpp"

namespace {

namespace oc = pl::own_command;

int run(std::string_view verb, probe::Args a) {
  auto pos = probe::positional(a, {"--version", "--tag", "--product", "--files", "--notes", "--base", "--scope"});
  if (verb == "parse" && pos.size() == 1) {
    auto r = oc::parse_commands(pos[0]);
    if (!r) return probe::fail(r.error());
    return probe::print(pl::json::to_pretty(*r));
  }
  if (verb == "fill" && pos.size() == 1) {
    // TEXT holds one command; prints the resolved program, then each argument on its own line.
    auto r = oc::parse_commands(pos[0]);
    if (!r) return probe::fail(r.error());
    if (r->size() != 1) return probe::fail("give exactly one command");
    oc::Values v{probe::option(a, "--version").value_or(""), probe::option(a, "--tag").value_or(""),
                 probe::option(a, "--product").value_or(""), probe::option(a, "--files"),
                 probe::option(a, "--notes")};
    auto filled = oc::fill(r->front(), v, probe::option(a, "--base").value_or("."));
    if (!filled) return probe::fail(filled.error());
    std::string out = filled->program + "\n";
    for (const auto& arg : filled->args) out += arg + "\n";
    return probe::print(out);
  }
  if (verb == "uses" && pos.size() == 2) {
    auto r = oc::parse_commands(pos[0]);
    if (!r) return probe::fail(r.error());
    return probe::println(oc::uses(*r, pos[1]) ? "true" : "false");
  }
  if (verb == "env-names" && pos.size() == 1) {
    auto r = oc::env_names(pos[0]);
    if (!r) return probe::fail(r.error());
    std::string out;
    for (const auto& n : *r) out += n + "\n";
    return probe::print(out);
  }
  if (verb == "account" && pos.size() == 1) {
    auto scope = probe::option(a, "--scope");
    return probe::println(oc::account_for(scope ? std::optional<std::string_view>(*scope) : std::nullopt, pos[0]));
  }
  if (verb == "new-scope" && pos.size() == 1) return probe::println(oc::new_scope(pos[0]));
  if (verb == "is-scope-of" && pos.size() == 2) return probe::println(oc::is_scope_of(pos[0], pos[1]) ? "true" : "false");
  return probe::usage("own-commands");
}

PL_PROBE_AREA("own-commands", run,
              "own-commands parse TEXT (the commands as JSON) | fill TEXT --version V --tag T --product P [--files F] [--notes N] "
              "[--base DIR] | uses TEXT NAME | env-names TEXT | account NAME [--scope S] | new-scope PRODUCT | "
              "is-scope-of SCOPE PRODUCT");

}  // namespace
