#pragma once
// A product's Sparkle (EdDSA) signing key in the secret store: making it,
// handing out its public half and signing downloads with it.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "pl/base/crypto.hpp"
#include "pl/base/error.hpp"

namespace pl::secrets {
class Secrets;
}

namespace pl::sparkle {

// "sparkle:" followed by the product id.
std::string sparkle_account(std::string_view product_id);

// Makes the product's key when it has none (32 random bytes, stored as
// base64), then gives its public key as base64.
Result<std::string> sparkle_keypair(secrets::Secrets& store, std::string_view product_id);
// The public key as base64; nothing when the product has no key. Never makes one.
Result<std::optional<std::string>> sparkle_public_key(secrets::Secrets& store, std::string_view product_id);
// The product's signing key; nothing when it has none.
Result<std::optional<crypto::Ed25519Keys>> signing_key(secrets::Secrets& store, std::string_view product_id);
// A stored value: base64 of a 32-byte seed, or of 64 bytes whose first 32 are
// the seed. Surrounding white space is ignored.
Result<crypto::Ed25519Keys> decode_key(std::string_view stored);
// The public key as the app carries it (SUPublicEDKey): base64 of 32 bytes.
std::string public_key_text(const crypto::Ed25519Keys& key);

// Moving the key between Macs. Key texts are standard base64 with padding,
// surrounding white space ignored, of 32 bytes (the seed) or 64 (the seed,
// then 32 bytes not used). No message ever holds the key.
// The stored key as the 44-character base64 of its seed.
Result<std::string> sparkle_export(secrets::Secrets& store, std::string_view product_id);
// Stores the key text's seed as the product's key, replacing any earlier one;
// gives its public key. A refused text stores nothing.
Result<std::string> sparkle_import(secrets::Secrets& store, std::string_view product_id, std::string_view key_text);
// The public key of a key text; nothing is read or stored.
Result<std::string> sparkle_public_of(std::string_view key_text);

// The base64 Ed25519 signature of the whole file with the product's key.
Result<std::string> sparkle_sign(secrets::Secrets& store, std::string_view product_id,
                                 const std::filesystem::path& file);
// The same with a key at hand. The file is mapped, not copied: disk images
// run to gigabytes.
Result<std::string> sign_file(const crypto::Ed25519Keys& key, const std::filesystem::path& file);

}  // namespace pl::sparkle
