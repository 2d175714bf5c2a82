// pl-probe publish secret-for|login-secret-for|npm-public: where a child is
// the point: secrets given on the command line (--secret ACCOUNT=VALUE with
// PORTLARK_SECRETS=memory), and npm's public registry asked of the test's npm.
// CONFIG is a DestinationConfig as JSON.
#include "pl/json/json.hpp"
#include "pl/publish/common.hpp"
#include "pl/publish/hosts.hpp"
#include "pl/store/secrets.hpp"
#include "pl/store/store.hpp"
#include "given_secrets.hpp"
#include "probe.hpp"

namespace {

namespace common = pl::publish::common;
using pl::model::DestinationConfig;

int secret_verb(std::string_view verb, probe::Args a, const std::vector<std::string>& p) {
  if (p.size() != 2) return probe::usage("publish");
  auto secrets = pl::secrets::Secrets::from_env(pl::store::default_root());
  probe::GivenSecrets given(a, secrets);
  if (given.status() != 0) return given.status();
  auto config = pl::json::from_text<DestinationConfig>(p[0]);
  if (!config) return probe::fail(config.error());
  if (verb == "secret-for") {
    auto r = common::secret_for(secrets, *config, p[1]);
    return r ? probe::println("found") : probe::fail(r.error());
  }
  auto r = common::login_secret_for(secrets, *config, p[1]);
  if (!r) return probe::fail(r.error());
  return probe::println(*r ? "found" : "none");
}

int run(std::string_view verb, probe::Args a) {
  const std::vector<std::string> p = probe::positional(a, {"--secret"});
  if (verb == "secret-for" || verb == "login-secret-for") return secret_verb(verb, a, p);
  if (verb == "npm-public" && p.empty()) {
    auto registry = pl::publish::hosts::npm_public_registry();
    if (!registry) return probe::println("none");
    probe::println(*registry);
    auto site = pl::publish::hosts::npm_website();
    return probe::println(site ? *site : "none");
  }
  return probe::usage("publish");
}

PL_PROBE_VERBS("publish", "secret-for login-secret-for npm-public", run,
               "secret-for CONFIG KEY [--secret ACCOUNT=VALUE]... | login-secret-for CONFIG KEY [--secret ACCOUNT=VALUE]... | "
               "npm-public");

}  // namespace
