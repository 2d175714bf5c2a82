#pragma once
// Reading addresses of any scheme with the HTTP client's URL facility
// (RFC 3986 after the WHATWG preprocessing), for deciding where a key may go.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pl::http {

struct UrlParts {
  std::string scheme;  // lower case
  std::string user;    // empty when none
  std::string host;    // an IPv6 address in brackets; may be empty
  std::string port;    // only a port the address names that is not the scheme's default
  std::string path;
  std::string password;  // empty when none
  std::string query;     // without its "?"; empty when none
  std::string fragment;  // without its "#"; empty when none
};
// Nothing when the address does not read as a URL.
std::optional<UrlParts> url_parts(std::string_view address);
// This machine: "localhost" (any case), 127.0.0.0/8 or [::1].
bool is_loopback_host(std::string_view host);

// One path segment of an API address, written by `query_escape` with "@"
// kept; nothing for "", "." and "..", which a server reads as this folder or
// the one above, so the request would land on another path of the same host.
std::optional<std::string> path_segment(std::string_view text);

// An application/x-www-form-urlencoded body, the fields in the given order,
// each name and value written by `query_escape`.
std::string form_body(const std::vector<std::pair<std::string, std::string>>& fields);
// The address as the URL facility reads it, with the fields appended to its
// query, each form-encoded; nothing when the address does not read as a URL.
std::optional<std::string> with_query(std::string_view address,
                                      const std::vector<std::pair<std::string, std::string>>& fields);
// The query's pairs of an http or https address, form-decoded ("+" is a
// space), in order; a pair without "=" has an empty value. Nothing when the
// address does not read as a URL.
std::optional<std::vector<std::pair<std::string, std::string>>> query_pairs(std::string_view address);

}  // namespace pl::http
