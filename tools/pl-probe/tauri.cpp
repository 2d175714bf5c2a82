// pl-probe tauri VERB ...: Tauri updater keys made, imported and read from
// separate processes by the keyring tests. Products come from the library at
// PORTLARK_HOME.
#include <iostream>
#include <iterator>

#include "pl/base/crypto.hpp"
#include "pl/base/fsx.hpp"
#include "pl/json/json.hpp"
#include "pl/release/tauri.hpp"
#include "pl/store/secrets.hpp"
#include "pl/store/store.hpp"
#include "probe.hpp"

namespace {

namespace tauri = pl::release::tauri;

template <class T>
int print_result(const pl::Result<T>& r) {
  if (!r) return probe::fail(r.error());
  return probe::println(*r);
}

}  // namespace

int probe::area::tauri(std::string_view verb, probe::Args a) {
  // The secret store of the store root (PORTLARK_SECRETS=memory keeps it in memory).
  auto secrets = pl::secrets::Secrets::from_env(pl::store::default_root());
  if (verb == "keypair" && a.size() == 1) return print_result(tauri::tauri_keypair(secrets, a[0]));
  if (verb == "public-key" && a.size() == 1) {
    auto key = tauri::tauri_public_key(secrets, a[0]);
    if (!key) return probe::fail(key.error());
    return *key ? probe::println(**key) : 0;
  }
  if (verb == "sign" && a.size() == 2) return print_result(tauri::tauri_sign(secrets, a[0], a[1]));

  if (a.empty()) return probe::usage("tauri");
  auto store = pl::store::Store::open(pl::store::default_root());
  if (!store) return probe::fail(store.error());
  auto product = store->product(a[0]);
  if (!product) return probe::fail(product.error());
  if (verb == "feed-signature" && a.size() == 2)
    return print_result(tauri::tauri_feed_signature(secrets, *product, a[1]));
  if (verb == "status") {
    std::vector<std::filesystem::path> built(a.begin() + 1, a.end());
    auto status = tauri::tauri_key_status(secrets, *product, built);
    if (!status) return probe::fail(status.error());
    return probe::println(pl::json::to_compact(*status));
  }
  if (verb == "import" && a.size() == 2) {
    auto key_text = pl::fsx::read_all(a[1]);
    if (!key_text) return probe::fail(key_text.error());
    // The password is all of standard input less one final line feed; it may be empty.
    std::string password((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
    if (password.ends_with('\n')) password.pop_back();
    auto key = tauri::tauri_import(secrets, *product, *key_text, pl::crypto::as_bytes(password));
    pl::crypto::memzero(password);
    return print_result(key);
  }
  return probe::usage("tauri");
}
