#pragma once
// The data store on disk: names and the store root, durable JSON files with
// their mirror copies and recovery, lock files, and the library and product
// documents.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pl/dates.hpp"
#include "pl/error.hpp"
#include "pl/json.hpp"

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
// Prints "portlark: {note}" on standard error, then queues the note.
void note_recovery(std::string note);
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
Result<bool> read_recovering(const fs::path& path, const ParseInto& parse, const UnderLocks& under_locks);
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

}  // namespace pl::store
