#pragma once
// Durable files: atomic writes, the ".bak" mirror copy, setting a damaged
// file aside, recovery notes, and JSON records read and written through them.

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pl/base/error.hpp"
#include "pl/json/record.hpp"
#include "pl/store/lock.hpp"

namespace pl::store {

namespace fs = std::filesystem;

// Who may read a file written: as the umask says (files of the person's
// projects and of what they publish), or the person alone (the store's own
// records: the file 0600, folders it makes 0700).
enum class Reach { umask, owner };

// Writes the bytes as the file's whole new content: a hidden temporary file in
// the same folder, forced to the drive, renamed over the target.
Status write_atomic(const fs::path& target, std::string_view bytes, Reach reach = Reach::umask);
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

// Pretty JSON (two-space indent, no final newline) written atomically for the
// person alone; no mirror copy, a damaged old file is simply replaced.
template <class T>
Status write_json(const fs::path& path, const T& value) {
  return write_atomic(path, json::to_pretty(value), Reach::owner);
}

// Sets a damaged old file (not JSON) aside as "corrupt", writes atomically for
// the person alone and refreshes the ".bak" copy when its bytes differ. The caller holds the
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
