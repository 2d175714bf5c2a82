// The in-process ZIP writer. Written on zlib's deflate with the container of
// our own because neither libzip nor libarchive can add entries that were
// compressed elsewhere: both deflate inside their single writing call, one
// entry after another, so they could not use more than one core.
//
// Each file is cut into fixed pieces; every piece is deflated on its own
// (with the 32 KiB before it as the dictionary, ending on a byte boundary
// without the final bit), and the pieces joined in order are one valid
// deflate stream. The pieces depend only on the file's bytes, so the archive
// does not depend on how many threads deflated them.
#include "pl/package/zip_write.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <ctime>
#include <mutex>
#include <optional>
#include <span>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "pl/base/fsx.hpp"
#include "pl/base/text.hpp"

namespace pl::package::zip {

namespace {

constexpr uint64_t kPiece = uint64_t{256} << 10;
constexpr uint64_t kWindow = uint64_t{32} << 10;  // deflate's whole history
// Files from this length on get ZIP64 sizes: deflate never grows anything
// below it past 4 GiB.
constexpr uint64_t kZip64From = 0xFF000000u;
constexpr uint32_t kMax32 = 0xFFFFFFFFu;
constexpr uint16_t kMadeBy = (3 << 8) | 20;  // Unix, ZIP 2.0

std::string shown(const fs::path& p) { return text::from_utf8_lossy(p.native()); }

Error cannot_read(const fs::path& p) {
  const Error why = last_os_error();
  return msg(fmt::format("cannot read {}: {}", shown(p), why.display()));
}

Error changed(const fs::path& p) { return msg(fmt::format("{} changed while it was being archived", shown(p))); }

// ---- the listing ----

struct Walker {
  fs::path source;
  std::vector<ZipEntry>& out;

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
    const int own = ::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (own < 0) return std::unexpected(cannot_read(source / rel));
    DIR* dir = ::fdopendir(own);
    if (dir == nullptr) {
      const Error e = cannot_read(source / rel);
      ::close(own);
      return std::unexpected(e);
    }
    std::vector<std::string> found;
    for (;;) {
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
    std::ranges::sort(found);
    return found;
  }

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
        fsx::File sub(::openat(fd, n.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!sub) {
          if (errno == ENOENT || errno == ELOOP || errno == ENOTDIR) return std::unexpected(changed(source / child));
          return std::unexpected(cannot_read(source / child));
        }
        struct stat now {};
        if (::fstat(sub.fd(), &now) != 0) return std::unexpected(cannot_read(source / child));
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
  if (tm.tm_year > 207) tm.tm_year = 207;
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
  if (mtime < INT32_MIN || mtime > INT32_MAX) return;
  put16(b, 0x5455);
  put16(b, 5);
  b.push_back(1);
  put32(b, static_cast<uint32_t>(static_cast<int32_t>(mtime)));
}

struct Written {
  uint64_t offset = 0;
  uint32_t crc = 0;
  uint64_t packed = 0;
  uint16_t method = 0;
  bool zip64 = false;  // the local header carries ZIP64 sizes
};

// The output file with a buffer; bytes already written can be changed in place.
class Out {
 public:
  explicit Out(int fd) : fd_(fd) {}
  uint64_t pos() const { return flushed_ + buf_.size(); }
  Status put(std::string_view bytes) {
    buf_.append(bytes);
    if (buf_.size() >= (size_t{1} << 20)) return flush();
    return ok();
  }
  Status flush() {
    PL_TRY(fsx::write_all(fd_, buf_));
    flushed_ += buf_.size();
    buf_.clear();
    return ok();
  }
  Status patch(uint64_t at, std::string_view bytes) {
    if (at >= flushed_) {
      buf_.replace(at - flushed_, bytes.size(), bytes);
      return ok();
    }
    PL_TRY(flush());
    for (size_t done = 0; done < bytes.size();) {
      const ssize_t n = ::pwrite(fd_, bytes.data() + done, bytes.size() - done, static_cast<off_t>(at + done));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return std::unexpected(last_os_error());
      done += static_cast<size_t>(n);
    }
    return ok();
  }

