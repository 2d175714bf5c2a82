/*
 * Streams the files held in gzip, tar and ZIP data to a sink as begin, bytes and end calls, and
 * gives up with a Stop once the input proves damaged or passes a limit. Tar and Gunzip are push
 * parsers: feed takes pieces cut at any point and keeps its state between calls, and finish must
 * follow the last piece, since only there is input that ends too early noticed. zip instead reads
 * a Source at offsets, starting from the directory at its end. A Budget taken by reference adds up
 * members and inflated bytes for all that share it.
 */
#include "pl/package/archive_read.hpp"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "pl/base/error.hpp"

namespace pl::package::archive_read {

namespace {

constexpr size_t kPiece = 256 << 10;
constexpr size_t kBlock = 512;
// A name or a pax header longer than this is no real one.
constexpr uint64_t kLongest = 64 << 10;
// The central directory of the largest archive the budget lets through,
// with room for long names.
constexpr uint64_t kLargestDirectory = 64 << 20;

std::unexpected<Stop> stop(Stop::Kind kind, std::string detail) { return std::unexpected(Stop{kind, std::move(detail)}); }

// Each byte goes through uint8_t first: where char is signed, a byte of 0x80 or more would
// otherwise extend its sign over the upper bits. The bytes 34 12 give 0x1234.
uint16_t le16(const char* p) {
  return static_cast<uint16_t>(static_cast<uint8_t>(p[0]) | (static_cast<uint16_t>(static_cast<uint8_t>(p[1])) << 8));
}
uint32_t le32(const char* p) { return le16(p) | (static_cast<uint32_t>(le16(p + 2)) << 16); }
uint64_t le64(const char* p) { return le32(p) | (static_cast<uint64_t>(le32(p + 4)) << 32); }

}  // namespace

Step Budget::count_member() {
  // Counts first and compares after, so exactly kMembers files pass and the next one stops the
  // work.
  if (++members > kMembers) return stop(Stop::too_large, fmt::format("more than {} files", "10,000"));
  return {};
}

// The first argument is what this call adds to the shared total; the other two are running totals
// for the ratio. A caller that passes 0 for out_of_member leaves the ratio out.
Step Budget::count_inflated(uint64_t out, uint64_t out_of_member, uint64_t in_of_member) {
  inflated += out;
  if (inflated > kInflated) return stop(Stop::too_large, "more than 2 GiB once inflated");
  // Small outputs are exempt up to kRatioFrom, since a few repeated bytes can reach a high ratio
  // harmlessly. The max keeps a member that has used no input yet from dividing by zero.
  if (out_of_member > kRatioFrom && out_of_member / std::max<uint64_t>(in_of_member, 1) > kRatio)
    return stop(Stop::bomb, "a file in it inflates to more than 200 times its size");
  return {};
}

// ---------------------------------------------------------------- tar

std::optional<uint64_t> tar_number(std::string_view field) {
  // A set top bit marks a big-endian binary number, used for sizes that eleven octal digits cannot
  // hold. Twelve bytes 80 00 00 00 00 00 00 02 00 00 00 00 read as 2 << 32, which is 8 GiB.
  if (!field.empty() && (static_cast<uint8_t>(field[0]) & 0x80)) {
    uint64_t v = static_cast<uint8_t>(field[0]) & 0x7f;
    for (size_t i = 1; i < field.size(); ++i) {
      // Below 2^55 the shift by 8 stays under 2^63, so the value never wraps and also fits a
      // signed 64-bit number.
      if (v >> 55) return std::nullopt;
      v = (v << 8) | static_cast<uint8_t>(field[i]);
    }
    return v;
  }
  // Octal text: blanks and NULs before the digits are skipped, and the first one after them ends
  // the number. "0000644" followed by a NUL gives 6*64 + 4*8 + 4 = 420; a field of blanks alone
  // gives 0, not an error.
  uint64_t v = 0;
  bool digits = false;
  for (const char c : field) {
    if (c == '\0' || c == ' ') {
      if (digits) break;
      continue;
    }
    if (c < '0' || c > '7' || (v >> 60)) return std::nullopt;
    v = v * 8 + static_cast<uint64_t>(c - '0');
    digits = true;
  }
  return v;
}

namespace {

// A tar field that fills its whole width has no NUL; find then returns npos and min turns that
// into the full length.
std::string_view c_string(std::string_view field) { return field.substr(0, std::min(field.find('\0'), field.size())); }

bool zero_block(std::string_view b) { return std::all_of(b.begin(), b.end(), [](char c) { return c == '\0'; }); }

// The header's checksum: its bytes summed with the checksum field read as
// spaces; old tools summed them as signed bytes.
bool checksum_holds(std::string_view b) {
  const auto want = tar_number(b.substr(148, 8));
  if (!want) return false;
  uint64_t sum = 0;
  int64_t signed_sum = 0;
  for (size_t i = 0; i < kBlock; ++i) {
    const char c = i >= 148 && i < 156 ? ' ' : b[i];
    sum += static_cast<uint8_t>(c);
    signed_sum += static_cast<signed char>(c);
  }
  return *want == sum || static_cast<int64_t>(*want) == signed_sum;
}

// The "path" and "size" records of a pax header ("LEN key=value\n" each).
void pax_records(std::string_view text, std::string& path, std::optional<uint64_t>& size) {
  while (!text.empty()) {
    const size_t space = text.find(' ');
    if (space == std::string_view::npos) return;
    uint64_t len = 0;
    for (size_t i = 0; i < space; ++i) {
      // The test on len comes before the multiplication, so a long run of digits is refused long
      // before it could overflow.
      if (text[i] < '0' || text[i] > '9' || len > kLongest) return;
      len = len * 10 + static_cast<uint64_t>(text[i] - '0');
    }
    // LEN counts the whole record: its own digits, the space and the newline. In "18
    // path=some/file\n" the space is at 2, so the record is the 15 bytes from 3 on. A length that
    // leaves nothing after the space or runs past the text ends the parse, keeping the values
    // already found.
    if (len <= space + 1 || len > text.size()) return;
    std::string_view record = text.substr(space + 1, len - space - 1);
    if (record.ends_with('\n')) record.remove_suffix(1);
    const size_t eq = record.find('=');
    if (eq != std::string_view::npos) {
      const std::string_view key = record.substr(0, eq), value = record.substr(eq + 1);
      if (key == "path") path = value;
      if (key == "size") size = tar_number(value);
    }
    text.remove_prefix(len);
  }
}

}  // namespace

Step Tar::header() {
  const std::string_view b = block_;
  // Has to come before the checksum: a block of zeros stores 0 there, while its sum with the eight
  // checksum bytes read as spaces is 8 * 32 = 256, so the normal end of an archive would look
  // damaged.
  if (zero_block(b)) {
    state_ = State::ended;
    return {};
  }
  if (!checksum_holds(b)) return stop(Stop::damaged, "a header in it is damaged");
  auto size = tar_number(b.substr(124, 12));
  if (!size) return stop(Stop::damaged, "a header in it is damaged");
  if (next_size_) size = next_size_;
  next_size_.reset();
  left_ = *size;
  // Bytes that fill the last block: a size of 1000 leaves 488 in its last block and so 24 of
  // padding. The outer modulo turns 512 into 0 for a size such as 1024.
  padding_ = (kBlock - left_ % kBlock) % kBlock;
  const char type = b[156];
  std::string path = std::move(next_name_);
  // A moved-from string has no promised content, and a name left here would be given to the next
  // entry as well.
  next_name_.clear();
  if (path.empty()) {
    path = c_string(b.substr(0, 100));
    if (b.substr(257, 5) == "ustar") {
      const std::string_view prefix = c_string(b.substr(345, 155));
      if (!prefix.empty()) path = std::string(prefix) + "/" + path;
    }
  }
  while (path.starts_with("./")) path.erase(0, 2);
  // From here b is stale: path and type were copied out of it, and block_ now starts to gather the
  // body of a long name or pax header.
  block_.clear();
  switch (type) {
    case '0':
    case '\0':
    case '7':
    case 'S':
      // An entry with no name, or with a folder's trailing slash, has its bytes passed over
      // without being counted or shown to the sink.
      if (path.empty() || path.ends_with('/')) {
        state_ = State::skip;
        break;
      }
      PL_TRY(budget_.count_member());
      PL_TRY(to_.begin(path));
      in_member_ = true;
      state_ = State::member;
      break;
    case 'L':
    case 'x':
      // These bodies are gathered in memory before they are parsed, so the limit also bounds how
      // far block_ can grow.
      if (left_ > kLongest) return stop(Stop::damaged, "a header in it is damaged");
      state_ = type == 'L' ? State::long_name : State::pax;
      break;
    default:  // folders, links, devices, global pax headers and the rest: no file of their own
      state_ = State::skip;
      break;
  }
  // An entry without bytes is completed here, so an empty file gets its end call even when no
  // further piece arrives.
  return left_ == 0 ? complete() : Step{};
}

Step Tar::complete() {
  if (state_ == State::member) {
    in_member_ = false;
    PL_TRY(to_.end());
  } else if (state_ == State::long_name) {
    next_name_ = c_string(block_);
  } else if (state_ == State::pax) {
    pax_records(block_, next_name_, next_size_);
  }
  block_.clear();
  state_ = padding_ ? State::padding : State::header;
  return {};
}

// Each turn uses up part of the piece in the current state, so a header or a body may be split
// over several calls. A single block of zeros is enough to reach the ended state.
Step Tar::feed(std::string_view piece) {
  while (!piece.empty()) {
    switch (state_) {
      case State::ended:
        // Only the blocks of zeros that end an archive may follow its end.
        if (!zero_block(piece)) return stop(Stop::damaged, "it holds bytes after its end");
        return {};
      case State::header: {
        const size_t take = std::min(piece.size(), kBlock - block_.size());
        block_.append(piece.substr(0, take));
        piece.remove_prefix(take);
        if (block_.size() == kBlock) PL_TRY(header());
        break;
      }
      case State::member:
      case State::long_name:
      case State::pax:
      case State::skip: {
        const size_t take = static_cast<size_t>(std::min<uint64_t>(piece.size(), left_));
        const std::string_view part = piece.substr(0, take);
        piece.remove_prefix(take);
        left_ -= take;
        if (state_ == State::member && take) PL_TRY(to_.bytes(part));
        if (state_ == State::long_name || state_ == State::pax) block_.append(part);
        if (left_ == 0) PL_TRY(complete());
        break;
      }
      case State::padding: {
        const size_t take = static_cast<size_t>(std::min<uint64_t>(piece.size(), padding_));
        piece.remove_prefix(take);
        padding_ -= take;
        if (padding_ == 0) state_ = State::header;
        break;
      }
    }
  }
  return {};
}

Step Tar::finish() {
  // An archive that stops exactly between two entries is accepted even without its closing blocks
  // of zeros.
  if (state_ == State::ended || (state_ == State::header && block_.empty())) return {};
  if (state_ == State::padding && !in_member_) return {};  // a last member whose padding was left off
  return stop(Stop::damaged, "it is cut short");
}

// ---------------------------------------------------------------- gzip

struct Gunzip::State {
  std::function<Step(std::string_view)> out;
  Budget& budget;
  z_stream z{};
  bool ready = false;
  bool ended = false;  // the last member read to its end
  // Totals over all gzip members of the stream, so the ratio is judged for the stream as a whole.
  uint64_t in = 0, inflated = 0;
  std::vector<char> buffer = std::vector<char>(kPiece);
};

Gunzip::Gunzip(std::function<Step(std::string_view)> out, Budget& budget)
    : state_(new State{std::move(out), budget}) {
  // Adding 16 makes zlib expect a gzip header and check the trailer's CRC and length itself. A
  // failed init is only remembered here; feed and finish report it.
  state_->ready = inflateInit2(&state_->z, 16 + MAX_WBITS) == Z_OK;
}

Gunzip::~Gunzip() {
  if (state_->ready) inflateEnd(&state_->z);
  delete state_;
}

Step Gunzip::feed(std::string_view piece) {
  State& s = *state_;
  if (!s.ready) return stop(Stop::damaged, "it could not be inflated");
  while (!piece.empty()) {
    if (s.ended) {
      // Zeros may pad a stream's end; anything else must be the next member.
      const size_t zeros = std::min(piece.find_first_not_of('\0'), piece.size());
      piece.remove_prefix(zeros);
      if (piece.empty()) return {};
      if (static_cast<uint8_t>(piece[0]) != 0x1f) return stop(Stop::damaged, "it holds bytes after its end");
      // Gzip members may follow one another in one stream; the reset keeps the allocated state and
      // makes zlib expect a new header.
      if (inflateReset(&s.z) != Z_OK) return stop(Stop::damaged, "it could not be inflated");
      s.ended = false;
    }
    s.z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(piece.data()));
    s.z.avail_in = static_cast<uInt>(std::min<size_t>(piece.size(), 1u << 30));
    const size_t given = s.z.avail_in;
    int rc = Z_OK;
    // Running out of input is not enough to stop: a completely filled buffer may mean that zlib
    // still holds output. The loop goes on until a call leaves room in the buffer.
    while (rc == Z_OK && (s.z.avail_in > 0 || s.z.avail_out == 0)) {
      s.z.next_out = reinterpret_cast<Bytef*>(s.buffer.data());
      s.z.avail_out = static_cast<uInt>(s.buffer.size());
      rc = inflate(&s.z, Z_NO_FLUSH);
      if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) return stop(Stop::damaged, "it is damaged");
      const size_t made = s.buffer.size() - s.z.avail_out;
      s.inflated += made;
      if (made) {
        PL_TRY(s.budget.count_inflated(made, s.inflated, s.in + (given - s.z.avail_in)));
        PL_TRY(s.out(std::string_view(s.buffer.data(), made)));
      }
      // Z_BUF_ERROR only says that this call could make no progress, mostly because it needs the
      // next piece.
      if (rc == Z_BUF_ERROR) break;
    }
    const size_t used = given - s.z.avail_in;
    s.in += used;
    piece.remove_prefix(used);
    if (rc == Z_STREAM_END) s.ended = true;
    else if (used == 0 && !piece.empty() && rc == Z_BUF_ERROR && s.z.avail_out != 0)
      return stop(Stop::damaged, "it is damaged");
  }
  return {};
}

