// The one way the connector changes an agent's file: the real path behind
// links, one backup per run, and a write through a temporary file and a rename.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <set>

#include <fmt/format.h>

#include "pl/base/fsx.hpp"
#include "tovik/config.hpp"

namespace tovik::config {

namespace {

std::mutex g_backed_mutex;
std::set<fs::path>& backed_up() {
  static std::set<fs::path> set;
  return set;
}

std::string shown(const fs::path& p) { return p.string(); }

std::string system_text(const std::error_code& ec) { return ec.message(); }

}  // namespace

fs::path real(const fs::path& given) {
  // A relative path is taken from the working folder, so that it has a folder to write into.
  std::error_code aec;
  const fs::path path = given.is_relative() ? fs::absolute(given, aec) : given;
  fs::path p = path;
  for (int i = 0; i <= 16; ++i) {
    std::error_code ec;
    auto whole = fs::canonical(p, ec);
    if (!ec) return whole;
    if (i == 16 || !fs::is_symlink(fs::symlink_status(p, ec))) break;
    auto target = fs::read_symlink(p, ec);
    if (ec) break;
    p = target.is_absolute() ? target : p.parent_path() / target;
  }
  if (!path.parent_path().empty() && !path.filename().empty() && path.parent_path() != path)
    return real(path.parent_path()) / path.filename();
  return path;
}

fs::path backup_path(const fs::path& path) {
  fs::path out = path;
  out += ".tovik.bak";
  return out;
}

pl::Status backup(const fs::path& path) {
  const fs::path file = real(path);
  {
    std::lock_guard guard(g_backed_mutex);
    if (!backed_up().insert(file).second) return {};
  }
  std::error_code ec;
  if (!fs::is_regular_file(fs::status(file, ec))) return {};
  fs::copy_file(file, backup_path(file), fs::copy_options::overwrite_existing, ec);
  if (ec) return std::unexpected(pl::msg(fmt::format("Cannot back up {}: {}", shown(file), system_text(ec))));
  return {};
}

void forget_backup(const fs::path& path) {
  std::error_code ec;
  fs::remove(backup_path(path), ec);
  std::lock_guard guard(g_backed_mutex);
  backed_up().erase(path);
}

pl::Status write_keeping_mode(const fs::path& path, std::string_view bytes) {
  const fs::path file = real(path);
  const fs::path dir = file.parent_path();
  if (dir.empty() || file.filename().empty()) return std::unexpected(pl::msg("The config has no folder."));
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return std::unexpected(pl::msg(fmt::format("Cannot make {}: {}", shown(dir), system_text(ec))));
  mode_t mode = 0644;
  struct stat st {};
  if (::stat(file.c_str(), &st) == 0) mode = st.st_mode & 07777;

  const fs::path tmp = dir / ("." + file.filename().string() + ".tovik.tmp");
  auto failed = [&](int err) -> pl::Status {
    ::unlink(tmp.c_str());
    return std::unexpected(pl::msg(fmt::format("Cannot write {}: {}", shown(file), std::strerror(err))));
  };
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return failed(errno);
  if (!pl::fsx::write_all(fd, bytes) || ::fchmod(fd, mode) != 0) {
    int err = errno;
    ::close(fd);
    return failed(err);
  }
  if (::close(fd) != 0) return failed(errno);
  if (::rename(tmp.c_str(), file.c_str()) != 0) return failed(errno);
  return {};
}

}  // namespace tovik::config