 private:
  int fd_;
  uint64_t flushed_ = 0;
  std::string buf_;
};

// One thread's raw deflate stream at zip's own default level, and its read buffer.
struct Deflater {
  z_stream z{};
  bool ready = false;
  std::string input;
  Deflater() { ready = deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) == Z_OK; }
  ~Deflater() {
    if (ready) deflateEnd(&z);
  }
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;
};

struct Piece {
  uint32_t entry = 0;
  uint64_t offset = 0;
  uint64_t length = 0;
  bool last = false;
};

struct Done {
  bool ready = false;
  std::string bytes;
  uint32_t crc = 0;
  std::optional<Error> error;
};

// Deflates pieces on worker threads; the writer takes them in order. Workers
// stay at most `window` pieces ahead of the writer, so memory stays flat.
class Pool {
 public:
  Pool(const ZipListing& listing, int root, std::vector<Piece> pieces, unsigned workers)
      : listing_(listing), root_(root), pieces_(std::move(pieces)), done_(pieces_.size()),
        window_(std::max<size_t>(16, size_t{8} * workers)) {
    const size_t n = std::min<size_t>(workers, pieces_.size());
    for (size_t i = 0; i < n; ++i) {
      try {
        threads_.emplace_back([this] { work(); });
      } catch (const std::system_error&) {
        break;  // the threads there are do the work; with none, take() deflates itself
      }
    }
  }
  ~Pool() {
    {
      std::lock_guard lock(mu_);
      closing_ = true;
    }
    room_.notify_all();
    for (auto& t : threads_) t.join();
  }
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  const std::vector<Piece>& pieces() const { return pieces_; }

  // Piece i once it is deflated; its buffer is the caller's now.
  Done take(size_t i) {
    if (threads_.empty()) {
      if (!own_) own_.emplace();
      return deflate_piece(*own_, pieces_[i]);
    }
    std::unique_lock lock(mu_);
    ready_.wait(lock, [&] { return done_[i].ready; });
    Done d = std::move(done_[i]);
    done_[i] = Done{};
    taken_ = i + 1;
    lock.unlock();
    room_.notify_all();
    return d;
  }

 private:
  void work() {
    Deflater z;
    for (;;) {
      const size_t i = next_.fetch_add(1);
      if (i >= pieces_.size()) break;
      {
        std::unique_lock lock(mu_);
        room_.wait(lock, [&] { return closing_ || i < taken_ + window_; });
        if (closing_) break;
      }
      Done d = deflate_piece(z, pieces_[i]);
      {
        std::lock_guard lock(mu_);
        d.ready = true;
        done_[i] = std::move(d);
      }
      ready_.notify_all();
    }
  }

