/*
 * Creates, imports, exports and uses one Ed25519 key per product, kept in the secret store as
 * base64 text. Operations on a stored key look it up under the product's account and pass it to
 * decode_key, which rebuilds the pair from the seed. Text copies of the private key are zeroed
 * once used, except the one sparkle_export hands to its caller. Public keys and signatures leave
 * as base64.
 */
#include "pl/release/sparkle.hpp"

#include <vector>

#include <fmt/format.h>

#include "file_bytes.hpp"
#include "pl/base/encoding.hpp"
#include "pl/base/ids.hpp"
#include "pl/store/secrets.hpp"
#include "pl/base/text.hpp"

namespace pl::sparkle {

using release_detail::WholeFile;

std::string sparkle_account(std::string_view product_id) { return fmt::format("sparkle:{}", product_id); }

Result<crypto::Ed25519Keys> decode_key(std::string_view stored) {
  auto bytes = base64::decode_secret(text::trim_unicode(stored));
  if (!bytes) return std::unexpected(msg("the Sparkle private key is not base64"));
  if (bytes->size() != 32 && bytes->size() != 64)
    return std::unexpected(
        msg(fmt::format("the Sparkle private key has {} bytes; expected 32 (from generate_keys -x)", bytes->size())));
  // Both accepted lengths start with the seed, so the pair is derived from the leading bytes
  // alone.
  return crypto::ed25519_from_seed(bytes->bytes().first(crypto::kEd25519Seed));
}

std::string public_key_text(const crypto::Ed25519Keys& key) { return base64::encode(crypto::Bytes(key.public_key)); }

Result<std::string> sparkle_keypair(secrets::Secrets& store, std::string_view product_id) {
  auto made = PL_TRY(store.get_or_create(sparkle_account(product_id), []() -> Result<std::string> {
    crypto::SecretBytes seed(crypto::kEd25519Seed);
    ids::random_bytes(seed.span());
    return base64::encode(seed.bytes());
  }));
  std::string stored = std::move(made.first);
  auto key = decode_key(stored);
  // The decode result is checked only after this, so the text is cleared when decoding fails as
  // well.
  crypto::memzero(stored);
  return public_key_text(PL_TRY(std::move(key)));
}

Result<std::optional<crypto::Ed25519Keys>> signing_key(secrets::Secrets& store, std::string_view product_id) {
  auto stored = PL_TRY(store.get(sparkle_account(product_id)));
  // A missing key is an empty result, not an error. sparkle_public_key passes that on, while
  // export and sign turn it into a message.
  if (!stored) return std::nullopt;
  auto key = decode_key(*stored);
  crypto::memzero(*stored);
  return PL_TRY(std::move(key));
}

Result<std::optional<std::string>> sparkle_public_key(secrets::Secrets& store, std::string_view product_id) {
  auto key = PL_TRY(signing_key(store, product_id));
  if (!key) return std::nullopt;
  return public_key_text(*key);
}

Result<std::string> sparkle_export(secrets::Secrets& store, std::string_view product_id) {
  auto key = PL_TRY(signing_key(store, product_id));
  if (!key) return std::unexpected(msg(fmt::format("no Sparkle key for {} yet; create or import one first", product_id)));
  // The secret key begins with its seed, so this is text that sparkle_import accepts.
  return base64::encode(key->secret_key.bytes().first(crypto::kEd25519Seed));
}

Result<std::string> sparkle_import(secrets::Secrets& store, std::string_view product_id, std::string_view key_text) {
  const crypto::Ed25519Keys key = PL_TRY(decode_key(key_text));
  // Stores the seed alone, so a 64-byte key is kept in the same form as a generated one.
  std::string seed = base64::encode(key.secret_key.bytes().first(crypto::kEd25519Seed));
  auto stored = store.set(sparkle_account(product_id), seed);
  crypto::memzero(seed);
  // The outcome of set waits until the seed is zeroed; returning earlier would leave it in memory.
  PL_TRY(std::move(stored));
  return public_key_text(key);
}

// Derives the public key without storing anything.
Result<std::string> sparkle_public_of(std::string_view key_text) { return public_key_text(PL_TRY(decode_key(key_text))); }

Result<std::string> sparkle_sign(secrets::Secrets& store, std::string_view product_id,
                                 const std::filesystem::path& file) {
  auto key = PL_TRY(signing_key(store, product_id));
  if (!key) return std::unexpected(msg(fmt::format("no Sparkle key for {} yet; create or import one first", product_id)));
  return sign_file(*key, file);
}

Result<std::string> sign_file(const crypto::Ed25519Keys& key, const std::filesystem::path& file) {
  // Pure Ed25519 needs the whole message twice, so the file is read into memory.
  const WholeFile data = PL_TRY(WholeFile::read(file));
  auto sig = PL_TRY(crypto::ed25519_sign_whole(data.bytes(), key));
  // Refuses to return a signature if the file changed while it was being signed.
  PL_TRY(data.unchanged());
  return base64::encode(crypto::Bytes(sig));
}

}  // namespace pl::sparkle
