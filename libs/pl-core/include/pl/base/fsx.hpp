#pragma once
// File-system helpers shared by the libraries: path comparison, reading whole
// files, forcing data to the drive, and the checked reading of project files.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pl/base/error.hpp"

struct stat;

namespace pl::fsx {

namespace fs = std::filesystem;

// Paths compared component by component: repeated and trailing separators and
// interior "." components do not count ("/a/b/" equals "/a/b", "a/./b" equals
// "a/b"). No folder is looked up.
bool same_components(const fs::path& a, const fs::path& b);
// Whether two looks at a file (fstat, lstat) are of one file that did not
// change between them: the same identity, size, and change and write times.
bool same_state(const struct stat& a, const struct stat& b);
// True when `path` lies at or below `base`, component by component.
bool inside(const fs::path& path, const fs::path& base);
// A regular file / a folder, links followed; anything unreadable is neither.
bool is_file(const fs::path& path);
bool is_dir(const fs::path& path);
// The canonical form of the path, or the path as given when it cannot be resolved.
fs::path canonical_or_self(const fs::path& path);
// The file name as UTF-8 text (invalid bytes replaced); empty when there is none.
std::string file_name_text(const fs::path& path);

// The whole content of a file.
Result<std::string> read_all(const fs::path& path);

// The entries of dir whose names end in ext (".json"), in listing order;
// empty when the folder cannot be listed, cut short where listing fails.
std::vector<fs::path> files_with_extension(const fs::path& dir, std::string_view ext);
// The names of the folder's entries ("." and ".." left out), in listing
// order; none when the folder cannot be opened. One directory read, nothing
// looked up per entry.
std::optional<std::vector<std::string>> entry_names(const fs::path& dir);
// The whole content of a file, none when it does not exist.
Result<std::optional<std::string>> read_if_exists(const fs::path& path);

// Writes every byte to an open file, going on after interrupted writes.
Status write_all(int fd, std::string_view bytes);
// Copies the rest of `in` (from its offset) to the end of `out`, which starts
// empty: shared blocks (FICLONE) where the file system keeps them, else a copy
// in the kernel (copy_file_range), else through this process.
Status copy_contents(int in, int out);
// Writes "*" and a line feed into a new ".gitignore" of the folder, so git
// passes over what Portlark makes there; one already there is kept.
Status ignore_all_in(const fs::path& folder);
// Forces the data of an open file (or folder) to stable storage.
Status full_sync(int fd);
// Forces a folder's entries (a rename into it) to stable storage; errors ignored.
void sync_dir(const fs::path& dir);

// The path with "." components dropped and each ".." taking away the component
// gathered before it (nothing at the root). No folder is looked up.
fs::path lexical(const fs::path& path);
// What follows `base` in `path`, compared component by component as in
// same_components; none when `path` does not begin with `base`.
std::optional<fs::path> strip_prefix(const fs::path& path, const fs::path& base);

// ---- Project files ---------------------------------------------------------
// A project folder may hold links that point anywhere, pipes, devices and huge
// files. These reads open plain files only, never follow a final link, never
// wait on a pipe and never take more than the caller's limit into memory.
// Refusals are I/O errors with a sentence of their own; the operating
// system's errors (a missing file: ENOENT) come back unchanged.

// An open file descriptor, closed when the object goes.
class File {
 public:
  File() = default;
  explicit File(int fd) : fd_(fd) {}
  File(File&& other) noexcept : fd_(other.release()) {}
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();
  int fd() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release() {
    int f = fd_;
    fd_ = -1;
    return f;
  }

 private:
  int fd_ = -1;
};

// The limit of read_project_string: 1 MiB.
inline constexpr uint64_t project_string_limit = 1048576;

// A plain file opened for reading; links, folders, pipes, devices and sockets
// are refused with "{path} is a link or not a plain file, so Portlark does not read it."
Result<File> open_regular(const fs::path& path);
// The whole file when it holds at most `limit` bytes; else "{path} is larger
// than {limit} bytes, so Portlark does not read it."
Result<std::string> read_project_file(const fs::path& path, uint64_t limit);
// The same, checked to be UTF-8 (the error tells where the first bad sequence starts).
Result<std::string> read_project_text(const fs::path& path, uint64_t limit);
// At most `count` bytes from the start of the file; a longer file is no error.
Result<std::string> read_project_prefix(const fs::path& path, uint64_t count);
// The file as UTF-8 text when it opens, holds at most 1 MiB and is UTF-8; none otherwise.
std::optional<std::string> read_project_string(const fs::path& path);

}  // namespace pl::fsx
