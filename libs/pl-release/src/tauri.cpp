/*
 * Manages updater keys and minisign signatures for Tauri bundles, reads the updater settings of a
 * project, and writes and parses latest.json. The private key lives in the secret store as base64
 * of an 8-byte id followed by the seed, and load_key rebuilds it. tauri_feed_signature ties the
 * parts together: it prefers a .sig beside the bundle that verifies against the configured public
 * key, then signs with the stored key if that is the same key. tauri_key_status reports which of
 * these cases holds without signing anything.
 */
#include "pl/release/tauri.hpp"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "file_bytes.hpp"
#include "pl/base/dates.hpp"
#include "pl/base/encoding.hpp"
#include "pl/base/fsx.hpp"
#include "pl/base/ids.hpp"
#include "pl/json/document.hpp"
#include "pl/json/json.hpp"
#include "pl/json/path.hpp"
#include "pl/model/product.hpp"
#include "pl/store/secrets.hpp"
#include "pl/base/text.hpp"
#include "pl/model/host.hpp"
#include "tauri_detail.hpp"

namespace pl::release::tauri {

using release_detail::stream_file;

namespace detail {

// Starts from the last byte, which is the most significant, so the result does not depend on the
// machine's byte order. The caller must provide eight readable bytes.
uint64_t read_le64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

void write_le64(uint64_t v, uint8_t* out) {
  for (int i = 0; i < 8; ++i) out[i] = static_cast<uint8_t>(v >> (8 * i));
}

bool is_comment_line(std::string_view line) {
  return line.size() >= 18 && line.starts_with("untrusted comment:");
}

// The lines are views into text, which must outlive them. A final newline yields one more, empty
// line, which key_by_line_rule skips.
std::vector<std::string_view> clean_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  for (;;) {
    size_t nl = text.find('\n', start);
    std::string_view line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(text::trim_unicode(line));
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return lines;
}

std::optional<std::string> decode_utf8_base64(std::string_view text) {
  // Key files come this way too: the decoded bytes are zeroed when dropped.
  auto bytes = base64::decode_secret(text);
  if (!bytes) return std::nullopt;
  std::string s(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  // Bytes that are not UTF-8 cannot be the text form of a key or signature. This also sorts out a
  // bare key line, which is valid base64 but holds raw bytes.
  if (!text::is_utf8(s)) return std::nullopt;
  return s;
}

}  // namespace detail

using namespace detail;

namespace {

constexpr std::string_view kPublicPrefix = "untrusted comment: minisign public key ";
constexpr std::string_view kSignatureComment = "untrusted comment: signature from tauri secret key";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

std::string different_key_text(const fs::path& config) {
  return fmt::format(
      "{} trusts a different updater key than Portlark's, so installed copies would reject this update. Import that "
      "key in Releases, or build with TAURI_SIGNING_PRIVATE_KEY set.",
      config_name(config));
}

// The configuration files of the product's Tauri folder, the macOS one first,
// as parsed JSON; unreadable and non-JSON files are left out.
std::vector<std::pair<fs::path, json::Value>> config_files(const model::Product& product) {
  std::vector<std::pair<fs::path, json::Value>> out;
  for (const auto& dir : tauri_dirs(product)) {
    std::error_code ec;
    // A folder counts only if it has the main file, even when the macOS one is present.
    if (!fs::is_regular_file(dir / "tauri.conf.json", ec)) continue;
    for (const char* name : {"tauri.macos.conf.json", "tauri.conf.json"}) {
      auto text = fsx::read_project_string(dir / name);
      if (!text) continue;
      auto value = json::parse_value(*text);
      if (value) out.emplace_back(dir / name, std::move(*value));
    }
    // The first such folder is final: later ones are not tried, even if none of its files could be
    // parsed.
    break;
  }
  return out;
}

// Looks under plugins.updater first and falls back to tauri.updater when the value is missing or
// of the wrong type. The fallback is not checked, so callers must still test for null and for the
// type.
const json::Value* updater_value(const json::Value& config, std::string_view key) {
  const json::Value* v = config.at_path({"plugins", "updater", key});
  if (key == "pubkey" ? (v == nullptr || v->as_string() == nullptr) : (v == nullptr || v->as_array() == nullptr))
    v = config.at_path({"tauri", "updater", key});
  return v;
}

std::string public_bytes_b64(const UpdaterPublicKey& key) {
  // The layout is two tag bytes, eight bytes of key id and 32 bytes of key, 42 in all.
  // key_by_line_rule reads the same offsets.
  std::array<uint8_t, 42> raw{};
  raw[0] = 'E';
  raw[1] = 'd';
  write_le64(key.key_id, raw.data() + 2);
  std::memcpy(raw.data() + 10, key.public_key.data(), key.public_key.size());
  return base64::encode(crypto::Bytes(raw));
}

// Walks from the last line up, so the key is the last line that is neither empty nor a comment. If
// that line is no key, the search ends instead of trying earlier ones.
std::optional<UpdaterPublicKey> key_by_line_rule(std::string_view text) {
  auto lines = clean_lines(text);
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    if (it->empty() || is_comment_line(*it)) continue;
    auto raw = base64::decode(*it);
    // The size is tested before the tag bytes are read, as the decoded data may be empty.
    if (!raw || raw->size() != 42 || (*raw)[0] != 'E' || (*raw)[1] != 'd') return std::nullopt;
    UpdaterPublicKey key;
    key.key_id = read_le64(raw->data() + 2);
    std::memcpy(key.public_key.data(), raw->data() + 10, key.public_key.size());
    return key;
  }
  return std::nullopt;
}

bool verify_signature(const MinisignSignature& sig, const UpdaterPublicKey& key, const fs::path& bundle) {
  // A different key id settles the matter before the bundle is opened.
  if (sig.key_id != key.key_id) return false;
  // The global signature covers the 64 signature bytes followed by the trusted comment, so an
  // edited comment fails here even when the bundle itself is intact.
  std::string global_message(reinterpret_cast<const char*>(sig.signature.data()), sig.signature.size());
  global_message += sig.trusted_comment;
  if (!crypto::ed25519_verify(sig.global_signature, crypto::as_bytes(global_message), key.public_key)) return false;
  // In this kind the signature is over the 64-byte BLAKE2b digest, so the bundle can be streamed
  // in pieces.
  if (sig.prehashed) {
    crypto::Blake2b hash(64);
    if (!stream_file(bundle, [&](crypto::Bytes b) { hash.update(b); })) return false;
    auto digest = hash.finish();
    return crypto::ed25519_verify(sig.signature, digest, key.public_key);
  }
  // The older whole-file kind signs the bundle itself, so it is read whole.
  auto data = release_detail::WholeFile::read(bundle);
  // The change check comes last so that it covers the whole time the data was in use.
  return data && crypto::ed25519_verify(sig.signature, data->bytes(), key.public_key) && data->unchanged();
}

}  // namespace

// ---- latest.json ---------------------------------------------------------------

std::string tauri_latest_json(std::string_view version, std::string_view notes, std::string_view pub_date,
                              const std::vector<PlatformEntry>& platforms) {
  TauriLatest latest{std::string(version), std::string(notes), std::string(pub_date), {}};
  // If a key occurs twice, the later entry replaces the earlier one.
  for (const auto& p : platforms) latest.platforms[p.key] = TauriPlatform{p.signature, p.url};
  return json::to_pretty(latest) + "\n";
}

Result<TauriLatest> parse_tauri_latest(std::string_view text) {
  auto latest = json::from_text<TauriLatest>(text);
  if (!latest) return std::unexpected(msg(fmt::format("latest.json is not valid: {}", latest.error().display())));
  return latest;
}

// ---- Configuration ---------------------------------------------------------------

std::vector<fs::path> tauri_dirs(const model::Product& product) {
  std::vector<fs::path> dirs;
  auto add = [&](fs::path p) {
    // Paths are compared as written, so "./src-tauri" under the root counts as another folder. A
    // repeat does no harm to config_files, which stops at the first match.
    if (std::find(dirs.begin(), dirs.end(), p) == dirs.end()) dirs.push_back(std::move(p));
  };
  // The folder at the product root comes first and is listed even if it does not exist.
  add(product.root / "src-tauri");
  for (const auto& target : product.targets) {
    if (target.stack.kind() != model::Stack::tauri) continue;
    for (const auto& command : target.build) add(product.root / command.cwd / "src-tauri");
  }
  return dirs;
}

std::string config_name(const fs::path& path) {
  auto name = fsx::file_name_text(path);
  return name.empty() ? "tauri.conf.json" : name;
}

// The macOS file comes first in config_files, so its key wins over the main one. A blank or
// non-string value moves on to the next file.
std::optional<ConfiguredKey> tauri_config_pubkey(const model::Product& product) {
  for (const auto& [path, config] : config_files(product)) {
    const json::Value* v = updater_value(config, "pubkey");
    const std::string* s = v != nullptr ? v->as_string() : nullptr;
    if (s == nullptr) continue;
    auto trimmed = text::trim_unicode(*s);
    if (!trimmed.empty()) return ConfiguredKey{path, std::string(trimmed)};
  }
  return std::nullopt;
}

// Lists from different files are not merged: the first file with at least one non-blank string
// supplies them all. Other items in it are skipped.
std::optional<std::vector<std::string>> tauri_config_endpoints(const model::Product& product) {
  for (const auto& [path, config] : config_files(product)) {
    const json::Value* v = updater_value(config, "endpoints");
    const json::Array* items = v != nullptr ? v->as_array() : nullptr;
    if (items == nullptr) continue;
    std::vector<std::string> list;
    for (const auto& item : *items) {
      const std::string* s = item.as_string();
      if (s == nullptr) continue;
      auto trimmed = text::trim_unicode(*s);
      if (!trimmed.empty()) list.emplace_back(trimmed);
    }
    if (!list.empty()) return list;
  }
  return std::nullopt;
}

// ---- Keys ------------------------------------------------------------------------

UpdaterPublicKey UpdaterKey::public_key() const { return UpdaterPublicKey{key_id, signing_key.public_key}; }

// The id is printed as 16 upper-case hex digits, padded with zeros: an id of 26 reads
// 000000000000001A. It is also inside the key line, which is the one parsing uses.
std::string UpdaterKey::public_box() const {
  return fmt::format("{}{:016X}\n{}\n", kPublicPrefix, key_id, public_bytes_b64(public_key()));
}

// Encodes the whole box, comment and newlines included; parse_public undoes this in its first
// attempt.
std::string UpdaterKey::config_form() const { return base64::encode(public_box()); }

Result<UpdaterKey> key_from_stored(crypto::Bytes stored) {
  // Eight bytes of key id and a 32-byte seed. The check also makes the reads below stay within the
  // data.
  if (stored.size() != 40) return std::unexpected(msg("the stored updater key has the wrong length"));
  UpdaterKey key;
  key.key_id = read_le64(stored.data());
  key.signing_key = PL_TRY(crypto::ed25519_from_seed(stored.subspan(8)));
  return key;
}

std::optional<UpdaterPublicKey> parse_public(std::string_view text) {
  auto trimmed = text::trim_unicode(text);
  // Tries the encoded box first. If the text does not decode, or holds no key once decoded, the
  // text itself is read as a box or a bare key line.
  if (auto decoded = decode_utf8_base64(trimmed)) {
    if (auto key = key_by_line_rule(*decoded)) return key;
  }
  return key_by_line_rule(trimmed);
}

// Expects four lines: a comment, the signature, the trusted comment and the global signature.
std::optional<MinisignSignature> parse_signature_text(std::string_view text) {
  std::vector<std::string_view> raw;
  size_t start = 0;
  while (start <= text.size()) {
    size_t nl = text.find('\n', start);
    std::string_view line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    // Only a carriage return is removed here. The trusted comment is signed byte for byte, so
    // trimming its spaces would break verification.
    if (line.ends_with('\r')) line.remove_suffix(1);
    raw.push_back(line);
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  // Trailing empty lines are allowed; nothing else may follow the four.
  while (raw.size() > 4 && text::trim_unicode(raw.back()).empty()) raw.pop_back();
  if (raw.size() != 4) return std::nullopt;
  if (!raw[0].starts_with("untrusted comment:") || !raw[2].starts_with(kTrustedPrefix)) return std::nullopt;
  auto sig = base64::decode(text::trim_unicode(raw[1]));
  auto global = base64::decode(text::trim_unicode(raw[3]));
  // The signature line holds two tag bytes, eight bytes of key id and 64 of signature, 74 in all;
  // the global one is a bare 64-byte signature.
  if (!sig || sig->size() != 74 || !global || global->size() != 64) return std::nullopt;
  // "ED" marks a signature over the digest, "Ed" one over the whole file.
  if ((*sig)[0] != 'E' || ((*sig)[1] != 'D' && (*sig)[1] != 'd')) return std::nullopt;
  MinisignSignature out;
  out.prehashed = (*sig)[1] == 'D';
  out.key_id = read_le64(sig->data() + 2);
  std::memcpy(out.signature.data(), sig->data() + 10, 64);
  // The prefix is left out because verify_signature appends only the comment itself to the signed
  // message.
  out.trusted_comment = std::string(raw[2].substr(kTrustedPrefix.size()));
  std::memcpy(out.global_signature.data(), global->data(), 64);
  return out;
}

std::string tauri_account(std::string_view product_id) { return fmt::format("tauri-updater:{}", product_id); }

Result<std::optional<UpdaterKey>> load_key(secrets::Secrets& store, std::string_view product_id) {
  auto stored = PL_TRY(store.get(tauri_account(product_id)));
  if (!stored) return std::nullopt;
  auto bytes = base64::decode_secret(text::trim_unicode(*stored));
  // Cleared before the decoding result is looked at, so the failing path leaves no copy of the
  // text either.
  crypto::memzero(*stored);
  if (!bytes) return std::unexpected(msg("the stored updater key is not base64"));
  return PL_TRY(key_from_stored(bytes->bytes()));
}

Result<std::string> tauri_keypair(secrets::Secrets& store, std::string_view product_id) {
  auto made = PL_TRY(store.get_or_create(tauri_account(product_id), []() -> Result<std::string> {
    crypto::SecretBytes raw(40);  // key id, then the seed
    ids::random_bytes(raw.span());
    return base64::encode(raw.bytes());
  }));
  // This text holds the private key and is not needed: the key is read back through load_key, so
  // the form returned comes from what the store really kept.
  crypto::memzero(made.first);
  auto key = PL_TRY(load_key(store, product_id));
  if (!key) return std::unexpected(msg(fmt::format("the updater key was not kept in the {}", model::keychain())));
  return key->config_form();
}

// Does not create a key; an empty result means there is none yet.
Result<std::optional<std::string>> tauri_public_key(secrets::Secrets& store, std::string_view product_id) {
  auto key = PL_TRY(load_key(store, product_id));
  if (!key) return std::nullopt;
  return key->config_form();
}

// ---- Signing -----------------------------------------------------------------------

Result<std::string> sign_with(const UpdaterKey& key, const fs::path& file) {
  uint64_t timestamp = dates::now_unix();
  crypto::Blake2b hash(64);
  // Streaming the file keeps memory use small whatever the size of the bundle.
  PL_TRY(stream_file(file, [&](crypto::Bytes b) { hash.update(b); }));
  auto digest = hash.finish();
  auto signature = PL_TRY(crypto::ed25519_sign(digest, key.signing_key.secret_key.bytes()));
  // The file name is made valid UTF-8 because decode_utf8_base64 rejects signature text that is
  // not.
  std::string trusted = fmt::format("timestamp:{}\tfile:{}", timestamp, text::from_utf8_lossy(file.filename().native()));
  std::string global_message(reinterpret_cast<const char*>(signature.data()), signature.size());
  // Signature first, then comment, without the prefix: verify_signature builds the same message,
  // so both must change together.
  global_message += trusted;
  auto global = PL_TRY(crypto::ed25519_sign(crypto::as_bytes(global_message), key.signing_key.secret_key.bytes()));

  std::array<uint8_t, 74> sig_bytes{};
  sig_bytes[0] = 'E';
  // Marks the signature as one over the digest, which parse_signature_text turns into prehashed.
  sig_bytes[1] = 'D';
  write_le64(key.key_id, sig_bytes.data() + 2);
  std::memcpy(sig_bytes.data() + 10, signature.data(), signature.size());
  std::string text = fmt::format("{}\n{}\n{}{}\n{}\n", kSignatureComment, base64::encode(crypto::Bytes(sig_bytes)),
                                 kTrustedPrefix, trusted, base64::encode(crypto::Bytes(global)));
  // The four lines are encoded once more as a whole, the same form build_signature returns.
  return base64::encode(text);
}

Result<std::string> tauri_sign(secrets::Secrets& store, std::string_view product_id, const fs::path& file) {
  auto key = PL_TRY(load_key(store, product_id));
  if (!key)
    return std::unexpected(msg(fmt::format(
        "no updater key for {} yet; create one first and put its public key in tauri.conf.json", product_id)));
  return sign_with(*key, file);
}

std::optional<std::string> build_signature(const fs::path& bundle, const UpdaterPublicKey& expected) {
  fs::path sig_path = bundle;
  // Appends to the full name, so "App.tar.gz" leads to "App.tar.gz.sig"; replacing the extension
  // would lose ".gz".
  sig_path += ".sig";
  auto file_text = fsx::read_project_text(sig_path, kMaxSignatureFile);
  if (!file_text) return std::nullopt;
  auto trimmed = text::trim_unicode(*file_text);
  std::string sig_text;
  std::string feed_form;
  // The .sig file may hold the plain four lines or their base64. Either way sig_text is the form
  // to check and feed_form the encoded one to return.
  if (is_comment_line(trimmed)) {
    sig_text = *file_text;
    feed_form = base64::encode(*file_text);
  } else {
    auto decoded = decode_utf8_base64(trimmed);
    if (!decoded) return std::nullopt;
    sig_text = std::move(*decoded);
    feed_form = std::string(trimmed);
  }
  auto sig = parse_signature_text(sig_text);
  // A .sig left from an earlier build does not match the present bundle and counts as no signature
  // at all.
  if (!sig || !verify_signature(*sig, expected, bundle)) return std::nullopt;
  return feed_form;
}

Result<std::string> tauri_feed_signature(secrets::Secrets& store, const model::Product& product,
                                         const fs::path& bundle) {
  auto configured = tauri_config_pubkey(product);
  // With no public key configured there is nothing to compare with, so the stored key signs; if
  // there is none, this is an error.
  if (!configured) return tauri_sign(store, product.id, bundle);
  auto expected = parse_public(configured->pubkey);
  if (!expected) return std::unexpected(msg(not_public_key_text(configured->path)));
  // Checked before the secret store is opened, so a bundle signed by its own build needs no stored
  // key.
  if (auto built = build_signature(bundle, *expected)) return *built;
  auto key = PL_TRY(load_key(store, product.id));
  // The stored key may sign only when its public half equals the configured one; otherwise the
  // caller gets the explanation below.
  if (key && key->public_key() == *expected) return sign_with(*key, bundle);
  return std::unexpected(msg(different_key_text(configured->path)));
}

Result<TauriKeyStatus> tauri_key_status(secrets::Secrets& store, const model::Product& product,
                                        const std::vector<fs::path>& built) {
  auto configured = tauri_config_pubkey(product);
  if (!configured) return TauriKeyStatus{};
  std::string config = configured->path.string();
  auto expected = parse_public(configured->pubkey);
  if (!expected) return TauriKeyStatus{TauriKeyState::invalid, config, not_public_key_text(configured->path)};
  auto key = PL_TRY(load_key(store, product.id));
  // When the keys match, no bundle has to be read and verified.
  if (key && key->public_key() == *expected) return TauriKeyStatus{TauriKeyState::matches, config, std::nullopt};
  for (const auto& file : built) {
    // One bundle with a valid signature is enough for this state; the remaining files are not
    // looked at.
    if (build_signature(file, *expected)) return TauriKeyStatus{TauriKeyState::build_signed, config, std::nullopt};
  }
  return TauriKeyStatus{TauriKeyState::differs, config, different_key_text(configured->path)};
}

std::string not_public_key_text(const fs::path& config) {
  return fmt::format("The updater pubkey in {} is not a minisign public key, so no feed can be signed for it.",
                     config_name(config));
}

}  // namespace pl::release::tauri
