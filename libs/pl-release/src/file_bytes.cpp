// Reading the files that are signed whole.
#include "file_bytes.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <new>
#include <vector>

#include <fmt/format.h>

#include "pl/base/fsx.hpp"
#include "pl/base/text.hpp"

namespace pl::release_detail {

namespace {

std::string shown(const std::filesystem::path& file) { return text::from_utf8_lossy(file.native()); }

// A refusal of open_regular names the file already; a system error gets the sentence that does.
Error open_failure(const std::filesystem::path& file, const Error& e) {
  const auto* io = e.get_if<error::Io>();
  if (io != nullptr && io->errnum != 0) return cannot_read(file, io->errnum);
  return e;
}

Error changed(const std::filesystem::path& file) {
  return msg(fmt::format(
      "{} changed while Portlark was signing it, so it is not signed. Sign it again once it is complete.", shown(file)));
}

// Reads into `buf` until it is full or the file ends; the count read.
Result<size_t> read_full(int fd, uint8_t* buf, size_t want, const std::filesystem::path& file) {
  size_t got = 0;
  while (got < want) {
    ssize_t n = ::read(fd, buf + got, want - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(cannot_read(file, errno));
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  return got;
}

struct Opened {
  fsx::File file;
  struct stat st {};
};

Result<Opened> open_plain(const std::filesystem::path& file) {
  auto f = fsx::open_regular(file);
  if (!f) return std::unexpected(open_failure(file, f.error()));
  Opened out{std::move(*f), {}};
  if (::fstat(out.file.fd(), &out.st) != 0) return std::unexpected(cannot_read(file, errno));
  ::posix_fadvise(out.file.fd(), 0, 0, POSIX_FADV_SEQUENTIAL);
  return out;
}

// The file still is what was opened, at the size that was read.
Status check_same(const Opened& o, uint64_t read, const std::filesystem::path& file) {
  struct stat now {};
  if (::fstat(o.file.fd(), &now) != 0) return std::unexpected(cannot_read(file, errno));
  if (static_cast<uint64_t>(o.st.st_size) != read || !fsx::same_state(o.st, now)) return std::unexpected(changed(file));
  return ok();
}

}  // namespace

Error cannot_read(const std::filesystem::path& file, int errnum) {
  return msg(fmt::format("cannot read {}: {}", shown(file), io_error(errnum).display()));
}

Status stream_file(const std::filesystem::path& file, const std::function<void(crypto::Bytes)>& feed) {
  Opened o = PL_TRY(open_plain(file));
  std::vector<uint8_t> buf(kReadSize);
  uint64_t total = 0;
  for (;;) {
    const size_t n = PL_TRY(read_full(o.file.fd(), buf.data(), buf.size(), file));
    if (n == 0) break;
    total += n;
    // A file that grows without end is no file to sign.
    if (total > static_cast<uint64_t>(o.st.st_size)) return std::unexpected(changed(file));
    feed(crypto::Bytes(buf.data(), n));
  }
  return check_same(o, total, file);
}

Result<WholeFile> WholeFile::read(const std::filesystem::path& file, uint64_t limit) {
  Opened o = PL_TRY(open_plain(file));
  const uint64_t size = static_cast<uint64_t>(o.st.st_size);
  if (size > limit)
    return std::unexpected(
        msg(fmt::format("{} is too large to sign whole ({} bytes; the limit is {}).", shown(file), size, limit)));
  WholeFile w;
  w.size_ = static_cast<size_t>(size);
  // One byte more than the size tells a file that grew from one that did not.
  w.data_.reset(new (std::nothrow) uint8_t[w.size_ + 1]);
  if (!w.data_)
    return std::unexpected(msg(fmt::format("{} ({} bytes) does not fit in memory to be signed.", shown(file), size)));
  const size_t got = PL_TRY(read_full(o.file.fd(), w.data_.get(), w.size_ + 1, file));
  PL_TRY(check_same(o, got, file));
  w.path_ = file;
  w.stat_ = o.st;
  w.file_ = std::move(o.file);
  return w;
}

Status WholeFile::unchanged() const {
  struct stat now {};
  if (::fstat(file_.fd(), &now) != 0) return std::unexpected(cannot_read(path_, errno));
  if (!fsx::same_state(stat_, now)) return std::unexpected(changed(path_));
  return ok();
}

}  // namespace pl::release_detail
