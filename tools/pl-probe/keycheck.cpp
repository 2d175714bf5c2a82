// pl-probe keycheck VERB ... / jwt VERB ... / announce VERB ...: the
// credential checks of saved accounts, the signed tokens of store APIs and
// the webhook address check. Checks take --secret ACCOUNT=VALUE
// (PORTLARK_SECRETS=memory) and the global --base and --ca.
#include <fmt/format.h>

#include "pl/base/fsx.hpp"
#include "pl/base/text.hpp"
#include "pl/json/json.hpp"
#include "pl/library/context.hpp"
#include "pl/publish/announce.hpp"
#include "pl/publish/keycheck.hpp"
#include "pl/store/store.hpp"
#include "given_secrets.hpp"
#include "probe.hpp"

namespace {

namespace keycheck = pl::publish::keycheck;

int print_token(const pl::Result<std::string>& token) {
  return token ? probe::println(*token) : probe::fail(token.error());
}

std::optional<uint64_t> now_of(const std::string& text) { return pl::text::read_u64(text); }

int keycheck_verbs(std::string_view verb, probe::Args a) {
  auto p = probe::positional(a, {"--secret"});
  if (verb == "check" && p.size() == 1) {
    auto ctx = probe::open_context();
    if (!ctx) return probe::fail(ctx.error());
    probe::GivenSecrets given(a, ctx->secrets);
    if (given.status() != 0) return given.status();
    return probe::println(keycheck::to_json(keycheck::check_key(*ctx, p[0])));
  }
  if (verb == "clean" && p.size() == 1) return probe::println(keycheck::clean(p[0]));
  if (verb == "capitalize" && p.size() == 1) return probe::println(keycheck::capitalize(p[0]));
  if (verb == "name-at" && !p.empty()) {
    auto value = pl::json::parse_value(p[0]);
    if (!value) return probe::fail(value.error());
    auto name = keycheck::name_at(*value, std::vector<std::string>(p.begin() + 1, p.end()));
    return name ? probe::println(*name) : 0;
  }
  if (verb == "docker-user" && p.size() <= 1) {
    auto store = pl::store::Store::open(pl::store::default_root());
    if (!store) return probe::fail(store.error());
    std::optional<std::string_view> profile;
    if (!p.empty()) profile = p[0];
    auto user = keycheck::docker_user(*store, profile);
    return user ? probe::println(*user) : 0;
  }
  return probe::usage("keycheck");
}

int jwt_verbs(std::string_view verb, probe::Args a) {
  std::vector<std::string> p(a.begin(), a.end());
  if (verb == "asc" && p.size() == 4) {
    auto key = pl::fsx::read_all(p[2]);
    auto now = now_of(p[3]);
    if (!key) return probe::fail(key.error());
    if (!now) return probe::usage("jwt");
    return print_token(keycheck::asc_jwt(p[0], p[1], *key, *now));
  }
  if (verb == "amo" && p.size() == 3) {
    auto now = now_of(p[2]);
    if (!now) return probe::usage("jwt");
    return print_token(keycheck::amo_jwt(p[0], p[1], *now));
  }
  if (verb == "rs256" && p.size() == 5) {
    auto key = pl::fsx::read_all(p[3]);
    auto now = now_of(p[4]);
    if (!key) return probe::fail(key.error());
    if (!now) return probe::usage("jwt");
    return print_token(keycheck::rs256_jwt(p[0], p[1], p[2], *key, *now));
  }
  return probe::usage("jwt");
}

int announce_verbs(std::string_view verb, probe::Args a) {
  if (verb == "address-problem" && a.size() == 2) {
    auto problem = pl::publish::announce::address_problem(a[0], a[1]);
    return problem ? probe::println(*problem) : 0;
  }
  return probe::usage("announce");
}

PL_PROBE_AREA("keycheck", keycheck_verbs,
              "check ACCOUNT [--secret ACCOUNT=VALUE]... | clean TEXT | capitalize TEXT | name-at JSON MEMBER... | "
              "docker-user [PROFILE]");
PL_PROBE_AREA("jwt", jwt_verbs,
              "asc KEY_ID ISSUER KEYFILE NOW | amo ISSUER SECRET NOW | rs256 ISSUER SCOPE AUDIENCE KEYFILE NOW");
PL_PROBE_AREA("announce", announce_verbs, "address-problem ACCOUNT TEXT");

}  // namespace
