#pragma once
// The interface's files, carried inside the program: a table of
// Brotli-compressed files made at build time by pl-embed, the content
// security policy, and the answer to a page request of the window.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "pl/base/error.hpp"

namespace pl::desktop::page {

struct Entry {
  std::string_view key;  // "/index.html", "/assets/..."
  const unsigned char* stored = nullptr;
  size_t stored_size = 0;
  size_t size = 0;  // after decompression
};

struct Table {
  std::span<const Entry> entries;               // sorted by key
  std::span<const std::string_view> script_hashes;  // "'sha256-...'", sorted
};

// The table built into this program.
const Table& embedded();

// The window icon, decoded at build time: width * height * 4 bytes of
// 8-bit red, green, blue and alpha, row by row.
struct Icon {
  int width = 0;
  int height = 0;
  std::span<const unsigned char> rgba;
};
const Icon& window_icon();

// The policy of every page answer: the sources of the window's own page
// only, no base address, no form target.
std::string policy();
// The policy of an HTML answer: policy() with "script-src 'self'" and the
// table's script hashes.
std::string html_policy(const Table& table);
// From the name's extension; "application/octet-stream" when unknown.
std::string content_type(std::string_view name);

// The development server of a development build's --dev, and the page
// address it is opened at: a token made at each start rides in the query,
// and only a page at exactly that address (a fragment aside) counts as the
// window's own.
inline constexpr std::string_view kDevServer = "http://127.0.0.1:1430/";
inline constexpr std::string_view kDevTokenKey = "portlark-dev-token";
std::string dev_page(std::string_view token);
bool is_dev_page(std::string_view uri, std::string_view token);

// Percent-escapes decoded; an escape that does not decode stays as it is.
std::string percent_decode(std::string_view text);
// A request path with a trailing "/" dropped and percent-escapes decoded (an
// escape that does not decode stays as it is); empty means "index.html".
std::string request_key(std::string_view path);
// The first entry of: the key, key + ".html", key + "/index.html",
// "/index.html".
const Entry* lookup(const Table& table, std::string_view path);
// The entry's bytes, decompressed into a fresh buffer.
Result<std::string> unpack(const Entry& entry);

struct Answer {
  std::string key;
  std::string content_type;
  std::string csp;  // only for HTML
  std::string body;
};
Result<Answer> answer(const Table& table, std::string_view path);

}  // namespace pl::desktop::page
