// Arbitrary bytes into the minisign readers of the Tauri updater: the public
// key reader, the signature-text reader and the secret key file decoder. None
// may crash; a key that reads must write back to the same key.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "pl/release/tauri.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace tauri = pl::release::tauri;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)tauri::parse_public(text);
  (void)tauri::parse_signature_text(text);
  // A password that is empty keeps scrypt small; refused settings never reach it.
  auto key = tauri::open_secret_key(text, {});
  if (key) {
    auto again = tauri::parse_public(key->config_form());
    if (!again || *again != key->public_key()) std::abort();
  } else if (key.error().display().empty()) {
    std::abort();
  }
  return 0;
}
