/*
 * Answers requests for local files, whole or in byte ranges, from a short list of folders. serve()
 * resolves the path, checks it against scopes() and turns the range header into a 200, 206 or 416
 * reply. A reply for a whole file or one range names only the file, offset and length, and
 * read_body() reads the bytes later; a reply with several ranges carries its bytes in `body`.
 */
#include "pl/desktop/asset.hpp"

#include <fstream>
#include <system_error>

#include <fmt/format.h>

#include "pl/base/fsx.hpp"
#include "pl/base/text.hpp"
#include "pl/desktop/page.hpp"
#include "pl/model/host.hpp"
#include "pl/store/names.hpp"

namespace pl::desktop::asset {

namespace {

constexpr std::string_view kBoundary = "portlark-byteranges";
// A multipart answer is built in memory; beyond this the whole file goes.
constexpr uint64_t kMultipartCap = 64ull << 20;

// Strictly below: the root folder itself does not count.
bool below(const fs::path& path, const fs::path& root) {
  return fsx::inside(path, root) && !fsx::same_components(path, root);
}

// serve() compares resolved paths, so the roots are resolved as well; otherwise a home reached
// through a symbolic link would match nothing. A root that cannot be resolved is compared as
// given.
fs::path canonical_root(const fs::path& root) {
  std::error_code ec;
  fs::path c = fs::canonical(root, ec);
  return ec ? root : c;
}

bool in_scope(const fs::path& path, const fs::path& home) {
  for (const auto& root : scopes(home))
    if (below(path, canonical_root(root))) return true;
  return false;
}

// The result is cut to what was really read, so it is shorter than `length` when the file ends
// early and empty when it cannot be opened.
std::string read_slice(const fs::path& path, uint64_t offset, uint64_t length) {
  std::ifstream in(path, std::ios::binary);
  std::string out(length, '\0');
  in.seekg(static_cast<std::streamoff>(offset));
  in.read(out.data(), static_cast<std::streamsize>(length));
  out.resize(static_cast<size_t>(std::max<std::streamsize>(in.gcount(), 0)));
  return out;
}

Reply refused(int status) {
  Reply r;
  r.status = status;
  return r;
}

}  // namespace

std::vector<fs::path> scopes(const fs::path& home) {
  const fs::path films = home / model::videos_folder();
  return {films / "Showlark", films / "Reel Crate",
          store::library_under(home) / "products"};
}

// None means the header is unusable and serve() sends the whole file; an empty list means it was
// well formed but lies outside the file, which becomes 416. Both ends are inclusive. With a size
// of 1000, "bytes=-200" gives 800-999, "bytes=900-" gives 900-999 and "bytes=2000-" gives an empty
// list.
std::optional<std::vector<Range>> parse_ranges(std::string_view header, uint64_t size) {
  header = text::trim_unicode(header);
  if (!header.starts_with("bytes=")) return std::nullopt;
  header.remove_prefix(6);
  std::vector<Range> out;
  while (true) {
    size_t comma = header.find(',');
    std::string_view part_text = text::trim_unicode(header.substr(0, comma));
    size_t dash = part_text.find('-');
    if (dash == std::string_view::npos) return std::nullopt;
    std::string_view a = part_text.substr(0, dash), b = part_text.substr(dash + 1);
    auto digits = [](std::string_view s) { return !s.empty() && s.find_first_not_of("0123456789") == s.npos; };
    if (a.empty()) {  // the last b bytes
      if (!digits(b)) return std::nullopt;
      auto n = text::read_u64(b);
      if (!n) return std::nullopt;
      // The test on `size` also keeps `size - 1` from wrapping round for an empty file.
      if (*n > 0 && size > 0) out.push_back(Range{size - std::min(*n, size), size - 1});
    } else {
      if (!digits(a) || (!b.empty() && !digits(b))) return std::nullopt;
      auto first = text::read_u64(a);
      auto last = b.empty() ? std::optional<uint64_t>(UINT64_MAX) : text::read_u64(b);
      if (!first || !last || *last < *first) return std::nullopt;
      if (*first < size) out.push_back(Range{*first, std::min(*last, size - 1)});
    }
    if (comma == std::string_view::npos) break;
    header.remove_prefix(comma + 1);
  }
  return out;
}

Reply serve(std::string_view path_text, std::optional<std::string_view> range, const fs::path& home) {
  fs::path path(path_text);
  if (!path.is_absolute()) return refused(403);
  for (const auto& part : path)
    if (part == "..") return refused(403);
  std::error_code ec;
  fs::path real = fs::canonical(path, ec);
  // A path that does not resolve is judged by its lexical form: 404 inside the folders, 403
  // elsewhere, the same answer an existing file outside them gets.
  if (ec) return refused(in_scope(fsx::lexical(path), home) ? 404 : 403);
  if (!in_scope(real, home)) return refused(403);
  if (!fs::is_regular_file(real, ec)) return refused(404);
  const uint64_t size = fs::file_size(real, ec);
  if (ec) return refused(404);

  Reply r;
  r.content_type = page::content_type(real.filename().string());
  r.file = real;
  r.file_size = size;
  r.length = size;
  auto ranges = range ? parse_ranges(*range, size) : std::nullopt;
  if (!ranges) return r;
  if (ranges->empty()) {
    Reply none = refused(416);
    none.content_range = fmt::format("bytes */{}", size);
    return none;
  }
  r.status = 206;
  if (ranges->size() == 1) {
    const Range& one = ranges->front();
    r.content_range = fmt::format("bytes {}-{}/{}", one.first, one.last, size);
    r.offset = one.first;
    r.length = one.last - one.first + 1;
    return r;
  }
  // Several ranges: one multipart answer holding each part.
  uint64_t total = 0;
  // Overlapping ranges count each time: three ranges over all of a 30 MiB file make 90 MiB, above
  // the cap, and the whole file is sent instead.
  for (const Range& part : *ranges) total += part.last - part.first + 1;
  if (total > kMultipartCap) {
    r.status = 200;
    return r;
  }
  const std::string type = r.content_type;
  // Without a file, read_body() returns `body`; the file's own type was saved above because each
  // part still names it.
  r.file.reset();
  r.content_type = fmt::format("multipart/byteranges; boundary={}", kBoundary);
  for (const Range& part : *ranges) {
    r.body += fmt::format("--{}\r\nContent-Type: {}\r\nContent-Range: bytes {}-{}/{}\r\n\r\n", kBoundary, type,
                          part.first, part.last, size);
    r.body += read_slice(real, part.first, part.last - part.first + 1);
    r.body += "\r\n";
  }
  r.body += fmt::format("--{}--\r\n", kBoundary);
  r.offset = 0;
  r.length = r.body.size();
  return r;
}

std::string read_body(const Reply& reply) {
  if (!reply.file) return reply.body;
  return read_slice(*reply.file, reply.offset, reply.length);
}

}  // namespace pl::desktop::asset
