#include "pl/store/durable.hpp"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include "files.hpp"
#include "pl/base/clock.hpp"
#include "pl/base/fsx.hpp"
#include "pl/base/ids.hpp"
#include "pl/base/locked.hpp"
#include "pl/base/text.hpp"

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

namespace {

Status write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_os_error());
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return ok();
}

}  // namespace

Status write_atomic(const fs::path& target, std::string_view bytes) {
  // Only a bare root (or nothing) has no parent; a bare name lives in the
  // working folder.
  if (target.empty() || !target.has_relative_path()) return std::unexpected(msg("path has no parent"));
  fs::path parent = target.parent_path();
  if (parent.empty()) parent = ".";
  PL_TRY(create_parent(parent));
  fs::path temp = parent / fmt::format(".{}.{}.tmp", name_or_file(target), ids::uuid_v4_hex32());
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return std::unexpected(last_os_error());
  Status st = write_all(fd, bytes);
  if (st) st = fsx::full_sync(fd);
  if (::close(fd) != 0 && st) st = std::unexpected(last_os_error());
  if (st && ::rename(temp.c_str(), target.c_str()) != 0) st = std::unexpected(last_os_error());
  if (!st) {
    ::unlink(temp.c_str());
    return st;
  }
  fsx::sync_dir(parent);
  return ok();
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

void note_recovery(std::string note) {
  std::string line = fmt::format("portlark: {}\n", note);
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  (void)notes().with([&](std::vector<std::string>& q) { q.push_back(std::move(note)); });
}

std::vector<std::string> take_recovery_notes() {
  auto taken = notes().with([](std::vector<std::string>& q) { return std::exchange(q, {}); });
  return taken ? std::move(*taken) : std::vector<std::string>{};
}

// ---- Durable JSON files ----------------------------------------------------

bool is_json(std::string_view bytes) { return json::is_json(bytes); }

namespace detail {

Result<bool> read_plain(const fs::path& path, const ParseInto& parse) {
  auto bytes = PL_TRY(fsx::read_if_exists(path));
  if (!bytes) return false;
  PL_TRY(parse(*bytes));
  return true;
}

namespace {

enum class Outcome { Missing, Read, Retry };

// One pass of the recovery, under the writers' locks: the file is read again,
// and only bytes that are still not JSON are set aside.
Result<Outcome> recover_once(const fs::path& path, const ParseInto& parse) {
  auto bytes = PL_TRY(fsx::read_if_exists(path));
  if (!bytes) return Outcome::Missing;
  auto first = parse(*bytes);
  if (first) return Outcome::Read;  // a writer mended it meanwhile
  if (is_json(*bytes)) return std::unexpected(std::move(first).error());

  const std::string name = fsx::file_name_text(path);
  auto copy = fsx::read_if_exists(backup_path(path));
  if (!copy || !*copy || !parse(**copy)) {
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
  PL_TRY(write_atomic(path, **copy));
  std::string kept = aside ? fmt::format("The damaged file was kept as {}.", aside->native())
                           : std::string("The damaged file could not be kept.");
  note_recovery(fmt::format("{} was damaged. {} The earlier copy was restored.", name, kept));
  return Outcome::Read;
}

}  // namespace

Result<bool> read_recovering(const fs::path& path, const ParseInto& parse, const UnderLocks& under_locks) {
  auto bytes = PL_TRY(fsx::read_if_exists(path));
  if (!bytes) return false;
  auto first = parse(*bytes);
  if (first) return true;
  if (is_json(*bytes)) return std::unexpected(std::move(first).error());

  // Damaged: recover under the locks of the file's writers.
  const UnderLocks& locks = under_locks ? under_locks : lock_beside(path);
  Outcome outcome = Outcome::Retry;
  for (int attempt = 0; attempt < 3 && outcome == Outcome::Retry; ++attempt) {
    PL_TRY(locks([&]() -> Status {
      outcome = PL_TRY(recover_once(path, parse));
      return ok();
    }));
  }
  if (outcome == Outcome::Retry) return std::unexpected(msg(fmt::format("{} keeps changing while it is read", path.native())));
  return outcome == Outcome::Read;
}

Status write_durable(const fs::path& path, std::string_view bytes) {
  auto current = fsx::read_if_exists(path);
  if (current && *current && !is_json(**current)) (void)set_aside(path, "corrupt");
  PL_TRY(write_atomic(path, bytes));
  const fs::path bak = backup_path(path);
  auto copy = fsx::read_if_exists(bak);
  if (!copy || !*copy || **copy != bytes) (void)write_atomic(bak, bytes);
  return ok();
}

}  // namespace detail

}  // namespace pl::store
