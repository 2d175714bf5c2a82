// pl-probe agents VERB ...: the coding-agent operations (the connector, the
// agent list, the client table, last use, the program search and runs).
// Common options: --home DIR (default HOME), --path VALUE (default PATH),
// --root DIR (the store root; none unless given), --connector PROG and
// --limit-ms N (the connector's or the run's limit).
#include <cstdlib>
#include <iostream>

#include "pl/eco/agents/agents.hpp"
#include "pl/eco/agents/clients.hpp"
#include "pl/eco/agents/exec.hpp"
#include "pl/eco/agents/launch.hpp"
#include "pl/eco/agents/usage.hpp"
#include "pl/eco/remove_data.hpp"
#include "pl/base/text.hpp"
#include "pl/json/json.hpp"
#include "pl/store/names.hpp"
#include "probe.hpp"

namespace {

namespace agents = pl::agents;
namespace fs = std::filesystem;

agents::AgentEnv env_from(probe::Args a) {
  fs::path home = probe::option(a, "--home").value_or(pl::store::home_dir().string());
  const char* process_path = std::getenv("PATH");
  std::string path = probe::option(a, "--path").value_or(process_path != nullptr ? process_path : "");
  std::optional<fs::path> root;
  if (auto r = probe::option(a, "--root")) root = *r;
  agents::AgentEnv env(std::move(home), path, std::nullopt, std::move(root));
  if (auto c = probe::option(a, "--connector")) env.connector_path = *c;
  return env;
}

template <class T>
int answer(const pl::Checked<T>& r) {
  if (!r) return probe::fail(r.error());
  return probe::println(pl::json::to_compact(*r));
}

// exec [--limit-ms N] --cwd DIR -- PROGRAM ARGS...
int exec_verb(probe::Args a) {
  size_t dash = 0;
  while (dash < a.size() && a[dash] != "--") ++dash;
  if (dash + 1 >= a.size()) return probe::usage("agents");
  probe::Args opts = a.first(dash);
  bool bad = false;
  auto limit = probe::ms_option(opts, "--limit-ms", bad).value_or(agents::connector::kCallLimit);
  auto cwd = probe::option(opts, "--cwd");
  if (bad || !cwd) return probe::usage("agents");
  std::vector<std::string> args(a.begin() + static_cast<std::ptrdiff_t>(dash) + 2, a.end());
  return answer(agents::exec_within(limit, a[dash + 1], args, *cwd));
}

// record-usage CLIENT TIME [--title TITLE]: on the store at PORTLARK_HOME.
int record_usage(probe::Args a) {
  auto pos = probe::positional(a, {"--title"});
  if (pos.size() != 2) return probe::usage("agents");
  const auto title = probe::option(a, "--title");
  const auto agent = agents::clients::agent_ref(pos[0], title ? std::optional<std::string_view>(*title) : std::nullopt);
  const fs::path root = pl::store::default_root();
  if (auto st = agents::usage::record(root, agent, pos[1]); !st) return probe::fail(st.error());
  return probe::println((root / "agents" / (agents::usage::usage_key(agent) + ".json")).string());
}

// The naming, usage and typed-name verbs; texts are taken whole.
int identity(std::string_view verb, probe::Args a) {
  if (verb == "ref" && (a.size() == 1 || a.size() == 2)) {
    auto title = a.size() == 2 ? std::optional<std::string_view>(a[1]) : std::nullopt;
    return probe::println(pl::json::to_compact(agents::clients::agent_ref(a[0], title)));
  }
  if (verb == "match" && a.size() == 1) {
    auto row = agents::clients::by_client_name(a[0]);
    return probe::println(row ? row->id : "none");
  }
  if (verb == "record-usage") return record_usage(a);
  if (verb == "resolve" && a.size() == 2) {
    auto rows = pl::json::from_text<std::vector<agents::Row>>(a[1]);
    if (!rows) return probe::fail(rows.error());
    return probe::println(agents::connector::resolve_id(a[0], *rows).value_or("none"));
  }
  if (verb == "table-id" && a.size() == 1) return probe::println(agents::connector::table_id(a[0]));
  if (verb == "saved-edit" && a.size() == 1) return probe::println(agents::connector::saved_edit_line(a[0]));
  if (verb == "home" && a.empty()) return probe::println(agents::agent_home().string());
  if (verb == "size-text" && a.size() == 1) {
    auto bytes = pl::text::read_u64(a[0]);
    if (!bytes) return probe::usage("agents");
    return probe::println(pl::remove_data::size_text(*bytes));
  }
  return probe::usage("agents");
}

// The launch verbs: AGENT (and FOLDER) with the common options and
// --prompt TEXT --model M --effort E --mode M --opener PROG --limit-ms N --again.
int launching(std::string_view verb, probe::Args a) {
  namespace launch = agents::launch;
  if (verb == "clean-prompt" && a.size() == 1) return probe::println(launch::clean_prompt(a[0]));
  if (verb == "model-ok" && a.size() == 1) return probe::println(launch::model_ok(a[0]) ? "true" : "false");
  auto pos = probe::positional(
      a, {"--home", "--path", "--root", "--prompt", "--model", "--effort", "--mode", "--opener", "--limit-ms"});
  bool bad = false;
  auto limit = probe::ms_option(a, "--limit-ms", bad).value_or(std::chrono::milliseconds(2000));
  if (bad || pos.empty()) return probe::usage("agents");
  const agents::AgentEnv env = env_from(a);
  const std::string prompt = probe::option(a, "--prompt").value_or("");
  const launch::LaunchOptions options{probe::option(a, "--model"), probe::option(a, "--effort"),
                                      probe::option(a, "--mode")};
  const std::string& agent = pos[0];
  if (verb == "launch-info" && pos.size() == 1) return answer(launch::launch_info(agent));
  if (verb == "preview" && pos.size() == 1) {
    auto line = launch::preview(env, agent, prompt, options);
    if (!line) return probe::fail(line.error());
    return probe::println(*line);
  }
  if (verb == "option-words" && pos.size() == 1) {
    auto t = launch::terminal_recipe(agent);
    if (!t) return probe::fail(t.error());
    return answer(launch::option_words(t->row.name, t->way, options));
  }
  if (verb == "script" && pos.size() == 2) {
    auto t = launch::terminal_recipe(agent);
    if (!t) return probe::fail(t.error());
    auto text = launch::script_for(env, *t, pos[1], prompt, options);
    if (!text) return probe::fail(text.error());
    return probe::print(*text);
  }
  if (verb == "open" && pos.size() == 2) {
    auto opener = probe::option(a, "--opener");
    if (!opener) return probe::usage("agents");
    return answer(launch::agent_open_with(env, *opener, agent, pos[1], prompt, options));
  }
  if (verb == "models" && pos.size() == 1) {
    probe::println(pl::json::to_compact(launch::models_within(env, agent, limit)));
    if (!probe::flag(a, "--again")) return 0;
    std::fflush(stdout);
    std::string line;
    std::getline(std::cin, line);
    return probe::println(pl::json::to_compact(launch::models_within(env, agent, limit)));
  }
  return probe::usage("agents");
}

int run(std::string_view verb, probe::Args a) {
  // Texts are taken whole, so a name like "---" is not read as an option.
  if (verb == "client" && a.size() == 1) {
    auto row = agents::clients::client(a[0]);
    return probe::println(row ? row->id : "none");
  }
  if (verb == "words" && a.size() == 1) return probe::println(agents::clients::words(a[0]));
  if (verb == "last-used" && a.size() == 2)
    return probe::println(agents::usage::last_used(a[0], a[1]).value_or("none"));
  if (verb == "said" && a.size() == 1) {
    auto outcome = pl::json::from_text<agents::Outcome>(a[0]);
    if (!outcome) return probe::fail(outcome.error());
    return probe::println(agents::connector::said(*outcome));
  }
  if (verb == "exec") return exec_verb(a);

  auto pos = probe::positional(a, {"--home", "--path", "--root", "--connector", "--limit-ms", "--agent"});
  bool bad = false;
  auto limit = probe::ms_option(a, "--limit-ms", bad).value_or(agents::connector::kCallLimit);
  if (bad) return probe::usage("agents");
  const agents::AgentEnv env = env_from(a);
  if (verb == "find" && pos.size() == 1) {
    auto found = env.find(pos[0]);
    return probe::println(found ? found->string() : "none");
  }
  if (!pos.empty()) return probe::usage("agents");
  if (verb == "statuses") return answer(agents::agent_statuses_with(env, limit));
  if (verb == "locate") {
    auto c = agents::Connector::locate(env.home);
    if (!c) return probe::fail(c.error());
    return probe::println(c->program.string());
  }
  if (verb != "detect" && verb != "connect" && verb != "disconnect") return probe::usage("agents");
  auto c = env.connector();
  if (!c) return probe::fail(c.error());
  auto agent = probe::option(a, "--agent");
  if (verb == "detect") {
    auto found = c->detect(limit);
    if (!found) return probe::fail(found.error());
    return probe::println(pl::json::to_compact(agents::list_of(env, *found)));
  }
  if (verb == "connect") return answer(c->connect(agent, probe::flag(a, "--replace"), limit));
  return answer(c->disconnect(agent, limit));
}

PL_PROBE_AREA("agents", run,
              "agents statuses|detect|locate [OPTIONS] | agents connect [--agent ID] [--replace] [OPTIONS] | "
              "agents disconnect [--agent ID] [OPTIONS] | agents client TEXT | agents words TEXT | "
              "agents last-used ROOT ID | agents find NAME [--path VALUE] | agents said OUTCOME_JSON | "
              "agents exec [--limit-ms N] --cwd DIR -- PROGRAM ARGS... ; OPTIONS: --home DIR --path VALUE "
              "--root DIR --connector PROG --limit-ms N");

PL_PROBE_VERBS("agents", "ref match record-usage resolve table-id saved-edit home size-text", identity,
               "agents ref CLIENT [TITLE] | agents match CLIENT | agents record-usage CLIENT TIME [--title TITLE] | "
               "agents resolve TEXT ROWS_JSON | agents table-id TEXT | agents saved-edit PATH | agents home | "
               "agents size-text BYTES");

PL_PROBE_VERBS("agents", "launch-info preview option-words clean-prompt model-ok script open models", launching,
               "agents launch-info|preview|option-words AGENT [LAUNCH] | agents clean-prompt TEXT | "
               "agents model-ok NAME | agents script AGENT FOLDER [LAUNCH] | "
               "agents open AGENT FOLDER --opener PROG [LAUNCH] | agents models AGENT [--limit-ms N] [--again] "
               "[OPTIONS]; LAUNCH: --prompt TEXT --model M --effort E --mode M and OPTIONS");

}  // namespace
