#pragma once
// The data store on disk: names and the store root, durable JSON files with
// their mirror copies and recovery, lock files, and the library and product
// documents.

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "pl/base/dates.hpp"
#include "pl/base/error.hpp"
#include "pl/json/json.hpp"
#include "pl/base/locked.hpp"
#include "pl/model/product.hpp"

namespace pl::store {

namespace fs = std::filesystem;

// ---- Names, dates and the store root -------------------------------------

// PORTLARK_HOME exactly as given, else "Library/Application Support/Tovik
// Labs/Portlark" under the home folder. Not created here.
fs::path default_root();
// HOME as it stands, or "/" when it is not set.
fs::path home_dir();
// Lowercase ASCII letters and digits in runs joined by single dashes;
// "product" when nothing is left. Other scripts are transliterated first.
std::string slug(std::string_view name);
// A safe file name of the same length: ASCII letters, digits, "-", "_" and "."
// kept, every other character "-", no leading or trailing "."; "x" when empty.
std::string sanitize(std::string_view name);

using dates::local_offset;
using dates::now_rfc3339;
using dates::now_unix;
// Today's local date, "2024-05-01".
std::string local_date();
// "today 14:05" or "2024-04-30 14:05" in the local offset of now; the text
// unchanged when it is no RFC 3339 time.
std::string short_time(std::string_view stored);

// ---- Durable files --------------------------------------------------------

// Writes the bytes as the file's whole new content: a hidden temporary file in
// the same folder, forced to the drive, renamed over the target.
Status write_atomic(const fs::path& target, std::string_view bytes);
// The mirror copy: the file's name with ".bak" added.
fs::path backup_path(const fs::path& path);
// Moves the file to "{name}.{reason}-{unix seconds}" in its folder, adding "-1",
// "-2", ... when that name is taken. The new path, or none when it did not move.
std::optional<fs::path> set_aside(const fs::path& path, std::string_view reason);
// Prints "portlark: {text}" on standard error; nothing is queued.
void log_line(std::string_view text);
// Prints "portlark: {note}" on standard error, then queues the note.
void note_recovery(std::string note);

// A temporary file of a killed write older than this is removed whatever its lock says.
inline constexpr std::chrono::seconds kTemporaryAge{60};
// Whether the name is that of write_atomic's temporary files: ".{name}.{32
// hexadecimal digits}.tmp".
bool is_temporary_name(std::string_view name);
// Removes the temporary files that killed writes left in the folder (not its
// sub-folders) whose writer's lock is free and that hold bytes or are older
// than kTemporaryAge. A file a live writer may still rename is never touched;
// one that cannot be removed is named on standard error.
void sweep_temporaries(const fs::path& dir);
// The same over the folder's entry names the caller has already read.
void sweep_temporaries(const fs::path& dir, const std::vector<std::string>& names);
// The queued notes in order; the queue is left empty.
std::vector<std::string> take_recovery_notes();

// Holds an exclusive flock on a lock file while alive. The lock belongs to the
// open file description, so two handles exclude each other even in one thread.
class FileLock {
 public:
  FileLock() = default;
  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();
  bool held() const { return fd_ >= 0; }

