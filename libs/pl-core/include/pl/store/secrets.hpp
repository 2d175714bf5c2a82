#pragma once
// The secret store: values live in a replaceable backend (the desktop keyring
// normally), and beside them, in the store root, an index of the account names
// that hold a value and when each was saved. Listing, counting and dating
// secrets reads only the index, never a value, so the keyring never asks.
//
// Account names: "service:key" pieces joined by colons, optionally followed by
// "#profile" to pick one of several accounts at one service.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "pl/base/error.hpp"
#include "pl/base/locked.hpp"

namespace pl::secrets {

namespace fs = std::filesystem;

// The keyring's service name and schema; other tools find Portlark's items by it
// (`secret-tool lookup service com.toviklabs.portlark account github:token`).
inline constexpr std::string_view kService = "com.toviklabs.portlark";
// Longest profile name after "#".
inline constexpr size_t kMaxProfile = 32;
// Names kept for the key that seals the person's decisions and what it keeps
// beside it (pl/approvals/seal.hpp). Only that code reaches them, straight
// through the backend: `Secrets` refuses to set, read or remove them and
// leaves them out of its listings, so no command, page, agent or setup file
// can put a key of its own choosing in place and seal a yes with it.
inline constexpr std::string_view kReservedPrefix = "approvals-key:";
// Whether the account (any case, any profile) lies in the reserved names.
bool is_reserved(std::string_view account);
// The one sentence every road gets for a reserved name.
Error reserved_refusal();

// A place that holds secret values (UTF-8 texts).
class SecretBackend {
 public:
  virtual ~SecretBackend() = default;
  // The value, none when the account holds nothing. May ask the person to unlock.
  virtual Result<std::optional<std::string>> get(std::string_view account) = 0;
  // The same, but never shows a prompt: where reading needs consent it fails.
  virtual Result<std::optional<std::string>> get_quiet(std::string_view account) = 0;
  // Stores the value, replacing any earlier one.
  virtual Status set(std::string_view account, std::string_view value) = 0;
  // Removes the value; an account that holds nothing is no error.
  virtual Status delete_(std::string_view account) = 0;
  // Whether values outlive this process (not so for values kept in memory).
  virtual bool lasting() const { return true; }
  // Nothing when the place answers, else why not, without reading a value
  // and without a prompt (a keyring's service asked whether it is there).
  virtual Status reachable() { return ok(); }
  // Where values live, for sentences: "the keyring", or the file's path.
  virtual std::string place() const;
};

// The desktop keyring through the Secret Service (libsecret). Items carry the
// schema "com.toviklabs.portlark" with the attributes `service` (that same name)
// and `account` (the whole account name, profile included). Where no Secret
// Service answers it fails with a "Keyring: ..." sentence; it never stores
// anything anywhere else.
class Keychain final : public SecretBackend {
 public:
  Result<std::optional<std::string>> get(std::string_view account) override;
  Result<std::optional<std::string>> get_quiet(std::string_view account) override;
  Status set(std::string_view account, std::string_view value) override;
  Status delete_(std::string_view account) override;
  Status reachable() override;
};

// Values in a file of Portlark's own, for a machine where no desktop keyring
// answers (a build server over ssh): chosen by PORTLARK_SECRETS=file. The file
// lies outside the library, as gh, docker and cargo keep theirs, in
// `$XDG_CONFIG_HOME/portlark` (else ~/.config/portlark): the folder 0700, the
// file "secrets.json" 0600 (a JSON object of account to value), written whole
// through a temporary file and a rename while holding "secrets.lock" beside
// it, so processes sharing it take turns and a reader sees the old or the new
// file. Every read and write first checks, as ssh does of ~/.ssh, that the
// folder and the file belong to this account: group and other access is
// taken off when they do, and one that belongs to another account is refused
// with the chown and chmod to run. Anyone who can read the person's files can
// read it: it is as safe as the account, no more.
class FileBackend final : public SecretBackend {
 public:
  explicit FileBackend(fs::path file) : file_(std::move(file)) {}
  // "secrets.json" in `$XDG_CONFIG_HOME/portlark` when that variable holds a
  // full path, else in ~/.config/portlark.
  static fs::path default_path();

  Result<std::optional<std::string>> get(std::string_view account) override;
  Result<std::optional<std::string>> get_quiet(std::string_view account) override;
  Status set(std::string_view account, std::string_view value) override;
  Status delete_(std::string_view account) override;
  std::string place() const override { return file_.native(); }
  const fs::path& path() const { return file_; }

 private:
  fs::path file_;
};

// Values in a map inside the process, gone when it ends.
class MemoryBackend final : public SecretBackend {
 public:
  Result<std::optional<std::string>> get(std::string_view account) override;
  Result<std::optional<std::string>> get_quiet(std::string_view account) override;
  Status set(std::string_view account, std::string_view value) override;
  Status delete_(std::string_view account) override;
  bool lasting() const override { return false; }
  std::string place() const override { return "this process's memory"; }

 private:
  Locked<std::map<std::string, std::string, std::less<>>> items_;
};

// A backend for tests: keeps values in memory, records every call (operation
// and account, never the value) and fails on cue.
class ScriptedBackend final : public SecretBackend {
 public:
  enum class Op { get, get_quiet, set, delete_ };
  struct Call {
    Op op;
    std::string account;
    bool operator==(const Call&) const = default;
  };

  Result<std::optional<std::string>> get(std::string_view account) override;
  Result<std::optional<std::string>> get_quiet(std::string_view account) override;
  Status set(std::string_view account, std::string_view value) override;
  Status delete_(std::string_view account) override;

