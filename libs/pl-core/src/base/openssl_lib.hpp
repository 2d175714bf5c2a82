#pragma once
// OpenSSL's libcrypto, loaded the first time a file digest or a signature
// needs it instead of with every process: its 21,000 relocations were most of
// the dynamic loader's work at every start-up. One table of every function the
// libraries call; the members keep OpenSSL's names without their prefix.

#include <openssl/ec.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include <string>

namespace pl::openssl_lib {

struct Api {
  // Digests.
  decltype(&::EVP_sha256) sha256;
  decltype(&::EVP_sha512) sha512;
  decltype(&::EVP_MD_get_size) MD_get_size;
  decltype(&::EVP_MD_CTX_new) MD_CTX_new;
  decltype(&::EVP_MD_CTX_free) MD_CTX_free;
  decltype(&::EVP_DigestInit_ex) DigestInit_ex;
  decltype(&::EVP_DigestUpdate) DigestUpdate;
  decltype(&::EVP_DigestFinal_ex) DigestFinal_ex;
  // Private keys and signatures.
  decltype(&::d2i_PKCS8_PRIV_KEY_INFO) d2i_PKCS8_PRIV_KEY_INFO;
  decltype(&::PKCS8_PRIV_KEY_INFO_free) PKCS8_PRIV_KEY_INFO_free;
  decltype(&::EVP_PKCS82PKEY) PKCS82PKEY;
  decltype(&::EVP_PKEY_new_raw_private_key) PKEY_new_raw_private_key;
  decltype(&::EVP_PKEY_get_base_id) PKEY_get_base_id;
  decltype(&::EVP_PKEY_get_bits) PKEY_get_bits;
  decltype(&::EVP_PKEY_get_utf8_string_param) PKEY_get_utf8_string_param;
  decltype(&::EVP_PKEY_free) PKEY_free;
  decltype(&::OBJ_sn2nid) OBJ_sn2nid;
  decltype(&::OBJ_ln2nid) OBJ_ln2nid;
  decltype(&::EVP_DigestSignInit) DigestSignInit;
  decltype(&::EVP_DigestSign) DigestSign;
  decltype(&::d2i_ECDSA_SIG) d2i_ECDSA_SIG;
  decltype(&::ECDSA_SIG_get0_r) ECDSA_SIG_get0_r;
  decltype(&::ECDSA_SIG_get0_s) ECDSA_SIG_get0_s;
  decltype(&::ECDSA_SIG_free) ECDSA_SIG_free;
  decltype(&::BN_bn2binpad) BN_bn2binpad;
};

// The table; null when the library cannot be loaded or lacks a function.
const Api* api();

// Frees a digest context through the table, for std::unique_ptr; only ever
// given a context the table made, so the table is there.
struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { api()->MD_CTX_free(c); }
};
// What a caller says then: "Portlark could not load libcrypto.so.3 ...",
// without a final full stop.
std::string unavailable();

}  // namespace pl::openssl_lib
