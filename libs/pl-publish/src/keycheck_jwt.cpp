#include <openssl/ec.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/obj_mac.h>
#include <openssl/rand.h>
#include <openssl/x509.h>

#include <array>
#include <functional>
#include <memory>

#include "pl/base/encoding.hpp"
#include "pl/base/ids.hpp"
#include "pl/base/text.hpp"
#include "pl/json/codec.hpp"
#include "pl/publish/keycheck.hpp"

namespace pl::publish::keycheck {

namespace {

// The one place OpenSSL keys live: a parsed private key and the two ways it signs.
struct KeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;

enum class KeyKind { es256, rs256 };

// PKCS#8 only: a SEC1 or PKCS#1 body has no wrapping and is refused here.
std::optional<Key> parse_pkcs8(crypto::Bytes der, KeyKind kind) {
  const unsigned char* p = der.data();
  PKCS8_PRIV_KEY_INFO* info = d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, static_cast<long>(der.size()));
  if (info == nullptr) return std::nullopt;
  // Trailing bytes mean this was not one key.
  bool whole = p == der.data() + der.size();
  Key key{EVP_PKCS82PKEY(info)};
  PKCS8_PRIV_KEY_INFO_free(info);
  if (!whole || !key) return std::nullopt;
  if (kind == KeyKind::es256) {
    if (EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_EC) return std::nullopt;
    char group[64] = {};
    size_t len = 0;
    if (EVP_PKEY_get_utf8_string_param(key.get(), "group", group, sizeof group, &len) != 1) return std::nullopt;
    if (OBJ_sn2nid(group) != NID_X9_62_prime256v1 && OBJ_ln2nid(group) != NID_X9_62_prime256v1) return std::nullopt;
  } else {
    if (EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_RSA) return std::nullopt;
    if (EVP_PKEY_get_bits(key.get()) < 2048) return std::nullopt;
  }
  return key;
}

std::optional<std::vector<uint8_t>> digest_sign(EVP_PKEY* key, std::string_view input) {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  if (ctx == nullptr) return std::nullopt;
  std::optional<std::vector<uint8_t>> out;
  size_t len = 0;
  if (EVP_DigestSignInit(ctx, nullptr, EVP_sha256(), nullptr, key) == 1 &&
      EVP_DigestSign(ctx, nullptr, &len, reinterpret_cast<const unsigned char*>(input.data()), input.size()) == 1) {
    std::vector<uint8_t> sig(len);
    if (EVP_DigestSign(ctx, sig.data(), &len, reinterpret_cast<const unsigned char*>(input.data()), input.size()) ==
        1) {
      sig.resize(len);
      out = std::move(sig);
    }
  }
  EVP_MD_CTX_free(ctx);
  return out;
}

// ECDSA gives DER; a JWS carries r and s as 32 bytes each.
std::optional<std::vector<uint8_t>> der_to_raw(const std::vector<uint8_t>& der) {
  const unsigned char* p = der.data();
  ECDSA_SIG* sig = d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(der.size()));
  if (sig == nullptr) return std::nullopt;
  std::vector<uint8_t> raw(64);
  const BIGNUM* r = ECDSA_SIG_get0_r(sig);
  const BIGNUM* s = ECDSA_SIG_get0_s(sig);
  bool ok = BN_bn2binpad(r, raw.data(), 32) == 32 && BN_bn2binpad(s, raw.data() + 32, 32) == 32;
  ECDSA_SIG_free(sig);
  if (!ok) return std::nullopt;
  return raw;
}

}  // namespace

std::optional<crypto::SecretBytes> pem_der(std::string_view text) {
  std::string joined;
  for (std::string_view rest = text; !rest.empty();) {
    size_t nl = rest.find('\n');
    std::string_view line = text::trim_unicode(rest.substr(0, nl));
    rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
    if (line.starts_with("-----")) continue;
    joined.append(line);
  }
  auto bytes = base64::decode_secret(joined);
  crypto::memzero(joined);
  return bytes;
}