  Done deflate_piece(Deflater& deflater, const Piece& p) const {
    if (!deflater.ready) return Done{true, {}, 0, msg("cannot start deflate")};
    z_stream& z = deflater.z;
    std::string& input = deflater.input;
    const ZipEntry& e = listing_.entries[p.entry];
    const fs::path path = listing_.root / e.rel;
    Done d;
    const auto fail = [&](Error err) {
      d.error = std::move(err);
      return std::move(d);
    };
    fsx::File f(::openat(root_, e.rel.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!f) return fail(errno == ENOENT || errno == ELOOP ? changed(path) : cannot_read(path));
    struct stat st {};
    if (::fstat(f.fd(), &st) != 0) return fail(cannot_read(path));
    if (!S_ISREG(st.st_mode) || st.st_dev != e.dev || st.st_ino != e.ino) return fail(changed(path));
    const uint64_t dict = std::min(p.offset, kWindow);
    // One byte more on the last piece tells a file that grew.
    const uint64_t want = dict + p.length + (p.last ? 1 : 0);
    input.resize(want);
    uint64_t got = 0;
    while (got < want) {
      const ssize_t n = ::pread(f.fd(), input.data() + got, want - got, static_cast<off_t>(p.offset - dict + got));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return fail(cannot_read(path));
      if (n == 0) break;
      got += static_cast<uint64_t>(n);
    }
    if (got != dict + p.length) return fail(changed(path));
    const auto* bytes = reinterpret_cast<const Bytef*>(input.data());
    d.crc = static_cast<uint32_t>(crc32(0, bytes + dict, static_cast<uInt>(p.length)));

    deflateReset(&z);
    if (dict > 0) deflateSetDictionary(&z, bytes, static_cast<uInt>(dict));
    d.bytes.resize(deflateBound(&z, static_cast<uLong>(p.length)) + 16);
    z.next_in = const_cast<Bytef*>(bytes + dict);
    z.avail_in = static_cast<uInt>(p.length);
    z.next_out = reinterpret_cast<Bytef*>(d.bytes.data());
    z.avail_out = static_cast<uInt>(d.bytes.size());
    const int rc = deflate(&z, p.last ? Z_FINISH : Z_SYNC_FLUSH);
    if ((p.last && rc != Z_STREAM_END) || (!p.last && (rc != Z_OK || z.avail_in != 0)))
      return fail(msg(fmt::format("cannot compress {}", shown(path))));
    d.bytes.resize(d.bytes.size() - z.avail_out);
    return d;
  }

  const ZipListing& listing_;
  int root_;
  std::vector<Piece> pieces_;
  std::vector<Done> done_;
  size_t window_;
  std::atomic<size_t> next_{0};
  std::mutex mu_;
  std::condition_variable ready_;
  std::condition_variable room_;
  size_t taken_ = 0;
  bool closing_ = false;
  std::vector<std::thread> threads_;
  std::optional<Deflater> own_;  // the writer's own, when no thread could be started
};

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
  put32(b, (e.mode << 16) | (e.kind == EntryKind::folder ? 0x10u : 0u));
  put32(b, static_cast<uint32_t>(std::min<uint64_t>(w.offset, kMax32)));
  b += e.name;
  b += extra;
  return b;
}

std::string end_records(uint64_t count, uint64_t cd_offset, uint64_t cd_size) {
  std::string b;
  const bool zip64 = count >= 0xFFFF || cd_offset >= kMax32 || cd_size >= kMax32;
  if (zip64) {
    const uint64_t at = cd_offset + cd_size;
    put32(b, 0x06064b50);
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

Result<ZipListing> list_for_zip(const fs::path& source, Top top) {
  struct stat st {};
  if (::lstat(source.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return std::unexpected(not_found(shown(source)));
    return std::unexpected(cannot_read(source));
  }
  // The entry's name: "Notes.app/" and "a/." name the folder as well as "Notes.app".
  const fs::path whole = fsx::lexical(fs::absolute(source));
  fs::path name = whole.filename();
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

Status write_zip(const ZipListing& listing, const fs::path& out, unsigned workers, const runner::CancelToken& stop) {
  fsx::File root(::open(listing.root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!root) return std::unexpected(cannot_read(listing.root));
  fsx::File file(::open(out.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
  if (!file) return std::unexpected(last_os_error());

  std::vector<Piece> pieces;
  for (uint32_t i = 0; i < listing.entries.size(); ++i) {
    const ZipEntry& e = listing.entries[i];
    if (e.kind != EntryKind::file || e.size == 0) continue;
    for (uint64_t at = 0; at < e.size; at += kPiece)
      pieces.push_back({i, at, std::min(kPiece, e.size - at), at + kPiece >= e.size});
  }
  Pool pool(listing, root.fd(), std::move(pieces), std::max(1u, workers));
  Out o(file.fd());
  std::vector<Written> written(listing.entries.size());
  size_t next = 0;
  for (size_t i = 0; i < listing.entries.size(); ++i) {
    if (stop.is_cancelled()) return std::unexpected(msg("stopped"));
    const ZipEntry& e = listing.entries[i];
    Written& w = written[i];
    w.offset = o.pos();
    if (e.kind == EntryKind::link) {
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
    w.zip64 = e.size >= kZip64From;
    PL_TRY(o.put(local_header(e, w, e.size)));
    uint64_t total = 0;
    for (; next < pool.pieces().size() && pool.pieces()[next].entry == i; ++next) {
      if (stop.is_cancelled()) return std::unexpected(msg("stopped"));
      Done d = pool.take(next);
      if (d.error) return std::unexpected(std::move(*d.error));
      const uint64_t length = pool.pieces()[next].length;
      w.crc = total == 0 ? d.crc : static_cast<uint32_t>(crc32_combine(w.crc, d.crc, static_cast<z_off_t>(length)));
      total += length;
      w.packed += d.bytes.size();
      PL_TRY(o.put(d.bytes));
    }
    if (!w.zip64 && w.packed >= kMax32)
      return std::unexpected(msg(fmt::format("{} is too large to archive", shown(listing.root / e.rel))));
    // The sizes and the checksum are known only now.
    PL_TRY(o.patch(w.offset, local_header(e, w, e.size)));
  }
  const uint64_t cd_offset = o.pos();
  for (size_t i = 0; i < listing.entries.size(); ++i) {
    const ZipEntry& e = listing.entries[i];
    const uint64_t size = e.kind == EntryKind::link ? e.target.size() : e.size;
    PL_TRY(o.put(central_header(e, written[i], size)));
  }
  const uint64_t cd_size = o.pos() - cd_offset;
  PL_TRY(o.put(end_records(listing.entries.size(), cd_offset, cd_size)));
  return o.flush();
}

}  // namespace pl::package::zip
