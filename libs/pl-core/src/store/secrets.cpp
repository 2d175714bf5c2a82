#include "pl/store/secrets.hpp"

#include <libsecret/secret.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include <fmt/format.h>

#include "pl/base/dates.hpp"
#include "pl/base/fsx.hpp"
#include "pl/base/shared_lib.hpp"
#include "pl/base/ids.hpp"
#include "pl/json/codec.hpp"
#include "pl/model/command.hpp"
#include "pl/model/host.hpp"
#include "pl/store/durable.hpp"
#include "pl/store/private.hpp"
#include "pl/store/names.hpp"
#include "pl/store/store.hpp"
#include "pl/base/text.hpp"

namespace pl::secrets {

namespace {

bool is_ascii_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

std::string not_a_profile(std::string_view text) {
  return fmt::format("\"{}\" is not an account name: use letters, digits, - and _ (up to {})", text, kMaxProfile);
}

// A failure of the secret store, named as this machine names it ("Keyring: ...").
Error store_error(std::string_view text) { return msg(fmt::format("{}: {}", model::keychain_label(), text)); }

}  // namespace

// ---------------------------------------------------------------------------
// Names

std::string with_profile(std::string_view account, std::optional<std::string_view> profile) {
  if (!profile || profile->empty()) return std::string(account);
  return fmt::format("{}#{}", account, *profile);
}

std::pair<std::string_view, std::optional<std::string_view>> split_profile(std::string_view name) {
  auto hash = name.find('#');
  if (hash == std::string_view::npos) return {name, std::nullopt};
  return {name.substr(0, hash), name.substr(hash + 1)};
}

Result<std::optional<std::string>> parse_profile(std::string_view text) {
  std::string_view t = text::trim_unicode(text);
  if (t.empty() || text::eq_ignore_ascii_case(t, "default")) return std::optional<std::string>{};
  bool good = t.size() <= kMaxProfile &&
            std::all_of(t.begin(), t.end(), [](char c) { return is_ascii_alnum(c) || c == '-' || c == '_'; });
  if (!good) return std::unexpected(msg(not_a_profile(t)));
  return std::optional<std::string>(std::string(t));
}

bool is_reserved(std::string_view account) {
  return account.size() >= kReservedPrefix.size() &&
         text::eq_ignore_ascii_case(account.substr(0, kReservedPrefix.size()), kReservedPrefix);
}

Error reserved_refusal() {
  return msg(fmt::format(
      "Names beginning with {} are kept for the key that seals your yeses: Portlark makes it itself, and nothing "
      "else may set, read or remove it.",
      kReservedPrefix));
}

Status check_account(std::string_view name) {
  if (is_reserved(name)) return std::unexpected(reserved_refusal());
  auto [base, profile] = split_profile(name);
  if (profile) {
    auto parsed = parse_profile(*profile);
    if (!parsed || !*parsed || **parsed != *profile) return std::unexpected(msg(not_a_profile(*profile) + "."));
  }
  bool good = !base.empty() && base.size() <= 200 && base.find(':') != std::string_view::npos;
  for (size_t start = 0; good;) {
    auto colon = base.find(':', start);
    std::string_view piece = base.substr(start, colon == std::string_view::npos ? base.npos : colon - start);
    good = !piece.empty() && std::all_of(piece.begin(), piece.end(), [](char c) {
      return is_ascii_alnum(c) || c == '-' || c == '.' || c == '/' || c == '@' || c == '_';
    });
    if (colon == std::string_view::npos) break;
    start = colon + 1;
  }
  if (!good) return std::unexpected(msg("Use a name like github:token (letters, digits, dots and dashes, parts split by a colon)."));
  return ok();
}


std::string SecretBackend::place() const { return fmt::format("the {}", model::keychain()); }

// ---------------------------------------------------------------------------
// Memory

namespace {
Error lock_error() { return msg("lock"); }
}  // namespace

Result<std::optional<std::string>> MemoryBackend::get(std::string_view account) {
  auto r = items_.with([&](auto& items) -> std::optional<std::string> {
    auto it = items.find(account);
    if (it == items.end()) return std::nullopt;
    return it->second;
  });
  if (!r) return std::unexpected(lock_error());
  return *r;
}

Result<std::optional<std::string>> MemoryBackend::get_quiet(std::string_view account) { return get(account); }

Status MemoryBackend::set(std::string_view account, std::string_view value) {
  auto r = items_.with([&](auto& items) { items.insert_or_assign(std::string(account), std::string(value)); });
  if (!r) return std::unexpected(lock_error());
  return ok();
}

Status MemoryBackend::delete_(std::string_view account) {
  auto r = items_.with([&](auto& items) {
    auto it = items.find(account);
    if (it != items.end()) items.erase(it);
  });
  if (!r) return std::unexpected(lock_error());
  return ok();
}

// ---------------------------------------------------------------------------
// Scripted fake

std::optional<Error> ScriptedBackend::take_failure(Op op) {
  auto it = std::find_if(failures_.begin(), failures_.end(), [&](const auto& f) { return f.first == op; });
  if (it == failures_.end()) return std::nullopt;
  Error e = std::move(it->second);
  failures_.erase(it);
  return e;
}

Result<std::optional<std::string>> ScriptedBackend::get(std::string_view account) {
  std::lock_guard lock(mutex_);
  calls_.push_back({Op::get, std::string(account)});
  if (auto e = take_failure(Op::get)) return std::unexpected(std::move(*e));
  auto it = items_.find(account);
  if (it == items_.end()) return std::nullopt;
  return it->second;
}

Result<std::optional<std::string>> ScriptedBackend::get_quiet(std::string_view account) {
  std::lock_guard lock(mutex_);
  calls_.push_back({Op::get_quiet, std::string(account)});
  if (auto e = take_failure(Op::get_quiet)) return std::unexpected(std::move(*e));
  if (consent_.contains(account)) return std::unexpected(store_error("it is locked; reading it needs your consent"));
  auto it = items_.find(account);
  if (it == items_.end()) return std::nullopt;
  return it->second;
}

Status ScriptedBackend::set(std::string_view account, std::string_view value) {
  std::lock_guard lock(mutex_);
  calls_.push_back({Op::set, std::string(account)});
  if (auto e = take_failure(Op::set)) return std::unexpected(std::move(*e));
  items_.insert_or_assign(std::string(account), std::string(value));
  return ok();
}

Status ScriptedBackend::delete_(std::string_view account) {
  std::lock_guard lock(mutex_);
  calls_.push_back({Op::delete_, std::string(account)});
  if (auto e = take_failure(Op::delete_)) return std::unexpected(std::move(*e));
  auto it = items_.find(account);
  if (it != items_.end()) items_.erase(it);
  return ok();
}

void ScriptedBackend::fail_next(Op op, Error error) {
  std::lock_guard lock(mutex_);
  failures_.emplace_back(op, std::move(error));
}

void ScriptedBackend::needs_consent(std::string account) {
  std::lock_guard lock(mutex_);
  consent_.insert(std::move(account));
}

void ScriptedBackend::preset(std::string account, std::string value) {
  std::lock_guard lock(mutex_);
  items_.insert_or_assign(std::move(account), std::move(value));
}

void ScriptedBackend::unreachable(Error why) {
  std::lock_guard lock(mutex_);
  unreachable_ = std::move(why);
}

Status ScriptedBackend::reachable() {
  std::lock_guard lock(mutex_);
  if (unreachable_) return std::unexpected(*unreachable_);
  return ok();
}

std::vector<ScriptedBackend::Call> ScriptedBackend::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

std::map<std::string, std::string> ScriptedBackend::items() const {
  std::lock_guard lock(mutex_);
  return {items_.begin(), items_.end()};
}

// ---------------------------------------------------------------------------
// Keychain: the Secret Service through libsecret.
//
// Only the SecretService calls are used: libsecret's secret_password_* calls may
// pick its file backend (in a sandbox, or when SECRET_BACKEND says so), and a
// secret must never end up in a file.

namespace {

// libsecret and its GLib, loaded when the keyring is first used instead of
// with every process. lib() holds the functions under their own names.
#define PL_SECRET_FUNCTIONS(X)                                                                              \
  X(g_error_free) X(g_free) X(g_hash_table_insert) X(g_hash_table_new_full) X(g_hash_table_unref)           \
  X(g_list_free_full) X(g_object_unref) X(g_str_equal) X(g_str_hash) X(g_strdup) X(g_strndup)               \
  X(g_utf8_validate) X(secret_item_get_locked) X(secret_item_get_secret) X(secret_item_load_secret_sync)    \
  X(secret_service_clear_sync) X(secret_service_get_sync) X(secret_service_search_sync)                     \
  X(secret_service_store_sync) X(secret_value_get) X(secret_value_new) X(secret_value_unref)

struct SecretApi {
#define PL_SECRET_FIELD(name) decltype(&::name) name;
  PL_SECRET_FUNCTIONS(PL_SECRET_FIELD)
#undef PL_SECRET_FIELD
};

const SecretApi* load_secret_api() {
  shared_lib::Symbols lib("libsecret-1.so.0");
  static SecretApi api;
#define PL_SECRET_TAKE(name) lib.take(#name, api.name);
  PL_SECRET_FUNCTIONS(PL_SECRET_TAKE)
#undef PL_SECRET_TAKE
  return lib.complete() ? &api : nullptr;
}

// Null when the library cannot be loaded.
const SecretApi* secret_api() {
  static const SecretApi* const loaded = load_secret_api();
  return loaded;
}
// Past service(), which answers only when the library is loaded.
const SecretApi& lib() { return *secret_api(); }

const SecretSchema* schema() {
  static const SecretSchema s = {
      "com.toviklabs.portlark",
      SECRET_SCHEMA_NONE,
      {
          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &s;
}

// Owners of GLib objects, released on every path.
struct GErrorFree {
  void operator()(GError* e) const { lib().g_error_free(e); }
};
struct GObjectUnref {
  void operator()(void* o) const { lib().g_object_unref(o); }
};
struct HashUnref {
  void operator()(GHashTable* h) const { lib().g_hash_table_unref(h); }
};
struct ValueUnref {
  void operator()(SecretValue* v) const { lib().secret_value_unref(v); }
};
struct ItemListFree {
  void operator()(GList* l) const { lib().g_list_free_full(l, lib().g_object_unref); }
};

Error keychain_error(GError* raw, std::string_view context = {}) {
  std::unique_ptr<GError, GErrorFree> e(raw);
  std::string text = e && e->message && *e->message ? std::string(e->message)
                                                      : fmt::format("error code {}", e ? e->code : -1);
  if (!context.empty()) text = fmt::format("{}: {}", context, text);
  return store_error(text);
}

// The attributes of one account's item.
std::unique_ptr<GHashTable, HashUnref> attributes(const std::string& account) {
  GHashTable* h = lib().g_hash_table_new_full(lib().g_str_hash, lib().g_str_equal, lib().g_free, lib().g_free);
  lib().g_hash_table_insert(h, lib().g_strdup("service"), lib().g_strndup(kService.data(), kService.size()));
  lib().g_hash_table_insert(h, lib().g_strdup("account"), lib().g_strdup(account.c_str()));
  return std::unique_ptr<GHashTable, HashUnref>(h);
}

// The Secret Service with a session for moving secrets, or a clear sentence
// when none answers.
Result<std::unique_ptr<SecretService, GObjectUnref>> service() {
  if (!secret_api()) return std::unexpected(store_error("libsecret cannot be loaded"));
  GError* error = nullptr;
  SecretService* s = lib().secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
  if (!s)
    return std::unexpected(keychain_error(error, "no Secret Service answers (is a keyring such as gnome-keyring running?)"));
  return std::unique_ptr<SecretService, GObjectUnref>(s);
}

Result<std::optional<std::string>> lookup(std::string_view account, bool may_prompt) {
  auto svc = PL_TRY(service());
  auto attrs = attributes(std::string(account));
  int flags = SECRET_SEARCH_LOAD_SECRETS;
  if (may_prompt) flags |= SECRET_SEARCH_UNLOCK;
  GError* error = nullptr;
  std::unique_ptr<GList, ItemListFree> items(lib().secret_service_search_sync(
      svc.get(), schema(), attrs.get(), static_cast<SecretSearchFlags>(flags), nullptr, &error));
  if (error) return std::unexpected(keychain_error(error));
  if (!items) return std::nullopt;
  // Unlocked items come first, so a locked first item means all are locked.
  auto* item = static_cast<SecretItem*>(items->data);
  if (lib().secret_item_get_locked(item))
    return std::unexpected(store_error(may_prompt ? "it is locked and was not unlocked"
                                                  : "it is locked; reading it needs your consent"));
  std::unique_ptr<SecretValue, ValueUnref> value(lib().secret_item_get_secret(item));
  if (!value) {
    // Secrets are loaded in batches by the search; load this one alone if it was left out.
    if (!lib().secret_item_load_secret_sync(item, nullptr, &error)) return std::unexpected(keychain_error(error));
    value.reset(lib().secret_item_get_secret(item));
    if (!value) return std::unexpected(store_error("the item holds no value"));
  }
  gsize len = 0;
  const gchar* data = lib().secret_value_get(value.get(), &len);
  if (!lib().g_utf8_validate(data, static_cast<gssize>(len), nullptr)) return std::unexpected(msg("secret is not text"));
  return std::optional<std::string>(std::string(data, len));
}

}  // namespace

Result<std::optional<std::string>> Keychain::get(std::string_view account) { return lookup(account, true); }

Result<std::optional<std::string>> Keychain::get_quiet(std::string_view account) { return lookup(account, false); }

Status Keychain::set(std::string_view account, std::string_view value) {
  auto svc = PL_TRY(service());
  std::string name(account);
  auto attrs = attributes(name);
  std::unique_ptr<SecretValue, ValueUnref> secret(
      lib().secret_value_new(value.data(), static_cast<gssize>(value.size()), "text/plain"));
  std::string label = "Portlark: " + name;
  GError* error = nullptr;
  // Storing with the same attributes replaces the earlier item.
  if (!lib().secret_service_store_sync(svc.get(), schema(), attrs.get(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                                 secret.get(), nullptr, &error))
    return std::unexpected(keychain_error(error));
  return ok();
}

Status Keychain::reachable() {
  // The service's own reason alone: the caller's sentence says the rest.
  if (!secret_api()) return std::unexpected(msg("libsecret cannot be loaded"));
  GError* error = nullptr;
  SecretService* s = lib().secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
  if (s) {
    lib().g_object_unref(s);
    return ok();
  }
  std::unique_ptr<GError, GErrorFree> owned(error);
  return std::unexpected(msg(owned && owned->message && *owned->message ? std::string(owned->message)
                                                                        : std::string("no Secret Service answers")));
}

Status Keychain::delete_(std::string_view account) {
  auto svc = PL_TRY(service());
  auto attrs = attributes(std::string(account));
  GError* error = nullptr;
  // FALSE without an error means nothing matched, which is fine.
  if (!lib().secret_service_clear_sync(svc.get(), schema(), attrs.get(), nullptr, &error) && error)
    return std::unexpected(keychain_error(error));
  return ok();
}

// ---------------------------------------------------------------------------
// A file of Portlark's own

namespace {

using FileItems = std::map<std::string, std::string>;

fs::path file_lock(const fs::path& file) { return file.parent_path() / "secrets.lock"; }

// The name of the account `uid`, or its number.
std::string account_of(uid_t uid) {
  std::vector<char> buf(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(uid, &entry, buf.data(), buf.size(), &found) == 0 && found != nullptr && found->pw_name != nullptr)
    return found->pw_name;
  return fmt::format("the account {}", uid);
}

// One entry of the file store, as ssh wants ~/.ssh and its keys: it belongs
// to this account, and group and other access is taken off when it does.
// One that belongs to another account is refused with what to run, since
// that account could read or change the keys. A missing one is fine.
Status private_entry(const fs::path& path, bool folder) {
  struct stat st {};
  // The file itself is never taken through a link: a chmod would change what
  // it leads to, and the next write would put a plain file in its place,
  // leaving the keys in the link's target behind.
  if ((folder ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) != 0) {
    if (errno == ENOENT) return ok();
    return std::unexpected(msg(fmt::format("{}: {}", path.native(), std::strerror(errno))));
  }
  if (S_ISLNK(st.st_mode)) {
    std::error_code ec;
    const fs::path to = fs::read_symlink(path, ec);
    return std::unexpected(msg(fmt::format(
        "{} is a symbolic link{}, so Portlark neither reads nor keeps keys in it. Put the file it leads to in its "
        "place, then try again.",
        path.native(), ec ? "" : " (to " + to.native() + ")")));
  }
  const unsigned want = folder ? store::kPrivateFolder : store::kPrivateFile;
  const std::string quoted = model::quote(path.native());
  if (st.st_uid != ::geteuid()) {
    const std::string me = account_of(::geteuid());
    // root among another person's files (sudo with their HOME): giving the
    // file to root would take it from them.
    if (::geteuid() == 0)
      return std::unexpected(msg(fmt::format(
          "{} belongs to {}, not to root, so Portlark neither reads nor keeps keys in it. Run Portlark as {}, or set "
          "XDG_CONFIG_HOME to a folder of root's own; only if these keys are meant to be root's, run chown root {} "
          "&& chmod {:o} {}, which takes them from {}.",
          path.native(), account_of(st.st_uid), account_of(st.st_uid), quoted, want, quoted,
          account_of(st.st_uid))));
    return std::unexpected(msg(fmt::format(
        "{} belongs to {}, not to {}, so Portlark neither reads nor keeps keys in it. Run sudo chown {} {} && chmod "
        "{:o} {} to make it yours alone, then try again.",
        path.native(), account_of(st.st_uid), me, me, quoted, want, quoted)));
  }
  if (folder ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode))
    return std::unexpected(msg(fmt::format("{} is not {}, so Portlark does not keep keys in it.", path.native(),
                                           folder ? "a folder" : "a plain file")));
  if ((st.st_mode & 077) == 0) return ok();
  if (::chmod(path.c_str(), st.st_mode & 07700) == 0) {
    // Closing it does not take back what another account may have read.
    if (!folder && (st.st_mode & 044) != 0)
      store::note_recovery(fmt::format(
          "{} was open to other accounts of this computer (mode {:o}); Portlark closed it ({:o}). The keys in it may "
          "have been read: make new ones where they were made, save them again and revoke the old ones.",
          path.native(), st.st_mode & 07777, (st.st_mode & 07700)));
    return ok();
  }
  return std::unexpected(msg(fmt::format("{} lets other accounts in, and Portlark could not close it ({}). Run chmod {:o} "
                                         "{}, then try again.",
                                         path.native(), std::strerror(errno), want, quoted)));
}

// Checked at every open, reading or writing: the folder (made 0700 for a
// write) and the file, each the person's alone.
Status check_file_store(const fs::path& file, bool writing) {
  const fs::path dir = file.parent_path();
  if (writing) PL_TRY(store::create_private_dirs(dir));
  PL_TRY(private_entry(dir, true));
  return private_entry(file, false);
}

Result<FileItems> read_items(const fs::path& file) {
  PL_TRY(check_file_store(file, false));
  auto read = store::read_json<FileItems>(file);
  if (!read) return std::unexpected(std::move(read).error());
  return read->value_or(FileItems{});
}

template <class F>
Status change_items(const fs::path& file, F&& change) {
  PL_TRY(check_file_store(file, true));
  store::FileLock held = PL_TRY(store::lock_exclusive(file_lock(file)));
  FileItems items = PL_TRY(read_items(file));
  if (!change(items)) return ok();
  return store::write_json(file, items);
}

}  // namespace

fs::path FileBackend::default_path() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  // The base directory rules: a relative value is ignored.
  const fs::path base = config && *config && fs::path(config).is_absolute() ? fs::path(config)
                                                                            : store::home_dir() / ".config";
  return base / "portlark" / "secrets.json";
}

Result<std::optional<std::string>> FileBackend::get(std::string_view account) {
  FileItems items = PL_TRY(read_items(file_));
  auto it = items.find(std::string(account));
  if (it == items.end()) return std::nullopt;
  return it->second;
}

Result<std::optional<std::string>> FileBackend::get_quiet(std::string_view account) { return get(account); }

Status FileBackend::set(std::string_view account, std::string_view value) {
  return change_items(file_, [&](FileItems& items) {
    items[std::string(account)] = std::string(value);
    return true;
  });
}

Status FileBackend::delete_(std::string_view account) {
  return change_items(file_, [&](FileItems& items) { return items.erase(std::string(account)) > 0; });
}

// ---------------------------------------------------------------------------
// The store: backend plus index and dates files

namespace {

using Index = std::set<std::string>;
using Dates = std::map<std::string, int64_t>;

using Refused = std::map<std::string, std::string>;

// The refused marks, or none on any failure: like the dates, they never fail an operation.
Refused read_refused(const fs::path& path, const store::UnderLocks& locks) {
  auto r = store::read_json_recovering<Refused>(path, locks);
  return r && *r ? std::move(**r) : Refused{};
}

// Takes the mark of a key away, with both locks held.
void unmark(const fs::path& path, std::string_view account) {
  Refused marks = read_refused(path, store::already_locked());
  if (marks.erase(std::string(account))) (void)store::write_json_durable(path, marks);
}

// The dates, or none on any failure: the dates file never fails an operation.
Dates read_dates(const fs::path& path, const store::UnderLocks& locks) {
  auto r = store::read_json_recovering<Dates>(path, locks);
  return r && *r ? std::move(**r) : Dates{};
}

Index keys_of(const Dates& dates) {
  Index out;
  for (const auto& [name, _] : dates) out.insert(name);
  return out;
}

}  // namespace

Secrets::Secrets(fs::path index_path, std::unique_ptr<SecretBackend> backend)
    : index_path_(std::move(index_path)),
      backend_(std::move(backend)),
      writers_(std::make_unique<Locked<std::monostate>>()) {}

Secrets Secrets::keychain(const fs::path& root) {
  return Secrets(root / "secret-index.json", std::make_unique<Keychain>());
}

Secrets Secrets::memory() {
  std::error_code ec;
  fs::path tmp = fs::temp_directory_path(ec);
  if (ec) tmp = "/tmp";
  return Secrets(tmp / ("pl-secrets-" + ids::uuid_v4_hex32()) / "index.json", std::make_unique<MemoryBackend>());
}

Secrets Secrets::file(const fs::path& root) {
  return Secrets(root / "secret-index.json", std::make_unique<FileBackend>(FileBackend::default_path()));
}

Secrets Secrets::from_env(const fs::path& root) {
  const char* choice = std::getenv("PORTLARK_SECRETS");
  if (choice && std::string_view(choice) == "memory") return memory();
  if (choice && std::string_view(choice) == "file") return file(root);
  return keychain(root);
}

Status Secrets::reachable() {
  auto answered = backend_->reachable();
  if (answered) return ok();
  return std::unexpected(unreachable(answered.error()));
}

Error unreachable(const Error& why) {
  // A file store made in another shell holds the keys (the seal key too): this
  // shell only lacks the variable, and a new request would only wait for a yes
  // that cannot be sealed here.
  const fs::path file = FileBackend::default_path();
  std::error_code ec;
  if (fs::is_regular_file(file, ec))
    return msg(fmt::format(
        "No keyring answers on this computer ({}), and your keys are in {}, Portlark's file store: run export "
        "PORTLARK_SECRETS=file in this shell, then run the command again.",
        why.display(), file.native()));
  return msg(fmt::format(
      "No keyring answers on this computer ({}), and Portlark keeps its keys and the key that seals your yeses in "
      "one: start a desktop keyring such as gnome-keyring in this session, or set PORTLARK_SECRETS=file to keep them "
      "in {}, readable by you alone.",
      why.display(), FileBackend::default_path().native()));
}

fs::path Secrets::dates_path() const { return index_path_.parent_path() / "secret-dates.json"; }
fs::path Secrets::refused_path() const { return index_path_.parent_path() / "secret-refused.json"; }
fs::path Secrets::lock_path() const { return index_path_.parent_path() / "secret-index.lock"; }

Result<std::optional<std::string>> Secrets::get(std::string_view account) {
  if (is_reserved(account)) return std::unexpected(reserved_refusal());
  return backend_->get(account);
}

Result<std::optional<std::string>> Secrets::get_quiet(std::string_view account) {
  if (is_reserved(account)) return std::unexpected(reserved_refusal());
  return backend_->get_quiet(account);
}

namespace {

// The index as readers see it: a missing file is the empty set; an unreadable
// one gives way to the names of the dates file. Nothing is written, beyond the
// restore of a damaged file from its ".bak" copy under the writers' lock.
Index read_index(const fs::path& index, const fs::path& dates, const fs::path& lock) {
  auto r = store::read_json_recovering<Index>(index, store::under_lock_file(lock));
  Index out = r ? r->value_or(Index{}) : keys_of(read_dates(dates, store::under_lock_file(lock)));
  // An older version let a reserved name into the index; it is never listed.
  std::erase_if(out, [](const std::string& name) { return is_reserved(name); });
  return out;
}

}  // namespace

bool Secrets::has(std::string_view account) const {
  return read_index(index_path_, dates_path(), lock_path()).contains(std::string(account));
}

std::vector<std::string> Secrets::accounts() const {
  Index index = read_index(index_path_, dates_path(), lock_path());
  return {index.begin(), index.end()};
}

Secrets::QuietValues Secrets::quiet_values() {
  QuietValues out;
  for (const std::string& account : accounts()) {
    auto value = get_quiet(account);
    if (!value) {
      ++out.unreadable;
      continue;
    }
    if (*value) out.values.push_back(std::move(**value));
  }
  return out;
}

std::optional<int64_t> Secrets::saved_at(std::string_view account) const {
  Dates dates = read_dates(dates_path(), store::under_lock_file(lock_path()));
  auto it = dates.find(std::string(account));
  if (it == dates.end()) return std::nullopt;
  return it->second;
}

std::optional<std::string> Secrets::refused(std::string_view account) const {
  if (!has(account)) return std::nullopt;
  Refused marks = read_refused(refused_path(), store::under_lock_file(lock_path()));
  auto it = marks.find(std::string(account));
  if (it == marks.end()) return std::nullopt;
  return it->second;
}

std::vector<std::pair<std::string, std::string>> Secrets::refused_keys() const {
  Index index = read_index(index_path_, dates_path(), lock_path());
  std::vector<std::pair<std::string, std::string>> out;
  for (auto& [name, why] : read_refused(refused_path(), store::under_lock_file(lock_path())))
    if (index.contains(name)) out.emplace_back(name, why);
  return out;
}

std::vector<std::pair<std::string, int64_t>> Secrets::saved_dates() const {
  Index index = read_index(index_path_, dates_path(), lock_path());
  std::vector<std::pair<std::string, int64_t>> out;
  for (const auto& [name, at] : read_dates(dates_path(), store::under_lock_file(lock_path())))
    if (index.contains(name)) out.emplace_back(name, at);
  return out;
}

namespace {

// The index for a write, with both locks held. A file that is not JSON at all
// is set aside and the set rebuilt from the dates, so one damaged file never
// blocks saving secrets; other failures stop the write before anything changes.
Result<Index> index_for_write(const fs::path& index, const fs::path& dates) {
  auto r = store::read_json_recovering<Index>(index, store::already_locked());
  if (r) return r->value_or(Index{});
  auto raw = fsx::read_if_exists(index);
  if (raw && *raw && !store::is_json(**raw)) {
    (void)store::set_aside(index, "corrupt");
    return keys_of(read_dates(dates, store::already_locked()));
  }
  return std::unexpected(std::move(r).error());
}

bool blank(std::string_view value) { return text::trim_unicode(value).empty(); }

}  // namespace

// Runs body under the in-process lock, then the lock file; released in reverse.
template <class F>
auto Secrets::with_write_locks(F&& body) -> decltype(body()) {
  auto r = writers_->with([&](std::monostate&) -> decltype(body()) {
    auto file_lock = PL_TRY(store::lock_exclusive(lock_path()));
    return body();
  });
  if (!r) return std::unexpected(msg("lock"));
  return std::move(*r);
}

Status Secrets::store_locked(std::string_view account, std::string_view value) {
  Index index = PL_TRY(index_for_write(index_path_, dates_path()));
  PL_TRY(backend_->set(account, value));
  index.insert(std::string(account));
  PL_TRY(store::write_json_durable(index_path_, index));
  Dates dates = read_dates(dates_path(), store::already_locked());
  dates[std::string(account)] = static_cast<int64_t>(std::min<uint64_t>(dates::now_unix(), INT64_MAX));
  (void)store::write_json_durable(dates_path(), dates);
  // A new value is not the key that was refused.
  unmark(refused_path(), account);
  return ok();
}

Status Secrets::mark_refused(std::string_view account, std::optional<std::string> why) {
  if (is_reserved(account)) return std::unexpected(reserved_refusal());
  return with_write_locks([&]() -> Status {
    if (!why) {
      unmark(refused_path(), account);
      return ok();
    }
    Refused marks = read_refused(refused_path(), store::already_locked());
    marks[std::string(account)] = std::move(*why);
    return store::write_json_durable(refused_path(), marks);
  });
}

Status Secrets::set(std::string_view account, std::string_view value) {
  if (is_reserved(account)) return std::unexpected(reserved_refusal());
  if (blank(value)) return std::unexpected(msg("empty secret"));
  return with_write_locks([&] { return store_locked(account, value); });
}

Status Secrets::delete_(std::string_view account) {
  if (is_reserved(account)) return std::unexpected(reserved_refusal());
  return with_write_locks([&]() -> Status {
    Index index = PL_TRY(index_for_write(index_path_, dates_path()));
    PL_TRY(backend_->delete_(account));
    index.erase(std::string(account));
    PL_TRY(store::write_json_durable(index_path_, index));
    Dates dates = read_dates(dates_path(), store::already_locked());
    if (dates.erase(std::string(account))) (void)store::write_json_durable(dates_path(), dates);
    unmark(refused_path(), account);
    return ok();
  });
}

Result<std::pair<std::string, bool>> Secrets::get_or_create(std::string_view account,
                                                            const std::function<Result<std::string>()>& make) {
  if (is_reserved(account)) return std::unexpected(reserved_refusal());
  return with_write_locks([&]() -> Result<std::pair<std::string, bool>> {
    auto stored = PL_TRY(backend_->get(account));
    if (stored) return std::pair{std::move(*stored), false};
    std::string made = PL_TRY(make());
    if (blank(made)) return std::unexpected(msg("empty secret"));
    PL_TRY(store_locked(account, made));
    return std::pair{std::move(made), true};
  });
}

}  // namespace pl::secrets
