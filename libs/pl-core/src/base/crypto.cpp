#include "pl/base/crypto.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <memory>
#include <optional>

#include <fmt/format.h>

#include "openssl_lib.hpp"
#include "pl/base/encoding.hpp"
#include "pl/base/fsx.hpp"
#include "pl/base/ids.hpp"

namespace pl::crypto {

namespace {
// process_init starts libsodium; this covers programs and tests that did not.
void ensure_init() {
  static const bool started = sodium_init() >= 0;
  (void)started;
}
}  // namespace

void memzero(void* p, size_t n) {
  if (n) sodium_memzero(p, n);
}

SecretBytes& SecretBytes::operator=(SecretBytes&& o) noexcept {
  if (this != &o) {
    clear();
    v_ = std::move(o.v_);
  }
  return *this;
}

SecretBytes::~SecretBytes() { clear(); }

void SecretBytes::clear() {
  memzero(v_.data(), v_.size());
  v_.clear();
}

Result<Ed25519Keys> ed25519_from_seed(Bytes seed) {
  ensure_init();
  if (seed.size() != kEd25519Seed) return std::unexpected(msg("an Ed25519 seed has 32 bytes"));
  Ed25519Keys k;
  k.secret_key = SecretBytes(kEd25519Secret);
  crypto_sign_ed25519_seed_keypair(k.public_key.data(), k.secret_key.data(), seed.data());
  return k;
}

Result<std::array<uint8_t, kEd25519Signature>> ed25519_sign(Bytes message, Bytes secret_key) {
  ensure_init();
  if (secret_key.size() != kEd25519Secret) return std::unexpected(msg("an Ed25519 secret key has 64 bytes"));
  std::array<uint8_t, kEd25519Signature> sig{};
  crypto_sign_ed25519_detached(sig.data(), nullptr, message.data(), message.size(), secret_key.data());
  return sig;
}

bool ed25519_verify(Bytes signature, Bytes message, Bytes public_key) {
  ensure_init();
  if (signature.size() != kEd25519Signature || public_key.size() != kEd25519Public) return false;
  return crypto_sign_ed25519_verify_detached(signature.data(), message.data(), message.size(), public_key.data()) == 0;
}

std::vector<uint8_t> blake2b(Bytes data, size_t digest_len, Bytes key) {
  ensure_init();
  std::vector<uint8_t> out(digest_len);
  crypto_generichash_blake2b(out.data(), out.size(), data.data(), data.size(), key.empty() ? nullptr : key.data(),
                             key.size());
  return out;
}

struct Blake2b::State {
  crypto_generichash_blake2b_state s;
};

Blake2b::Blake2b(size_t digest_len) : state_(std::make_unique<State>()), digest_len_(digest_len) {
  ensure_init();
  crypto_generichash_blake2b_init(&state_->s, nullptr, 0, digest_len);
}
Blake2b::~Blake2b() { memzero(&state_->s, sizeof state_->s); }
void Blake2b::update(Bytes data) { crypto_generichash_blake2b_update(&state_->s, data.data(), data.size()); }
std::vector<uint8_t> Blake2b::finish() {
  std::vector<uint8_t> out(digest_len_);
  crypto_generichash_blake2b_final(&state_->s, out.data(), out.size());
  return out;
}

// Bytes in memory are small (requests, documents, keys): libsodium, always
// loaded, hashes them, so these never fail and never load libcrypto.
std::array<uint8_t, 32> sha256(Bytes bytes) {
  ensure_init();
  std::array<uint8_t, 32> md{};
  crypto_hash_sha256(md.data(), bytes.data(), bytes.size());
  return md;
}

std::string sha256_hex(std::string_view bytes) { return ids::hex(sha256(as_bytes(bytes))); }

std::array<uint8_t, 32> hmac_sha256(Bytes key, Bytes message) {
  ensure_init();
  crypto_auth_hmacsha256_state st;
  std::array<uint8_t, 32> md{};
  crypto_auth_hmacsha256_init(&st, key.data(), key.size());
  crypto_auth_hmacsha256_update(&st, message.data(), message.size());
  crypto_auth_hmacsha256_final(&st, md.data());
  memzero(&st, sizeof st);
  return md;
}

std::string hmac_sha256_hex(Bytes key, std::string_view message) {
  return ids::hex(hmac_sha256(key, as_bytes(message)));
}

bool same_in_constant_time(std::string_view a, std::string_view b) {
  return a.size() == b.size() && sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

Status scrypt(Bytes password, Bytes salt, uint64_t n, uint32_t r, uint32_t p, std::span<uint8_t> out) {
  ensure_init();
  int rc = crypto_pwhash_scryptsalsa208sha256_ll(password.data(), password.size(), salt.data(), salt.size(), n, r, p,
                                                 out.data(), out.size());
  if (rc != 0) return std::unexpected(msg("scrypt refused its parameters or ran out of memory"));
  return ok();
}

}  // namespace pl::crypto

// ---- Digests of files (OpenSSL EVP) --------------------------------------------

namespace pl::crypto {

namespace {
// Large reads keep the system-call count low next to OpenSSL's SHA instructions;
// a big file is read in bigger blocks still. A file that fits the buffer is read
// with one call.
constexpr size_t kReadChunk = 1024 * 1024;
constexpr size_t kBigChunk = 4 * 1024 * 1024;
constexpr off_t kBigFile = off_t{64} << 20;
// Below this the read-ahead hint costs a system call and gains nothing.
constexpr off_t kAdviseFrom = off_t{8} << 20;
}  // namespace

struct FileHasher::State {
  const openssl_lib::Api* ssl = openssl_lib::api();
  const EVP_MD* md = nullptr;
  const char* name = "";
  std::unique_ptr<EVP_MD_CTX, openssl_lib::MdCtxFree> ctx{ssl ? ssl->MD_CTX_new() : nullptr};
  std::unique_ptr<unsigned char[]> buf;
  size_t buf_size = 0;
  bool noatime = true;  // dropped once the system refuses it (files of others)
  std::array<uint8_t, EVP_MAX_MD_SIZE> out{};

