/*
 * Tells which operating system the programs in an archive are for, without unpacking it to disk.
 * program_system picks the gzip or ZIP reader by the file's first bytes. Each reader walks the
 * entries, passes the first bytes of likely executables to system_of, and stops at the first one
 * that names a system. Damaged, oversized or unfamiliar input gives no answer, not an error.
 */
#include "pl/package/program_system.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <string>
#include <string_view>

#include "pl/base/fsx.hpp"
#include "pl/package/archive_read.hpp"

namespace pl::package {

namespace {

using detect::artifact::Os;

constexpr size_t kHead = 64;  // enough for every magic number looked at
// 512 MiB of unpacked data, which bounds the work a small but highly compressed archive can cause.
constexpr uint64_t kMaxBytes = uint64_t{512} << 20;
constexpr size_t kMaxEntries = 10'000;

uint32_t be32(std::string_view b, size_t at) {
  uint32_t v = 0;
  // The cast to unsigned char matters: where char is signed, a byte such as 0xFE would be
  // sign-extended and spoil the higher bits. Callers make sure that four bytes exist from `at`.
  for (size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(b[at + i]);
  return v;
}
uint32_t le16(std::string_view b, size_t at) {
  return static_cast<unsigned char>(b[at]) | uint32_t{static_cast<unsigned char>(b[at + 1])} << 8;
}
// Shifts bind tighter than |, so this is the low half plus the high half moved up by 16.
uint32_t le32(std::string_view b, size_t at) { return le16(b, at) | le16(b, at + 2) << 16; }

// The system a program's first bytes name; none for a script, data or another system's program.
std::optional<Os> system_of(std::string_view head) {
  // The literal is split because E is a hex digit and would otherwise become part of the \x7f
  // escape.
  if (head.size() >= 8 && head.starts_with("\x7f" "ELF")) {
    const unsigned abi = static_cast<unsigned char>(head[7]);
    if (abi == 0 || abi == 3) return Os::linux;  // System V (what Linux linkers write) or GNU/Linux
    return std::nullopt;
  }
  if (head.size() >= 8) {
    const uint32_t magic = be32(head, 0);
    // The 32-bit and 64-bit Mach-O magics, each in both byte orders.
    if (magic == 0xFEEDFACE || magic == 0xFEEDFACF || magic == 0xCEFAEDFE || magic == 0xCFFAEDFE) return Os::mac_o_s;
    // A universal binary; a Java class file shares the magic but has a version of 45 or more there.
    if ((magic == 0xCAFEBABE || magic == 0xCAFEBABF) && be32(head, 4) < 45) return Os::mac_o_s;
  }
  if (head.starts_with("MZ")) return Os::windows;
  return std::nullopt;
}

// Up to `length` bytes from `at`; fewer at the end of the file or on a read error.
std::string read_at(int fd, size_t length, uint64_t at) {
  std::string out(length, '\0');
  size_t got = 0;
  while (got < length) {
    // pread leaves the file position alone, so Gunzip still starts at byte 0 after the magic
    // number has been read.
    const ssize_t n = ::pread(fd, out.data() + got, length - got, static_cast<off_t>(at + got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  out.resize(got);
  return out;
}

// ---- gzip-compressed tar ----

class Gunzip {
 public:
  // Adding 16 to the window bits makes zlib expect a gzip header and trailer. If the setup fails,
  // ready_ stays false and each read returns nothing.
  explicit Gunzip(int fd) : fd_(fd) { ready_ = inflateInit2(&z_, 16 + MAX_WBITS) == Z_OK; }
  ~Gunzip() {
    if (ready_) inflateEnd(&z_);
  }
  Gunzip(const Gunzip&) = delete;
  Gunzip& operator=(const Gunzip&) = delete;

  // Up to `n` more bytes of the archive; fewer only at its end or past the limit.
  std::string read(size_t n) {
    std::string out(n, '\0');
    z_.next_out = reinterpret_cast<Bytef*>(out.data());
    z_.avail_out = static_cast<uInt>(n);
    // The limit is tested between inflate calls, so the total can pass it by at most what one call
    // produces.
    while (ready_ && z_.avail_out > 0 && total_ < kMaxBytes) {
      // Input left over from an earlier read is used up before more is fetched, which is how
      // consecutive reads continue without a gap.
      if (z_.avail_in == 0) {
        const ssize_t got = ::read(fd_, in_, sizeof in_);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        z_.next_in = reinterpret_cast<Bytef*>(in_);
        z_.avail_in = static_cast<uInt>(got);
      }
      const uInt before = z_.avail_out;
      const int rc = inflate(&z_, Z_NO_FLUSH);
      total_ += before - z_.avail_out;
      if (rc != Z_OK) break;  // the end of the stream, or damage: what came so far is all
    }
    out.resize(n - z_.avail_out);
    return out;
  }
  // A compressed stream cannot be seeked, so skipped data is still inflated, in pieces of up to 64
  // KiB. It counts towards the limit too.
  bool skip(uint64_t n) {
    while (n > 0) {
      const std::string piece = read(static_cast<size_t>(std::min<uint64_t>(n, 1 << 16)));
      // Nothing more can come, so the entry is cut short or the limit is reached. A short but
      // non-empty piece just goes round again.
      if (piece.empty()) return false;
      n -= piece.size();
    }
    return true;
  }

 private:
  int fd_;
  z_stream z_{};
  bool ready_ = false;
  char in_[1 << 16];
  uint64_t total_ = 0;
};


std::optional<Os> in_tar_gz(int fd) {
  Gunzip gz(fd);
  for (size_t entry = 0; entry < kMaxEntries; ++entry) {
    const std::string h = gz.read(512);
    // A tar archive ends with zero-filled blocks, so an all-zero header means there are no more
    // entries.
    if (h.size() < 512 || h.find_first_not_of('\0') == std::string::npos) return std::nullopt;
    const auto size = archive_read::tar_number(std::string_view(h).substr(124, 12));
    const auto mode = archive_read::tar_number(std::string_view(h).substr(100, 8));
    if (!size || !mode) return std::nullopt;
    const char type = h[156];
    // Entry data is padded to whole 512-byte blocks: a size of 700 occupies (700 + 511) / 512 *
    // 512 = 1024 bytes.
    uint64_t left = (*size + 511) / 512 * 512;
    // '0' and a zero byte both mark a regular file. Only files with an execute bit are examined;
    // everything else, long-name records included, is skipped over.
    if ((type == '0' || type == '\0') && (*mode & 0111) != 0 && *size > 0) {
      const std::string head = gz.read(static_cast<size_t>(std::min<uint64_t>(*size, kHead)));
      if (auto os = system_of(head)) return os;
      // The head has already been taken from the stream: of 1024 bytes, 64 are read and 960 remain
      // to skip.
      left -= head.size();
    }
    if (!gz.skip(left)) return std::nullopt;
  }
  return std::nullopt;
}

// ---- ZIP ----

// The first bytes of one entry's data, from its local header.
std::string entry_head(int fd, uint64_t local, uint32_t method, uint64_t packed) {
  const std::string lh = read_at(fd, 30, local);
  if (lh.size() < 30 || le32(lh, 0) != 0x04034b50) return {};
  // The name and extra lengths come from the local header, as its extra field can differ in size
  // from the directory's. With an 8-byte name and 28 extra bytes, data starts 66 bytes after the
  // header.
  const uint64_t data = local + 30 + le16(lh, 26) + le16(lh, 28);
  if (method == 0) return read_at(fd, kHead, data);
  if (method != 8) return {};
  // Only the start of the entry is needed, so at most 64 KiB of packed data is read whatever its
  // full size.
  std::string raw = read_at(fd, static_cast<size_t>(std::min<uint64_t>(packed, 1 << 16)), data);
  z_stream z{};
  // Negative window bits select raw deflate, since ZIP entries carry no zlib or gzip header.
  if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return {};
  std::string out(kHead, '\0');
  z.next_in = reinterpret_cast<Bytef*>(raw.data());
  z.avail_in = static_cast<uInt>(raw.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  (void)inflate(&z, Z_SYNC_FLUSH);
  // Inflating normally stops because the 64 bytes are full, not because the entry ended, so the
  // output count is used and the return code is not.
  out.resize(out.size() - z.avail_out);
  inflateEnd(&z);
  return out;
}

std::optional<Os> in_zip(int fd, uint64_t file_size) {
  // The end record sits in the last 22 bytes plus at most a 64 KiB comment.
  const uint64_t tail = std::min<uint64_t>(file_size, 22 + 0xFFFF);
  const std::string end = read_at(fd, static_cast<size_t>(tail), file_size - tail);
  // Searched from the back because the record stands at the end of the archive, after all entry
  // data.
  const size_t at = end.rfind(std::string_view("PK\x05\x06", 4));
  if (at == std::string::npos || at + 22 > end.size()) return std::nullopt;
  const uint64_t cd_size = le32(end, at + 12), cd_offset = le32(end, at + 16);
  // The values are 32-bit numbers held in 64 bits, so the sum cannot wrap. The directory is also
  // capped at 64 MiB, as it is read into memory whole.
  if (cd_offset + cd_size > file_size || cd_size > (uint64_t{64} << 20)) return std::nullopt;  // ZIP64 or damaged
  const std::string cd = read_at(fd, static_cast<size_t>(cd_size), cd_offset);
  if (cd.size() != cd_size) return std::nullopt;
  for (size_t p = 0, n = 0; p + 46 <= cd.size() && n < kMaxEntries; ++n) {
    if (le32(cd, p) != 0x02014b50) return std::nullopt;
    // A 3 here means the entry was made on Unix, and only then do the top 16 bits of the
    // attributes hold a file mode.
    const bool unix_modes = static_cast<unsigned char>(cd[p + 5]) == 3;
    const uint32_t method = le16(cd, p + 10), packed = le32(cd, p + 20);
    const size_t name_len = le16(cd, p + 28), extra_len = le16(cd, p + 30), comment_len = le16(cd, p + 32);
    const uint32_t mode = le32(cd, p + 38) >> 16;
    const uint64_t local = le32(cd, p + 42);
    const std::string_view name = std::string_view(cd).substr(std::min(cd.size(), p + 46), name_len);
    const bool file = !name.ends_with('/') && (!unix_modes || S_ISREG(mode));
    // Without Unix modes there is no execute bit to go by, so each entry that is not a folder is
    // examined.
    if (file && (!unix_modes || (mode & 0111) != 0))
      if (auto os = system_of(entry_head(fd, local, method, packed))) return os;
    // The fixed part is 46 bytes, followed by three variable fields: an 8-byte name with nothing
    // else moves p on by 54.
    p += 46 + name_len + extra_len + comment_len;
  }
  return std::nullopt;
}

}  // namespace

std::optional<detect::artifact::Os> program_system(const std::filesystem::path& archive) {
  // O_NONBLOCK keeps the open from hanging on a named pipe. The file type is then checked on the
  // open descriptor, so it describes the very file that is read.
  fsx::File f(::open(archive.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!f) return std::nullopt;
  struct stat st {};
  if (::fstat(f.fd(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  const std::string magic = read_at(f.fd(), 4, 0);
  if (magic.starts_with("\x1f\x8b")) return in_tar_gz(f.fd());
  // This is a local entry header. An empty ZIP starts with the end record instead and gives no
  // answer.
  if (magic == std::string_view("PK\x03\x04", 4)) return in_zip(f.fd(), static_cast<uint64_t>(st.st_size));
  return std::nullopt;
}

}  // namespace pl::package
