#include "pl/approvals/seal.hpp"

#include <map>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "pl/base/encoding.hpp"
#include "pl/base/fsx.hpp"
#include "pl/base/ids.hpp"
#include "pl/json/codec.hpp"
#include "pl/store/lock.hpp"
#include "pl/store/secrets.hpp"

namespace pl::approvals {

namespace {

constexpr size_t kKeyBytes = 32;

// The stored text as a key; a value that is not 32 bytes in base64 is no key.
std::optional<crypto::SecretBytes> as_key(std::optional<std::string> stored) {
  if (!stored) return std::nullopt;
  auto bytes = base64::decode_secret(*stored);
  crypto::memzero(*stored);
  if (!bytes || bytes->size() != kKeyBytes) return std::nullopt;
  return std::move(*bytes);
}

using OpenYeses = std::map<std::string, std::string>;

// The open yeses as the keyring holds them; a value that does not read as
// such holds none, so nothing it says can approve work.
OpenYeses as_open(const std::optional<std::string>& stored) {
  if (!stored) return {};
  auto read = json::from_text<OpenYeses>(*stored);
  return read ? std::move(*read) : OpenYeses{};
}

fs::path folder(const fs::path& root) { return root.empty() ? fs::path(".") : root; }

std::string_view store_of(const secrets::SecretBackend* backend) {
  if (dynamic_cast<const secrets::FileBackend*>(backend) != nullptr) return "file";
  if (dynamic_cast<const secrets::MemoryBackend*>(backend) != nullptr) return "memory";
  return "keyring";
}

constexpr std::string_view kYesRefusal = "Your yes was not saved: Portlark seals each yes";
// What the key's name is made of: an HMAC of this text names the key and
// tells nothing of it.
constexpr std::string_view kNameText = "portlark approvals key name";
constexpr size_t kNameDigits = 16;

fs::path full_path(const fs::path& root) {
  std::error_code ec;
  fs::path absolute = fs::absolute(folder(root), ec);
  return fsx::canonical_or_self(ec ? folder(root) : absolute);
}

}  // namespace

// One store, one account, however the store's path was spelled when it was opened.
DecisionKey::DecisionKey(const fs::path& store_root, std::shared_ptr<secrets::SecretBackend> backend)
    : lock_path_(folder(store_root) / "approvals-key.lock"),
      library_(full_path(store_root).native()),
      account_("approvals-key:" + crypto::sha256_hex(library_).substr(0, 32)),
      store_(store_of(backend.get())),
      backend_(std::move(backend)) {}

std::string DecisionKey::store_name(std::string_view store) {
  if (store == "file") return "the file store (PORTLARK_SECRETS=file)";
  if (store == "memory") return "the memory of one Portlark process (PORTLARK_SECRETS=memory)";
  return "the keyring";
}

std::optional<std::string> DecisionKey::way_back(std::string_view store) {
  if (store == "keyring") return "Unset PORTLARK_SECRETS to use the keyring's key again";
  if (store == "file") return "Set PORTLARK_SECRETS=file to use the file store's key again";
  return std::nullopt;
}

std::shared_ptr<const DecisionKey> DecisionKey::for_secrets(const fs::path& store_root, secrets::Secrets& secrets) {
  if (dynamic_cast<secrets::MemoryBackend*>(&secrets.backend()) != nullptr) {
    // Never destroyed, like every process-wide singleton.
    static auto* in_memory =
        new std::shared_ptr<secrets::SecretBackend>(std::make_shared<secrets::MemoryBackend>());
    return std::make_shared<DecisionKey>(store_root, *in_memory);
  }
  return std::make_shared<DecisionKey>(store_root, secrets.shared_backend());
}

Result<bool> DecisionKey::load(bool quiet) const {
  auto stored = PL_TRY(quiet ? backend_->get_quiet(account_) : backend_->get(account_));
  key_ = as_key(std::move(stored));
  return key_.has_value();
}

std::string DecisionKey::mac_of(std::string_view message) const {
  return crypto::hmac_sha256_hex(key_->bytes(), message);
}

std::string DecisionKey::name_of_key() const { return mac_of(kNameText).substr(0, kNameDigits); }

Error DecisionKey::unsaved(std::string_view refusal, const Error& why) const {
  return msg(fmt::format("{} with a key it keeps in {}, and {}", refusal, store_name(store_), why.display()));
}

Status DecisionKey::read_or_make() const {
  // Processes take turns, so the first makes the key and the others read it.
  store::FileLock held = PL_TRY(store::lock_exclusive(lock_path_));
  // Read afresh for every yes: another process may have made it since.
  if (PL_TRY(load(false))) return ok();
  crypto::SecretBytes made(kKeyBytes);
  ids::random_bytes(made.span());
  std::string text = base64::encode(made.bytes());
  Status stored = backend_->set(account_, text);
  crypto::memzero(text);
  PL_TRY(stored);
  key_ = std::move(made);
  return ok();
}

Result<std::string> DecisionKey::seal(std::string_view message, Making making) const {
  std::lock_guard guard(mutex_);
  if (making == Making::only_existing) {
    if (!key_ && !PL_TRY(load(true))) return std::unexpected(msg("no key has been made yet"));
    return mac_of(message);
  }
  if (auto ready = read_or_make(); !ready) return std::unexpected(unsaved(kYesRefusal, ready.error()));
  return mac_of(message);
}

Result<DecisionKey::Marked> DecisionKey::seal_marked(std::string_view message, std::string_view refusal) const {
  std::lock_guard guard(mutex_);
  if (auto ready = read_or_make(); !ready) return std::unexpected(unsaved(refusal, ready.error()));
  return Marked{mac_of(message), name_of_key()};
}

Result<DecisionKey::Check> DecisionKey::check(std::string_view message, std::string_view mac,
                                              std::string_view key) const {
  std::lock_guard guard(mutex_);
  // The keyring may hold a newer key than the one this process read.
  if (!key_ || name_of_key() != key) {
    if (!PL_TRY(load(true))) return Check::no_key;
    if (name_of_key() != key) return Check::other_key;
  }
  return crypto::same_in_constant_time(mac_of(message), mac) ? Check::holds : Check::broken;
}

Status DecisionKey::load_asking() const {
  std::lock_guard guard(mutex_);
  PL_TRY(load(false));
  return ok();
}

Result<bool> DecisionKey::verify(std::string_view message, std::string_view mac) const {
  std::lock_guard guard(mutex_);
  if (key_ && crypto::same_in_constant_time(mac_of(message), mac)) return true;
  // The keyring may hold a newer key than the one this process read.
  if (!PL_TRY(load(true))) return false;
  return crypto::same_in_constant_time(mac_of(message), mac);
}

Status DecisionKey::reachable() const {
  auto answered = backend_->reachable();
  if (!answered) return std::unexpected(secrets::unreachable(answered.error()));
  return ok();
}

Status DecisionKey::open_yes(std::string_view id, std::string_view mac,
                             const std::function<bool(std::string_view)>& exists) const {
  std::lock_guard guard(mutex_);
  store::FileLock held = PL_TRY(store::lock_exclusive(lock_path_));
  OpenYeses open = as_open(PL_TRY(backend_->get(open_account())));
  std::erase_if(open, [&](const auto& entry) { return !exists(entry.first); });
  open[std::string(id)] = std::string(mac);
  return backend_->set(open_account(), json::to_compact(open));
}

Result<bool> DecisionKey::is_open(std::string_view id, std::string_view mac) const {
  // Read afresh every time: another process may have started the work.
  OpenYeses open = as_open(PL_TRY(backend_->get_quiet(open_account())));
  auto it = open.find(std::string(id));
  return it != open.end() && crypto::same_in_constant_time(it->second, mac);
}

Status DecisionKey::close_yes(std::string_view id) const {
  std::lock_guard guard(mutex_);
  store::FileLock held = PL_TRY(store::lock_exclusive(lock_path_));
  OpenYeses open = as_open(PL_TRY(backend_->get(open_account())));
  if (open.erase(std::string(id)) == 0) return ok();
  if (open.empty()) return backend_->delete_(open_account());
  return backend_->set(open_account(), json::to_compact(open));
}

Result<bool> DecisionKey::held() const {
  std::lock_guard guard(mutex_);
  return PL_TRY(load(true));
}

Status DecisionKey::forget() const {
  std::lock_guard guard(mutex_);
  store::FileLock held = PL_TRY(store::lock_exclusive(lock_path_));
  PL_TRY(backend_->delete_(open_account()));
  PL_TRY(backend_->delete_(account_));
  key_.reset();
  return ok();
}

}  // namespace pl::approvals
