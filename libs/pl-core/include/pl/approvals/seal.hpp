#pragma once
// The key that seals the person's decisions: approval records and approved
// build recipes carry an HMAC-SHA-256 of what was decided under a key of 32
// random bytes that lives in the keyring, one per store, made the first time
// a yes is sealed. The key never reaches the store's files, a log or a
// message. A record written by hand carries no seal that holds, so a program
// that can write the store's files but cannot read the keyring cannot approve
// work; one that can read the keyring can.
//
// A request is sealed when it is filed, under the same key, so a request
// changed in its file after that is told from the one the filing code wrote.
// The record keeps the key's name (16 hexadecimal digits of an HMAC of a fixed
// text, telling nothing of the key) and where it lived, so a request sealed
// with the key of another store, or with a key that is gone, is told apart
// from a changed one.
//
// A yes starts its work once. Beside the key the keyring keeps the open
// yeses: the seal of every approved request whose work has not started yet,
// by request id. A yes counts only while it is open, and starting the work
// closes it first, so a copy of an approved record put back after its run
// (or any earlier copy) is worth nothing: the store's files alone cannot
// reopen a yes.

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "pl/base/crypto.hpp"
#include "pl/base/error.hpp"

namespace pl::secrets {
class SecretBackend;
class Secrets;
}  // namespace pl::secrets

namespace pl::approvals {

namespace fs = std::filesystem;

class DecisionKey {
 public:
  // The key of the store at `store_root`, kept in `backend` under the store's
  // own account. Touches nothing until first used.
  DecisionKey(const fs::path& store_root, std::shared_ptr<secrets::SecretBackend> backend);
  // The key where the context's secrets live: their backend, or for secrets
  // kept in memory one place in memory that every context of this process
  // shares, so they agree on the key of a store (it ends with the process).
  static std::shared_ptr<const DecisionKey> for_secrets(const fs::path& store_root, secrets::Secrets& secrets);

  DecisionKey(const DecisionKey&) = delete;
  DecisionKey& operator=(const DecisionKey&) = delete;

  // The keyring account of this store's key: "approvals-key:" and 32
  // hexadecimal digits of the SHA-256 of the store's full path.
  const std::string& account() const { return account_; }
  // The store's full path, the one its account is made of.
  const std::string& library() const { return library_; }
  // Where the key lives: "keyring", "file" (PORTLARK_SECRETS=file) or
  // "memory" (one process's memory).
  std::string_view store() const { return store_; }
  // A store word as the person reads it: "the keyring", "the file store
  // (PORTLARK_SECRETS=file)", "the memory of one Portlark process
  // (PORTLARK_SECRETS=memory)".
  static std::string store_name(std::string_view store);
  // How to use the key of `store` again from another store: "Unset
  // PORTLARK_SECRETS to use the keyring's key again", "Set
  // PORTLARK_SECRETS=file to use the file store's key again"; none for a key
  // that lived in one process's memory.
  static std::optional<std::string> way_back(std::string_view store);

  enum class Making {
    make,           // a store without a key gets one; the keyring may ask to be unlocked
    only_existing,  // the key as it is: missing, or a keyring that needs consent, fails
  };
  // The seal of the message: 64 lowercase hexadecimal digits. Processes making
  // the key at the same moment take turns on "approvals-key.lock" in the store
  // root, so one makes it and the others read it. With `make`, a keyring that
  // does not answer fails with "Your yes was not saved: ..." and the reason.
  Result<std::string> seal(std::string_view message, Making making = Making::make) const;
  // The seal of the message and the name of the key that made it, the key
  // made when there is none; a keyring that does not answer fails with
  // "{refusal} with a key it keeps in {store}, and ..." and the reason.
  struct Marked {
    std::string seal;
    std::string key;
  };
  Result<Marked> seal_marked(std::string_view message, std::string_view refusal) const;
  // What a seal made with the key named `key` says of the message: it holds,
  // the store holds another key or none, or it does not match. Never makes a
  // key and never asks; the error when the keyring cannot be read.
  enum class Check { holds, other_key, no_key, broken };
  Result<Check> check(std::string_view message, std::string_view mac, std::string_view key) const;
  // Reads the key, letting the keyring ask to be unlocked: where the person
  // is about to decide, so the quiet checks that follow can read it.
  Status load_asking() const;
  // Whether `mac` is the message's seal under the store's key. Never makes a
  // key and never asks; a store without a key holds no valid seal. The error
  // when the keyring cannot be read.
  Result<bool> verify(std::string_view message, std::string_view mac) const;

  // Nothing when the place of the key answers, else the secret store's
  // sentence (secrets::unreachable): said before anyone is asked for a yes.
  Status reachable() const;

  // The keyring account of the open yeses: the key's account and ":open".
  std::string open_account() const { return account_ + ":open"; }
  // Records the yes of request `id` (its seal) as open; entries of requests
  // `exists` no longer finds go. A failure means the yes must not be saved.
  Status open_yes(std::string_view id, std::string_view mac,
                  const std::function<bool(std::string_view)>& exists) const;
  // Whether the yes of request `id` with this seal is open. Never asks; the
  // error when the keyring cannot be read.
  Result<bool> is_open(std::string_view id, std::string_view mac) const;
  // Closes the yes of request `id`; closing one that is not open is no error.
  Status close_yes(std::string_view id) const;
  // Whether the key is there, read quietly; never makes it.
  Result<bool> held() const;
  // Removes the key and the open yeses from the keyring (removing Portlark's
  // data); every seal made with it stops holding.
  Status forget() const;

 private:
  // The key from the keyring (none when missing or not 32 bytes), cached.
  Result<bool> load(bool quiet) const;
  // The key read afresh, made and stored first when there is none.
  Status read_or_make() const;
  // The seal under the cached key; the caller holds the mutex and a key.
  std::string mac_of(std::string_view message) const;
  // The cached key's name; the caller holds the mutex and a key.
  std::string name_of_key() const;
  // "{refusal} with a key it keeps in {store}, and {why}".
  Error unsaved(std::string_view refusal, const Error& why) const;

  fs::path lock_path_;
  std::string library_;
  std::string account_;
  std::string store_;
  std::shared_ptr<secrets::SecretBackend> backend_;
  mutable std::mutex mutex_;
  mutable std::optional<crypto::SecretBytes> key_;
};

}  // namespace pl::approvals