namespace {

std::string object_text(const std::function<void(json::Writer&)>& members) {
  std::string out;
  json::Writer w(out);
  w.begin_object();
  members(w);
  w.end_object();
  return out;
}

std::string signing_input(const std::string& header, const std::string& claims) {
  return base64url(crypto::as_bytes(header)) + "." + base64url(crypto::as_bytes(claims));
}

}  // namespace

std::string base64url(crypto::Bytes bytes) {
  std::string s = base64::encode(bytes);
  while (!s.empty() && s.back() == '=') s.pop_back();
  for (char& c : s) {
    if (c == '+') c = '-';
    else if (c == '/') c = '_';
  }
  return s;
}

Result<std::string> asc_jwt(std::string_view key_id, std::string_view issuer, std::string_view key_text,
                            uint64_t now) {
  auto der = pem_der(key_text);
  if (!der) return std::unexpected(msg("not a .p8 key"));
  auto key = parse_pkcs8(der->bytes(), KeyKind::es256);
  der->clear();
  if (!key) return std::unexpected(msg("not a .p8 key"));
  std::string header = object_text([&](json::Writer& w) {
    w.key("alg"), w.string("ES256");
    w.key("kid"), w.string(key_id);
    w.key("typ"), w.string("JWT");
  });
  std::string claims = object_text([&](json::Writer& w) {
    w.key("iss"), w.string(issuer);
    w.key("iat"), w.uinteger(now);
    w.key("exp"), w.uinteger(now + 600);
    w.key("aud"), w.string("appstoreconnect-v1");
  });
  std::string input = signing_input(header, claims);
  auto der_sig = digest_sign(key->get(), input);
  if (!der_sig) return std::unexpected(msg("could not sign the token"));
  auto raw = der_to_raw(*der_sig);
  if (!raw) return std::unexpected(msg("could not sign the token"));
  return input + "." + base64url(*raw);
}

Result<std::string> amo_jwt(std::string_view issuer, std::string_view secret, uint64_t now) {
  std::array<uint8_t, 16> nonce{};
  if (RAND_bytes(nonce.data(), static_cast<int>(nonce.size())) != 1) return std::unexpected(msg("no random bytes"));
  std::string jti = ids::hex(nonce);
  std::string header = object_text([&](json::Writer& w) {
    w.key("alg"), w.string("HS256");
    w.key("typ"), w.string("JWT");
  });
  std::string claims = object_text([&](json::Writer& w) {
    w.key("iss"), w.string(issuer);
    w.key("jti"), w.string(jti);
    w.key("iat"), w.uinteger(now);
    w.key("exp"), w.uinteger(now + 60);
  });
  std::string input = signing_input(header, claims);
  std::array<uint8_t, 32> mac{};
  unsigned int len = 0;
  if (HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()),
           reinterpret_cast<const unsigned char*>(input.data()), input.size(), mac.data(), &len) == nullptr ||
      len != mac.size())
    return std::unexpected(msg("could not sign the token"));
  return input + "." + base64url(mac);
}

Result<std::string> rs256_jwt(std::string_view issuer, std::string_view scope, std::string_view audience,
                              std::string_view pem, uint64_t now) {
  auto der = pem_der(pem);
  if (!der) return std::unexpected(msg("not a PEM key"));
  auto key = parse_pkcs8(der->bytes(), KeyKind::rs256);
  der->clear();
  if (!key) return std::unexpected(msg("not an RSA key"));
  std::string header = object_text([&](json::Writer& w) {
    w.key("alg"), w.string("RS256");
    w.key("typ"), w.string("JWT");
  });
  std::string claims = object_text([&](json::Writer& w) {
    w.key("iss"), w.string(issuer);
    w.key("scope"), w.string(scope);
    w.key("aud"), w.string(audience);
    w.key("iat"), w.uinteger(now);
    w.key("exp"), w.uinteger(now + 3600);
  });
  std::string input = signing_input(header, claims);
  auto sig = digest_sign(key->get(), input);
  if (!sig) return std::unexpected(msg("could not sign the token"));
  return input + "." + base64url(*sig);
}

}  // namespace pl::publish::keycheck
