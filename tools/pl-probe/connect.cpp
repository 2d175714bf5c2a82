// pl-probe connect VERB ...: the agent connector's table entries, its view of
// the environment and its runner.
#include <chrono>
#include <cstdlib>

#include "pl/base/text.hpp"
#include "pl/json/json.hpp"
#include "probe.hpp"
#include "tovik/detect.hpp"
#include "tovik/table.hpp"

namespace {

using tovik::detect::Env;

std::string shown(const std::optional<std::filesystem::path>& p) {
  return p ? pl::text::from_utf8_lossy(p->native()) : std::string("none");
}

int env_verb(const Env& env, probe::Args a) {
  if (a.empty()) return probe::usage("connect");
  const std::string& what = a[0];
  auto agent = [&]() -> const tovik::table::Agent* {
    return a.size() == 2 ? tovik::table::find_agent(a[1]) : nullptr;
  };
  if (what == "find" && a.size() == 2) return probe::println(shown(env.find(a[1])));
  if (what == "var" && a.size() == 2) return probe::println(env.var(a[1]).value_or("none"));
  if (what == "config" || what == "installed") {
    const auto* row = agent();
    if (!row) return probe::fail("no such agent");
    if (what == "config") return probe::println(shown(env.config(*row)));
    return probe::println(env.installed(*row) ? "true" : "false");
  }
  if (what == "path" && a.size() == 1) {
    for (const auto& f : env.shell().path) probe::println(pl::text::from_utf8_lossy(f.native()));
    return 0;
  }
  if (what == "wrong-place" && a.size() == 1) return probe::println(env.wrong_place().value_or("none"));
  if (what == "child-env" && a.size() == 1) {
    for (const auto& [k, v] : env.child_env()) probe::println(k + "=" + v);
    return 0;
  }
  if (what == "app") {
    const auto rest = a.subspan(1);
    const auto names = probe::positional(rest, {"--id"});
    const auto ids = probe::options(rest, "--id");
    if (names.empty()) return probe::usage("connect");
    return probe::println(shown(env.app(names, ids)));
  }
  return probe::usage("connect");
}

int run_verb(probe::Args a) {
  long limit_ms = 5000;
  size_t i = 0;
  if (i + 1 < a.size() && a[i] == "--limit-ms") {
    limit_ms = std::strtol(a[i + 1].c_str(), nullptr, 10);
    i += 2;
  }
  if (i >= a.size() || a[i] != "--" || i + 1 >= a.size()) return probe::usage("connect");
  tovik::detect::Command command{a[i + 1], {a.begin() + static_cast<std::ptrdiff_t>(i) + 2, a.end()}, {}};
  auto ran = tovik::detect::run(command, std::chrono::milliseconds(limit_ms));
  if (!ran) return probe::println("nothing");
  return probe::println(pl::json::to_compact(pl::json::Value::array({ran->output, ran->success})));
}

int run(std::string_view verb, probe::Args a) {
  if (verb == "entry" && a.size() == 3) {
    pl::json::Object entry;
    for (auto& [k, v] : tovik::table::entry_fields(a[0], a[1], a[2])) entry.push_back_unchecked(k, std::move(v));
    return probe::println(pl::json::to_compact(pl::json::Value(std::move(entry))));
  }
  if (verb == "run") return run_verb(a);
  if (verb == "env") {
    auto env = Env::from_process();
    if (!env) return probe::fail(env.error());
    return env_verb(*env, a);
  }
  return probe::usage("connect");
}

PL_PROBE_AREA("connect", run,
              "connect entry STYLE APP COMMAND | env find NAME | env config AGENT | env installed AGENT | "
              "env var NAME | env path | env wrong-place | env child-env | env app NAME... [--id ID]... | "
              "run [--limit-ms N] -- PROGRAM ARGS...");

}  // namespace
