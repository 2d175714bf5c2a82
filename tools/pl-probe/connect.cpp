// pl-probe connect VERB ...: the agent connector's table entries, its view of
// the environment and its runner.
#include <chrono>
#include <cstdlib>

#include "pl/base/text.hpp"
#include "pl/json/json.hpp"
#include "probe.hpp"
#include "pl/base/clock.hpp"
#include "pl/base/fsx.hpp"
#include "tovik/config.hpp"
#include "tovik/connect.hpp"
#include "tovik/detect.hpp"
#include "tovik/plugin.hpp"
#include "tovik/record.hpp"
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

std::optional<tovik::table::Format> format_word(std::string_view w) {
  using tovik::table::Format;
  for (Format f : {Format::json, Format::toml, Format::yaml})
    if (tovik::table::word(f) == w) return f;
  return std::nullopt;
}

// FIELDS: a JSON array of [name, value] pairs; the word "remove" for none.
std::optional<tovik::config::Wanted> fields_arg(const std::string& text) {
  if (text == "remove") return tovik::config::Wanted();
  auto v = pl::json::parse_value(text);
  if (!v || !v->as_array()) return std::nullopt;
  tovik::config::Fields out;
  for (const auto& pair : *v->as_array()) {
    const auto* p = pair.as_array();
    if (!p || p->size() != 2 || !(*p)[0].as_string()) return std::nullopt;
    out.emplace_back(*(*p)[0].as_string(), (*p)[1]);
  }
  return tovik::config::Wanted(std::move(out));
}

int config_verb(probe::Args a) {
  namespace config = tovik::config;
  if (a.empty()) return probe::usage("connect");
  const std::string& what = a[0];
  if (what == "apply" && a.size() >= 5) {
    auto format = format_word(a[2]);
    if (!format) return probe::fail("unknown format");
    std::vector<config::Wanted> calls;
    size_t i = 5;
    if (i < a.size() && a[i] != "--then") {
      auto wanted = fields_arg(a[i++]);
      if (!wanted) return probe::fail("FIELDS must be a JSON array of [name, value] pairs or the word remove");
      calls.push_back(std::move(*wanted));
    } else {
      calls.emplace_back(config::Wanted());
    }
    for (; i < a.size(); i += 2) {
      if (a[i] != "--then" || i + 1 == a.size()) return probe::usage("connect");
      auto wanted = fields_arg(a[i + 1]);
      if (!wanted) return probe::fail("FIELDS must be a JSON array of [name, value] pairs or the word remove");
      calls.push_back(std::move(*wanted));
    }
    for (const auto& wanted : calls) {
      auto changed = config::apply(a[1], *format, a[3], a[4], wanted);
      if (!changed) return probe::fail(changed.error());
      probe::println(*changed ? "true" : "false");
    }
    return 0;
  }
  if (what == "edit" && (a.size() == 5 || a.size() == 6)) {
    auto format = format_word(a[1]);
    if (!format) return probe::fail("unknown format");
    auto wanted = a.size() == 6 ? fields_arg(a[5]) : std::optional<config::Wanted>(config::Wanted());
    if (!wanted) return probe::fail("FIELDS must be a JSON array of [name, value] pairs or the word remove");
    auto text = pl::fsx::read_if_exists(a[4]);
    if (!text) return probe::fail(text.error());
    auto out = config::edit(*format, a[2], a[3], text->value_or(""), *wanted);
    if (!out) return probe::fail(out.error());
    return probe::print(*out);
  }
  if (what == "parse" && a.size() == 3) {
    auto format = format_word(a[1]);
    if (!format) return probe::fail("unknown format");
    auto text = pl::fsx::read_all(a[2]);
    if (!text) return probe::fail(text.error());
    auto v = config::parse(*format, *text);
    if (!v) return probe::fail(v.error());
    return probe::println(pl::json::to_compact(*v));
  }
  if (what == "yaml-by-hand" && a.size() == 3) {
    auto v = pl::json::parse_value(a[2]);
    if (!v || !v->as_array()) return probe::fail("SERVERS must be a JSON array of [name, FIELDS]");
    std::vector<std::pair<std::string, config::Fields>> servers;
    for (const auto& s : *v->as_array()) {
      const auto* p = s.as_array();
      if (!p || p->size() != 2 || !(*p)[0].as_string()) return probe::fail("SERVERS must be a JSON array of [name, FIELDS]");
      auto fields = fields_arg(pl::json::to_compact((*p)[1]));
      if (!fields || !*fields) return probe::fail("SERVERS must be a JSON array of [name, FIELDS]");
      servers.emplace_back(*(*p)[0].as_string(), std::move(**fields));
    }
    return probe::print(config::yaml_by_hand(a[1], servers));
  }
  if (what == "real" && a.size() == 2) return probe::println(config::real(a[1]).string());
  if (what == "write" && a.size() == 3) {
    auto done = config::write_keeping_mode(a[1], a[2]);
    return done ? 0 : probe::fail(done.error());
  }
  return probe::usage("connect");
}

