#pragma once
// The Tauri updater: its feed "latest.json", the updater key a product's
// Tauri configuration trusts, and the product's own signing key in the secret
// store, with minisign-compatible signatures of update bundles.

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pl/base/crypto.hpp"
#include "pl/base/error.hpp"
#include "pl/json/record.hpp"

namespace pl::model {
struct Product;
}
namespace pl::secrets {
class Secrets;
}

namespace pl::release::tauri {

namespace fs = std::filesystem;

// ---- latest.json -------------------------------------------------------------

struct TauriPlatform {
  std::string signature;  // base64 of the whole minisign signature text
  std::string url;
  friend bool operator==(const TauriPlatform&, const TauriPlatform&) = default;
};

struct TauriLatest {
  std::string version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::map<std::string, TauriPlatform> platforms;  // written in byte order of the keys
  friend bool operator==(const TauriLatest&, const TauriLatest&) = default;
};

// One platform of the feed as the caller names it.
struct PlatformEntry {
  std::string key;  // Tauri's platform word, e.g. "darwin-aarch64"
  std::string url;
  std::string signature;
};

// Pretty JSON and one final line feed; a later entry with the same key wins.
std::string tauri_latest_json(std::string_view version, std::string_view notes, std::string_view pub_date,
                              const std::vector<PlatformEntry>& platforms);
// Any failure reads "latest.json is not valid: {}".
Result<TauriLatest> parse_tauri_latest(std::string_view text);

// ---- The project's configuration ---------------------------------------------

struct ConfiguredKey {
  fs::path path;       // the configuration file that names the key
  std::string pubkey;  // trimmed, never empty
};

// Folders that may hold "tauri.conf.json", first one first, without repeats.
std::vector<fs::path> tauri_dirs(const model::Product& product);
// The file name of a configuration path, for messages ("tauri.conf.json" when none).
std::string config_name(const fs::path& path);
// The updater public key text of the configuration; unreadable files are skipped.
std::optional<ConfiguredKey> tauri_config_pubkey(const model::Product& product);
// The updater endpoints; nothing when no file lists one.
std::optional<std::vector<std::string>> tauri_config_endpoints(const model::Product& product);

// ---- Keys and signatures -----------------------------------------------------

struct UpdaterPublicKey {
  uint64_t key_id = 0;  // the 8 key id bytes read little-endian
  std::array<uint8_t, crypto::kEd25519Public> public_key{};
  friend bool operator==(const UpdaterPublicKey&, const UpdaterPublicKey&) = default;
};

struct UpdaterKey {
  crypto::Ed25519Keys signing_key;
  uint64_t key_id = 0;