  // The next call of `op` fails with `error` (queued: one failure per call).
  void fail_next(Op op, Error error);
  // Quiet reads of this account fail as a keyring needing consent would;
  // prompting reads work.
  void needs_consent(std::string account);
  // Puts a value in place without recording a call.
  void preset(std::string account, std::string value);
  // From now on `reachable` fails with `why`, as a keyring that does not answer.
  void unreachable(Error why);
  Status reachable() override;
  std::vector<Call> calls() const;
  std::map<std::string, std::string> items() const;

 private:
  std::optional<Error> take_failure(Op op);

  mutable std::mutex mutex_;
  std::map<std::string, std::string, std::less<>> items_;
  std::vector<Call> calls_;
  std::vector<std::pair<Op, Error>> failures_;
  std::set<std::string, std::less<>> consent_;
  std::optional<Error> unreachable_;
};

// The secret store of one opened context, shared by every thread.
class Secrets {
 public:
  // index_path is the index file; the dates file "secret-dates.json" and the
  // lock file "secret-index.lock" lie beside it.
  Secrets(fs::path index_path, std::unique_ptr<SecretBackend> backend);

  // The keyring, with its index "secret-index.json" in the store root. Touches no file.
  static Secrets keychain(const fs::path& root);
  // Values in memory for the life of the process; the index lies in a fresh
  // folder "pl-secrets-<32 hex digits>" of the temporary folder, created by the
  // first write. Touches no file.
  static Secrets memory();
  // Values in the file of FileBackend::default_path(), with the index in the
  // store root as for the keyring. Touches no file.
  static Secrets file(const fs::path& root);
  // memory() when PORTLARK_SECRETS is exactly "memory", file(root) when it is
  // exactly "file", else keychain(root).
  static Secrets from_env(const fs::path& root);
  // Where from_env keeps the keys, as a sentence names it: "your keyring" (or
  // Keychain), "Portlark's file store ({path})", "the memory of this Portlark
  // process".
  static std::string kept_in();

  const fs::path& index_path() const { return index_path_; }
  fs::path dates_path() const;
  fs::path refused_path() const;
  fs::path lock_path() const;
  SecretBackend& backend() { return *backend_; }
  // The same backend, for a part of the context that keeps its own item in it.
  std::shared_ptr<SecretBackend> shared_backend() const { return backend_; }
  // Whether what is stored outlives this process (PORTLARK_SECRETS=memory: no).
  bool lasting() const { return backend_->lasting(); }
  // Nothing when the place of the values answers; else the one sentence a
  // command that needs a key says before it asks anything: no keyring
  // answers, and the two ways on (a desktop keyring, or PORTLARK_SECRETS=file
  // with the file it would use).
  Status reachable();

  // Straight to the backend; the name is not checked beyond the reserved
  // names (refused) nor looked up.
  Result<std::optional<std::string>> get(std::string_view account);
  Result<std::optional<std::string>> get_quiet(std::string_view account);

  // From the index and dates files only; never a backend read. Reserved
  // names are never listed, even where an older version's index holds one.
  bool has(std::string_view account) const;
  std::vector<std::string> accounts() const;
  std::optional<int64_t> saved_at(std::string_view account) const;
  std::vector<std::pair<std::string, int64_t>> saved_dates() const;
  // Every stored value that reads without a prompt, and how many did not.
  struct QuietValues {
    std::vector<std::string> values;
    size_t unreadable = 0;
  };
  QuietValues quiet_values();

  // Keys a service refused (its key check or a run it answered with a
  // refusal), with the sentence it was refused with, from the file
  // "secret-refused.json" beside the index; only keys still stored count. A
  // new value for the key, a check that passes or its removal takes the mark away.
  std::optional<std::string> refused(std::string_view account) const;
  std::vector<std::pair<std::string, std::string>> refused_keys() const;
  // Marks the stored key refused with `why`, or takes the mark away without one.
  Status mark_refused(std::string_view account, std::optional<std::string> why);

  // "empty secret" for an empty or blank value; the value is stored as given.
  // Set, delete and get-or-create refuse a reserved name (`reserved_refusal`)
  // before anything is touched.
  Status set(std::string_view account, std::string_view value);
  Status delete_(std::string_view account);
  // The stored value and false, or a newly made and stored value and true.
  Result<std::pair<std::string, bool>> get_or_create(std::string_view account,
                                                     const std::function<Result<std::string>()>& make);

 private:
  template <class F>
  auto with_write_locks(F&& body) -> decltype(body());
  // Steps of a store with both locks held: index, backend, index file, dates file.
  Status store_locked(std::string_view account, std::string_view value);

  fs::path index_path_;
  std::shared_ptr<SecretBackend> backend_;
  // Orders writers inside the process; a holder that threw marks it broken.
  std::unique_ptr<Locked<std::monostate>> writers_;
};

// The sentence of Secrets::reachable for the backend's own reason.
Error unreachable(const Error& why);

// "github:token" and "work" give "github:token#work"; no or an empty profile
// gives the name unchanged.
std::string with_profile(std::string_view account, std::optional<std::string_view> profile);
// The part before the first "#", and the (possibly empty) part after it when there is one.
std::pair<std::string_view, std::optional<std::string_view>> split_profile(std::string_view name);
// None for the default account (empty or "default" in any case), else the
// trimmed profile name, or the error sentence.
Result<std::optional<std::string>> parse_profile(std::string_view text);
// Nothing when `name` is a valid account name, else a sentence saying what to
// type; a reserved name is refused with `reserved_refusal`.
Status check_account(std::string_view name);

}  // namespace pl::secrets
