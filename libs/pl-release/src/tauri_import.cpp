// Importing a minisign secret key file (the file `tauri signer generate`
// writes) as a product's updater key.
#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "pl/base/encoding.hpp"
#include "pl/model/product.hpp"
#include "pl/release/tauri.hpp"
#include "pl/store/secrets.hpp"
#include "pl/base/text.hpp"
#include "tauri_detail.hpp"

namespace pl::release::tauri {

using namespace detail;

namespace {

constexpr std::string_view kNotSecretKey = "This is not a minisign secret key (the file tauri signer generate writes).";

// Offsets in the decoded key file.
constexpr size_t kFileSize = 158;
// Every field sits at a fixed place, one directly after another: 2 + 2 + 2 bytes of tags, 32 of
// salt, 8 and 8 of scrypt limits and 104 of key block make 158. Changing one size moves each
// offset behind it.
constexpr size_t kKdfAt = 2;
constexpr size_t kChecksumAlgAt = 4;
constexpr size_t kSaltAt = 6;
constexpr size_t kOpsAt = 38;
constexpr size_t kMemAt = 46;
constexpr size_t kBlockAt = 54;
constexpr size_t kBlockSize = 104;
// Offsets in the key block.
constexpr size_t kSeedAt = 8;
constexpr size_t kPublicAt = 40;
// The block is key id (8 bytes), seed (32), public half (32) and checksum (32), so the checksum
// ends exactly at byte 104.
constexpr size_t kChecksumAt = 72;

constexpr uint64_t kMaxMemlimit = 1073741824;  // 1 GiB of scrypt memory
// Matches the memory cap: at 1024 bytes per unit of N, 1 GiB gives N = 1048576, which is 2^20.
// Change the two together.
constexpr uint32_t kMaxLog2N = 20;

// Zeroes a text holding key material when it goes.
struct ZeroOnExit {
  // Held by reference, so the guard wipes whatever the string holds at scope exit, early returns
  // included. Declare it after the string, so that it is destroyed first.
  std::string& s;
  ~ZeroOnExit() { crypto::memzero(s); }
};

}  // namespace

// Turns the two limits stored in the key file into scrypt's N and p. The result must equal what
// was used when the file was written, since any other N or p derives a different stream and the
// right password would then look wrong. The divisors 32, 1024 and 8 assume a block size r of 8.
std::optional<ScryptParams> scrypt_params(uint64_t memlimit, uint64_t opslimit) {
  if (memlimit > kMaxMemlimit) return std::nullopt;
  opslimit = std::max<uint64_t>(opslimit, 32768);
  ScryptParams params;
  uint64_t max_n = 0;
  // The tighter limit decides N. With opslimit 32768 and memlimit 16777216, 32768 is below 524288,
  // so max_n is 32768 / 32 = 1024, which gives log2_n 10 and p 1.
  bool by_ops = opslimit < memlimit / 32;
  if (by_ops) {
    params.p = 1;
    max_n = opslimit / 32;
  } else {
    max_n = memlimit / 1024;
  }
  // Finds the largest power of two within max_n, but at least 2. For max_n 1000 it stops at n = 9,
  // because 512 is already above 500.
  uint32_t n = 1;
  while (n < 63 && (uint64_t{1} << n) <= max_n / 2) ++n;
  if (n > kMaxLog2N) return std::nullopt;
  params.log2_n = n;
  // Operations left over after N go into p. The cap before the division keeps the result at
  // 134217727 or less, so the cast to 32 bits loses nothing.
  if (!by_ops) params.p = static_cast<uint32_t>(std::min<uint64_t>((opslimit / 4) >> n, 1073741823) / 8);
  if (params.p == 0) return std::nullopt;
  return params;
}

Result<UpdaterKey> open_secret_key(std::string_view key_text, crypto::Bytes password) {
  auto refuse = [](std::string_view text) { return std::unexpected(msg(std::string(text))); };
  // Step 3: the file's text, or the whole file given in base64.
  auto trimmed = text::trim_unicode(key_text);
  std::string file_text;
  ZeroOnExit zero_text{file_text};
  if (is_comment_line(trimmed)) {
    file_text = std::string(trimmed);
  } else if (auto decoded = decode_utf8_base64(trimmed)) {
    file_text = std::move(*decoded);
    crypto::memzero(*decoded);
  } else {
    return refuse(kNotSecretKey);
  }
  // Step 4: the first line that is not a comment.
  std::optional<std::string_view> key_line;
  for (auto line : clean_lines(file_text)) {
    if (line.empty() || is_comment_line(line)) continue;
    key_line = line;
    break;
  }
  if (!key_line) return refuse(kNotSecretKey);
  // Step 5. The decoded bytes are zeroed when they go, on every path.
  auto raw = base64::decode_secret(*key_line);
  // The size is tested first, so the tag reads that follow it stay inside the buffer.
  if (!raw || raw->size() != kFileSize || (*raw)[0] != 'E' || (*raw)[1] != 'd' || (*raw)[kChecksumAlgAt] != 'B' ||
      (*raw)[kChecksumAlgAt + 1] != '2')
    return refuse(kNotSecretKey);
  std::span<uint8_t> file = raw->span();
  // Step 6.
  bool encrypted = false;
  if (file[kKdfAt] == 'S' && file[kKdfAt + 1] == 'c') {
    encrypted = true;
  } else if (file[kKdfAt] != 0 || file[kKdfAt + 1] != 0) {
    return refuse("This key file uses an encryption Portlark does not know.");
  }
  // A view into raw, not a copy: the XOR below decrypts in place, and the plain key is wiped along
  // with raw.
  std::span<uint8_t> block = file.subspan(kBlockAt, kBlockSize);
  if (encrypted) {
    // Step 7: refused settings never reach scrypt.
    auto params = scrypt_params(read_le64(file.data() + kMemAt), read_le64(file.data() + kOpsAt));
    if (!params) return refuse("This key file asks for more memory than Portlark allows.");
    // Step 8.
    crypto::SecretBytes stream(kBlockSize);
    auto derived = crypto::scrypt(password, file.subspan(kSaltAt, 32), uint64_t{1} << params->log2_n, params->r,
                                  params->p, stream.span());
    if (!derived) return refuse("Cannot open this key file.");
    // XOR cannot fail, so a wrong password just leaves garbage here. Only the checks below notice
    // it.
    for (size_t i = 0; i < kBlockSize; ++i) block[i] ^= stream[i];
  }
  // Step 9: the checksum and the public half prove the password.
  std::array<uint8_t, 2 + 8 + 64> summed{};
  summed[0] = 'E';
  summed[1] = 'd';
  std::memcpy(summed.data() + 2, block.data(), 8 + 64);
  auto checksum = crypto::blake2b(summed, 32);
  crypto::memzero(summed);
  bool sound = std::equal(checksum.begin(), checksum.end(), block.begin() + kChecksumAt);
  crypto::SecretBytes stored(40);  // key id and seed, the stored form
  std::memcpy(stored.data(), block.data(), 40);
  // Only the key id and seed are passed on, so the public key that comes back has to be derived
  // from the seed. Comparing it with the half in the file is therefore a real test.
  auto key = key_from_stored(stored.bytes());
  if (!key) return std::unexpected(key.error());
  sound = sound && std::equal(key->signing_key.public_key.begin(), key->signing_key.public_key.end(),
                              block.begin() + kPublicAt);
  // For an encrypted file a wrong password and damaged bytes look alike, so both give the password
  // message.
  if (!sound) return refuse(encrypted ? "Wrong password for this key file." : "This key file is damaged.");
  return key;
}

// The configured public key is found and parsed before the secret key is opened, so a product
// without a usable one fails before scrypt runs. Nothing is stored until the opened key matches
// it.
Result<std::string> tauri_import(secrets::Secrets& store, const model::Product& product, std::string_view key_text,
                                 crypto::Bytes password) {
  auto configured = tauri_config_pubkey(product);
  if (!configured)
    return std::unexpected(msg(
        "tauri.conf.json sets no updater pubkey, so there is no key to import. Portlark can make one instead."));
  auto expected = parse_public(configured->pubkey);
  if (!expected) return std::unexpected(msg(not_public_key_text(configured->path)));
  auto key = PL_TRY(open_secret_key(key_text, password));
  if (key.public_key() != *expected)
    return std::unexpected(msg(fmt::format("This key is not the one {} trusts, so it was not imported.",
                                           config_name(configured->path))));
  // Same 40-byte form that open_secret_key hands to key_from_stored: little-endian key id, then
  // the seed. Only the first kEd25519Seed bytes of the signing key are copied.
  crypto::SecretBytes stored(40);
  write_le64(key.key_id, stored.data());
  std::memcpy(stored.data() + 8, key.signing_key.secret_key.data(), crypto::kEd25519Seed);
  std::string encoded = base64::encode(stored.bytes());
  stored.clear();
  // The base64 text is as secret as the bytes it encodes, so it is wiped too, also when the store
  // refuses it.
  ZeroOnExit zero_encoded{encoded};
  PL_TRY(store.set(tauri_account(product.id), encoded));
  return key.config_form();
}

}  // namespace pl::release::tauri
