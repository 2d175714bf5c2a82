#include "pl/store/private.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <system_error>

namespace pl::store {

Status create_private_dirs(const fs::path& dir) {
  if (dir.empty()) return ok();
  std::error_code ec;
  if (fs::is_directory(dir, ec)) return ok();
  const fs::path parent = dir.parent_path();
  if (!parent.empty() && parent != dir) PL_TRY(create_private_dirs(parent));
  if (::mkdir(dir.c_str(), kPrivateFolder) == 0) return ok();
  const int e = errno;
  // Made by another process meanwhile is fine; a file of that name is not.
  if (e == EEXIST && fs::is_directory(dir, ec)) return ok();
  return std::unexpected(io_error(e));
}

namespace {

// Group and other access off one entry; a link is left alone.
void close_entry(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || S_ISLNK(st.st_mode)) return;
  if ((st.st_mode & 077) != 0) (void)::chmod(path.c_str(), st.st_mode & 07700);
}

}  // namespace

void close_store(const fs::path& root) {
  const fs::path top = root.empty() ? fs::path(".") : root;
  struct stat st {};
  if (::lstat(top.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || (st.st_mode & 077) == 0) return;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(top, fs::directory_options::skip_permission_denied, ec), end;
       !ec && it != end; it.increment(ec))
    close_entry(it->path());
  // The root last: while it stays open, a failure above leaves this to the next opening.
  if (!ec) close_entry(top);
}

}  // namespace pl::store
