#include "pl/store/durable.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include <fmt/format.h>

#include "files.hpp"
#include "pl/base/clock.hpp"
#include "pl/base/fsx.hpp"
#include "pl/base/ids.hpp"
#include "pl/base/locked.hpp"
#include "pl/base/sink.hpp"
#include "pl/base/text.hpp"
#include "pl/json/json.hpp"
#include "pl/store/private.hpp"

namespace pl::store {

namespace files {

std::string name_or_file(const fs::path& path) {
  const std::string name = path.filename().native();
  return name.empty() || !text::is_utf8(name) ? std::string("file") : name;
}

Status create_parent(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return std::unexpected(io_error(ec.value()));
  return ok();
}

}  // namespace files

using files::create_parent;
using files::name_or_file;

// ---- Atomic writes ---------------------------------------------------------


Status write_atomic(const fs::path& target, std::string_view bytes, Reach reach) {
  // Only a bare root (or nothing) has no parent; a bare name lives in the
  // working folder.
  if (target.empty() || !target.has_relative_path()) return std::unexpected(msg("path has no parent"));
  fs::path parent = target.parent_path();
  if (parent.empty()) parent = ".";
  const bool owner = reach == Reach::owner;
  PL_TRY(owner ? create_private_dirs(parent) : create_parent(parent));
  fs::path temp = parent / fmt::format(".{}.{}.tmp", name_or_file(target), ids::uuid_v4_hex32());
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, owner ? kPrivateFile : 0666);
  if (fd < 0) return std::unexpected(last_os_error());
  // Held until the file is renamed or removed: a sweeper that can take it
  // knows the writer is gone (see sweep_temporaries).
  while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
  }
  Status st = fsx::write_all(fd, bytes);
  if (st) st = fsx::full_sync(fd);
  if (st && ::rename(temp.c_str(), target.c_str()) != 0) st = std::unexpected(last_os_error());
  if (!st) ::unlink(temp.c_str());
  if (::close(fd) != 0 && st) st = std::unexpected(last_os_error());
  if (!st) return st;
  fsx::sync_dir(parent);
  return ok();
}

bool is_temporary_name(std::string_view name) {
  // ".{name}.{32 hexadecimal digits}.tmp"
  constexpr size_t kHex = 32;
  constexpr std::string_view kEnd = ".tmp";
  if (name.size() < 1 + 1 + 1 + kHex + kEnd.size() || name.front() != '.' || !name.ends_with(kEnd)) return false;
  const std::string_view hex = name.substr(name.size() - kEnd.size() - kHex, kHex);
  if (name[name.size() - kEnd.size() - kHex - 1] != '.') return false;
  return std::ranges::all_of(hex, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

namespace {

// Whether the temporary file can no longer be renamed by a live writer: its
// writer's lock is free, and it holds bytes (a writer locks before its first
// byte) or is older than kTemporaryAge (an empty file younger than that may
// belong to a writer between creating and locking it).
bool orphaned(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  bool out = false;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
    const auto age = clock::now() - std::chrono::system_clock::from_time_t(st.st_mtim.tv_sec);
    out = st.st_size > 0 || age > kTemporaryAge;
  }
  ::close(fd);  // the lock, if taken, goes with it
  return out;
}

}  // namespace

void sweep_temporaries(const fs::path& dir) {
  if (const auto names = fsx::entry_names(dir)) sweep_temporaries(dir, *names);
}

void sweep_temporaries(const fs::path& dir, const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    if (!is_temporary_name(name)) continue;
    const fs::path path = dir / name;
    if (!orphaned(path)) continue;
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
      const Error e = last_os_error();
      log_line(fmt::format("could not remove the leftover temporary file {}: {}", path.native(), e.display()));
    }
  }
}

fs::path backup_path(const fs::path& path) {
  fs::path out = path;
  out.replace_filename(path.filename().native() + ".bak");
  return out;
}

std::optional<fs::path> set_aside(const fs::path& path, std::string_view reason) {
  const std::string name = path.filename().native();
  if (name.empty()) return std::nullopt;
  const std::string base = fmt::format("{}.{}-{}", name, reason, clock::unix_seconds());
  // Never replace an earlier set-aside copy: a second one within the same
  // second gets "-1", "-2", ...
  for (int n = 0; n < 10000; ++n) {
    fs::path dest = path;
    dest.replace_filename(n == 0 ? base : fmt::format("{}-{}", base, n));
    if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, dest.c_str(), RENAME_NOREPLACE) == 0) return dest;
    if (errno == EEXIST) continue;
    if (errno != EINVAL && errno != ENOSYS) return std::nullopt;
    // A file system without RENAME_NOREPLACE: look first, then rename.
    std::error_code ec;
    if (fs::exists(dest, ec) || ec) continue;
    if (::rename(path.c_str(), dest.c_str()) == 0) return dest;
    return std::nullopt;
  }
  return std::nullopt;
}

// ---- Recovery notes --------------------------------------------------------

namespace {
Locked<std::vector<std::string>>& notes() {
  static auto* n = new Locked<std::vector<std::string>>();  // never destroyed
  return *n;
}
}  // namespace

void log_line(std::string_view text) {
  // A note names files, which the sink shows escaped.
  (void)sink::write(sink::To::err, fmt::format("portlark: {}\n", text));
}

void note_recovery(std::string note) {
  log_line(note);
  (void)notes().with([&](std::vector<std::string>& q) { q.push_back(std::move(note)); });
}

