#pragma once
// The one HTTP client of the project, on libcurl (kept out of this header).
//
// Redirects are followed here, not by libcurl, so that only 301, 302, 303,
// 307 and 308 count as redirects and a request that carries a secret never
// leaves the origin it was meant for. One deadline covers a whole send,
// redirects included. Addresses are read as RFC 3986 URLs after the WHATWG
// preprocessing (outer C0 controls and spaces stripped, tabs and line breaks
// removed).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pl/base/error.hpp"
#include "pl/base/version.hpp"
#include "pl/net/service.hpp"

namespace pl::runner {
class CancelToken;
}

namespace pl::http {

enum class Method { get, head, post, put, patch, delete_ };
// "GET", "HEAD", ...
std::string_view method_name(Method m);

using Headers = std::vector<std::pair<std::string, std::string>>;

// A body read piece by piece while it is sent, for uploads too large to hold:
// `length` bytes in all; each call of `read` fills at most `size` bytes of
// `into` and gives how many it wrote, or none when the source failed (the
// send then fails). It is read once, so its redirects are answers.
struct BodyStream {
  uint64_t length = 0;
  std::function<std::optional<size_t>(char* into, size_t size)> read;
};

struct Options {  // one per client
  std::string user_agent = std::string("Portlark/") + kVersion;  // empty: no User-Agent header
  std::chrono::milliseconds total{5000};  // one deadline per send, redirects included; kNoLimit: none
  size_t max_body = 10 * 1024 * 1024;     // more is a failure, exactly this much is kept
  int max_redirects = 10;                 // 0: redirects are answers like any other
  bool no_proxy = false;                  // true: never through a proxy, whatever the environment says
  std::optional<std::chrono::milliseconds> connect_limit{};  // to set up a connection; none: libcurl's own
  // A transfer that receives nothing for this long fails (a stalled server).
  std::optional<std::chrono::seconds> idle_limit{};
};

// `Options::total` for transfers of any length (downloads of gigabytes).
inline constexpr std::chrono::milliseconds kNoLimit = std::chrono::milliseconds::max();

struct Request {
  Method method = Method::get;
  std::string url{};  // for services: base(service) + path
  Headers headers{};
  std::optional<std::string> body{};  // sent with post, put, patch and delete
  std::optional<BodyStream> body_stream{};  // in place of `body`, for those methods
  bool carries_secret = false;      // set by whoever adds a token, key or password
  // Replaces the client's `Options::total` for this send only.
  std::optional<std::chrono::milliseconds> total{};
  // Asked once the final head is in; default: always. A no ends the transfer
  // at the end of the head, and that is no failure.
  std::function<bool(uint16_t status)> read_body{};
  // When set, the final answer's body goes here piece by piece instead of
  // into `Answer::body` (no `max_body` cap). A no ends the transfer there,
  // and that is no failure: the receiver knows why it stopped.
  std::function<bool(std::string_view piece)> body_sink{};
};

struct Failure {
  enum class Kind {
    bad_url,
    timeout,
    connect,
    too_many_redirects,
    body_too_large,
    secret_over_http,
    cancelled,
    other
  } kind;
  std::string text;
  friend bool operator==(const Failure&, const Failure&) = default;
};

struct Answer {  // the final answer only
  uint16_t status = 0;
  std::string final_url;  // as the URL facility writes it
  Headers headers;        // names as sent, values without surrounding spaces and tabs
  std::optional<std::string> body;  // when it was read whole (never with a body sink)
  // A failure after the final status line (while reading the rest of the
  // head or the body); then there is no body.
  std::optional<Failure> body_failure;

  // The first header of that name (ASCII case ignored).
  std::optional<std::string_view> header(std::string_view name) const;
};

class Client {  // one libcurl easy handle: connections reused between sends; one thread at a time
 public:
  // Fails with "cannot start the HTTP client: {}".
  static Checked<Client> create(Options options);
  Client(Client&&) noexcept;
  Client& operator=(Client&&) noexcept;
  ~Client();

  const Options& options() const;
  std::expected<Answer, Failure> send(const Request& request, const runner::CancelToken* stop = nullptr);

 private:
  struct Impl;
  explicit Client(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The address after the WHATWG preprocessing, as the URL facility writes it;
// nothing when it is not an http or https URL.
std::optional<std::string> normalize_url(std::string_view address);

// "404 Not Found": the status and its standard reason phrase; the number
// alone for a status without one.
std::string status_text(uint16_t status);

// A query parameter's name or value: RFC 3986 unreserved characters kept,
// every other byte written as "%XX". Also one path segment: a value written
// so can never add a path part, a query or a fragment.
std::string query_escape(std::string_view text);

// The one table of the base addresses of the services named by a word.
std::string base(std::string_view service);
// A service's base address: its test override, else its real address.
std::string base(const Service& service);
// The same, or nothing for a service with neither a row nor an override.
std::optional<std::string> find_base(std::string_view service);
// The test kit and pl-probe only: points a service at another address.
void set_base_for_tests(std::string_view service, std::string url);
// The test kit and pl-probe only: trust this PEM file (instead of the system's
// store) for every send afterwards; empty goes back to the system's.
void set_test_ca(std::string pem_file);

}  // namespace pl::http
