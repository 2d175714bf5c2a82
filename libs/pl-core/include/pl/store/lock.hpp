#pragma once
// Lock files: an exclusive flock held while a handle lives, and the ways a
// recovery takes the locks of a file's writers.

#include <filesystem>
#include <functional>

#include "pl/base/error.hpp"

namespace pl::store {

namespace fs = std::filesystem;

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
  friend Result<FileLock> lock_folder(const fs::path&);
  explicit FileLock(int fd) : fd_(fd) {}
  // Waits for the exclusive flock on an open descriptor, which the lock then owns.
  static Result<FileLock> take(int fd);
  int fd_ = -1;
};
// Creates the folders and the lock file when missing and waits, without a time
// limit, for the exclusive lock.
Result<FileLock> lock_exclusive(const fs::path& path);
// The same lock taken on an existing folder itself: for files in a folder of
// the person's, where a lock file of its own would be left among them.
Result<FileLock> lock_folder(const fs::path& dir);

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

}  // namespace pl::store
