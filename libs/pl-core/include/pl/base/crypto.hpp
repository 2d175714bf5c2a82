#pragma once
// Ed25519, BLAKE2b, scrypt, and SHA-256 and HMAC-SHA-256 of bytes in memory
// through libsodium, key buffers that are zeroed when they go; digests of
// files and signatures with PKCS#8 keys through OpenSSL, whose libcrypto is
// loaded when first needed (they fail with openssl_unavailable() when it
// cannot be). Neither library's header leaves pl-core's sources.

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pl/base/error.hpp"

namespace pl::crypto {

using Bytes = std::span<const uint8_t>;
inline Bytes as_bytes(std::string_view s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

// Zeroes memory in a way the compiler cannot drop.
void memzero(void* p, size_t n);
template <class C>
void memzero(C& c) {
  memzero(std::data(c), std::size(c) * sizeof(*std::data(c)));
}

// Bytes of a key or password; zeroed on destruction and before reuse.
class SecretBytes {
 public:
  SecretBytes() = default;
  explicit SecretBytes(size_t n) : v_(n) {}
  explicit SecretBytes(Bytes b) : v_(b.begin(), b.end()) {}
  SecretBytes(SecretBytes&& o) noexcept : v_(std::move(o.v_)) {}
  SecretBytes& operator=(SecretBytes&& o) noexcept;
  SecretBytes(const SecretBytes&) = delete;
  SecretBytes& operator=(const SecretBytes&) = delete;
  ~SecretBytes();

  uint8_t* data() { return v_.data(); }
  const uint8_t* data() const { return v_.data(); }
  size_t size() const { return v_.size(); }
  bool empty() const { return v_.empty(); }
  Bytes bytes() const { return {v_.data(), v_.size()}; }
  std::span<uint8_t> span() { return {v_.data(), v_.size()}; }
  uint8_t operator[](size_t i) const { return v_[i]; }
  void clear();

 private:
  std::vector<uint8_t> v_;
};

constexpr size_t kEd25519Seed = 32;
constexpr size_t kEd25519Public = 32;
constexpr size_t kEd25519Secret = 64;  // seed followed by the public key
constexpr size_t kEd25519Signature = 64;

struct Ed25519Keys {
  std::array<uint8_t, kEd25519Public> public_key{};
  SecretBytes secret_key;  // 64 bytes
};
// The key pair of a 32-byte seed; a seed of another length is refused.
Result<Ed25519Keys> ed25519_from_seed(Bytes seed);
// Detached signature with a 64-byte secret key (as ed25519_from_seed gives it).
Result<std::array<uint8_t, kEd25519Signature>> ed25519_sign(Bytes message, Bytes secret_key);
bool ed25519_verify(Bytes signature, Bytes message, Bytes public_key);

// BLAKE2b with a digest of 16 to 64 bytes, optionally keyed.
std::vector<uint8_t> blake2b(Bytes data, size_t digest_len, Bytes key = {});
// Streaming BLAKE2b for large files.
class Blake2b {
 public:
  explicit Blake2b(size_t digest_len);
  ~Blake2b();
  Blake2b(const Blake2b&) = delete;
  Blake2b& operator=(const Blake2b&) = delete;
  void update(Bytes data);
  std::vector<uint8_t> finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
  size_t digest_len_;
};

// scrypt (Salsa20/8, SHA-256) with raw parameters, as key files carry them.
// n must be a power of two above 1; fails when libsodium refuses the parameters
// or memory runs out.
Status scrypt(Bytes password, Bytes salt, uint64_t n, uint32_t r, uint32_t p, std::span<uint8_t> out);

enum class Digest { sha256, sha512 };
// The digest of a file's contents, read in large pieces through one buffer and
// never held whole. A pipe or socket has no fixed contents: EINVAL. The error is
// the system's own, for the caller to word.
Result<std::vector<uint8_t>> file_digest(const std::filesystem::path& path, Digest digest);

// file_digest for file after file with one digest state and one read buffer,
// so a tree of small files costs an open, a stat, one read and a close each.
// One thread at a time.
class FileHasher {
 public:
  explicit FileHasher(Digest digest);
  ~FileHasher();
  FileHasher(const FileHasher&) = delete;
  FileHasher& operator=(const FileHasher&) = delete;

  // The digest of `name` opened relative to the folder descriptor `dir`
  // (AT_FDCWD: the process's folder), as file_digest gives it; the bytes stay
  // valid until the next call. `read`, when given, gets the number of bytes
  // the digest is of.
  Result<std::span<const uint8_t>> digest_at(int dir, const char* name, uint64_t* read = nullptr);

  // The digest of what an open plain file gives from where it stands to its
  // end, for a caller that reads the file once for more than its digest:
  // every block read is handed to `each` as it is digested (an error from it
  // ends the read with that error). `size` is the file's size when opened (0:
  // read until a read gives nothing). The descriptor stays the caller's;
  // `read` as digest_at's.
  using Block = std::function<Status(Bytes)>;
  Result<std::span<const uint8_t>> digest_read(int fd, uint64_t size, const Block& each, uint64_t* read = nullptr);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The SHA-256 of bytes in memory, and as 64 lowercase hexadecimal digits.
std::array<uint8_t, 32> sha256(Bytes bytes);
std::string sha256_hex(std::string_view bytes);

// HMAC-SHA-256 of the message under the key, and as 64 lowercase hexadecimal digits.
std::array<uint8_t, 32> hmac_sha256(Bytes key, Bytes message);
std::string hmac_sha256_hex(Bytes key, std::string_view message);
// Whether the two are equal, in a time that does not depend on where they differ.
bool same_in_constant_time(std::string_view a, std::string_view b);

// The SHA-512 of the file's contents in standard base64 with padding (88
// characters), read through file_digest. "cannot read {path}:
// {reason}" when it cannot be opened or read; no partial digest.
Result<std::string> sha512_base64(const std::filesystem::path& path);

// A SHA-256 signature with a private key in PKCS#8 form (DER): ES256 with a
// P-256 key (r and s of 32 bytes each, as a JWS carries them) or RS256 with an
// RSA key of at least 2048 bits (PKCS#1 v1.5).
enum class KeyKind { es256, rs256 };
// not_that_key: the bytes are not one PKCS#8 key of that kind; no_library:
// OpenSSL could not be loaded (openssl_unavailable() says so).
enum class SignFailure { not_that_key, refused, no_library };
std::expected<std::vector<uint8_t>, SignFailure> sign_pkcs8(Bytes der, KeyKind kind, Bytes message);
// "Portlark could not load libcrypto.so.3 ...", without a final full stop.
std::string openssl_unavailable();

// An Ed25519 signature through OpenSSL, for a whole large message: about half
// again as fast as ed25519_sign there, with the same bytes.
Result<std::array<uint8_t, kEd25519Signature>> ed25519_sign_whole(Bytes message, const Ed25519Keys& key);

}  // namespace pl::crypto
