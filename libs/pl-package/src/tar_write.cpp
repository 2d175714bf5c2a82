// The in-process gzip-compressed tar writer: ustar headers with pax records
// where ustar has no room, on the ZIP writer's deflate pieces. The files'
// pieces end on sync flushes and the headers between them are deflated here,
// so the whole archive is one deflate stream inside one gzip member.
#include <zlib.h>

#include <fmt/format.h>

#include "deflate_pieces.hpp"
#include "pl/base/fsx.hpp"
#include "pl/base/text.hpp"
#include "pl/package/zip_write.hpp"

namespace pl::package::zip {

namespace {

using pieces::cannot_read;
using pieces::Deflater;
using pieces::Done;
using pieces::Out;
using pieces::Pool;

constexpr size_t kBlock = 512;
constexpr size_t kRecord = 20 * kBlock;  // tar's usual record: readers expect whole ones
constexpr uint64_t kMaxOctalSize = 077777777777;  // 11 octal digits

// `value` in octal, zero-padded to fill `width` bytes with the closing NUL.
void put_octal(std::string& block, size_t at, size_t width, uint64_t value) {
  const std::string digits = fmt::format("{:0{}o}", value, width - 1);
  block.replace(at, width - 1, digits);
  block[at + width - 1] = '\0';
}

void put_text(std::string& block, size_t at, std::string_view text) { block.replace(at, text.size(), text); }

// One pax record, "{length} {key}={value}\n", its length counting itself.
std::string pax_record(std::string_view key, std::string_view value) {
  const size_t rest = key.size() + value.size() + 3;  // " ", "=", "\n"
  size_t length = rest + 1;
  while (std::to_string(length).size() + rest != length) length = std::to_string(length).size() + rest;
  return fmt::format("{} {}={}\n", length, key, value);
}

// The name as ustar's prefix and name fields, when they can hold it.
std::optional<std::pair<std::string_view, std::string_view>> ustar_name(std::string_view name) {
  if (name.size() <= 100) return std::pair{std::string_view(), name};
  for (size_t slash = name.find('/'); slash != std::string_view::npos && slash <= 155;
       slash = name.find('/', slash + 1)) {
    const std::string_view rest = name.substr(slash + 1);
    if (!rest.empty() && rest.size() <= 100) return std::pair{name.substr(0, slash), rest};
  }
  return std::nullopt;
}

std::string header(std::string_view prefix, std::string_view name, char type, uint32_t mode, uint64_t size,
                   std::string_view link) {
  std::string b(kBlock, '\0');
  put_text(b, 0, name);
  put_octal(b, 100, 8, mode & 07777);
  put_octal(b, 108, 8, 0);
  put_octal(b, 116, 8, 0);
  put_octal(b, 124, 12, size);
  put_octal(b, 136, 12, static_cast<uint64_t>(kTarTime));
  b[156] = type;
  put_text(b, 157, link);
  put_text(b, 257, std::string_view("ustar\0" "00", 8));
  put_octal(b, 329, 8, 0);
  put_octal(b, 337, 8, 0);
  put_text(b, 345, prefix);
  // The sum of every byte with the checksum field counted as spaces.
  put_text(b, 148, "        ");
  unsigned sum = 0;
  for (const char c : b) sum += static_cast<unsigned char>(c);
  put_octal(b, 148, 7, sum);
  b[155] = ' ';
  return b;
}

std::string zeros(size_t n) { return std::string(n, '\0'); }

// The header blocks of one entry: a pax header first when ustar cannot hold
// its name, its link's target or its size.
std::string entry_headers(const ZipEntry& e) {
  const char type = e.kind == EntryKind::folder ? '5' : e.kind == EntryKind::link ? '2' : '0';
  const uint64_t size = e.kind == EntryKind::file ? e.size : 0;
  std::string pax;
  const auto split = ustar_name(e.name);
  const bool binary = !text::is_utf8(e.name) || !text::is_utf8(e.target);
  if (!split || e.target.size() > 100 || size > kMaxOctalSize) {
    if (binary) pax += pax_record("hdrcharset", "BINARY");
    if (!split) pax += pax_record("path", e.name);
    if (e.target.size() > 100) pax += pax_record("linkpath", e.target);
    if (size > kMaxOctalSize) pax += pax_record("size", std::to_string(size));
  }
  std::string out;
  if (!pax.empty()) {
    out += header("", "././@PaxHeader", 'x', 0644, pax.size(), "");
    out += pax;
    out += zeros((kBlock - pax.size() % kBlock) % kBlock);
  }
  // What ustar can hold of a name too long for it: its end, as other writers keep.
  const std::string_view name = split ? split->second : std::string_view(e.name).substr(e.name.size() - 100);
  const std::string_view link = std::string_view(e.target).substr(0, 100);
  out += header(split ? split->first : "", name, type, e.mode, size > kMaxOctalSize ? 0 : size, link);
  return out;
}

// The gzip member: tar bytes deflated here in between the pool's pieces, the
// checksum and length of everything for the trailer.
class Member {
 public:
  explicit Member(Out& out) : out_(out) {}

