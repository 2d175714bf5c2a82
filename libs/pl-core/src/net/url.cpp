/*
 * Builds and reads the parts of web addresses that carry data: path segments, form bodies and
 * queries. Writing goes through query_escape, which turns a space into "%20"; reading goes through
 * form_decode, which also takes "+" as a space. libcurl parses the whole address, while the pairs
 * are joined and split here.
 */
#include "pl/net/url.hpp"

#include "pl/net/http.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <memory>

#include "curl_lib.hpp"

namespace pl::http {

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "+" is a space; a "%" not followed by two hexadecimal digits stays as it is.
std::string form_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out += ' ';
    } else if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace

// Empty, "." and ".." are refused because as segments they would change which path is meant.
std::optional<std::string> path_segment(std::string_view text) {
  if (text.empty() || text == "." || text == "..") return std::nullopt;
  // "@" may stand in a path segment as it is (RFC 3986 pchar): add-on ids
  // such as "name@example.com" keep their form.
  std::string out;
  // For "a@b" the pieces are "a" and "b". The loop also runs at the very end of the text, so after
  // a trailing "@" it adds an empty piece and stops.
  for (size_t at = 0; at <= text.size();) {
    const size_t sign = std::min(text.find('@', at), text.size());
    out += query_escape(text.substr(at, sign - at));
    if (sign < text.size()) out += '@';
    at = sign + 1;
  }
  return out;
}

std::string form_body(const std::vector<std::pair<std::string, std::string>>& fields) {
  std::string out;
  for (const auto& [name, value] : fields) {
    if (!out.empty()) out += '&';
    out += query_escape(name);
    out += '=';
    out += query_escape(value);
  }
  return out;
}

std::optional<std::string> with_query(std::string_view address,
                                      const std::vector<std::pair<std::string, std::string>>& fields) {
  std::unique_ptr<CURLU, decltype(&curl_lib::url_cleanup)> h(curl_lib::url(), &curl_lib::url_cleanup);
  const std::string text(address);
  if (!h || curl_lib::url_set(h.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return std::nullopt;
  char* out = nullptr;
  if (curl_lib::url_get(h.get(), CURLUPART_URL, &out, 0) != CURLUE_OK || !out) return std::nullopt;
  std::string url(out);
  curl_lib::free(out);
  if (fields.empty()) return url;
  // Appended here, not by the facility: it writes its percent escapes in
  // lower case, and a query is compared byte for byte by some servers.
  const size_t hash = url.find('#');
  const size_t end = hash == std::string::npos ? url.size() : hash;
  const size_t question = url.find('?');
  const bool has_query = question != std::string::npos && question < end;
  // No "&" is added after a bare "?" or a trailing "&", so no empty pair arises.
  std::string joint = !has_query ? "?" : (end == question + 1 || url[end - 1] == '&') ? "" : "&";
  url.insert(end, joint + form_body(fields));
  return url;
}

// Nothing is returned for an address normalize_url refuses; an empty list means a valid address
// without pairs.
std::optional<std::vector<std::pair<std::string, std::string>>> query_pairs(std::string_view address) {
  auto normal = normalize_url(address);
  if (!normal) return std::nullopt;
  std::unique_ptr<CURLU, decltype(&curl_lib::url_cleanup)> h(curl_lib::url(), &curl_lib::url_cleanup);
  if (!h || curl_lib::url_set(h.get(), CURLUPART_URL, normal->c_str(), 0) != CURLUE_OK) return std::nullopt;
  std::vector<std::pair<std::string, std::string>> pairs;
  char* raw = nullptr;
  if (curl_lib::url_get(h.get(), CURLUPART_QUERY, &raw, 0) != CURLUE_OK || !raw) return pairs;
  const std::string query(raw);
  curl_lib::free(raw);
  size_t start = 0;
  while (start <= query.size()) {
    size_t end = query.find('&', start);
    if (end == std::string::npos) end = query.size();
    std::string_view pair(query.data() + start, end - start);
    // Splitting comes before decoding, so an escaped "%26" stays inside its value. "a=1&&b" gives
    // a with "1" and b with an empty value.
    if (!pair.empty()) {
      size_t eq = pair.find('=');
      pairs.emplace_back(form_decode(pair.substr(0, eq)),
                         eq == std::string_view::npos ? std::string() : form_decode(pair.substr(eq + 1)));
    }
    start = end + 1;
  }
  return pairs;
}

}  // namespace pl::http
