// pl-probe sparkle VERB ...: Sparkle signing keys in the store root's secret
// store, made and read from separate processes by the keyring tests.
#include "pl/release/sparkle.hpp"
#include "pl/store/secrets.hpp"
#include "pl/store/names.hpp"
#include "probe.hpp"

int probe::area::sparkle(std::string_view verb, probe::Args a) {
  // The secret store of the store root (PORTLARK_HOME; PORTLARK_SECRETS=memory keeps it in memory).
  auto store = pl::secrets::Secrets::from_env(pl::store::default_root());
  if (verb == "keypair" && a.size() == 1) {
    auto key = pl::sparkle::sparkle_keypair(store, a[0]);
    if (!key) return probe::fail(key.error());
    return probe::println(*key);
  }
  if (verb == "public-key" && a.size() == 1) {
    auto key = pl::sparkle::sparkle_public_key(store, a[0]);
    if (!key) return probe::fail(key.error());
    return *key ? probe::println(**key) : 0;
  }
  if (verb == "sign" && a.size() == 2) {
    auto sig = pl::sparkle::sparkle_sign(store, a[0], a[1]);
    if (!sig) return probe::fail(sig.error());
    return probe::println(*sig);
  }
  return probe::usage("sparkle");
}