  Status start() { return out_.put(std::string_view("\x1f\x8b\x08\0\0\0\0\0\0\x03", 10)); }
  void add(std::string_view bytes) { pending_ += bytes; }
  uint64_t length() const { return total_ + pending_.size(); }

  // The bytes added so far, deflated and written; `finish` ends the stream.
  Status deflate_pending(bool finish) {
    if (pending_.empty() && !finish) return ok();
    if (!own_.ready) return std::unexpected(msg("cannot start deflate"));
    z_stream& z = own_.z;
    deflateReset(&z);
    std::string packed(deflateBound(&z, static_cast<uLong>(pending_.size())) + 16, '\0');
    z.next_in = reinterpret_cast<Bytef*>(pending_.data());
    z.avail_in = static_cast<uInt>(pending_.size());
    z.next_out = reinterpret_cast<Bytef*>(packed.data());
    z.avail_out = static_cast<uInt>(packed.size());
    const int rc = deflate(&z, finish ? Z_FINISH : Z_SYNC_FLUSH);
    if ((finish && rc != Z_STREAM_END) || (!finish && (rc != Z_OK || z.avail_in != 0)))
      return std::unexpected(msg("cannot compress the archive's headers"));
    packed.resize(packed.size() - z.avail_out);
    const auto* bytes = reinterpret_cast<const Bytef*>(pending_.data());
    joined(static_cast<uint32_t>(crc32(0, bytes, static_cast<uInt>(pending_.size()))), pending_.size());
    pending_.clear();
    return out_.put(packed);
  }

  Status piece(const Done& d, uint64_t length) {
    PL_TRY(deflate_pending(false));
    joined(d.crc, length);
    return out_.put(d.bytes);
  }

  Status trailer() {
    std::string b;
    for (const uint32_t v : {crc_, static_cast<uint32_t>(total_)})
      for (int shift = 0; shift < 32; shift += 8) b.push_back(static_cast<char>((v >> shift) & 0xFF));
    return out_.put(b);
  }

 private:
  void joined(uint32_t crc, uint64_t length) {
    crc_ = static_cast<uint32_t>(crc32_combine(crc_, crc, static_cast<z_off_t>(length)));
    total_ += length;
  }

  Out& out_;
  Deflater own_;
  std::string pending_;
  uint32_t crc_ = 0;
  uint64_t total_ = 0;
};

}  // namespace

Status write_tar_gz(const ZipListing& listing, const fs::path& out, unsigned workers, const runner::CancelToken& stop) {
  fsx::File root(::open(listing.root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!root) return std::unexpected(cannot_read(listing.root));
  fsx::File file(::open(out.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
  if (!file) return std::unexpected(last_os_error());

  Pool pool(listing, root.fd(), pieces::pieces_of(listing), std::max(1u, workers), false);
  Out o(file.fd());
  Member member(o);
  PL_TRY(member.start());
  size_t next = 0;
  for (size_t i = 0; i < listing.entries.size(); ++i) {
    if (stop.is_cancelled()) return std::unexpected(msg("stopped"));
    const ZipEntry& e = listing.entries[i];
    member.add(entry_headers(e));
    if (e.kind != EntryKind::file || e.size == 0) continue;
    for (; next < pool.pieces().size() && pool.pieces()[next].entry == i; ++next) {
      if (stop.is_cancelled()) return std::unexpected(msg("stopped"));
      Done d = pool.take(next);
      if (d.error) return std::unexpected(std::move(*d.error));
      PL_TRY(member.piece(d, pool.pieces()[next].length));
    }
    member.add(zeros((kBlock - e.size % kBlock) % kBlock));
  }
  // Two empty blocks end the archive; the last record is filled out.
  member.add(zeros(2 * kBlock));
  member.add(zeros((kRecord - member.length() % kRecord) % kRecord));
  PL_TRY(member.deflate_pending(true));
  PL_TRY(member.trailer());
  return o.flush();
}

}  // namespace pl::package::zip
