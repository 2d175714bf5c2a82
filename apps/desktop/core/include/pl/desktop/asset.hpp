#pragma once
// The asset scheme: local pictures and films the page may load, from three
// folders only, with byte ranges so films can seek. A path is judged by its
// canonical form against the canonical scope folders, so ".." or a link that
// leaves a scope never reaches a file outside it.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pl::desktop::asset {

namespace fs = std::filesystem;

// "$HOME/Movies/Showlark", "$HOME/Movies/Reel Crate" and the products folder
// of the default store root, as given (not resolved).
std::vector<fs::path> scopes(const fs::path& home);

struct Range {
  uint64_t first = 0;
  uint64_t last = 0;  // inclusive
  friend bool operator==(const Range&, const Range&) = default;
};
// The ranges of a "bytes=" header for a file of `size` bytes, each clipped
// to the file; none when the header is malformed (it is then ignored). An
// empty list means nothing of it is satisfiable.
std::optional<std::vector<Range>> parse_ranges(std::string_view header, uint64_t size);

struct Reply {
  int status = 200;
  std::string content_type;
  std::string content_range;  // empty: no such header
  // The body: a slice of the file, or bytes made here (multipart answers).
  std::optional<fs::path> file;
  uint64_t file_size = 0;
  uint64_t offset = 0;
  uint64_t length = 0;
  std::string body;
};

// Answers a request for the absolute path (percent-escapes already decoded):
// 403 outside the scopes (relative paths and ".." included), 404 for what is
// missing inside one; otherwise the whole file (200) or its ranges (206, or
// 416 when none can be met). Several ranges of more than 64 MiB together are
// answered with the whole file.
Reply serve(std::string_view path, std::optional<std::string_view> range, const fs::path& home);
// The bytes of the reply's file slice, or its own body.
std::string read_body(const Reply& reply);

}  // namespace pl::desktop::asset
