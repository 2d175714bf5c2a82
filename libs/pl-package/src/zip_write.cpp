// The in-process ZIP writer. Written on zlib's deflate with the container of
// our own because neither libzip nor libarchive can add entries that were
// compressed elsewhere: both deflate inside their single writing call, one
// entry after another, so they could not use more than one core. The pieces
// and their pool are shared with the tar writer (deflate_pieces.hpp).
#include "pl/package/zip_write.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <ctime>
#include <optional>
#include <span>

#include <fmt/format.h>

#include "deflate_pieces.hpp"
#include "pl/base/fsx.hpp"
#include "pl/base/text.hpp"

namespace pl::package::zip {

namespace {

using pieces::cannot_read;
using pieces::changed;
using pieces::Done;
using pieces::Out;
using pieces::Pool;
using pieces::shown;

// Files from this length on get ZIP64 sizes: deflate never grows anything
// below it past 4 GiB.
constexpr uint64_t kZip64From = 0xFF000000u;
// The value a 32-bit size or offset field holds when the real number is in a ZIP64 extra field. A
// real value equal to it would read as that marker, so the checks use >= and not >.
constexpr uint32_t kMax32 = 0xFFFFFFFFu;
constexpr uint16_t kMadeBy = (3 << 8) | 20;  // Unix, ZIP 2.0

// ---- the listing ----

struct Walker {
  // Collects entries depth first, each folder ahead of what it holds. The entries go straight into
  // the vector that out refers to, so that vector must outlive the walker.
  fs::path source;
  std::vector<ZipEntry>& out;

  // Folders and links get size 0 here; for a link the writer takes the length of its target
  // instead.
  static ZipEntry entry(std::string name, fs::path rel, EntryKind kind, const struct stat& st) {
    ZipEntry e;
    e.name = std::move(name);
    e.rel = std::move(rel);
    e.kind = kind;
    e.mode = st.st_mode;
    e.mtime = st.st_mtim.tv_sec;
    e.size = kind == EntryKind::file ? static_cast<uint64_t>(st.st_size) : 0;
    e.dev = st.st_dev;
    e.ino = st.st_ino;
    return e;
  }

  Result<std::vector<std::string>> names(int fd, const fs::path& rel) const {
    // The folder is opened a second time because closedir also closes the descriptor that
    // fdopendir took over, while walk still needs fd for its fstatat and openat calls.
    const int own = ::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (own < 0) return std::unexpected(cannot_read(source / rel));
    DIR* dir = ::fdopendir(own);
    if (dir == nullptr) {
      // The error is built before close, which may overwrite errno.
      const Error e = cannot_read(source / rel);
      ::close(own);
      return std::unexpected(e);
    }
    std::vector<std::string> found;
    for (;;) {
      // readdir returns null both at the end and on failure; only an errno cleared before the call
      // tells the two apart.
      errno = 0;
      const dirent* d = ::readdir(dir);
      if (d == nullptr) break;
      const std::string_view n = d->d_name;
      if (n != "." && n != "..") found.emplace_back(n);
    }
    const int listing_errno = errno;
    ::closedir(dir);
    if (listing_errno != 0) {
      errno = listing_errno;
      return std::unexpected(cannot_read(source / rel));
    }
    // Sorted by bytes, so the order in the archive doesn't depend on the order in which the file
    // system lists names.
    std::ranges::sort(found);
    return found;
  }