Step Gunzip::finish() {
  if (!state_->ready) return stop(Stop::damaged, "it could not be inflated");
  if (!state_->ended) return stop(Stop::damaged, "it is cut short");
  return {};
}

// ---------------------------------------------------------------- zip

namespace {

struct Entry {
  std::string name;
  uint16_t flags = 0, method = 0;
  uint32_t crc = 0;
  uint64_t packed = 0, size = 0, offset = 0;
  uint64_t data = 0;  // where its bytes start, from its local header
};

// Where the end-of-directory record stands, with what it says.
struct End {
  uint64_t entries = 0, directory_size = 0, directory_at = 0;
  uint64_t record_at = 0;  // where the directory ends in this file
};

std::optional<End> end_record(const Source& src) {
  const uint64_t size = src.size();
  if (size < 22) return std::nullopt;
  // The record is 22 bytes plus a comment of at most 65535, so it must start within this tail.
  const uint64_t tail_len = std::min<uint64_t>(size, 22 + 65535);
  std::string tail(tail_len, '\0');
  if (!src.read_at(size - tail_len, tail.data(), tail.size())) return std::nullopt;
  // The last record whose comment reaches exactly to the end; else the last record.
  std::optional<size_t> found;
  for (size_t i = tail.size() - 22 + 1; i-- > 0;) {
    if (tail.compare(i, 4, "PK\x05\x06") != 0) continue;
    if (!found) found = i;
    if (i + 22 + le16(tail.data() + i + 20) == tail.size()) {
      found = i;
      break;
    }
  }
  if (!found) return std::nullopt;
  const char* r = tail.data() + *found;
  End e{le16(r + 10), le32(r + 12), le32(r + 16), size - tail_len + *found};
  // A field at its maximum means that the real value did not fit and stands in the ZIP64 record,
  // which then replaces all the values, the directory's end included.
  if (e.entries == 0xffff || e.directory_size == 0xffffffff || e.directory_at == 0xffffffff) {
    // ZIP64: the locator just before the record names the larger record.
    char locator[20];
    if (e.record_at < 20 || !src.read_at(e.record_at - 20, locator, sizeof locator) ||
        std::memcmp(locator, "PK\x06\x07", 4) != 0)
      return std::nullopt;
    const uint64_t at = le64(locator + 8);
    char big[56];
    if (at > size - sizeof big || !src.read_at(at, big, sizeof big) || std::memcmp(big, "PK\x06\x06", 4) != 0)
      return std::nullopt;
    e = End{le64(big + 32), le64(big + 40), le64(big + 48), at};
  }
  return e;
}

// The ZIP64 extra field's values for those of the entry that are at their
// 32-bit maximum, in its order: size, packed size, offset.
bool zip64_extra(std::string_view extra, Entry& e, bool size, bool packed, bool offset) {
  while (extra.size() >= 4) {
    const uint16_t id = le16(extra.data()), len = le16(extra.data() + 2);
    if (extra.size() < 4u + len) return false;
    if (id == 0x0001) {
      std::string_view v = extra.substr(4, len);
      // The field holds only the values that are wanted, with no gap for the others. If just the
      // packed size is at its maximum, the first 8 bytes are the packed size.
      for (auto [wanted, field] : {std::pair{size, &e.size}, {packed, &e.packed}, {offset, &e.offset}}) {
        if (!wanted) continue;
        if (v.size() < 8) return false;
        *field = le64(v.data());
        v.remove_prefix(8);
      }
      return true;
    }
    extra.remove_prefix(4u + len);
  }
  return !(size || packed || offset);
}

// Reads the whole directory into memory, so zip checks directory_size against its limit before
// calling this. Entries are taken until the bytes run out, whatever count the end record gives.
std::optional<std::vector<Entry>> directory(const Source& src, const End& end, uint64_t base) {
  std::string dir(end.directory_size, '\0');
  if (!src.read_at(base + end.directory_at, dir.data(), dir.size())) return std::nullopt;
  std::vector<Entry> out;
  std::string_view rest = dir;
  while (!rest.empty()) {
    if (rest.size() < 46 || rest.substr(0, 4) != "PK\x01\x02") return std::nullopt;
    const char* h = rest.data();
    Entry e;
    e.flags = le16(h + 8);
    e.method = le16(h + 10);
    e.crc = le32(h + 16);
    e.packed = le32(h + 20);
    e.size = le32(h + 24);
    const size_t name_len = le16(h + 28), extra_len = le16(h + 30), comment_len = le16(h + 32);
    e.offset = le32(h + 42);
    if (rest.size() < 46 + name_len + extra_len + comment_len) return std::nullopt;
    e.name = rest.substr(46, name_len);
    if (!zip64_extra(rest.substr(46 + name_len, extra_len), e, e.size == 0xffffffff, e.packed == 0xffffffff,
                     e.offset == 0xffffffff))
      return std::nullopt;
    rest.remove_prefix(46 + name_len + extra_len + comment_len);
    out.push_back(std::move(e));
    if (out.size() > Budget::kMembers) break;  // the budget says so with its own words
  }
  return out;
}

Step stored(const Source& src, const Entry& e, Members& to, uint32_t& crc) {
  std::string buf(static_cast<size_t>(std::min<uint64_t>(kPiece, e.packed)), '\0');
  for (uint64_t at = 0; at < e.packed;) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(buf.size(), e.packed - at));
    if (!src.read_at(e.data + at, buf.data(), n)) return stop(Stop::damaged, "it is cut short");
    crc = static_cast<uint32_t>(crc32(crc, reinterpret_cast<const Bytef*>(buf.data()), static_cast<uInt>(n)));
    PL_TRY(to.bytes(std::string_view(buf.data(), n)));
    at += n;
  }
  return {};
}

