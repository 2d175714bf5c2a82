// pl-probe github own-login|head-state|asset-name: the GitHub helpers used
// outside a destination.
#include "pl/json/json.hpp"
#include "pl/library/context.hpp"
#include "pl/publish/kinds/github.hpp"
#include "given_secrets.hpp"
#include "probe.hpp"

namespace {

namespace github = pl::publish::github;

// The login on the store at PORTLARK_HOME; nothing printed when there is none.
int own_login(probe::Args a) {
  auto ctx = probe::open_context();
  if (!ctx) return probe::fail(ctx.error());
  probe::GivenSecrets given(a, ctx->secrets);
  if (given.status() != 0) return given.status();
  auto login = github::own_login(*ctx, github::gh_program());
  return login ? probe::println(*login) : 0;
}

int run(std::string_view verb, probe::Args a) {
  const std::vector<std::string> p = probe::positional(a, {"--secret"});
  if (verb == "own-login" && p.empty()) return own_login(a);
  if (verb == "head-state" && p.size() == 1) {
    auto state = github::head_state(p[0]);
    return probe::println(state ? pl::json::to_compact(*state) : "none");
  }
  if (verb == "asset-name" && p.size() == 1) return probe::println(github::asset_name(p[0]));
  return probe::usage("github");
}

PL_PROBE_VERBS("github", "own-login head-state asset-name", run,
               "own-login [--secret ACCOUNT=VALUE]... | head-state FOLDER | asset-name NAME");

}  // namespace