int record_verb(const Env& env, probe::Args a) {
  namespace connect = tovik::connect;
  if (a.size() == 1 && a[0] == "load") {
    auto r = connect::load(env.home);
    if (!r) return probe::fail(r.error());
    return probe::println(connect::to_text(*r));
  }
  if (a.size() == 2 && a[0] == "save") {
    auto r = connect::from_text(a[1]);
    if (!r) return probe::fail(r.error());
    auto done = connect::save(env.home, *r);
    return done ? 0 : probe::fail(done.error());
  }
  if (!a.empty() && a[0] == "lock") {
    bool bad = false;
    auto hold = probe::ms_option(a.subspan(1), "--hold-ms", bad);
    if (bad) return probe::usage("connect");
    auto held = connect::lock(env.home);
    if (!held) return probe::fail(held.error());
    probe::println("locked");
    std::fflush(stdout);
    if (hold) pl::clock::sleep_for(*hold);
    return 0;
  }
  return probe::usage("connect");
}

int plugin_verb(const Env& env, probe::Args a) {
  namespace plugin = tovik::plugin;
  auto paths = [](const std::vector<std::filesystem::path>& list) {
    for (const auto& p : list) probe::println(pl::text::from_utf8_lossy(p.native()));
    return 0;
  };
  if (a.size() == 1 && a[0] == "files") return paths(plugin::files(env.home));
  if (a.size() == 1 && a[0] == "pending") return paths(plugin::pending(env.home));
  if (a.size() == 3 && a[0] == "write" && a[1] == "--self") {
    auto done = plugin::write(env.home, a[2]);
    return done ? 0 : probe::fail(done.error());
  }
  if (a.size() == 3 && a[0] == "newer") return probe::println(plugin::newer(a[1], a[2]) ? "true" : "false");
  if (a.size() == 2 && a[0] == "launcher") return probe::println(plugin::launcher(env.home, a[1]).string());
  if (a.size() == 2 && a[0] == "server-command") {
    const auto* row = tovik::table::find_server(a[1]);
    if (!row) return probe::fail("unknown app");
    auto command = plugin::server_command(env, *row);
    return command ? paths(*command) : probe::println("none");
  }
  return probe::usage("connect");
}