Step deflated(const Source& src, const Entry& e, Members& to, Budget& budget, uint32_t& crc, uint64_t& made) {
  z_stream z{};
  // Negative window bits select raw deflate: ZIP entries have no zlib header or trailer, which is
  // why the CRC is worked out by hand below.
  if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return stop(Stop::damaged, "it could not be inflated");
  // Frees the zlib state on every way out, including the early returns inside PL_TRY.
  struct End {
    z_stream& z;
    ~End() { inflateEnd(&z); }
  } ended{z};
  std::vector<char> in(kPiece), out(kPiece);
  uint64_t read = 0;
  int rc = Z_OK;
  // More input only once the last call left room in its output: a full
  // output may still hold what the input read so far inflates to.
  bool wants_input = true;
  while (rc != Z_STREAM_END) {
    if (z.avail_in == 0 && wants_input) {
      const size_t n = static_cast<size_t>(std::min<uint64_t>(in.size(), e.packed - read));
      if (n == 0) return stop(Stop::damaged, fmt::format("{} in it is cut short", e.name));
      if (!src.read_at(e.data + read, in.data(), n)) return stop(Stop::damaged, "it is cut short");
      read += n;
      z.next_in = reinterpret_cast<Bytef*>(in.data());
      z.avail_in = static_cast<uInt>(n);
    }
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    rc = inflate(&z, Z_NO_FLUSH);
    if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR)
      return stop(Stop::damaged, fmt::format("{} in it is damaged", e.name));
    const size_t n = out.size() - z.avail_out;
    wants_input = z.avail_out != 0;
    if (n == 0) continue;
    made += n;
    PL_TRY(budget.count_inflated(n, made, read - z.avail_in));
    // Tested before the bytes are passed on, so the sink never receives more than the size the
    // directory states.
    if (made > e.size) return stop(Stop::damaged, fmt::format("{} in it is larger than it says", e.name));
    crc = static_cast<uint32_t>(crc32(crc, reinterpret_cast<const Bytef*>(out.data()), static_cast<uInt>(n)));
    PL_TRY(to.bytes(std::string_view(out.data(), n)));
  }
  return {};
}

}  // namespace

