/*
 * Turns stored keys into signed JSON web tokens, so a service gets a short-lived proof and not the
 * key itself. Each builder writes a header and a claims object, joins them in base64url as the
 * signing input, signs that exact text and appends the signature. The two private key builders
 * first decode PEM text to DER and clear those bytes as soon as signing is done, while the shared
 * secret one uses HMAC directly. The caller passes the time in, so no clock is read here.
 */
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

// The token's signature, or the sentence the caller gives for its failure.
Result<std::vector<uint8_t>> signed_with(crypto::Bytes der, crypto::KeyKind kind, std::string_view input,
                                         std::string_view not_that_key) {
  auto sig = crypto::sign_pkcs8(der, kind, crypto::as_bytes(input));
  if (sig) return std::move(*sig);
  switch (sig.error()) {
    case crypto::SignFailure::not_that_key:
      return std::unexpected(msg(std::string(not_that_key)));
    case crypto::SignFailure::no_library:
      return std::unexpected(msg(crypto::openssl_unavailable()));
    // This case leaves the switch for the general sentence below; the other two return their own.
    case crypto::SignFailure::refused:
      break;
  }
  return std::unexpected(msg("could not sign the token"));
}

}  // namespace

// Skips the armour lines, trims the others and joins them, so CRLF text works too: "-----BEGIN
// X-----", "AB\r", "CD" gives "ABCD". The result is empty when the joined text does not decode.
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
  // The joined text is the key in another form, so it is wiped once the bytes exist.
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

// The caller must sign and send this same string; writing the JSON a second time could change a
// byte and void the signature.
std::string signing_input(const std::string& header, const std::string& claims) {
  return base64url(crypto::as_bytes(header)) + "." + base64url(crypto::as_bytes(claims));
}

}  // namespace

// Swaps the two characters that have a meaning in URLs and drops the padding, as JWT requires: the
// bytes FB FF encode to "+/8=" and come out as "-_8".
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
  auto sig = signed_with(der->bytes(), crypto::KeyKind::es256, input, "not a .p8 key");
  // Cleared before the result is looked at, so a failed signing wipes the key bytes as well.
  der->clear();
  if (!sig) return std::unexpected(sig.error());
  return input + "." + base64url(*sig);
}

Result<std::string> amo_jwt(std::string_view issuer, std::string_view secret, uint64_t now) {
  // Sixteen random bytes become 32 hex digits, so two tokens made in the same second still differ.
  std::array<uint8_t, 16> nonce{};
  ids::random_bytes(nonce);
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
  return input + "." + base64url(crypto::hmac_sha256(crypto::as_bytes(secret), crypto::as_bytes(input)));
}

Result<std::string> rs256_jwt(std::string_view issuer, std::string_view scope, std::string_view audience,
                              std::string_view pem, uint64_t now) {
  auto der = pem_der(pem);
  if (!der) return std::unexpected(msg("not a PEM key"));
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
  auto sig = signed_with(der->bytes(), crypto::KeyKind::rs256, input, "not an RSA key");
  der->clear();
  if (!sig) return std::unexpected(sig.error());
  return input + "." + base64url(*sig);
}

}  // namespace pl::publish::keycheck
