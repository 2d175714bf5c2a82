/*
 * Turns text into tagged lines in a log file and reads the newest of them back. Text goes through
 * log_pieces() to LogSink::write(), which works under the state's lock and gathers lines in a
 * buffer; info lines, elapsed time, lack of room, flush() and the destructor push it to the file.
 * read_log() flushes the given sink, walks the file backwards until it has enough newlines or its
 * window is full, then parses the tags off. The tag is three characters and a space, so log_tag(),
 * the cost in write() and parse_line() must change together.
 */
#include "pl/jobs/log.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "pl/base/text.hpp"
#include "pl/store/private.hpp"

namespace pl::jobs {

namespace {

// Writes all bytes; the count written before a failure otherwise.
size_t write_all(int fd, std::string_view bytes, bool& ok) {
  size_t done = 0;
  ok = true;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    done += static_cast<size_t>(n);
  }
  return done;
}

// Reads exactly out.size() bytes at offset; false on any failure or early end.
bool read_exact_at(int fd, std::string& out, uint64_t offset) {
  size_t done = 0;
  while (done < out.size()) {
    // pread() leaves the file position alone, and the offset moves on by what a short read already
    // delivered.
    ssize_t n = ::pread(fd, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

std::string cut_long(std::string s) {
  if (s.size() <= runner::kMaxLine) return s;
  std::string cut(text::cut_at_char_boundary(s, runner::kMaxLine));
  cut += runner::kCutMarker;
  return cut;
}

// Decoding a whole line of several MiB only to cut it to 64 KiB is wasted
// work: the first kMaxLine + 8 bytes decide the tag and the kept text.
std::string decode_prefix(std::string_view raw) {
  raw = raw.substr(0, std::min(raw.size(), runner::kMaxLine + 8));
  if (text::is_ascii(raw) || text::is_utf8(raw)) return std::string(raw);
  return text::from_utf8_lossy(raw);
}

runner::LogLine parse_line(std::string_view raw) {
  std::string decoded = decode_prefix(raw);
  // "err disk full" gives the stream err and the text "disk full"; "inf" takes the last branch
  // below. Text without a space in fourth place is kept whole as info.
  if (decoded.size() >= 4 && decoded[3] == ' ') {
    std::string_view tag = std::string_view(decoded).substr(0, 3);
    runner::Stream s = tag == "out"   ? runner::Stream::out
                       : tag == "err" ? runner::Stream::err
                                      : runner::Stream::info;
    return {s, cut_long(decoded.substr(4))};
  }
  return {runner::Stream::info, cut_long(std::move(decoded))};
}

}  // namespace

std::string_view log_tag(runner::Stream s) {
  switch (s) {
    case runner::Stream::out:
      return "out";
    case runner::Stream::err:
      return "err";
    case runner::Stream::info:
      break;
  }
  return "inf";
}

std::vector<std::string> log_pieces(std::string_view text) {
  std::string cut;
  // The limit applies to the whole text before it is split, so the pieces of one call together
  // stay within kMaxLine plus the marker.
  if (text.size() > runner::kMaxLine) {
    cut = text::cut_at_char_boundary(text, runner::kMaxLine);
    cut += runner::kCutMarker;
    text = cut;
  }
  std::vector<std::string> pieces;
  for (;;) {
    size_t nl = text.find('\n');
    // "a\r\nb" gives "a" and "b". Empty text gives one empty piece, and a newline at the end gives
    // an empty last piece.
    std::string_view piece = text.substr(0, nl);
    while (!piece.empty() && piece.back() == '\r') piece.remove_suffix(1);
    pieces.emplace_back(piece);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return pieces;
}

// ---------------------------------------------------------------- writing

void LogSink::State::flush_buffer() {
  if (buffer.empty()) return;
  bool ok = false;
  size_t done = write_all(fd, buffer, ok);
  // What could not be written stays for the next try; the buffer never grows
  // past its size because put() refuses new bytes while it is full.
  buffer.erase(0, done);
}

bool LogSink::State::put(std::string_view bytes) {
  if (buffer.size() + bytes.size() > kLogBuffer) {
    flush_buffer();
    if (!buffer.empty()) return false;
  }
  // Bytes this large skip the buffer. It is empty by now, since anything left in it would have
  // forced the flush above, so the order in the file holds.
  if (bytes.size() >= kLogBuffer) {
    bool ok = false;
    write_all(fd, bytes, ok);
    return ok;
  }
  buffer.append(bytes);
  return true;
}

// The descriptor is kept both in the state, for writing under the lock, and in fd_, so that the
// destructor can close it without reaching the state.
LogSink::LogSink(int fd, uint64_t cap) : fd_(fd) {
  (void)state_.with([&](State& s) {
    s.fd = fd;
    s.buffer.reserve(kLogBuffer);
    s.last_flush = clock::steady_now();
    s.cap = cap;
  });
}

LogSink::~LogSink() {
  // A poisoned state loses its buffered bytes; the file is closed all the same.
  (void)state_.with([](State& s) { s.flush_buffer(); });
  if (fd_ >= 0) ::close(fd_);
}

Result<std::shared_ptr<LogSink>> LogSink::open(const fs::path& path, uint64_t cap) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, store::kPrivateFile);
  if (fd < 0) return std::unexpected(last_os_error());
  return std::make_shared<LogSink>(fd, cap);
}

void LogSink::write(runner::Stream stream, std::span<const std::string> pieces) {
  std::string_view tag = log_tag(stream);
  (void)state_.with([&](State& s) {
    std::string line;
    for (const std::string& piece : pieces) {
      if (s.truncated) break;
      uint64_t cost = piece.size() + 5;  // the tag, the space and the newline
      // The piece "hello" costs 10 bytes, as "out hello" and a newline. A piece that would pass
      // the cap is dropped whole, and truncated then stops all later ones. The note is not counted
      // in written, so the file may pass the cap by the note's length.
      if (s.cap < s.written + cost) {
        std::string note = "inf ";
        note += kLogTruncated;
        note += '\n';
        s.put(note);
        s.truncated = true;
        s.flush_buffer();
        s.last_flush = clock::steady_now();
        break;
      }
      line.assign(tag);
      line += ' ';
      line += piece;
      line += '\n';
      if (s.put(line)) s.written += cost;
      auto now = clock::steady_now();
      // Info lines reach the file at once. Other output waits for the interval to pass, and
      // JobManager's tick flushes what a job that has gone quiet left behind.
      if (stream == runner::Stream::info || now - s.last_flush >= kLogFlushEvery) {
        s.flush_buffer();
        s.last_flush = now;
      }
    }
  });
}

void LogSink::flush() {
  (void)state_.with([](State& s) {
    s.flush_buffer();
    s.last_flush = clock::steady_now();
  });
}

uint64_t LogSink::written() const {
  return state_.with([](State& s) { return s.written; }).value_or(0);
}

bool LogSink::truncated() const {
  return state_.with([](State& s) { return s.truncated; }).value_or(false);
}

// ---------------------------------------------------------------- reading

std::vector<runner::LogLine> read_log(const fs::path& path, size_t limit, LogSink* sink) {
  // Must come before fstat() below, or lines still in the buffer would be missing from the size
  // and the result.
  if (sink) sink->flush();
  if (limit == 0) return {};
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    ::close(fd);
    return {};
  }

  // Backwards in chunks of at most 64 KiB, newest first.
  std::vector<std::string> chunks;
  uint64_t pos = static_cast<uint64_t>(st.st_size);
  uint64_t collected = 0;
  size_t newlines = 0;
  bool at_start = pos == 0;
  // One newline more than the limit is needed, because the last one only ends the final line. With
  // limit 2, the tail of "a", "b", "c" must hold three newlines before "b" is known to be
  // complete.
  while (!at_start && collected < kLogReadWindow && newlines <= limit) {
    uint64_t size = std::min<uint64_t>({pos, kLogReadWindow - collected, kLogBuffer});
    uint64_t start = pos - size;
    std::string chunk(size, '\0');
    if (!read_exact_at(fd, chunk, start)) {
      at_start = start == 0;
      break;
    }
    newlines += static_cast<size_t>(std::count(chunk.begin(), chunk.end(), '\n'));
    collected += size;
    pos = start;
    at_start = pos == 0;
    chunks.push_back(std::move(chunk));
  }
  ::close(fd);

  std::string bytes;
  bytes.reserve(collected);
  // The chunks were collected newest first, so they are joined in reverse to restore the file's
  // order.
  for (auto it = chunks.rbegin(); it != chunks.rend(); ++it) bytes += *it;
  chunks.clear();
  // Without this, the newline that ends the last line would add an empty line to the result.
  if (!bytes.empty() && bytes.back() == '\n') bytes.pop_back();
  if (bytes.empty()) return {};

  std::vector<std::string_view> raw;
  std::string_view rest = bytes;
  for (;;) {
    size_t nl = rest.find('\n');
    raw.push_back(rest.substr(0, nl));
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }

  size_t first = 0;
  // A line whose beginning was not read has no known tag. It is skipped when others follow; when
  // it is all there is, it is returned as out instead of an empty result.
  if (!at_start) {
    // The first raw line may have begun before the part that was read.
    if (raw.size() == 1) return {runner::LogLine{runner::Stream::out, cut_long(decode_prefix(raw[0]))}};
    first = 1;
  }
  // Keeps the last lines: with 10 raw lines and limit 3, reading starts at index 7.
  first = std::max(first, raw.size() > limit ? raw.size() - limit : 0);

  std::vector<runner::LogLine> lines;
  lines.reserve(raw.size() - first);
  for (size_t i = first; i < raw.size(); ++i) lines.push_back(parse_line(raw[i]));
  return lines;
}

}  // namespace pl::jobs