Step zip(const Source& src, Members& to, Budget& budget) {
  const auto end = end_record(src);
  if (!end) return stop(Stop::damaged, "its end is cut short or it is no ZIP archive");
  // The budget may already hold members from elsewhere; the min keeps the unsigned subtraction
  // from wrapping. This refuses a large declared count before the directory is read.
  if (end->entries > Budget::kMembers - std::min(budget.members, Budget::kMembers))
    return stop(Stop::too_large, fmt::format("more than {} files", "10,000"));
  if (end->directory_size > kLargestDirectory) return stop(Stop::too_large, "a list of files larger than 64 MiB");
  // Bytes before the archive (a self-extracting one's program) move every offset by as much.
  if (end->directory_at + end->directory_size > end->record_at)
    return stop(Stop::damaged, "its list of files is cut short");
  // The directory ends where the end record starts, and any surplus is what precedes the archive.
  // With the record at 1700 and a directory of 200 bytes said to be at 1000, base is 500.
  const uint64_t base = end->record_at - end->directory_at - end->directory_size;
  auto entries = directory(src, *end, base);
  if (!entries) return stop(Stop::damaged, "its list of files is damaged");

  // Each entry's bytes from its local header; two entries sharing bytes are
  // how the bombs that need no nesting are made.
  std::vector<Entry*> by_place;
  for (auto& e : *entries) {
    char local[30];
    if (e.offset > src.size() - std::min<uint64_t>(src.size(), base) || !src.read_at(base + e.offset, local, 30) ||
        std::memcmp(local, "PK\x03\x04", 4) != 0)
      return stop(Stop::damaged, fmt::format("the header of {} in it is damaged", e.name));
    // The name and extra lengths come from the local header, as they may differ from those in the
    // directory.
    e.data = base + e.offset + 30 + le16(local + 26) + le16(local + 28);
    // Two comparisons instead of a sum, because a huge packed size added to e.data could wrap
    // around and pass.
    if (e.data > src.size() || e.packed > src.size() - e.data)
      return stop(Stop::damaged, fmt::format("{} in it is cut short", e.name));
    by_place.push_back(&e);
  }
  // Once sorted by offset, comparing neighbours finds any overlap. Two entries with the same
  // offset are caught too, as each takes up at least its 30-byte header. The pointers hold only
  // while entries does not grow.
  std::sort(by_place.begin(), by_place.end(), [](const Entry* a, const Entry* b) { return a->offset < b->offset; });
  for (size_t i = 1; i < by_place.size(); ++i)
    if (base + by_place[i]->offset < by_place[i - 1]->data + by_place[i - 1]->packed)
      return stop(Stop::bomb, "its files overlap one another");

  for (const auto& e : *entries) {
    if (e.name.empty() || e.name.ends_with('/')) continue;
    PL_TRY(budget.count_member());
    if (e.flags & 0x1) {
      PL_TRY(to.unread(e.name, "encrypted, not looked into"));
      continue;
    }
    if (e.method != 0 && e.method != 8) {
      PL_TRY(to.unread(e.name, "compressed in a way the scan does not read, not looked into"));
      continue;
    }
    if (e.method == 0 && e.packed != e.size) return stop(Stop::damaged, fmt::format("{} in it is damaged", e.name));
    PL_TRY(to.begin(e.name));
    uint32_t crc = static_cast<uint32_t>(crc32(0, nullptr, 0));
    uint64_t made = e.size;
    if (e.method == 0) {
      // Stored bytes cannot expand, so only the total is charged, and before any of them is read.
      PL_TRY(budget.count_inflated(e.size, 0, e.size));
      PL_TRY(stored(src, e, to, crc));
    } else {
      made = 0;
      PL_TRY(deflated(src, e, to, budget, crc, made));
    }
    // The bytes have already reached the sink by now. Only the end call below tells it that size
    // and CRC matched, so a sink must not treat a member as whole before that.
    if (made != e.size || crc != e.crc) return stop(Stop::damaged, fmt::format("{} in it is damaged", e.name));
    PL_TRY(to.end());
  }
  return {};
}

}  // namespace pl::package::archive_read
