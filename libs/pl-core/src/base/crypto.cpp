#include "pl/base/crypto.hpp"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <memory>

#include <fmt/format.h>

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
struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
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
  const EVP_MD* md = nullptr;
  const char* name = "";
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx{EVP_MD_CTX_new()};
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
  state_->md = digest == Digest::sha256 ? EVP_sha256() : EVP_sha512();
  state_->name = digest == Digest::sha256 ? "SHA-256" : "SHA-512";
}

FileHasher::~FileHasher() = default;

Result<std::span<const uint8_t>> FileHasher::digest_at(int dir, const char* name) {
  State& s = *state_;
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
  if (regular && st.st_size >= kAdviseFrom) ::posix_fadvise(f.fd(), 0, 0, POSIX_FADV_SEQUENTIAL);

  if (!s.ctx || EVP_DigestInit_ex(s.ctx.get(), s.md, nullptr) != 1)
    return std::unexpected(io_message(fmt::format("{} is not available from OpenSSL", s.name)));
  // Read to the end as it is now, whatever size the file had when opened. A
  // short read of a regular file that has reached its size is its end, which
  // spares the last read of every small file; a file of size 0 (the kernel's
  // own files) is read until a read gives nothing. A small file asks for a
  // byte more than it holds, so the buffer need not be larger.
  const uint64_t size = regular && st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0;
  size_t chunk = regular && st.st_size >= kBigFile ? kBigChunk : kReadChunk;
  if (size > 0 && size < chunk) chunk = std::max<size_t>(static_cast<size_t>(size) + 1, 4096);
  unsigned char* buf = s.buffer(chunk);
  for (uint64_t at = 0;;) {
    ssize_t n = ::read(f.fd(), buf, chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_os_error());
    }
    if (n == 0) break;
    at += static_cast<uint64_t>(n);
    EVP_DigestUpdate(s.ctx.get(), buf, static_cast<size_t>(n));
    if (size > 0 && static_cast<size_t>(n) < chunk && at >= size) break;
  }
  unsigned len = 0;
  if (EVP_DigestFinal_ex(s.ctx.get(), s.out.data(), &len) != 1 || static_cast<int>(len) != EVP_MD_get_size(s.md))
    return std::unexpected(io_message(fmt::format("{} is not available from OpenSSL", s.name)));
  return std::span<const uint8_t>(s.out.data(), len);
}

Result<std::vector<uint8_t>> file_digest(const std::filesystem::path& path, Digest digest) {
  FileHasher hasher(digest);
  auto md = PL_TRY(hasher.digest_at(AT_FDCWD, path.c_str()));
  return std::vector<uint8_t>(md.begin(), md.end());
}

std::string sha256_hex(std::string_view bytes) {
  std::array<uint8_t, EVP_MAX_MD_SIZE> md{};
  unsigned len = 0;
  EVP_Digest(bytes.data(), bytes.size(), md.data(), &len, EVP_sha256(), nullptr);
  return ids::hex(std::span<const uint8_t>(md.data(), len));
}

std::string hmac_sha256_hex(Bytes key, std::string_view message) {
  std::array<uint8_t, EVP_MAX_MD_SIZE> md{};
  unsigned len = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(message.data()),
       message.size(), md.data(), &len);
  return ids::hex(std::span<const uint8_t>(md.data(), len));
}

bool same_in_constant_time(std::string_view a, std::string_view b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

Result<std::string> sha512_base64(const std::filesystem::path& path) {
  auto md = file_digest(path, Digest::sha512);
  if (!md) return std::unexpected(io_message(fmt::format("cannot read {}: {}", path.string(), md.error().display())));
  return base64::encode(Bytes(md->data(), md->size()));
}

}  // namespace pl::crypto
