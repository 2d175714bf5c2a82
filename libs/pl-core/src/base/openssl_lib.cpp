/*
 * Fills one table of libcrypto functions on the first call of api() and keeps the result, table or
 * null, for the life of the process. Callers check for null before using a member, and
 * unavailable() supplies the message for that case.
 */
#include "openssl_lib.hpp"

#include <fmt/format.h>
#include <openssl/opensslv.h>

#include "pl/base/shared_lib.hpp"

namespace pl::openssl_lib {

namespace {

// The second macro expands its argument before the first quotes it, so major version 3 gives
// "libcrypto.so.3".
#define PL_SSL_TEXT2(x) #x
#define PL_SSL_TEXT(x) PL_SSL_TEXT2(x)
constexpr const char* kCrypto = "libcrypto.so." PL_SSL_TEXT(OPENSSL_VERSION_MAJOR);

const Api* load() {
  shared_lib::Symbols lib(kCrypto);
  static Api a;
  // Names are looked up as text, so the compiler cannot catch a misspelt one. It would leave the
  // table incomplete and make all of it unavailable.
  lib.take("EVP_sha256", a.sha256);
  lib.take("EVP_sha512", a.sha512);
  lib.take("EVP_MD_get_size", a.MD_get_size);
  lib.take("EVP_MD_CTX_new", a.MD_CTX_new);
  lib.take("EVP_MD_CTX_free", a.MD_CTX_free);
  lib.take("EVP_DigestInit_ex", a.DigestInit_ex);
  lib.take("EVP_DigestUpdate", a.DigestUpdate);
  lib.take("EVP_DigestFinal_ex", a.DigestFinal_ex);
  lib.take("d2i_PKCS8_PRIV_KEY_INFO", a.d2i_PKCS8_PRIV_KEY_INFO);
  lib.take("PKCS8_PRIV_KEY_INFO_free", a.PKCS8_PRIV_KEY_INFO_free);
  lib.take("EVP_PKCS82PKEY", a.PKCS82PKEY);
  lib.take("EVP_PKEY_new_raw_private_key", a.PKEY_new_raw_private_key);
  lib.take("EVP_PKEY_get_base_id", a.PKEY_get_base_id);
  lib.take("EVP_PKEY_get_bits", a.PKEY_get_bits);
  lib.take("EVP_PKEY_get_utf8_string_param", a.PKEY_get_utf8_string_param);
  lib.take("EVP_PKEY_free", a.PKEY_free);
  lib.take("OBJ_sn2nid", a.OBJ_sn2nid);
  lib.take("OBJ_ln2nid", a.OBJ_ln2nid);
  lib.take("EVP_DigestSignInit", a.DigestSignInit);
  lib.take("EVP_DigestSign", a.DigestSign);
  lib.take("d2i_ECDSA_SIG", a.d2i_ECDSA_SIG);
  lib.take("ECDSA_SIG_get0_r", a.ECDSA_SIG_get0_r);
  lib.take("ECDSA_SIG_get0_s", a.ECDSA_SIG_get0_s);
  lib.take("ECDSA_SIG_free", a.ECDSA_SIG_free);
  lib.take("BN_bn2binpad", a.BN_bn2binpad);
  return lib.complete() ? &a : nullptr;
}

}  // namespace

const Api* api() {
  // Initialising a function-local static runs load() once, even when several threads make the
  // first call together.
  static const Api* const loaded = load();
  return loaded;
}

std::string unavailable() {
  return fmt::format("Portlark could not load {} (OpenSSL {}, Debian's libssl{}), which its digests and signatures need",
                     kCrypto, OPENSSL_VERSION_MAJOR, OPENSSL_VERSION_MAJOR);
}

}  // namespace pl::openssl_lib
