// pl-probe data VERB ...: what Portlark keeps on this Mac, and removing it.
// The store at PORTLARK_HOME (secrets in memory with PORTLARK_SECRETS=memory).
#include "pl/eco/remove_data.hpp"
#include "pl/json/json.hpp"
#include "pl/library/context.hpp"
#include "given_secrets.hpp"
#include "probe.hpp"

namespace {

namespace remove_data = pl::remove_data;
namespace json = pl::json;

pl::agents::AgentEnv agent_env(probe::Args a) {
  auto env = pl::agents::AgentEnv::real();
  if (auto program = probe::option(a, "--connector")) env.connector_path = *program;
  return env;
}

template <class T>
int count_or_fail(const pl::Result<T>& r) {
  return r ? probe::println(std::to_string(*r)) : probe::fail(r.error());
}

int run(std::string_view verb, probe::Args a) {
  const std::vector<std::string> p = probe::positional(a, {"--connector"});
  auto ctx = probe::open_context();
  if (!ctx) return probe::fail(ctx.error());
  if (verb == "survey" && p.empty()) return probe::println(json::to_compact(remove_data::survey(*ctx, agent_env(a))));
  if (verb == "remove" && p.size() == 1) {
    auto part = json::from_value<remove_data::Part>(json::Value(p[0]));
    if (!part) return probe::fail(part.error());
    switch (*part) {
      case remove_data::Part::agents: {
        auto done = remove_data::disconnect_agents(*ctx, agent_env(a));
        return done ? 0 : probe::fail(done.error());
      }
      case remove_data::Part::model: return count_or_fail(remove_data::delete_model(ctx->store));
      case remove_data::Part::keys: return count_or_fail(remove_data::delete_keys(ctx->secrets));
      case remove_data::Part::history: return count_or_fail(remove_data::clear_history(*ctx));
    }
  }
  return probe::usage("data");
}

PL_PROBE_AREA("data", run, "data survey [--connector PROG] | remove agents|model|keys|history [--connector PROG]");

}  // namespace
