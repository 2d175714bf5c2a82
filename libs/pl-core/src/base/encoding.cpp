#include "pl/base/encoding.hpp"

#include <sodium.h>

namespace pl::base64 {

std::string encode(crypto::Bytes bytes) {
  const size_t len = sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  std::string out(len, '\0');
  sodium_bin2base64(out.data(), len, bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(len - 1);  // the terminating NUL
  return out;
}

namespace {
// libsodium's reader refuses characters outside the alphabet, missing or extra
// padding and non-zero unused bits; with no end pointer it also refuses
// anything left over.
bool decode_into(std::string_view text, std::span<uint8_t> out, size_t& len) {
  if (text.size() % 4 != 0) return false;
  return sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &len, nullptr,
                           sodium_base64_VARIANT_ORIGINAL) == 0;
}
}  // namespace

std::optional<std::vector<uint8_t>> decode(std::string_view text) {
  std::vector<uint8_t> out(text.size() / 4 * 3 + 3);
  size_t len = 0;
  if (!decode_into(text, out, len)) return std::nullopt;
  out.resize(len);
  return out;
}

std::optional<crypto::SecretBytes> decode_secret(std::string_view text) {
  crypto::SecretBytes buf(text.size() / 4 * 3 + 3);
  size_t len = 0;
  if (!decode_into(text, buf.span(), len)) return std::nullopt;
  crypto::SecretBytes out(buf.bytes().first(len));
  return out;
}

}  // namespace pl::base64
