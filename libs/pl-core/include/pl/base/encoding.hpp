#pragma once
// Standard base64 (RFC 4648, with padding). Reading is strict: only the
// alphabet, canonical padding, no white space, and unused bits zero.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pl/base/crypto.hpp"

namespace pl::base64 {

std::string encode(crypto::Bytes bytes);
inline std::string encode(std::string_view s) { return encode(crypto::as_bytes(s)); }
std::optional<std::vector<uint8_t>> decode(std::string_view text);
// For keys: the decoded bytes are zeroed when dropped.
std::optional<crypto::SecretBytes> decode_secret(std::string_view text);

}  // namespace pl::base64