std::vector<std::string> take_recovery_notes() {
  auto taken = notes().with([](std::vector<std::string>& q) { return std::exchange(q, {}); });
  return taken ? std::move(*taken) : std::vector<std::string>{};
}

// ---- Durable JSON files ----------------------------------------------------

bool is_json(std::string_view bytes) { return json::is_json(bytes); }

namespace detail {

namespace {

// Why bytes that did not parse as the record are no damage: valid JSON of
// another shape (the parse error, with the file's name before it) or JSON
// past a limit of the reader. None when the bytes are not JSON at all.
std::optional<Error> not_damage(const fs::path& path, std::string_view bytes, Error parse_error) {
  const std::string name = fsx::file_name_text(path);
  if (is_json(bytes)) {
    if (const auto* j = parse_error.get_if<error::Json>()) return json_error(fmt::format("{}: {}", name, j->message), j->pos);
    return parse_error;
  }
  if (auto limit = json::limit_passed(bytes)) {
    return msg(fmt::format("{} passes a safety limit of the JSON reader ({}), so it was not read. It was left as it is: {}",
                           name, *limit, path.native()));
  }
  return std::nullopt;
}

}  // namespace

Result<bool> read_plain(const fs::path& path, const ParseInto& parse) {
  auto bytes = PL_TRY(fsx::read_if_exists(path));
  if (!bytes) return false;
  auto parsed = parse(*bytes);
  if (parsed) return true;
  auto why = not_damage(path, *bytes, parsed.error());
  return std::unexpected(why ? std::move(*why) : std::move(parsed).error());
}

namespace {

enum class Outcome { Missing, Read, Retry };

// One pass of the recovery, under the writers' locks: the file is read again,
// and only bytes that are still not JSON are set aside.
Result<Outcome> recover_once(const fs::path& path, const ParseInto& parse, bool set_aside_alone) {
  auto bytes = PL_TRY(fsx::read_if_exists(path));
  if (!bytes) return Outcome::Missing;
  auto first = parse(*bytes);
  if (first) return Outcome::Read;  // a writer mended it meanwhile
  if (auto why = not_damage(path, *bytes, first.error())) return std::unexpected(std::move(*why));

  const std::string name = fsx::file_name_text(path);
  auto copy = fsx::read_if_exists(backup_path(path));
  if (!copy || !*copy || !parse(**copy)) {
    if (set_aside_alone) {
      auto aside = set_aside(path, "corrupt");
      if (!aside) return std::unexpected(msg(fmt::format(
          "{} is damaged (it is not valid JSON) and could not be moved aside. It was left as it is: {}", name,
          path.native())));
      note_recovery(fmt::format(
          "{} was damaged (it is not valid JSON) and there was no earlier copy. The damaged file was kept as {}. "
          "The defaults are used.",
          name, aside->native()));
      return Outcome::Missing;
    }
    return std::unexpected(msg(fmt::format(
        "{} is damaged (it is not valid JSON) and there is no earlier copy to restore. It was left as it is: {}", name,
        path.native())));
  }
  auto aside = set_aside(path, "corrupt");
  if (aside) {
    // A writer that takes no lock may have replaced the file between the read
    // and the move: its fresh file goes back and the read starts over.
    auto moved = fsx::read_if_exists(*aside);
    if (moved && *moved && **moved != *bytes &&
        ::renameat2(AT_FDCWD, aside->c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0)
      return Outcome::Retry;
  }
  PL_TRY(write_atomic(path, **copy, Reach::owner));
  std::string kept = aside ? fmt::format("The damaged file was kept as {}.", aside->native())
                           : std::string("The damaged file could not be kept.");
  note_recovery(fmt::format("{} was damaged. {} The earlier copy was restored.", name, kept));
  return Outcome::Read;
}

}  // namespace

Result<bool> read_recovering(const fs::path& path, const ParseInto& parse, const UnderLocks& under_locks,
                             bool set_aside_alone) {
  auto bytes = PL_TRY(fsx::read_if_exists(path));
  if (!bytes) return false;
  auto first = parse(*bytes);
  if (first) return true;
  if (auto why = not_damage(path, *bytes, first.error())) return std::unexpected(std::move(*why));

  // Damaged: recover under the locks of the file's writers.
  const UnderLocks& locks = under_locks ? under_locks : lock_beside(path);
  Outcome outcome = Outcome::Retry;
  for (int attempt = 0; attempt < 3 && outcome == Outcome::Retry; ++attempt) {
    PL_TRY(locks([&]() -> Status {
      outcome = PL_TRY(recover_once(path, parse, set_aside_alone));
      return ok();
    }));
  }
  if (outcome == Outcome::Retry) return std::unexpected(msg(fmt::format("{} keeps changing while it is read", path.native())));
  return outcome == Outcome::Read;
}

Status write_durable(const fs::path& path, std::string_view bytes) {
  auto current = fsx::read_if_exists(path);
  if (current && *current && !is_json(**current) && !json::limit_passed(**current)) (void)set_aside(path, "corrupt");
  PL_TRY(write_atomic(path, bytes, Reach::owner));
  const fs::path bak = backup_path(path);
  auto copy = fsx::read_if_exists(bak);
  if (!copy || !*copy || **copy != bytes) (void)write_atomic(bak, bytes, Reach::owner);
  return ok();
}

}  // namespace detail

}  // namespace pl::store
