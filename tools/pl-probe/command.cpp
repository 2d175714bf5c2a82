// pl-probe command VERB ...: reading, writing and showing commands.
#include "pl/json/json.hpp"
#include "pl/model/command.hpp"
#include "probe.hpp"

namespace {

namespace json = pl::json;
using pl::model::CommandSpec;

// Reads T from text, or from an already parsed value with --tree (no positions).
template <class T>
pl::Result<T> read_arg(const std::string& text, bool tree) {
  if (!tree) return json::from_text<T>(text);
  auto v = json::parse_value(text);
  if (!v) return std::unexpected(v.error());
  return json::from_value<T>(*v);
}

template <class T>
int read_and_print(const std::string& text, probe::Args a) {
  auto r = read_arg<T>(text, probe::flag(a, "--tree"));
  if (!r) return probe::fail(r.error());
  return probe::print(probe::flag(a, "--compact") ? json::to_compact(*r) : json::to_pretty(*r));
}

int run(std::string_view verb, probe::Args a) {
  auto pos = probe::positional(a, {});
  if (verb == "read" && pos.size() == 1) {
    if (probe::flag(a, "--list")) return read_and_print<std::vector<CommandSpec>>(pos[0], a);
    if (probe::flag(a, "--optional")) return read_and_print<std::optional<CommandSpec>>(pos[0], a);
    return read_and_print<CommandSpec>(pos[0], a);
  }
  if (verb == "display" && pos.size() == 1) {
    auto r = read_arg<CommandSpec>(pos[0], probe::flag(a, "--tree"));
    if (!r) return probe::fail(r.error());
    return probe::println(r->display());
  }
  if (verb == "quote" && pos.size() == 1) return probe::println(pl::model::quote(pos[0]));
  if (verb == "git") return probe::print(json::to_pretty(CommandSpec::git({a.begin(), a.end()})));
  return probe::usage("command");
}

PL_PROBE_AREA("command", run,
              "command read JSON [--tree] [--compact] [--list|--optional] | display JSON [--tree] | "
              "quote WORD | git ARGS...");

}  // namespace
