/*
 * Compares paths by component and wraps the system calls that read whole files and flush files or
 * directories to disk. The comparisons are textual: links and ".." are not resolved, so only paths
 * made canonical beforehand compare by what they point to.
 */
#include "pl/fsx.hpp"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

#include "pl/text.hpp"

namespace pl::fsx {

namespace {

// Components that count: empty ones (trailing separators) and "." after the
// first component are dropped.
std::vector<std::string> components(const fs::path& p) {
  std::vector<std::string> out;
  for (const auto& c : p) {
    const std::string& s = c.native();
    if (s.empty()) continue;
    // A leading "." stays, so "." alone does not become the empty list, which inside() would
    // accept as a base of any path.
    if (s == "." && !out.empty()) continue;
    out.push_back(s);
  }
  return out;
}

}  // namespace

bool same_components(const fs::path& a, const fs::path& b) { return components(a) == components(b); }

bool inside(const fs::path& path, const fs::path& base) {
  auto p = components(path);
  auto b = components(base);
  // Whole components are compared: "/a/b" is inside "/a", "/ab" is not, and a path is inside
  // itself.
  if (b.size() > p.size()) return false;
  for (size_t i = 0; i < b.size(); ++i)
    if (p[i] != b[i]) return false;
  return true;
}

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
      // Saved first because close() may overwrite errno.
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
  // Only ENOENT becomes an empty optional; a denied permission, for example, stays an error and is
  // not mistaken for a missing file.
  if (io && io->errnum == ENOENT) return std::optional<std::string>();
  return std::unexpected(r.error());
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

// Best effort: makes added or removed directory entries durable, and drops any failure.
void sync_dir(const fs::path& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)full_sync(fd);
  ::close(fd);
}

}  // namespace pl::fsx
