#pragma once
// What the in-process archive writers share: the output file with its
// buffer, and the pool that deflates the listed files in fixed pieces on
// worker threads. Each piece is deflated on its own (the 32 KiB of its file
// before it as the dictionary) and ends on a byte boundary, so the pieces
// joined in order are one valid deflate stream, and they depend only on the
// files' bytes, never on the number of threads.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "pl/base/fsx.hpp"
#include "pl/base/text.hpp"
#include "pl/package/zip_write.hpp"

namespace pl::package::zip::pieces {

inline constexpr uint64_t kPiece = uint64_t{256} << 10;
inline constexpr uint64_t kWindow = uint64_t{32} << 10;  // deflate's whole history

inline std::string shown(const fs::path& p) { return text::from_utf8_lossy(p.native()); }

inline Error cannot_read(const fs::path& p) {
  const Error why = last_os_error();
  return msg(fmt::format("cannot read {}: {}", shown(p), why.display()));
}

inline Error changed(const fs::path& p) {
  return msg(fmt::format("{} changed while it was being archived", shown(p)));
}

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
  // With `finish_last` a file's last piece ends the deflate stream (a ZIP
  // entry); without, every piece ends on a sync flush, so the pieces of all
  // files join into one stream (a gzip-compressed tar).
  Pool(const ZipListing& listing, int root, std::vector<Piece> pieces, unsigned workers, bool finish_last = true)
      : listing_(listing), root_(root), pieces_(std::move(pieces)), done_(pieces_.size()),
        window_(std::max<size_t>(16, size_t{8} * workers)), finish_last_(finish_last) {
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
    const bool finish = p.last && finish_last_;
    const int rc = deflate(&z, finish ? Z_FINISH : Z_SYNC_FLUSH);
    if ((finish && rc != Z_STREAM_END) || (!finish && (rc != Z_OK || z.avail_in != 0)))
      return fail(msg(fmt::format("cannot compress {}", shown(path))));
    d.bytes.resize(d.bytes.size() - z.avail_out);
    return d;
  }

  const ZipListing& listing_;
  int root_;
  std::vector<Piece> pieces_;
  std::vector<Done> done_;
  size_t window_;
  bool finish_last_;
  std::atomic<size_t> next_{0};
  std::mutex mu_;
  std::condition_variable ready_;
  std::condition_variable room_;
  size_t taken_ = 0;
  bool closing_ = false;
  std::vector<std::thread> threads_;
  std::optional<Deflater> own_;  // the writer's own, when no thread could be started
};

// The pieces of every non-empty file of the listing, in its order.
inline std::vector<Piece> pieces_of(const ZipListing& listing) {
  std::vector<Piece> out;
  for (uint32_t i = 0; i < listing.entries.size(); ++i) {
    const ZipEntry& e = listing.entries[i];
    if (e.kind != EntryKind::file || e.size == 0) continue;
    for (uint64_t at = 0; at < e.size; at += kPiece)
      out.push_back({i, at, std::min(kPiece, e.size - at), at + kPiece >= e.size});
  }
  return out;
}

}  // namespace pl::package::zip::pieces
