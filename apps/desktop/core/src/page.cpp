#include "pl/desktop/page.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <utility>

#include <fmt/format.h>

namespace pl::desktop::page {

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

const Entry* find(const Table& table, std::string_view key) {
  auto it = std::lower_bound(table.entries.begin(), table.entries.end(), key,
                             [](const Entry& e, std::string_view k) { return e.key < k; });
  return it != table.entries.end() && it->key == key ? &*it : nullptr;
}

}  // namespace

std::string policy() {
  // Only what this window loads: its own scheme, the asset scheme and data
  // addresses. The page talks to the core through the window's message
  // handler, the development server serves its page without this policy,
  // and no base address or form leads anywhere.
  return "default-src 'self'; img-src 'self' asset: data:; media-src 'self' asset:; "
         "style-src 'self' 'unsafe-inline'; font-src 'self' data:; connect-src 'self'; "
         "base-uri 'none'; form-action 'none'";
}

std::string dev_page(std::string_view token) { return fmt::format("{}?{}={}", kDevServer, kDevTokenKey, token); }

bool is_dev_page(std::string_view uri, std::string_view token) {
  if (token.empty()) return false;
  const std::string page = dev_page(token);
  if (!uri.starts_with(page)) return false;
  const std::string_view rest = uri.substr(page.size());
  return rest.empty() || rest.starts_with('#');
}

std::string html_policy(const Table& table) {
  std::string out = policy() + "; script-src 'self'";
  for (std::string_view h : table.script_hashes) {
    out += ' ';
    out += h;
  }
  return out;
}

std::string content_type(std::string_view name) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 20> kTypes = {{
      {".html", "text/html"},        {".js", "text/javascript"},   {".mjs", "text/javascript"},
      {".css", "text/css"},          {".json", "application/json"}, {".svg", "image/svg+xml"},
      {".png", "image/png"},         {".jpg", "image/jpeg"},       {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},         {".webp", "image/webp"},      {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},      {".woff", "font/woff"},       {".txt", "text/plain"},
      {".mp4", "video/mp4"},         {".m4v", "video/mp4"},        {".mov", "video/quicktime"},
      {".webm", "video/webm"},       {".wasm", "application/wasm"},
  }};
  const size_t slash = name.rfind('/');
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return "application/octet-stream";
  std::string ext(name.substr(dot));
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  for (auto& [e, type] : kTypes)
    if (e == ext) return std::string(type);
  return "application/octet-stream";
}

std::string percent_decode(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      int hi = hex_value(text[i + 1]), lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

std::string request_key(std::string_view path) {
  if (path.ends_with('/')) path.remove_suffix(1);
  std::string out = percent_decode(path);
  if (out.empty() || out == "/") return "index.html";
  return out;
}

const Entry* lookup(const Table& table, std::string_view path) {
  std::string key = request_key(path);
  if (!key.starts_with('/')) key.insert(0, "/");
  for (const std::string& candidate : {key, key + ".html", key + "/index.html", std::string("/index.html")})
    if (const Entry* e = find(table, candidate)) return e;
  return nullptr;
}

Result<std::string> unpack(const Entry& entry) {
  std::string out(entry.size, '\0');
  size_t decoded = out.size();
  auto status = BrotliDecoderDecompress(entry.stored_size, entry.stored, &decoded,
                                        reinterpret_cast<uint8_t*>(out.data()));
  if (status != BROTLI_DECODER_RESULT_SUCCESS || decoded != entry.size)
    return std::unexpected(msg(fmt::format("The interface file {} is damaged in this build.", entry.key)));
  return out;
}

Result<Answer> answer(const Table& table, std::string_view path) {
  const Entry* e = lookup(table, path);
  if (!e) return std::unexpected(msg("This build carries no interface page."));
  Answer out;
  out.key = std::string(e->key);
  out.content_type = content_type(e->key);
  if (out.content_type == "text/html") out.csp = html_policy(table);
  out.body = PL_TRY(unpack(*e));
  return out;
}

}  // namespace pl::desktop::page
