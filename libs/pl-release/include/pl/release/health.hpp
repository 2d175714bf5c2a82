#pragma once
// Address checks and live feed reading: whether a web address answers (HEAD,
// with a GET when the HEAD answer is of no use) and the text of a live feed.
// No operation here fails towards its caller: every failure becomes a field
// of the returned record.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "pl/base/error.hpp"
#include "pl/net/http.hpp"
#include "pl/json/record.hpp"

namespace pl::release::health {

// The time limit of one request, from connecting until the answer is in.
inline constexpr std::chrono::milliseconds kLimit{5000};
inline constexpr std::string_view kUserAgent = "Portlark/0.1.0 health check";
inline constexpr size_t kMaxBody = 10 * 1024 * 1024;

struct HealthCheck {
  std::string url;     // as the caller gave it
  bool ok = false;     // a 2xx answer and, for a GET, its whole body within the cap
  std::string method;  // "HEAD" or "GET"
  std::optional<uint16_t> status;
  uint64_t millis = 0;  // 0 when nothing was sent
  std::optional<std::string> final_url;
  std::optional<uint64_t> content_length;
  std::optional<std::string> error;
  friend bool operator==(const HealthCheck&, const HealthCheck&) = default;
};

struct Fetched {
  HealthCheck check;
  std::optional<std::string> body;  // UTF-8, invalid sequences replaced
};

// The outcome of reading a live feed for the feed writer.
struct FeedText {
  enum class Kind { text, no_feed, failed } kind = Kind::failed;
  std::string text;  // the feed's text, or the failure
  friend bool operator==(const FeedText&, const FeedText&) = default;
};

// A client with the check's settings; "cannot start the HTTP client: {}".
Checked<http::Client> client();
// One request; the body is read only for a GET answered 2xx.
Fetched request(http::Client& client, std::string_view address, http::Method method);
// One GET with a fresh client.
Fetched fetch(std::string_view address);
// HEAD, with a GET when the HEAD answer is of no use.
HealthCheck check_url(std::string_view address);
// The text, no feed (the address answered 404), or the failure.
FeedText read_feed(std::string_view address);

// The recorded text of an HTTP failure; `limit` is the client's time limit.
std::string error_text(const http::Failure& failure, std::chrono::milliseconds limit = kLimit);
// A record for an attempt that got no answer.
HealthCheck failed(std::string_view address, std::string_view method, uint64_t millis, std::string error);
// The error, else "HTTP {status}", else "no answer".
std::string describe(const HealthCheck& check);
// The Content-Length value as the record keeps it: digits with an optional
// "+", white space around; nothing for anything else.
std::optional<uint64_t> read_content_length(std::string_view value);

// The same with another time limit (tests and pl-probe use short ones).
Checked<http::Client> client(std::chrono::milliseconds limit);
Fetched fetch(std::string_view address, std::chrono::milliseconds limit);
HealthCheck check_url(std::string_view address, std::chrono::milliseconds limit);
FeedText read_feed(std::string_view address, std::chrono::milliseconds limit);

}  // namespace pl::release::health

namespace pl::release::health {
// The fields every check record starts with, the same in the address check
// and the feed check: the address as given and whether the check passed.
template <class T>
constexpr auto check_fields() {
  using json::Field;
  using json::Need;
  return std::make_tuple(Field<&T::url>{"url", Need::Required}, Field<&T::ok>{"ok", Need::Required});
}
}  // namespace pl::release::health

template <>
struct pl::json::Record<pl::release::health::HealthCheck> {
  using T = pl::release::health::HealthCheck;
  static constexpr std::string_view name = "HealthCheck";
  static constexpr auto fields = std::tuple_cat(
      pl::release::health::check_fields<T>(),
      std::make_tuple(Field<&T::method>{"method", Need::Required}, Field<&T::status>{"status", Need::Optional, Emit::NullIfAbsent},
      Field<&T::millis>{"millis", Need::Required},
      Field<&T::final_url>{"final_url", Need::Optional, Emit::NullIfAbsent},
      Field<&T::content_length>{"content_length", Need::Optional, Emit::NullIfAbsent},
      Field<&T::error>{"error", Need::Optional, Emit::NullIfAbsent}));
};