  unsigned char* buffer(size_t n) {
    if (buf_size < n) {
      buf = std::make_unique_for_overwrite<unsigned char[]>(n);
      buf_size = n;
    }
    return buf.get();
  }
};

FileHasher::FileHasher(Digest digest) : state_(std::make_unique<State>()) {
  if (state_->ssl) state_->md = digest == Digest::sha256 ? state_->ssl->sha256() : state_->ssl->sha512();
  state_->name = digest == Digest::sha256 ? "SHA-256" : "SHA-512";
}

FileHasher::~FileHasher() = default;

Result<std::span<const uint8_t>> FileHasher::digest_at(int dir, const char* name, uint64_t* read) {
  State& s = *state_;
  if (!s.ssl) return std::unexpected(io_message(openssl_lib::unavailable()));
  // O_NONBLOCK: a pipe put in place of a file must not make the open wait.
  // O_NOATIME spares the disk a write per file where the system allows it.
  constexpr int kFlags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
  int fd = s.noatime ? ::openat(dir, name, kFlags | O_NOATIME) : -1;
  if (fd < 0 && s.noatime && errno == EPERM) s.noatime = false;
  if (fd < 0 && !s.noatime) fd = ::openat(dir, name, kFlags);
  fsx::File f(fd);
  if (!f) return std::unexpected(last_os_error());
  struct stat st {};
  if (::fstat(f.fd(), &st) != 0) return std::unexpected(last_os_error());
  // Nor a device: /dev/zero would be read without end.
  if (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode) || S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode))
    return std::unexpected(io_error(EINVAL));
  const bool regular = S_ISREG(st.st_mode);
  return digest_read(f.fd(), regular && st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0, nullptr, read);
}