  UpdaterPublicKey public_key() const;
  // The two-line minisign public key file text.
  std::string public_box() const;
  // The form tauri.conf.json carries: base64 of public_box().
  std::string config_form() const;
};

// A key from its 40 stored bytes: the key id (little-endian) and the seed.
Result<UpdaterKey> key_from_stored(crypto::Bytes stored);

// The configuration form, a public key file text, or its bare base64 line.
std::optional<UpdaterPublicKey> parse_public(std::string_view text);

// A parsed minisign signature text.
struct MinisignSignature {
  bool prehashed = false;  // "ED": over the BLAKE2b-512 of the file; "Ed": over the file
  uint64_t key_id = 0;
  std::array<uint8_t, crypto::kEd25519Signature> signature{};
  std::string trusted_comment;
  std::array<uint8_t, crypto::kEd25519Signature> global_signature{};
};
// Four lines: untrusted comment, signature, trusted comment, global signature.
std::optional<MinisignSignature> parse_signature_text(std::string_view text);

// "tauri-updater:" followed by the product id.
std::string tauri_account(std::string_view product_id);
Result<std::optional<UpdaterKey>> load_key(secrets::Secrets& store, std::string_view product_id);
// Makes the key when the product has none; gives its configuration form.
Result<std::string> tauri_keypair(secrets::Secrets& store, std::string_view product_id);
// The configuration form of the stored key; nothing when there is none. Never makes one.
Result<std::optional<std::string>> tauri_public_key(secrets::Secrets& store, std::string_view product_id);

// The latest.json form of a signature of the file with the product's key.
Result<std::string> tauri_sign(secrets::Secrets& store, std::string_view product_id, const fs::path& file);
// The same with a key at hand; the file is streamed, never held whole.
Result<std::string> sign_with(const UpdaterKey& key, const fs::path& file);
// The latest.json form of the ".sig" a build left beside the bundle, when it
// verifies against the expected key; never an error.
std::optional<std::string> build_signature(const fs::path& bundle, const UpdaterPublicKey& expected);
// The signature latest.json should carry for the bundle.
Result<std::string> tauri_feed_signature(secrets::Secrets& store, const model::Product& product,
                                         const fs::path& bundle);

enum class TauriKeyState { not_set, matches, build_signed, differs, invalid };
inline constexpr std::array<std::string_view, 5> tauri_key_state_names = {"not_set", "matches", "build_signed",
                                                                         "differs", "invalid"};

struct TauriKeyStatus {
  TauriKeyState state = TauriKeyState::not_set;
  std::optional<std::string> config;
  std::optional<std::string> message;
  friend bool operator==(const TauriKeyStatus&, const TauriKeyStatus&) = default;
};

// How the stored key relates to the configured one; `built` are files whose
// build signatures may stand in for a stored key.
Result<TauriKeyStatus> tauri_key_status(secrets::Secrets& store, const model::Product& product,
                                        const std::vector<fs::path>& built);

// ---- Importing a minisign secret key file ------------------------------------

struct ScryptParams {
  uint32_t log2_n = 0;
  uint32_t r = 8;
  uint32_t p = 0;
  friend bool operator==(const ScryptParams&, const ScryptParams&) = default;
};
// minisign's rule from a key file's memlimit and opslimit; nothing when refused.
std::optional<ScryptParams> scrypt_params(uint64_t memlimit, uint64_t opslimit);
// Decodes and decrypts a key file text (or its base64) into the key; the
// sentences are the person's.
Result<UpdaterKey> open_secret_key(std::string_view key_text, crypto::Bytes password);
// Opens the key file, checks that the configuration trusts it, stores it;
// gives its configuration form. Nothing is stored on failure.
Result<std::string> tauri_import(secrets::Secrets& store, const model::Product& product, std::string_view key_text,
                                 crypto::Bytes password);

}  // namespace pl::release::tauri

template <>
struct pl::json::Record<pl::release::tauri::TauriPlatform> {
  using T = pl::release::tauri::TauriPlatform;
  static constexpr std::string_view name = "TauriPlatform";
  static constexpr auto fields =
      std::make_tuple(Field<&T::signature>{"signature", Need::Required}, Field<&T::url>{"url", Need::Required});
};

template <>
struct pl::json::Record<pl::release::tauri::TauriLatest> {
  using T = pl::release::tauri::TauriLatest;
  static constexpr std::string_view name = "TauriLatest";
  static constexpr auto fields = std::make_tuple(
      Field<&T::version>{"version", Need::Required},
      Field<&T::notes>{"notes", Need::Optional, Emit::NullIfAbsent},
      Field<&T::pub_date>{"pub_date", Need::Optional, Emit::NullIfAbsent},
      Field<&T::platforms>{"platforms", Need::Required});
};

template <>
struct pl::json::Enum<pl::release::tauri::TauriKeyState> {
  static constexpr auto names = pl::release::tauri::tauri_key_state_names;
};

template <>
struct pl::json::Record<pl::release::tauri::TauriKeyStatus> {
  using T = pl::release::tauri::TauriKeyStatus;
  static constexpr std::string_view name = "TauriKeyStatus";
  static constexpr auto fields = std::make_tuple(Field<&T::state>{"state", Need::Required},
                                                 Field<&T::config>{"config", Need::Optional, Emit::NullIfAbsent},
                                                 Field<&T::message>{"message", Need::Optional, Emit::NullIfAbsent});
};