  // rel is the path below the source and prefix the name inside the archive, either empty or
  // ending in a slash. With prefix "Notes.app/", the folder "Contents" gets the name
  // "Notes.app/Contents/" and the rel "Contents". One descriptor per level stays open during the
  // recursion.
  Status walk(int fd, const fs::path& rel, const std::string& prefix) {
    for (const std::string& n : PL_TRY(names(fd, rel))) {
      const fs::path child = rel / n;
      struct stat st {};
      if (::fstatat(fd, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) return std::unexpected(changed(source / child));
        return std::unexpected(cannot_read(source / child));
      }
      if (S_ISREG(st.st_mode)) {
        out.push_back(entry(prefix + n, child, EntryKind::file, st));
      } else if (S_ISLNK(st.st_mode)) {
        ZipEntry e = entry(prefix + n, child, EntryKind::link, st);
        // readlinkat cuts a long target without an error, so a full buffer may mean a cut one. The
        // spare byte lets an unchanged link pass at once: a 5-byte target gets a 6-byte buffer,
        // and 5 < 6 ends the loop.
        std::string target(static_cast<size_t>(std::max<off_t>(st.st_size, 0)) + 1, '\0');
        for (;;) {
          const ssize_t got = ::readlinkat(fd, n.c_str(), target.data(), target.size());
          if (got < 0) return std::unexpected(errno == ENOENT ? changed(source / child) : cannot_read(source / child));
          if (static_cast<size_t>(got) < target.size()) {
            target.resize(static_cast<size_t>(got));
            break;
          }
          target.resize(target.size() * 2);  // the link was changed to a longer one
        }
        e.target = std::move(target);
        out.push_back(std::move(e));
      } else if (S_ISDIR(st.st_mode)) {
        // O_NOFOLLOW makes the open fail if the folder was swapped for a link after the fstatat
        // above; that counts as a change.
        fsx::File sub(::openat(fd, n.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!sub) {
          if (errno == ENOENT || errno == ELOOP || errno == ENOTDIR) return std::unexpected(changed(source / child));
          return std::unexpected(cannot_read(source / child));
        }
        struct stat now {};
        if (::fstat(sub.fd(), &now) != 0) return std::unexpected(cannot_read(source / child));
        // Device and inode must match what fstatat saw, or another folder has taken the name. The
        // entry is then filled from the opened folder, the same one that is walked next.
        if (now.st_dev != st.st_dev || now.st_ino != st.st_ino) return std::unexpected(changed(source / child));
        out.push_back(entry(prefix + n + "/", child, EntryKind::folder, now));
        PL_TRY(walk(sub.fd(), child, prefix + n + "/"));
      }
      // Sockets, pipes and devices have no place in an archive.
    }
    return ok();
  }
};

// ---- writing ----

void put16(std::string& b, uint32_t v) {
  // Low byte first, as ZIP wants: 0x0102 becomes 02 01. Bits above 16 are dropped. The wider
  // writers put their low half first and so keep the same order.
  b.push_back(static_cast<char>(v & 0xFF));
  b.push_back(static_cast<char>((v >> 8) & 0xFF));
}
void put32(std::string& b, uint32_t v) {
  put16(b, v & 0xFFFF);
  put16(b, v >> 16);
}
void put64(std::string& b, uint64_t v) {
  put32(b, static_cast<uint32_t>(v));
  put32(b, static_cast<uint32_t>(v >> 32));
}

// MS-DOS date and time in local time, as zip and ditto write them; before
// 1980 (the format's first year) is 1980-01-01.
std::pair<uint16_t, uint16_t> dos_time(int64_t seconds) {
  const time_t t = static_cast<time_t>(seconds);
  struct tm tm {};
  if (::localtime_r(&t, &tm) == nullptr || tm.tm_year < 80) return {0, (0 << 9) | (1 << 5) | 1};
  // The year field has 7 bits counted from 1980, so 2107 (207 - 80 = 127) is the last year that
  // fits.
  if (tm.tm_year > 207) tm.tm_year = 207;
  // Seconds are stored in steps of two to fit 5 bits: 13:45:31 becomes 13, 45 and 15, which reads
  // back as 13:45:30.
  const auto time = static_cast<uint16_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
  const auto date = static_cast<uint16_t>(((tm.tm_year - 80) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
  return {time, date};
}

// Names that are UTF-8 beyond ASCII say so; other names are kept byte for
// byte with the flag off, as ditto keeps them.
uint16_t name_flags(std::string_view name) {
  const bool ascii = std::ranges::all_of(name, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  return !ascii && text::is_utf8(name) ? uint16_t{1} << 11 : uint16_t{0};
}

// The extended timestamp: the modification time in whole seconds, UTC.
void put_mtime(std::string& b, int64_t mtime) {
  // The field is a signed 32-bit number; a time outside that range gets no extra field, and just
  // the DOS time is left.
  if (mtime < INT32_MIN || mtime > INT32_MAX) return;
  put16(b, 0x5455);
  // Five bytes follow: a flag byte, whose value 1 says that the modification time is present, and
  // the four bytes of that time.
  put16(b, 5);
  b.push_back(1);
  put32(b, static_cast<uint32_t>(static_cast<int32_t>(mtime)));
}

// What is learned about an entry while it is written, kept until the central directory repeats it.
// Method 0 means stored, which is what links, folders and empty files keep.
struct Written {
  uint64_t offset = 0;
  uint32_t crc = 0;
  uint64_t packed = 0;
  uint16_t method = 0;
  bool zip64 = false;  // the local header carries ZIP64 sizes
};

// Called twice for a deflated file: first with checksum and packed size still zero, then with the
// real values to overwrite the first header in place. Its length must therefore depend on nothing
// that changes in between; w.zip64 is settled before the first call.
std::string local_header(const ZipEntry& e, const Written& w, uint64_t size) {
  std::string b;
  const auto [time, date] = dos_time(e.mtime);
  put32(b, 0x04034b50);
  put16(b, w.zip64 ? 45 : 20);
  put16(b, name_flags(e.name));
  put16(b, w.method);
  put16(b, time);
  put16(b, date);
  put32(b, w.crc);
  put32(b, w.zip64 ? kMax32 : static_cast<uint32_t>(w.packed));
  put32(b, w.zip64 ? kMax32 : static_cast<uint32_t>(size));
  std::string extra;
  put_mtime(extra, e.mtime);
  if (w.zip64) {
    // In a local header this extra field must hold both sizes, the unpacked one first: two 8-byte
    // numbers, hence 16.
    put16(extra, 1);
    put16(extra, 16);
    put64(extra, size);
    put64(extra, w.packed);
  }
  put16(b, static_cast<uint32_t>(e.name.size()));
  put16(b, static_cast<uint32_t>(extra.size()));
  b += e.name;
  b += extra;
  return b;
}

// Here the ZIP64 field holds just the values that don't fit, in the fixed order size, packed size,
// offset. A 100-byte file at offset 5 GiB gets an 8-byte field with the offset alone, while both
// sizes stay in their normal places. The >= tests must agree with the min calls below, which write
// the marker for the same values.
std::string central_header(const ZipEntry& e, const Written& w, uint64_t size) {
  std::string zip64;
  if (size >= kMax32) put64(zip64, size);
  if (w.packed >= kMax32) put64(zip64, w.packed);
  if (w.offset >= kMax32) put64(zip64, w.offset);
  std::string extra;
  put_mtime(extra, e.mtime);
  if (!zip64.empty()) {
    put16(extra, 1);
    put16(extra, static_cast<uint32_t>(zip64.size()));
    extra += zip64;
  }
  std::string b;
  const auto [time, date] = dos_time(e.mtime);
  put32(b, 0x02014b50);
  put16(b, kMadeBy);
  // A file of 0xFF000000 bytes has ZIP64 sizes in its local header though they fit here, so
  // w.zip64 counts too.
  put16(b, w.zip64 || !zip64.empty() ? 45 : 20);
  put16(b, name_flags(e.name));
  put16(b, w.method);
  put16(b, time);
  put16(b, date);
  put32(b, w.crc);
  put32(b, static_cast<uint32_t>(std::min<uint64_t>(w.packed, kMax32)));
  put32(b, static_cast<uint32_t>(std::min<uint64_t>(size, kMax32)));
  put16(b, static_cast<uint32_t>(e.name.size()));
  put16(b, static_cast<uint32_t>(extra.size()));
  put16(b, 0);  // comment
  put16(b, 0);  // disk
  put16(b, 0);  // internal attributes
  // The Unix mode sits in the upper 16 bits; 0x10 is the MS-DOS folder attribute for readers that
  // ignore the mode.
  put32(b, (e.mode << 16) | (e.kind == EntryKind::folder ? 0x10u : 0u));
  put32(b, static_cast<uint32_t>(std::min<uint64_t>(w.offset, kMax32)));
  b += e.name;
  b += extra;
  return b;
}

// The ZIP64 record and its locator are added when a count, offset or size reaches the marker of
// its classic field. 65535 entries already need them, since 0xFFFF is that marker for the count.
std::string end_records(uint64_t count, uint64_t cd_offset, uint64_t cd_size) {
  std::string b;
  const bool zip64 = count >= 0xFFFF || cd_offset >= kMax32 || cd_size >= kMax32;
  if (zip64) {
    // The ZIP64 record directly follows the central directory, so it starts here; the locator
    // below points back to it.
    const uint64_t at = cd_offset + cd_size;
    put32(b, 0x06064b50);
    // The record's length after this field: 2 + 2 + 4 + 4 + 4 * 8 = 44.
    put64(b, 44);
    put16(b, kMadeBy);
    put16(b, 45);
    put32(b, 0);
    put32(b, 0);
    put64(b, count);
    put64(b, count);
    put64(b, cd_size);
    put64(b, cd_offset);
    put32(b, 0x07064b50);
    put32(b, 0);
    put64(b, at);
    put32(b, 1);
  }
  put32(b, 0x06054b50);
  put16(b, 0);
  put16(b, 0);
  put16(b, static_cast<uint32_t>(std::min<uint64_t>(count, 0xFFFF)));
  put16(b, static_cast<uint32_t>(std::min<uint64_t>(count, 0xFFFF)));
  put32(b, static_cast<uint32_t>(std::min<uint64_t>(cd_size, kMax32)));
  put32(b, static_cast<uint32_t>(std::min<uint64_t>(cd_offset, kMax32)));
  put16(b, 0);
  return b;
}

}  // namespace

// Sets root and the rel of each entry so that root / rel leads to the file on disk, whatever its
// name in the archive. A single file is accepted with Top::folder; with another Top the source
// must be a folder, and its contents go to the top without an entry for the folder itself.
Result<ZipListing> list_for_zip(const fs::path& source, Top top) {
  struct stat st {};
  if (::lstat(source.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return std::unexpected(not_found(shown(source)));
    return std::unexpected(cannot_read(source));
  }
  // The entry's name: "Notes.app/" and "a/." name the folder as well as "Notes.app".
  const fs::path whole = fsx::lexical(fs::absolute(source));
  fs::path name = whole.filename();
  // A path that ends in a slash has an empty filename, so the name comes from the parent:
  // "x/Notes.app/" gives "Notes.app". For "/" it stays empty.
  if (name.empty()) name = whole.parent_path().filename();

  ZipListing listing;
  if (S_ISLNK(st.st_mode)) {
    // A link to a file is that file under the link's name, as ditto reads it;
    // a link to a folder is refused, so no tree is archived through a link.
    std::error_code ec;
    const fs::path real = fs::canonical(source, ec);
    struct stat to {};
    if (ec || top != Top::folder || ::stat(real.c_str(), &to) != 0 || !S_ISREG(to.st_mode))
      return std::unexpected(
          msg(fmt::format("{} is a symbolic link: give the folder itself to archive", shown(source))));
    // The name comes from the link, the rel from the file: "latest.txt" pointing to /data/v2.txt
    // gives root /data, rel "v2.txt" and the entry "latest.txt".
    listing.root = real.parent_path();
    listing.entries.push_back(Walker::entry(name.native(), real.filename(), EntryKind::file, to));
    return listing;
  }
  if (S_ISREG(st.st_mode) && top == Top::folder) {
    listing.root = whole.parent_path();
    listing.entries.push_back(Walker::entry(name.native(), name, EntryKind::file, st));
    return listing;
  }
  if (!S_ISDIR(st.st_mode)) return std::unexpected(msg(fmt::format("{} is not a folder", shown(source))));
  fsx::File dir(::open(source.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dir) return std::unexpected(cannot_read(source));
  struct stat now {};
  // Read from the opened descriptor, so the top entry describes the same folder that is walked.
  if (::fstat(dir.fd(), &now) != 0) return std::unexpected(cannot_read(source));
  listing.root = source;
  std::string prefix;
  if (top == Top::folder) {
    if (name.empty()) return std::unexpected(msg(fmt::format("{} has no name to put at the archive's top", shown(source))));
    prefix = name.native() + "/";
    listing.entries.push_back(Walker::entry(prefix, fs::path(), EntryKind::folder, now));
  }
  Walker walker{source, listing.entries};
  PL_TRY(walker.walk(dir.fd(), fs::path(), prefix));
  return listing;
}

// Writes the entries in listing order while the pool packs their pieces, then the central
// directory and the end records. O_EXCL makes an existing file at out an error. An early return,
// also after a cancel, does not remove what was written to out.
Status write_zip(const ZipListing& listing, const fs::path& out, unsigned workers, const runner::CancelToken& stop) {
  fsx::File root(::open(listing.root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!root) return std::unexpected(cannot_read(listing.root));
  fsx::File file(::open(out.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
  if (!file) return std::unexpected(last_os_error());

  Pool pool(listing, root.fd(), pieces::pieces_of(listing), std::max(1u, workers));
  Out o(file.fd());
  std::vector<Written> written(listing.entries.size());
  // Runs on across entries and is never reset, so the pieces must be in entry order. If entry 1
  // has three pieces and entry 2 has one, entry 1 takes pieces 0 to 2 and entry 2 takes piece 3.
  size_t next = 0;
  for (size_t i = 0; i < listing.entries.size(); ++i) {
    if (stop.is_cancelled()) return std::unexpected(msg("stopped"));
    const ZipEntry& e = listing.entries[i];
    Written& w = written[i];
    w.offset = o.pos();
    if (e.kind == EntryKind::link) {
      // A link's target is stored as the entry's data. Its checksum and size are known beforehand,
      // so this header needs no patch.
      w.crc = static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(e.target.data()),
                                          static_cast<uInt>(e.target.size())));
      w.packed = e.target.size();
      PL_TRY(o.put(local_header(e, w, e.target.size())));
      PL_TRY(o.put(e.target));
      continue;
    }
    if (e.kind == EntryKind::folder || e.size == 0) {
      PL_TRY(o.put(local_header(e, w, 0)));
      continue;
    }
    w.method = 8;
    // Decided from the unpacked size before any packing, because the ZIP64 field lengthens the
    // header and the data follows it directly.
    w.zip64 = e.size >= kZip64From;
    PL_TRY(o.put(local_header(e, w, e.size)));
    uint64_t total = 0;
    for (; next < pool.pieces().size() && pool.pieces()[next].entry == i; ++next) {
      if (stop.is_cancelled()) return std::unexpected(msg("stopped"));
      Done d = pool.take(next);
      if (d.error) return std::unexpected(std::move(*d.error));
      const uint64_t length = pool.pieces()[next].length;
      // The first piece's checksum starts the file's; each later one is joined to it without
      // reading the data again. crc32_combine needs the unpacked length of the piece being added,
      // not its packed length.
      w.crc = total == 0 ? d.crc : static_cast<uint32_t>(crc32_combine(w.crc, d.crc, static_cast<z_off_t>(length)));
      total += length;
      w.packed += d.bytes.size();
      PL_TRY(o.put(d.bytes));
    }
    // Without ZIP64 sizes in the header, a packed size this large can't be written down, and the
    // header can't grow any more.
    if (!w.zip64 && w.packed >= kMax32)
      return std::unexpected(msg(fmt::format("{} is too large to archive", shown(listing.root / e.rel))));
    // The sizes and the checksum are known only now.
    PL_TRY(o.patch(w.offset, local_header(e, w, e.size)));
  }
  const uint64_t cd_offset = o.pos();
  for (size_t i = 0; i < listing.entries.size(); ++i) {
    const ZipEntry& e = listing.entries[i];
    // The entry's own size is 0 for a link, so the length of its target is used, as in the local
    // header.
    const uint64_t size = e.kind == EntryKind::link ? e.target.size() : e.size;
    PL_TRY(o.put(central_header(e, written[i], size)));
  }
  const uint64_t cd_size = o.pos() - cd_offset;
  PL_TRY(o.put(end_records(listing.entries.size(), cd_offset, cd_size)));
  return o.flush();
}

}  // namespace pl::package::zip