// The planning and check verbs: AGENT is a table id, the record is loaded from HOME.
int agent_verb(const Env& env, std::string_view verb, probe::Args a) {
  namespace connect = tovik::connect;
  if (verb == "skill-copy" && a.empty()) return probe::print(connect::skill_copy());
  if (verb == "models" && a.empty()) {
    pl::json::Array list;
    for (const auto& m : tovik::detect::models(env)) list.push_back(tovik::detect::to_value(m));
    return probe::println(pl::json::to_compact(pl::json::Value(std::move(list))));
  }
  if (verb == "any-file" && (a.size() == 2 || a.size() == 3)) {
    const std::optional<std::string> ending = a.size() == 3 ? std::optional<std::string>(a[2]) : std::nullopt;
    return probe::println(tovik::detect::any_file(a[0], ending, std::atoi(a[1].c_str())) ? "true" : "false");
  }
  if (a.empty()) return probe::usage("connect");
  const auto* agent = tovik::table::find_agent(a[0]);
  if (!agent) return probe::fail("no such agent");
  if (verb == "sign-in" && a.size() == 1) {
    auto s = tovik::detect::sign_in(env, *agent);
    return probe::println(s ? pl::json::to_compact(tovik::detect::to_value(*s)) : "nothing");
  }
  auto record = connect::load(env.home);
  if (!record) return probe::fail(record.error());
  auto yes_no = [](bool b) { return probe::println(b ? "true" : "false"); };
  auto lines = [](const std::vector<std::string>& list) {
    for (const auto& l : list) probe::println(l);
    return 0;
  };
  if (verb == "plan" && (a.size() == 1 || (a.size() == 2 && a[1] == "--hand"))) {
    for (const auto& p : connect::plan(env, *agent, *record, a.size() == 2))
      probe::println(pl::text::from_utf8_lossy(p.native()));
    return 0;
  }
  if (a.size() != 1) return probe::usage("connect");
  if (verb == "covered") return yes_no(connect::covered_by(env, *agent, *record));
  if (verb == "shares") return yes_no(connect::shares(env, *agent, *record));
  if (verb == "is-connected") return yes_no(connect::is_connected(env, *agent, *record));
  if (verb == "own-entries") return lines(connect::own_entries(env, *agent));
  if (verb == "hand-entries") return lines(connect::hand_entries(env, *agent, *record));
  return probe::usage("connect");
}

int run(std::string_view verb, probe::Args a) {
  if (verb == "config") return config_verb(a);
  if (verb == "hash" && a.size() == 1) return probe::println(tovik::connect::hash(a[0]));
  if (verb == "record") {
    auto env = Env::from_process();
    if (!env) return probe::fail(env.error());
    return record_verb(*env, a);
  }
  if (verb == "entry" && a.size() == 3) {
    pl::json::Object entry;
    for (auto& [k, v] : tovik::table::entry_fields(a[0], a[1], a[2])) entry.push_back_unchecked(k, std::move(v));
    return probe::println(pl::json::to_compact(pl::json::Value(std::move(entry))));
  }
  for (std::string_view v : {"plan", "covered", "shares", "is-connected", "own-entries", "hand-entries", "skill-copy",
                             "sign-in", "models", "any-file"})
    if (verb == v) {
      auto env = Env::from_process();
      if (!env) return probe::fail(env.error());
      return agent_verb(*env, verb, a);
    }
  if (verb == "plugin") {
    auto env = Env::from_process();
    if (!env) return probe::fail(env.error());
    return plugin_verb(*env, a);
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
              "run [--limit-ms N] -- PROGRAM ARGS... | "
              "config apply PATH FORMAT KEY NAME [FIELDS] [--then FIELDS]... | "
              "config edit FORMAT KEY NAME FILE [FIELDS] | config parse FORMAT FILE | "
              "config yaml-by-hand KEY SERVERS | config real PATH | config write PATH TEXT | "
              "record load | record save JSON | record lock [--hold-ms N] | hash TEXT | "
              "plugin files | plugin pending | plugin write --self PATH | plugin newer A B | "
              "plugin launcher APP | plugin server-command APP | plan AGENT [--hand] | covered AGENT | "
              "shares AGENT | is-connected AGENT | own-entries AGENT | hand-entries AGENT | skill-copy | "
              "sign-in AGENT | models | any-file DIR DEPTH [ENDING]");

}  // namespace
