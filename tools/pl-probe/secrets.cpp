// pl-probe secrets VERB ...: account names and the secret store.
#include <string>

#include "pl/secrets.hpp"
#include "probe.hpp"

namespace {

namespace sec = pl::secrets;

int run(std::string_view verb, probe::Args a) {
  if (verb == "check-account" && a.size() == 1) {
    if (auto r = sec::check_account(a[0]); !r) return probe::fail(r.error());
    return probe::println("ok");
  }
  if (verb == "parse-profile" && a.size() == 1) {
    auto r = sec::parse_profile(a[0]);
    if (!r) return probe::fail(r.error());
    return probe::println(r->value_or("(default)"));
  }
  // The keyring backend alone, without the index.
  auto pos = probe::positional(a, {});
  if (verb == "keychain-get" && pos.size() == 1) {
    sec::Keychain k;
    auto r = probe::flag(a, "--quiet") ? k.get_quiet(pos[0]) : k.get(pos[0]);
    if (!r) return probe::fail(r.error());
    if (!*r) return probe::fail(pl::not_found("secret " + pos[0]));
    return probe::println(**r);
  }
  if (verb == "keychain-set" && pos.size() == 2) {
    if (auto r = sec::Keychain().set(pos[0], pos[1]); !r) return probe::fail(r.error());
    return 0;
  }
  if (verb == "keychain-delete" && pos.size() == 1) {
    if (auto r = sec::Keychain().delete_(pos[0]); !r) return probe::fail(r.error());
    return 0;
  }
  return probe::usage("secrets");
}

PL_PROBE_AREA("secrets", run,
              "secrets check-account NAME | parse-profile TEXT | keychain-get [--quiet] ACCOUNT | "
              "keychain-set ACCOUNT VALUE | keychain-delete ACCOUNT");

}  // namespace