 private:
  friend Result<FileLock> lock_exclusive(const fs::path&);
  explicit FileLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};
// Creates the folders and the lock file when missing and waits, without a time
// limit, for the exclusive lock.
Result<FileLock> lock_exclusive(const fs::path& path);

// Runs a step while holding the locks that a file's writers take, so that the
// recovery of a damaged file never races a writer.
using UnderLocks = std::function<Status(const std::function<Status()>& step)>;
// For a caller that already holds the writers' locks.
UnderLocks already_locked();
// Takes the given lock file around the step.
UnderLocks under_lock_file(fs::path lock_path);
// For files whose writers take no lock: a hidden lock file beside the file
// (".{name}.lock"), taken only by recoveries.
UnderLocks lock_beside(const fs::path& path);

// True when the bytes hold exactly one JSON value (white space around allowed).
bool is_json(std::string_view bytes);

namespace detail {
// Parses the bytes as the caller's record and keeps the value; the parse error otherwise.
using ParseInto = std::function<Status(std::string_view bytes)>;
// False when the file does not exist.
Result<bool> read_plain(const fs::path& path, const ParseInto& parse);
// With `set_aside_alone`, a damaged file without a usable copy is set aside
// (with a recovery note) and reads as missing, so that its defaults are used.
Result<bool> read_recovering(const fs::path& path, const ParseInto& parse, const UnderLocks& under_locks,
                             bool set_aside_alone = false);
Status write_durable(const fs::path& path, std::string_view bytes);

template <class T>
ParseInto parse_into(std::optional<T>& out) {
  return [&out](std::string_view bytes) -> Status {
    auto r = json::from_text<T>(bytes);
    if (!r) return std::unexpected(std::move(r).error());
    out = std::move(*r);
    return ok();
  };
}
}  // namespace detail

// Pretty JSON (two-space indent, no final newline) written atomically; no
// mirror copy, a damaged old file is simply replaced.
template <class T>
Status write_json(const fs::path& path, const T& value) {
  return write_atomic(path, json::to_pretty(value));
}

// Sets a damaged old file (not JSON) aside as "corrupt", writes atomically and
// refreshes the ".bak" copy when its bytes differ. The caller holds the
// writers' locks.
template <class T>
Status write_json_durable(const fs::path& path, const T& value) {
  return detail::write_durable(path, json::to_pretty(value));
}

// The record, none when the file does not exist; no recovery.
template <class T>
Result<std::optional<T>> read_json(const fs::path& path) {
  std::optional<T> out;
  bool found = PL_TRY(detail::read_plain(path, detail::parse_into(out)));
  if (!found) return std::optional<T>();
  return out;
}

// The record, none when the file does not exist. A file that is not JSON at
// all is set aside and replaced by its ".bak" copy (with a recovery note) when
// that copy reads as T; the recovery runs under `under_locks`, the locks of
// the file's writers (by default a lock file beside the file).
template <class T>
Result<std::optional<T>> read_json_recovering(const fs::path& path, const UnderLocks& under_locks = {}) {
  std::optional<T> out;
  bool found = PL_TRY(detail::read_recovering(path, detail::parse_into(out), under_locks));
  if (!found) return std::optional<T>();
  return out;
}

// ---- The library and product documents -----------------------------------

// The content of "library.json".
struct Library {
  std::vector<model::Product> products;
};

namespace detail {
// What an operation gives back for a function returning R: R itself when it is
// a Result or Status, else Result<R> (Status for void).
template <class R>
struct AsResult {
  using type = Result<R>;
};
template <>
struct AsResult<void> {
  using type = Status;
};
template <class X>
struct AsResult<std::expected<X, Error>> {
  using type = std::expected<X, Error>;
};
template <class F, class... A>
using ResultOf = typename AsResult<std::invoke_result_t<F, A...>>::type;

template <class F, class... A>
ResultOf<F&, A&...> call_as_result(F& f, A&... a) {
  using R = std::invoke_result_t<F&, A&...>;
  if constexpr (std::is_void_v<R>) {
    f(a...);
    return ok();
  } else {
    return f(a...);
  }
}
}  // namespace detail

// The data store on disk. Nothing is cached: every read goes to the disk, so
// the other program's changes are seen at the next read. Shared by the threads
// of a process; not copyable.
//
// Locks: the in-process lock first, then "library.lock", for the library;
// "docs.lock" alone for changes of product documents. Every read-modify-write
// of the library or of a product happens under them (update_library,
// update_product, update_doc), so no process loses another's change.
class Store {
 public:
  // Creates the root folder with its ancestors and removes the temporary
  // files killed writes left in it and in the products' folders; reads and
  // writes no document.
  static Result<Store> open(fs::path root);
  Store(Store&&) noexcept = default;
  Store& operator=(Store&&) noexcept = default;
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  const fs::path& root() const { return root_; }
  fs::path library_path() const { return root_ / "library.json"; }

  // The library as stored (empty when there is no file). Takes no lock; a
  // damaged file is recovered under "library.lock", so a thread that holds
  // that lock uses load_locked instead.
  Result<Library> load() const;
  // The same, for a caller that holds "library.lock".
  Result<Library> load_locked() const;
  // Writes "library.json" durably; the caller holds the library locks.
  Status save_library(const Library& library) const;

  Result<std::vector<model::Product>> products() const;
  // "not found: product {id}" when there is none.
  Result<model::Product> product(std::string_view id) const;
  // Replaces the product with the same id in place, or appends it.
  Status save_product(const model::Product& product) const;
  // Removes every product with the id, then the product's folder.
  Status remove_product(std::string_view id) const;

  // Takes "library.lock" for a caller that composes its own change from
  // load_locked and save_library; update_library does that for it.
  Result<FileLock> file_lock() const;

  // The functions given to the three operations below run while this thread
  // holds the library locks: they must not call the library operations again
  // (load_locked and save_library excepted).
  //
  // Runs f(const Library&) under both library locks; nothing is written.
  template <class F>
  detail::ResultOf<F&, const Library&> with_library_locked(F&& f) const;
  // Runs f(Library&) under both library locks and saves the library unless f
  // failed. f may return nothing, a value, a Status or a Result.
  template <class F>
  detail::ResultOf<F&, Library&> update_library(F&& f) const;
  // The one way to change a stored product: f(Product&) runs on the product as
  // stored, under both library locks, and the library is saved unless f
  // failed. "not found: product {id}" when there is none.
  template <class F>
  detail::ResultOf<F&, model::Product&> update_product(std::string_view id, F&& f) const;

