#include "pl/store/lock.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <utility>

#include "files.hpp"
#include "pl/store/private.hpp"

namespace pl::store {

// ---- Lock files ------------------------------------------------------------

FileLock::FileLock(FileLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

FileLock::~FileLock() {
  if (fd_ >= 0) ::close(fd_);
}

Result<FileLock> lock_exclusive(const fs::path& path) {
  if (path.has_parent_path()) PL_TRY(create_private_dirs(path.parent_path()));
  // A lock file holds nothing; it is the person's alone like the store.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(last_os_error());
  return FileLock::take(fd);
}

Result<FileLock> lock_folder(const fs::path& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(last_os_error());
  return FileLock::take(fd);
}

Result<FileLock> FileLock::take(int fd) {
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    int e = errno;
    ::close(fd);
    return std::unexpected(io_error(e));
  }
  return FileLock(fd);
}

UnderLocks already_locked() {
  return [](const std::function<Status()>& step) { return step(); };
}

UnderLocks under_lock_file(fs::path lock_path) {
  return [lock_path = std::move(lock_path)](const std::function<Status()>& step) -> Status {
    FileLock lock = PL_TRY(lock_exclusive(lock_path));
    return step();
  };
}

UnderLocks lock_beside(const fs::path& path) {
  fs::path lock = path;
  lock.replace_filename("." + files::name_or_file(path) + ".lock");
  return under_lock_file(std::move(lock));
}

}  // namespace pl::store