Result<std::span<const uint8_t>> FileHasher::digest_read(int fd, uint64_t size, const Block& each, uint64_t* read) {
  State& s = *state_;
  if (!s.ssl) return std::unexpected(io_message(openssl_lib::unavailable()));
  const openssl_lib::Api& ssl = *s.ssl;
  if (size >= static_cast<uint64_t>(kAdviseFrom)) ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);

  if (!s.ctx || ssl.DigestInit_ex(s.ctx.get(), s.md, nullptr) != 1)
    return std::unexpected(io_message(fmt::format("{} is not available from OpenSSL", s.name)));
  // Read to the end as it is now, whatever size the file had when opened. A
  // short read of a regular file that has reached its size is its end, which
  // spares the last read of every small file; a file of size 0 (the kernel's
  // own files) is read until a read gives nothing. A small file asks for a
  // byte more than it holds, so the buffer need not be larger.
  size_t chunk = size >= static_cast<uint64_t>(kBigFile) ? kBigChunk : kReadChunk;
  if (size > 0 && size < chunk) chunk = std::max<size_t>(static_cast<size_t>(size) + 1, 4096);
  unsigned char* buf = s.buffer(chunk);
  uint64_t at = 0;
  for (;;) {
    ssize_t n = ::read(fd, buf, chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_os_error());
    }
    if (n == 0) break;
    at += static_cast<uint64_t>(n);
    ssl.DigestUpdate(s.ctx.get(), buf, static_cast<size_t>(n));
    if (each) PL_TRY(each(Bytes(buf, static_cast<size_t>(n))));
    if (size > 0 && static_cast<size_t>(n) < chunk && at >= size) break;
  }
  if (read) *read = at;
  unsigned len = 0;
  if (ssl.DigestFinal_ex(s.ctx.get(), s.out.data(), &len) != 1 || static_cast<int>(len) != ssl.MD_get_size(s.md))
    return std::unexpected(io_message(fmt::format("{} is not available from OpenSSL", s.name)));
  return std::span<const uint8_t>(s.out.data(), len);
}

Result<std::vector<uint8_t>> file_digest(const std::filesystem::path& path, Digest digest) {
  FileHasher hasher(digest);
  auto md = PL_TRY(hasher.digest_at(AT_FDCWD, path.c_str()));
  return std::vector<uint8_t>(md.begin(), md.end());
}

Result<std::string> sha512_base64(const std::filesystem::path& path) {
  auto md = file_digest(path, Digest::sha512);
  if (!md) return std::unexpected(io_message(fmt::format("cannot read {}: {}", path.string(), md.error().display())));
  return base64::encode(Bytes(md->data(), md->size()));
}

}  // namespace pl::crypto

// ---- Signatures through OpenSSL ---------------------------------------------------