  // root/"products"/sanitize(id)
  fs::path product_dir(std::string_view id) const;
  // product_dir(id)/"{sanitize(name)}.json"
  fs::path doc_path(std::string_view id, std::string_view name) const;

  // A product document, none when it was never written. No lock; a damaged
  // document is recovered under "docs.lock".
  template <class T>
  Result<std::optional<T>> doc(std::string_view id, std::string_view name) const {
    return read_json_recovering<T>(doc_path(id, name), under_lock_file(docs_lock_path()));
  }
  // Replaces the whole document without a lock (the later writer wins).
  template <class T>
  Status put_doc(std::string_view id, std::string_view name, const T& value) const {
    return write_json_durable(doc_path(id, name), value);
  }
  // Read, change, write under "docs.lock"; T's default when there is none.
  template <class T, class F>
  detail::ResultOf<F&, T&> update_doc(std::string_view id, std::string_view name, F&& f) const;
  // Deletes the document and then its copy, under "docs.lock".
  Status remove_doc(std::string_view id, std::string_view name) const;

  // root/"{sanitize(name)}.json"
  fs::path global_path(std::string_view name) const;
  // A global document, none when it does not exist. Global documents have no
  // writers' lock; a recovery takes a lock file beside the document.
  template <class T>
  Result<std::optional<T>> global(std::string_view name) const {
    return read_json_recovering<T>(global_path(name));
  }
  template <class T>
  Status put_global(std::string_view name, const T& value) const {
    return write_json_durable(global_path(name), value);
  }
  // The same for a document whose defaults stand in for it (the settings):
  // a damaged file without a usable copy is set aside as "corrupt", with a
  // recovery note, and reads as none.
  template <class T>
  Result<std::optional<T>> global_or_defaults(std::string_view name) const {
    std::optional<T> out;
    const fs::path path = global_path(name);
    bool found = PL_TRY(detail::read_recovering(path, detail::parse_into(out), lock_beside(path), true));
    if (!found) return std::optional<T>();
    return out;
  }
  std::optional<fs::path> set_aside_global(std::string_view name, std::string_view reason) const {
    return set_aside(global_path(name), reason);
  }

 private:
  explicit Store(fs::path root);
  fs::path docs_lock_path() const { return root_ / "docs.lock"; }
  // Runs body under the in-process lock, then "library.lock".
  Status with_library_locks(const std::function<Status()>& body) const;

  fs::path root_;
  std::unique_ptr<Locked<std::monostate>> lock_;
};

template <class F>
detail::ResultOf<F&, const Library&> Store::with_library_locked(F&& f) const {
  std::optional<detail::ResultOf<F&, const Library&>> out;
  PL_TRY(with_library_locks([&]() -> Status {
    const Library library = PL_TRY(load_locked());
    out.emplace(detail::call_as_result(f, library));
    return ok();
  }));
  return std::move(*out);
}

template <class F>
detail::ResultOf<F&, Library&> Store::update_library(F&& f) const {
  std::optional<detail::ResultOf<F&, Library&>> out;
  PL_TRY(with_library_locks([&]() -> Status {
    Library library = PL_TRY(load_locked());
    out.emplace(detail::call_as_result(f, library));
    if (*out) PL_TRY(save_library(library));
    return ok();
  }));
  return std::move(*out);
}

template <class F>
detail::ResultOf<F&, model::Product&> Store::update_product(std::string_view id, F&& f) const {
  using Out = detail::ResultOf<F&, model::Product&>;
  std::optional<Out> out;
  PL_TRY(with_library_locks([&]() -> Status {
    Library library = PL_TRY(load_locked());
    auto it = std::find_if(library.products.begin(), library.products.end(),
                           [&](const model::Product& p) { return p.id == id; });
    if (it == library.products.end()) return std::unexpected(not_found(fmt::format("product {}", id)));
    out.emplace(detail::call_as_result(f, *it));
    if (*out) PL_TRY(save_library(library));
    return ok();
  }));
  return std::move(*out);
}

template <class T, class F>
detail::ResultOf<F&, T&> Store::update_doc(std::string_view id, std::string_view name, F&& f) const {
  FileLock lock = PL_TRY(lock_exclusive(docs_lock_path()));
  const fs::path path = doc_path(id, name);
  sweep_temporaries(path.parent_path());
  std::optional<T> stored = PL_TRY(read_json_recovering<T>(path, already_locked()));
  T value = stored ? std::move(*stored) : T{};
  auto out = detail::call_as_result(f, value);
  if (!out) return out;
  PL_TRY(write_json_durable(path, value));
  return out;
}

}  // namespace pl::store

template <>
struct pl::json::Record<pl::store::Library> {
  static constexpr std::string_view name = "Library";
  static constexpr auto fields = std::make_tuple(Field<&pl::store::Library::products>{"products", Need::Default});
};
