/*
 * Wraps file system calls so that failures come back as Result or Status values, or as an empty or
 * false answer where the caller needs no reason. One group compares and rewrites paths by their
 * components; another reads, writes, copies and syncs through descriptors. The project file
 * readers build on open_regular, which refuses links and special files, then add a size limit and
 * a UTF-8 check in turn.
 */
#include "pl/base/fsx.hpp"

#include <dirent.h>

#include <cerrno>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <fmt/format.h>

#include "pl/base/text.hpp"

namespace pl::fsx {

namespace {

// Components that count: empty ones (trailing separators) and "." after the
// first component are dropped.
std::vector<std::string> components(const fs::path& p) {
  // "/a//b/./c/" gives "/", "a", "b", "c". A leading "." stays, so "./a" and "a" differ, and ".."
  // is kept as it is.
  std::vector<std::string> out;
  for (const auto& c : p) {
    const std::string& s = c.native();
    if (s.empty()) continue;
    if (s == "." && !out.empty()) continue;
    out.push_back(s);
  }
  return out;
}

}  // namespace

bool same_components(const fs::path& a, const fs::path& b) { return components(a) == components(b); }

// Follows links, and any error, such as a missing path, counts as false.
bool is_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

bool is_dir(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

// Comparing whole components keeps "/a/bc" from counting as inside "/a/b". A path is inside
// itself. Neither links nor ".." are resolved here.
bool inside(const fs::path& path, const fs::path& base) {
  auto p = components(path);
  auto b = components(base);
  if (b.size() > p.size()) return false;
  for (size_t i = 0; i < b.size(); ++i)
    if (p[i] != b[i]) return false;
  return true;
}

// A path that cannot be resolved, for instance because it does not exist, comes back unchanged.
fs::path canonical_or_self(const fs::path& path) {
  std::error_code ec;
  fs::path c = fs::canonical(path, ec);
  return ec ? path : c;
}

std::string file_name_text(const fs::path& path) { return text::from_utf8_lossy(path.filename().native()); }

Result<std::string> read_all(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(last_os_error());
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved first because close may change errno.
      int e = errno;
      ::close(fd);
      return std::unexpected(io_error(e));
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

Result<std::optional<std::string>> read_if_exists(const fs::path& path) {
  auto r = read_all(path);
  if (r) return std::optional<std::string>(std::move(*r));
  const auto* io = r.error().get_if<error::Io>();
  // Only a missing file becomes an empty optional; a refused permission, for example, stays an
  // error.
  if (io && io->errnum == ENOENT) return std::optional<std::string>();
  return std::unexpected(r.error());
}

Status write_all(int fd, std::string_view bytes) {
  // write may take fewer bytes than offered, so the loop drops what was taken and offers the rest.
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_os_error());
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return ok();
}

// The change time is compared too because setting a file's modification time back still updates
// it.
bool same_state(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
         a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

Status copy_contents(int in, int out) {
  // A clone takes the whole file at once; only a fresh copy of one from its
  // start may be one.
  if (::lseek(in, 0, SEEK_CUR) == 0 && ::ioctl(out, FICLONE, in) == 0) return ok();
  for (;;) {
    // Null offsets make the kernel advance both descriptors' own positions. The read loop below
    // relies on that to carry on mid-file without repeating or skipping bytes.
    const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, size_t{1} << 30, 0);
    if (n > 0) continue;
    if (n == 0) return ok();
    if (errno == EINTR) continue;
    // Another file system or one that cannot: the rest goes through this
    // process, from the offsets the kernel left.
    if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP)
      return std::unexpected(last_os_error());
    break;
  }
  std::vector<char> buf(size_t{1} << 17);
  for (;;) {
    const ssize_t n = ::read(in, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(last_os_error());
    if (n == 0) return ok();
    PL_TRY(write_all(out, std::string_view(buf.data(), static_cast<size_t>(n))));
  }
}

Status ignore_all_in(const fs::path& folder) {
  const fs::path file = folder / ".gitignore";
  // O_EXCL leaves an existing .gitignore untouched, and finding one counts as success.
  File fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
  if (!fd) {
    if (errno == EEXIST) return ok();
    return std::unexpected(last_os_error());
  }
  // The pattern matches everything in the folder, the .gitignore itself included.
  return write_all(fd.fd(), "*\n");
}

Status full_sync(int fd) {
  // fsync reaches the drive on Linux; macOS needs F_FULLFSYNC for the same promise.
#ifdef __APPLE__
  if (::fcntl(fd, F_FULLFSYNC) == 0) return ok();
#endif
  while (::fsync(fd) != 0) {
    if (errno != EINTR) return std::unexpected(last_os_error());
  }
  return ok();
}

// Makes created or renamed entries in the directory durable as far as possible; failures are
// dropped, so callers cannot learn of them.
void sync_dir(const fs::path& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)full_sync(fd);
  ::close(fd);
}

// Works on the text alone, without following links: "/a/./b/../c" becomes "/a/c". A ".." with
// nothing before it is dropped, so "/../a" gives "/a" and "../a" gives "a".
fs::path lexical(const fs::path& path) {
  std::vector<fs::path> parts;
  for (const auto& c : path.relative_path()) {
    const std::string& s = c.native();
    if (s.empty() || s == ".") continue;
    if (s == "..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(c);
  }
  fs::path out = path.root_path();
  for (auto& p : parts) out /= p;
  return out;
}

// "/a/b/c" without "/a" is "b/c". Equal paths give an empty path, while nullopt means that base is
// not a prefix.
std::optional<fs::path> strip_prefix(const fs::path& path, const fs::path& base) {
  auto p = components(path);
  auto b = components(base);
  if (b.size() > p.size()) return std::nullopt;
  for (size_t i = 0; i < b.size(); ++i)
    if (p[i] != b[i]) return std::nullopt;
  fs::path rest;
  for (size_t i = b.size(); i < p.size(); ++i) rest /= p[i];
  return rest;
}

// ---- Project files ---------------------------------------------------------

File& File::operator=(File&& other) noexcept {
  // The descriptor held so far is closed before the new one is taken over, and a self-move must
  // skip this or it would close its own file.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

File::~File() {
  if (fd_ >= 0) ::close(fd_);
}

namespace {

std::string shown(const fs::path& path) { return text::from_utf8_lossy(path.native()); }

Error not_plain(const fs::path& path) {
  return io_message(fmt::format("{} is a link or not a plain file, so Portlark does not read it.", shown(path)));
}

// Reads until the end of the file or until `cap` bytes are in.
Result<std::string> read_up_to(const File& f, uint64_t cap) {
  std::string out;
  // The reported size only guides the reservation. The loop reads to the real end or the cap, so a
  // file that grows or reports zero bytes is still read.
  struct stat st {};
  if (::fstat(f.fd(), &st) == 0 && st.st_size > 0)
    out.reserve(static_cast<size_t>(std::min<uint64_t>(cap, static_cast<uint64_t>(st.st_size) + 1)));
  char buf[65536];
  while (out.size() < cap) {
    size_t want = static_cast<size_t>(std::min<uint64_t>(sizeof buf, cap - out.size()));
    ssize_t n = ::read(f.fd(), buf, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_os_error());
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

// Where the first bad UTF-8 sequence starts, in the words of the decoder.
std::optional<std::string> utf8_problem(std::string_view bytes) {
  for (size_t i = 0; i < bytes.size();) {
    // A length of zero means a bad sequence, whose byte count is then in bad.
    size_t bad = 0, n = text::utf8_sequence(bytes, i, &bad);
    if (n) {
      i += n;
      continue;
    }
    // Tells a text cut off inside a character from a wrong byte. For "ab" followed by E2 82, a bad
    // count of 2 at index 2 reaches the size of 4, and E2 is a valid lead byte, so it is reported
    // as incomplete.
    auto lead = static_cast<unsigned char>(bytes[i]);
    if (i + bad == bytes.size() && lead >= 0xC2 && lead <= 0xF4)
      return fmt::format("incomplete utf-8 byte sequence from index {}", i);
    return fmt::format("invalid utf-8 sequence of {} bytes from index {}", bad, i);
  }
  return std::nullopt;
}

}  // namespace

Result<File> open_regular(const fs::path& path) {
  struct stat st {};
  // Refuses links and special files before opening them, since opening a device or pipe can have
  // effects of its own.
  if (::lstat(path.c_str(), &st) != 0) return std::unexpected(last_os_error());
  if (!S_ISREG(st.st_mode)) return std::unexpected(not_plain(path));
  // O_NONBLOCK: an entry swapped for a pipe after the lstat must not make the open wait.
  File f(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (!f) {
    // ELOOP is how O_NOFOLLOW reports that the last component is a link.
    if (errno == ELOOP) return std::unexpected(not_plain(path));
    return std::unexpected(last_os_error());
  }
  // Checks the file that was really opened, as the path may have come to name another since the
  // lstat.
  if (::fstat(f.fd(), &st) != 0) return std::unexpected(last_os_error());
  if (!S_ISREG(st.st_mode)) return std::unexpected(not_plain(path));
  return f;
}

Result<std::string> read_project_file(const fs::path& path, uint64_t limit) {
  File f = PL_TRY(open_regular(path));
  // Reading one byte past the limit reveals a larger file without loading all of it: with limit
  // 10, up to 11 bytes are read, and 11 is refused. At the maximum, adding one would wrap to zero.
  uint64_t cap = limit == UINT64_MAX ? limit : limit + 1;
  std::string bytes = PL_TRY(read_up_to(f, cap));
  if (bytes.size() > limit)
    return std::unexpected(
        io_message(fmt::format("{} is larger than {} bytes, so Portlark does not read it.", shown(path), limit)));
  return bytes;
}

Result<std::string> read_project_text(const fs::path& path, uint64_t limit) {
  std::string bytes = PL_TRY(read_project_file(path, limit));
  if (auto problem = utf8_problem(bytes)) return std::unexpected(io_message(std::move(*problem)));
  return bytes;
}

// A longer file is no error here, and the cut may fall inside a UTF-8 character.
Result<std::string> read_project_prefix(const fs::path& path, uint64_t count) {
  File f = PL_TRY(open_regular(path));
  return read_up_to(f, count);
}

// A link, an oversized file, bad UTF-8 and a read error all become nullopt alike.
std::optional<std::string> read_project_string(const fs::path& path) {
  auto r = read_project_text(path, project_string_limit);
  if (!r) return std::nullopt;
  return std::move(*r);
}

// ext includes its dot, as in ".txt". Entries of any type are tested, subfolders are not entered,
// and the order is unspecified. A folder that cannot be opened gives an empty list.
std::vector<fs::path> files_with_extension(const fs::path& dir, std::string_view ext) {
  std::vector<fs::path> out;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    if (it->path().extension() == ext) out.push_back(it->path());
  }
  return out;
}

// nullopt means the folder could not be opened, unlike an empty list. Names are raw bytes in the
// order readdir gives them.
std::optional<std::vector<std::string>> entry_names(const fs::path& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return std::nullopt;
  std::vector<std::string> out;
  while (const dirent* e = ::readdir(d)) {
    const std::string_view name(e->d_name);
    if (name != "." && name != "..") out.emplace_back(name);
  }
  ::closedir(d);
  return out;
}

}  // namespace pl::fsx