namespace pl::crypto {

namespace {

struct KeyFree {
  void operator()(EVP_PKEY* k) const { openssl_lib::api()->PKEY_free(k); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;

// PKCS#8 only: a SEC1 or PKCS#1 body has no wrapping and is refused here.
Key parse_pkcs8(const openssl_lib::Api& ssl, Bytes der, KeyKind kind) {
  const unsigned char* p = der.data();
  PKCS8_PRIV_KEY_INFO* info = ssl.d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, static_cast<long>(der.size()));
  if (info == nullptr) return nullptr;
  // Trailing bytes mean this was not one key.
  bool whole = p == der.data() + der.size();
  Key key{ssl.PKCS82PKEY(info)};
  ssl.PKCS8_PRIV_KEY_INFO_free(info);
  if (!whole || !key) return nullptr;
  if (kind == KeyKind::es256) {
    if (ssl.PKEY_get_base_id(key.get()) != EVP_PKEY_EC) return nullptr;
    char group[64] = {};
    size_t len = 0;
    if (ssl.PKEY_get_utf8_string_param(key.get(), "group", group, sizeof group, &len) != 1) return nullptr;
    if (ssl.OBJ_sn2nid(group) != NID_X9_62_prime256v1 && ssl.OBJ_ln2nid(group) != NID_X9_62_prime256v1)
      return nullptr;
  } else {
    if (ssl.PKEY_get_base_id(key.get()) != EVP_PKEY_RSA) return nullptr;
    if (ssl.PKEY_get_bits(key.get()) < 2048) return nullptr;
  }
  return key;
}

// A signature of the message with the key: with a digest (SHA-256) or, for
// Ed25519, of the message itself.
std::optional<std::vector<uint8_t>> digest_sign(const openssl_lib::Api& ssl, EVP_PKEY* key, const EVP_MD* md,
                                                Bytes message) {
  EVP_MD_CTX* ctx = ssl.MD_CTX_new();
  if (ctx == nullptr) return std::nullopt;
  std::optional<std::vector<uint8_t>> out;
  size_t len = 0;
  if (ssl.DigestSignInit(ctx, nullptr, md, nullptr, key) == 1 &&
      ssl.DigestSign(ctx, nullptr, &len, message.data(), message.size()) == 1) {
    std::vector<uint8_t> sig(len);
    if (ssl.DigestSign(ctx, sig.data(), &len, message.data(), message.size()) == 1) {
      sig.resize(len);
      out = std::move(sig);
    }
  }
  ssl.MD_CTX_free(ctx);
  return out;
}

// ECDSA gives DER; a JWS carries r and s as 32 bytes each.
std::optional<std::vector<uint8_t>> der_to_raw(const openssl_lib::Api& ssl, const std::vector<uint8_t>& der) {
  const unsigned char* p = der.data();
  ECDSA_SIG* sig = ssl.d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(der.size()));
  if (sig == nullptr) return std::nullopt;
  std::vector<uint8_t> raw(64);
  const BIGNUM* r = ssl.ECDSA_SIG_get0_r(sig);
  const BIGNUM* s = ssl.ECDSA_SIG_get0_s(sig);
  bool ok = ssl.BN_bn2binpad(r, raw.data(), 32) == 32 && ssl.BN_bn2binpad(s, raw.data() + 32, 32) == 32;
  ssl.ECDSA_SIG_free(sig);
  if (!ok) return std::nullopt;
  return raw;
}

}  // namespace

std::expected<std::vector<uint8_t>, SignFailure> sign_pkcs8(Bytes der, KeyKind kind, Bytes message) {
  const openssl_lib::Api* ssl = openssl_lib::api();
  if (!ssl) return std::unexpected(SignFailure::no_library);
  Key key = parse_pkcs8(*ssl, der, kind);
  if (!key) return std::unexpected(SignFailure::not_that_key);
  auto sig = digest_sign(*ssl, key.get(), ssl->sha256(), message);
  if (sig && kind == KeyKind::es256) sig = der_to_raw(*ssl, *sig);
  if (!sig) return std::unexpected(SignFailure::refused);
  return std::move(*sig);
}

std::string openssl_unavailable() { return openssl_lib::unavailable(); }

Result<std::array<uint8_t, kEd25519Signature>> ed25519_sign_whole(Bytes message, const Ed25519Keys& key) {
  const openssl_lib::Api* ssl = openssl_lib::api();
  if (!ssl) return std::unexpected(msg(openssl_lib::unavailable()));
  auto failed = [] { return std::unexpected(msg("Ed25519 signing failed")); };
  // OpenSSL keeps its copy of the seed in memory it clears when the key is freed.
  Key pkey{ssl->PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, key.secret_key.data(), kEd25519Seed)};
  if (!pkey) return failed();
  auto sig = digest_sign(*ssl, pkey.get(), nullptr, message);
  if (!sig || sig->size() != kEd25519Signature) return failed();
  std::array<uint8_t, kEd25519Signature> out{};
  std::copy(sig->begin(), sig->end(), out.begin());
  return out;
}

}  // namespace pl::crypto
