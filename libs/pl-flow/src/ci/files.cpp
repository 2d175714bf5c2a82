// The download folder's files and moving one of them into the package folder.
#include "pl/flow/ci/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <system_error>

#include <fmt/format.h>

#include "pl/base/fsx.hpp"

namespace pl::flow::ci {

namespace {

void rec(const fs::path& folder, const std::string& artifact, std::vector<WalkedFile>& out) {
  auto names = fsx::entry_names(folder);
  if (!names) return;
  std::ranges::sort(*names);
  for (const auto& name : *names) {
    const fs::path path = folder / name;
    std::error_code ec;
    const auto type = fs::symlink_status(path, ec).type();
    if (ec) continue;
    if (type == fs::file_type::directory)
      rec(path, artifact.empty() ? name : artifact, out);
    else if (type == fs::file_type::regular)
      out.emplace_back(artifact, path);
  }
}

Error os_failure(std::string_view what, const fs::path& path, int err) {
  return io_message(fmt::format("cannot {} {}: {}", what, path.string(), std::generic_category().message(err)));
}

// The copy of step two: source into a new temporary file, its permissions,
// then the rename onto the destination.
Status copy_into_place(const fs::path& source, const fs::path& tmp, const fs::path& destination) {
  auto in = PL_TRY(fsx::open_regular(source));
  struct stat st {};
  if (::fstat(in.fd(), &st) != 0) return std::unexpected(os_failure("read", source, errno));
  fsx::File out(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!out) return std::unexpected(os_failure("create", tmp, errno));
  std::array<char, 1 << 16> buf{};
  for (;;) {
    const ssize_t n = ::read(in.fd(), buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(os_failure("read", source, errno));
    if (n == 0) break;
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(out.fd(), buf.data() + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) return std::unexpected(os_failure("write", tmp, errno));
      done += w;
    }
  }
  if (::fchmod(out.fd(), st.st_mode & 07777) != 0) return std::unexpected(os_failure("set the permissions of", tmp, errno));
  PL_TRY(fsx::full_sync(out.fd()));
  const int fd = out.release();
  if (::close(fd) != 0) return std::unexpected(os_failure("write", tmp, errno));
  if (::rename(tmp.c_str(), destination.c_str()) != 0) return std::unexpected(os_failure("move the copy to", destination, errno));
  return ok();
}

}  // namespace

std::vector<WalkedFile> walk(const fs::path& folder) {
  std::vector<WalkedFile> out;
  rec(folder, "", out);
  return out;
}

Status move_file(const fs::path& source, const fs::path& destination) {
  return move_file_with(source, destination, &::rename);
}

Status move_file_with(const fs::path& source, const fs::path& destination, RenameFn first_rename) {
  if (first_rename(source.c_str(), destination.c_str()) == 0) return ok();
  const fs::path tmp = destination.parent_path() / fmt::format(".{}.portlark-tmp", destination.filename().string());
  ::unlink(tmp.c_str());
  if (auto copied = copy_into_place(source, tmp, destination); !copied) {
    ::unlink(tmp.c_str());
    return copied;
  }
  if (::unlink(source.c_str()) != 0) return std::unexpected(os_failure("remove", source, errno));
  return ok();
}

}  // namespace pl::flow::ci
