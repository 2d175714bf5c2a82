/*
 * Sends HTTP requests through one reused libcurl handle per client and looks up the base addresses
 * of web services. Client::send checks the request, then runs one Hop per address: on_header
 * gathers the head and calls Hop::decide at its end, and on_body keeps, streams or drops the body
 * by that decision. Redirects are followed by send's own loop, not by libcurl, so one deadline
 * covers them all and a secret stays with its origin. The test overrides sit in one locked,
 * process-wide Globals that every send and base lookup reads.
 */
#include "pl/net/http.hpp"
#include "pl/net/url.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>

#include "curl_lib.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <stdexcept>

#include "pl/base/clock.hpp"
#include "pl/base/locked.hpp"
#include "pl/runner/cancel.hpp"
#include "pl/base/text.hpp"

namespace pl::http {

namespace {

// The real base address of the services named by a word; a service one
// destination kind alone talks to is an `http::Service` of that kind.
constexpr std::pair<std::string_view, std::string_view> kBases[] = {
    {"github", "https://api.github.com"},
    {"crates", "https://crates.io"},
    {"docker_hub", "https://hub.docker.com"},
    {"app_store_connect", "https://api.appstoreconnect.apple.com"},
    {"oauth", "https://oauth2.googleapis.com"},
    {"android_publisher", "https://androidpublisher.googleapis.com"},
    {"amo", "https://addons.mozilla.org"},
    {"gitlab", "https://gitlab.com"},
    {"google_auth", "https://accounts.google.com"},
    {"chrome_web_store", "https://chromewebstore.googleapis.com"},
    {"edge_addons", "https://api.addons.microsoftedge.microsoft.com"},
};

// Reached through the lock that globals() returns. The transparent std::less<> lets override_of
// search by string_view without building a std::string.
struct Globals {
  std::map<std::string, std::string, std::less<>> bases;  // test overrides
  std::string ca;                                         // test CA file
};
Locked<Globals>& globals() {
  static auto* g = new Locked<Globals>();  // never destroyed: clients may send at exit
  return *g;
}

// A redirect's body is read only to keep the connection; past this much the
// connection is dropped instead.
constexpr size_t kRedirectBodyKept = 64 * 1024;

using UrlPtr = std::unique_ptr<CURLU, decltype(&curl_lib::url_cleanup)>;

// Copies the part and frees libcurl's buffer. An absent part and a failed call both give an empty
// string, so callers test for empty.
std::string url_part(CURLU* u, CURLUPart p, unsigned flags = 0) {
  char* s = nullptr;
  if (curl_lib::url_get(u, p, &s, flags) != CURLUE_OK || !s) return {};
  std::string out(s);
  curl_lib::free(s);
  return out;
}

// The WHATWG preprocessing: C0 controls and spaces stripped at both ends,
// tabs and line breaks removed everywhere.
std::string preprocess(std::string_view s) {
  while (!s.empty() && static_cast<unsigned char>(s.front()) <= 0x20) s.remove_prefix(1);
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= 0x20) s.remove_suffix(1);
  std::string out;
  out.reserve(s.size());
  for (char c : s)
    if (c != '\t' && c != '\n' && c != '\r') out.push_back(c);
  return out;
}

// The handle is kept beside the strings because resolve copies it to read a relative Location
// against it. It also makes the type move-only.
struct Url {
  UrlPtr handle{nullptr, &curl_lib::url_cleanup};
  std::string text;    // the written form
  std::string scheme;  // lower case
  std::string host;
  std::string port;  // the default one filled in
};

std::optional<Url> finish(UrlPtr h) {
  Url u;
  u.handle = std::move(h);
  u.scheme = url_part(u.handle.get(), CURLUPART_SCHEME);
  if (u.scheme != "http" && u.scheme != "https") return std::nullopt;
  u.host = url_part(u.handle.get(), CURLUPART_HOST);
  if (u.host.empty()) return std::nullopt;
  u.port = url_part(u.handle.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
  u.text = url_part(u.handle.get(), CURLUPART_URL);
  if (u.text.empty()) return std::nullopt;
  return u;
}

std::optional<Url> parse_url(std::string_view address) {
  UrlPtr h(curl_lib::url(), &curl_lib::url_cleanup);
  if (!h) return std::nullopt;
  std::string text = preprocess(address);
  if (text.empty() || curl_lib::url_set(h.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return std::nullopt;
  return finish(std::move(h));
}

// A Location resolved against the address that sent it.
std::optional<Url> resolve(const Url& from, std::string_view location) {
  UrlPtr h(curl_lib::url_dup(from.handle.get()), &curl_lib::url_cleanup);
  if (!h) return std::nullopt;
  std::string text = preprocess(location);
  if (text.empty() || curl_lib::url_set(h.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return std::nullopt;
  return finish(std::move(h));
}

// The scheme counts, so going from https to http on the same host is a change of origin, and
// decide does not take a secret across it.
bool same_origin(const Url& a, const Url& b) {
  return a.scheme == b.scheme && text::eq_ignore_ascii_case(a.host, b.host) && a.port == b.port;
}

bool is_redirect(uint16_t status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Loopback never goes through a proxy, whatever the environment says.
const std::string& no_proxy() {
  static const std::string value = [] {
    const char* env = std::getenv("no_proxy");
    if (!env || !*env) env = std::getenv("NO_PROXY");
    std::string own = "127.0.0.1,localhost,::1";
    if (!env || !*env) return own;
    std::string e(env);
    // libcurl reads "*" as every host only when it is the whole value, so nothing may be appended.
    if (e == "*") return e;
    return e + "," + own;
  }();
  return value;
}

// Only whole multiples are shortened: 2097152 gives "2 MB", 1500000 gives "1500000 bytes".
std::string size_text(size_t bytes) {
  constexpr size_t mib = 1024 * 1024;
  if (bytes >= mib && bytes % mib == 0) return fmt::format("{} MB", bytes / mib);
  return fmt::format("{} bytes", bytes);
}

std::string_view trim_ows(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The explicit length 3 puts the NUL into the set; a plain literal would end before it. A NUL
// counts because Slist::add passes a C string, which would be cut there.
bool has_line_break(std::string_view s) { return s.find_first_of(std::string_view("\r\n\0", 3)) != s.npos; }

}  // namespace

// The views are over literals, so data() ends in a NUL; send relies on that when it hands the name
// to libcurl.
std::string_view method_name(Method m) {
  switch (m) {
    case Method::get: return "GET";
    case Method::head: return "HEAD";
    case Method::post: return "POST";
    case Method::put: return "PUT";
    case Method::patch: return "PATCH";
    case Method::delete_: return "DELETE";
  }
  return "GET";
}

// The first match wins when a name repeats. The view points into this Answer and must not outlive
// it or a change to its headers.
std::optional<std::string_view> Answer::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (text::eq_ignore_ascii_case(k, name)) return std::string_view(v);
  return std::nullopt;
}

bool is_loopback_host(std::string_view host) {
  if (text::eq_ignore_ascii_case(host, "localhost")) return true;
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    std::string inner(host.substr(1, host.size() - 2));
    in6_addr a6{};
    return inet_pton(AF_INET6, inner.c_str(), &a6) == 1 && IN6_IS_ADDR_LOOPBACK(&a6);
  }
  std::string h(host);
  in_addr a4{};
  return inet_pton(AF_INET, h.c_str(), &a4) == 1 && (ntohl(a4.s_addr) >> 24) == 127;
}

std::optional<UrlParts> url_parts(std::string_view address) {
  UrlPtr h(curl_lib::url(), &curl_lib::url_cleanup);
  if (!h) return std::nullopt;
  std::string text = preprocess(address);
  if (text.empty() ||
      curl_lib::url_set(h.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
    return std::nullopt;
  UrlParts u;
  u.scheme = url_part(h.get(), CURLUPART_SCHEME);
  u.user = url_part(h.get(), CURLUPART_USER);
  u.host = url_part(h.get(), CURLUPART_HOST);
  u.port = url_part(h.get(), CURLUPART_PORT, CURLU_NO_DEFAULT_PORT);
  u.path = url_part(h.get(), CURLUPART_PATH);
  u.password = url_part(h.get(), CURLUPART_PASSWORD);
  u.query = url_part(h.get(), CURLUPART_QUERY);
  u.fragment = url_part(h.get(), CURLUPART_FRAGMENT);
  return u;
}

std::string query_escape(std::string_view text) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  // The unsigned type keeps bytes above 127 positive, so both table indexes stay within 0 to 15.
  // The bytes C3 A9 become "%C3%A9", and a space becomes "%20".
  for (unsigned char c : text) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '.' || c == '_' || c == '~';
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// Gives libcurl's spelling of the address, or nothing for whatever parse_url refuses, so only http
// and https pass.
std::optional<std::string> normalize_url(std::string_view address) {
  auto u = parse_url(address);
  if (!u) return std::nullopt;
  return std::move(u->text);
}

// ---------------------------------------------------------------- the client

struct Client::Impl {
  // libcurl keeps a pointer to the error buffer below, so both live in one heap object that stays
  // put when the Client is moved.
  CURL* curl = nullptr;
  Options options;
  char error[CURL_ERROR_SIZE] = {};
  ~Impl() {
    if (curl) curl_lib::easy_cleanup(curl);
  }
};

namespace {

// One request to one address: what libcurl's callbacks gather.
struct Hop {
  // These three are borrowed from send, which leaves them alone until the transfer is over. Each
  // address gets a new Hop, so nothing gathered from a redirect reaches the answer.
  const Options* options = nullptr;
  const Request* request = nullptr;
  const Url* url = nullptr;
  Method method = Method::get;
  int followed = 0;

  uint16_t status = 0;
  bool final_status = false;  // a status line that is not 1xx arrived
  bool head_done = false;
  Headers headers;
  enum class Next { answer, follow, too_many } next = Next::answer;
  std::optional<Url> target;
  bool want_body = false;
  bool discard = false;  // a redirect's body
  size_t discarded = 0;
  bool stopped = false;  // our own end of the transfer, not a failure
  bool too_large = false;
  std::string body;

  std::optional<std::string_view> header(std::string_view name) const {
    for (const auto& [k, v] : headers)
      if (text::eq_ignore_ascii_case(k, name)) return std::string_view(v);
    return std::nullopt;
  }

  // The final head is in: follow it, refuse it, or read it as the answer.
  void decide() {
    // With max_redirects at 0 the redirect itself is the answer. The same holds for a streamed
    // body, which on_read may already have used up.
    if (is_redirect(status) && options->max_redirects > 0 && !request->body_stream) {
      if (auto location = header("location")) {
        auto to = resolve(*url, *location);
        // A Location that does not resolve, or that would take a secret to another origin, falls
        // through to the end, and the caller gets the 3xx answer itself.
        if (to && !(request->carries_secret && !same_origin(*url, *to))) {
          // With max_redirects 2, the hops where followed is 0 and 1 go on, and a third redirect
          // is too_many.
          next = followed >= options->max_redirects ? Next::too_many : Next::follow;
          target = std::move(to);
          discard = method != Method::head;
          return;
        }
      }
    }
    // Without a read_body predicate, bodies are read for every status; with one, a status it turns
    // down is answered with the head alone.
    want_body = method != Method::head && (!request->read_body || request->read_body(status));
  }
};

// libcurl passes one complete header line per call, without a terminating NUL. Returning anything
// but the full length aborts the transfer with CURLE_WRITE_ERROR; the stopped flag tells send that
// the abort was intended.
size_t on_header(char* data, size_t size, size_t n, void* user) {
  auto& h = *static_cast<Hop*>(user);
  size_t len = size * n;
  if (h.head_done) return len;  // trailers
  std::string_view line(data, len);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    // "HTTP/1.1 200 OK", "HTTP/2 200": a new head; only the last one counts.
    h.headers.clear();
    h.status = 0;
    size_t sp = line.find(' ');
    // In "HTTP/1.1 200 OK" the space is at 8 and the digits are at 9 to 11. A line that is too
    // short or has another character there leaves the status at 0.
    if (sp != line.npos && line.size() >= sp + 4) {
      uint16_t code = 0;
      bool digits = true;
      for (size_t i = sp + 1; i < sp + 4; ++i) {
        if (line[i] < '0' || line[i] > '9') digits = false;
        code = static_cast<uint16_t>(code * 10 + (line[i] - '0'));
      }
      if (digits) h.status = code;
    }
    // A 100 or 103 is not final, and neither is an unreadable status left at 0; a later status
    // line starts the head over.
    h.final_status = h.status >= 200 || (h.status != 0 && h.status < 100);
    return len;
  }
  if (line.empty()) {
    if (!h.final_status) return len;  // the end of a 1xx head
    h.head_done = true;
    h.decide();
    // Nobody wants this body, so the transfer ends here and send returns the answer without it. A
    // HEAD ends by itself, and a redirect's body goes on to on_body to be dropped.
    if (h.method != Method::head && !h.want_body && !h.discard) {
      h.stopped = true;
      return 0;
    }
    return len;
  }
  if ((line.front() == ' ' || line.front() == '\t') && !h.headers.empty()) {
    // An obsolete folded line continues the previous header.
    auto& v = h.headers.back().second;
    v += ' ';
    v += trim_ows(line);
    return len;
  }
  size_t colon = line.find(':');
  if (colon == line.npos) return len;
  h.headers.emplace_back(std::string(trim_ows(line.substr(0, colon))), std::string(trim_ows(line.substr(colon + 1))));
  return len;
}

size_t on_body(char* data, size_t size, size_t n, void* user) {
  auto& h = *static_cast<Hop*>(user);
  size_t len = size * n;
  // Tested before want_body, which decide leaves false for a redirect; the other way round, every
  // redirect body would end the transfer at once.
  if (h.discard) {
    h.discarded += len;
    if (h.discarded > kRedirectBodyKept) {
      h.stopped = true;
      return 0;
    }
    return len;
  }
  if (!h.want_body) {
    h.stopped = true;
    return 0;
  }
  // A sink gets the bytes as they come, so max_body does not apply and Hop::body stays empty. When
  // it returns false, the transfer ends as an intended stop and not as a failure.
  if (h.request->body_sink) {
    if (h.request->body_sink(std::string_view(data, len))) return len;
    h.stopped = true;
    return 0;
  }
  // A body of exactly max_body fits: with a limit of 10 and 8 bytes held, a chunk of 2 is kept and
  // one of 3 is refused. The stopped flag stays false, so send reports this one.
  if (h.body.size() + len > h.options->max_body) {
    h.too_large = true;
    return 0;
  }
  h.body.append(data, len);
  return len;
}

// A non-zero result makes libcurl abort with CURLE_ABORTED_BY_CALLBACK. It is also called while no
// data moves, so a stalled transfer can still be cancelled.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* stop = static_cast<const runner::CancelToken*>(user);
  return stop && stop->is_cancelled() ? 1 : 0;
}

// Joins libcurl's general text for the code and the detail from the error buffer as "general:
// detail". An empty or identical detail is left out.
Failure classify(CURLcode rc, const char* buffer) {
  Failure f{Failure::Kind::other, curl_lib::easy_strerror(rc)};
  if (rc == CURLE_OPERATION_TIMEDOUT) f.kind = Failure::Kind::timeout;
  if (rc == CURLE_COULDNT_CONNECT || rc == CURLE_COULDNT_RESOLVE_HOST || rc == CURLE_COULDNT_RESOLVE_PROXY)
    f.kind = Failure::Kind::connect;
  std::string_view more(buffer);
  while (!more.empty() && (more.back() == '\n' || more.back() == '\r')) more.remove_suffix(1);
  if (!more.empty() && more != f.text) {
    f.text += ": ";
    f.text += more;
  }
  return f;
}

// The streamed body's reader; never more than the announced length.
struct Upload {
  const BodyStream* stream = nullptr;
  uint64_t sent = 0;
  bool failed = false;
};

size_t on_read(char* into, size_t size, size_t n, void* user) {
  auto& u = *static_cast<Upload*>(user);
  // With a length of 10 and 8 bytes sent, at most 2 more are asked for, however large libcurl's
  // buffer is. At 0 left, the return of 0 tells libcurl that the body is complete.
  const uint64_t left = u.stream->length - u.sent;
  const size_t room = static_cast<size_t>(std::min<uint64_t>(size * n, left));
  if (room == 0) return 0;
  auto got = u.stream->read(into, room);
  // A source that ends before the announced length is a failed one too:
  // the server would wait for bytes that never come.
  if (!got || *got == 0 || *got > room) {
    // The abort reaches send as a callback error; this flag lets it name the real cause.
    u.failed = true;
    return CURL_READFUNC_ABORT;
  }
  u.sent += *got;
  return *got;
}

// libcurl stores only the pointer to a header list, so the Slist must live until easy_perform has
// returned.
struct Slist {
  curl_slist* list = nullptr;
  ~Slist() { curl_lib::slist_free_all(list); }
  bool add(const std::string& line) {
    // The text is copied, so a temporary line will do. A failed append returns null and leaves the
    // old list as it was; holding the result apart in next lets the destructor still free it.
    curl_slist* next = curl_lib::slist_append(list, line.c_str());
    if (!next) return false;
    list = next;
    return true;
  }
};

}  // namespace

Client::Client(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// The moves and the destructor are defaulted here because unique_ptr needs the complete Impl to
// delete it. A moved-from client has no Impl, so options() and send() must not be called on it.
Client::Client(Client&&) noexcept = default;
Client& Client::operator=(Client&&) noexcept = default;
Client::~Client() = default;

// The result of starting libcurl is kept: if the first client cannot start it, later calls fail as
// well without another try.
Checked<Client> Client::create(Options options) {
  // libcurl starts with the first client, not with the process: most commands
  // never make a request (the library is thread-safe from its first call).
  static const bool started = curl_lib::global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  if (!started) return std::unexpected("cannot start the HTTP client: libcurl could not start");
  auto impl = std::make_unique<Impl>();
  impl->options = std::move(options);
  impl->curl = curl_lib::easy_init();
  if (!impl->curl) return std::unexpected("cannot start the HTTP client: libcurl could not make a handle");
  return Client(std::move(impl));
}

const Options& Client::options() const { return impl_->options; }

// Errors are returned for a refused request, for a redirect chain that breaks off, or when no
// final status arrived. Once the answer's final status is in, a failure, even a cancel, goes into
// Answer::body_failure beside the status. The handle and the error buffer are reused, so a client
// can serve only one send at a time.
std::expected<Answer, Failure> Client::send(const Request& request, const runner::CancelToken* stop) {
  using namespace std::chrono;
  const Options& opt = impl_->options;
  CURL* curl = impl_->curl;

  auto first = parse_url(request.url);
  if (!first)
    return std::unexpected(Failure{Failure::Kind::bad_url, fmt::format("{} is not an http or https address", request.url)});
  // Only the first address needs this check: decide keeps later ones to the same origin when a
  // secret is carried.
  if (request.carries_secret && first->scheme == "http" && !is_loopback_host(first->host))
    return std::unexpected(
        Failure{Failure::Kind::secret_over_http,
                fmt::format("Portlark sends secrets only over https, and {} is a plain http address.", request.url)});
  // A line break would start another header, a NUL would cut the line short, and a colon in the
  // name would move the split between name and value.
  for (const auto& [k, v] : request.headers)
    if (k.empty() || has_line_break(k) || has_line_break(v) || k.find(':') != k.npos)
      return std::unexpected(Failure{Failure::Kind::other, fmt::format("the request header \"{}\" is not valid", k)});

  const std::string ca = globals().with([](Globals& g) { return g.ca; }).value_or(std::string());
  const auto total = request.total.value_or(opt.total);
  const bool unlimited = total == kNoLimit;
  // One deadline for the whole chain: with a total of 30 s and 12 s spent on the first address,
  // the next one gets 18 s.
  const auto deadline = unlimited ? clock::SteadyTime::max() : clock::steady_now() + total;
  Url url = std::move(*first);
  Method method = request.method;
  // POST, PUT and PATCH send a body even when it is empty, DELETE only when the request has one. A
  // body given with GET or HEAD is not sent.
  bool send_body = method == Method::post || method == Method::put || method == Method::patch ||
                   (method == Method::delete_ && (request.body.has_value() || request.body_stream.has_value()));
  int followed = 0;

  for (;;) {
    if (stop && stop->is_cancelled()) return std::unexpected(Failure{Failure::Kind::cancelled, "cancelled"});
    // Less than a millisecond rounds down to 0, which CURLOPT_TIMEOUT_MS would read as no limit,
    // so the loop must return before setting it.
    auto left = duration_cast<milliseconds>(deadline - clock::steady_now());
    if (left.count() <= 0)
      return std::unexpected(Failure{Failure::Kind::timeout, curl_lib::easy_strerror(CURLE_OPERATION_TIMEDOUT)});

    Hop hop;
    hop.options = &opt;
    hop.request = &request;
    hop.url = &url;
    hop.method = method;
    hop.followed = followed;

    Slist headers;
    for (const auto& [k, v] : request.headers) {
      // "Name;" is how libcurl sends a header with an empty value.
      if (!headers.add(v.empty() ? k + ";" : k + ": " + v))
        return std::unexpected(Failure{Failure::Kind::other, "out of memory"});
    }
    // No wait for "100 Continue" before a body.
    if (!headers.add("Expect:")) return std::unexpected(Failure{Failure::Kind::other, "out of memory"});

    // The reset also clears the pointers to the previous Hop, header list and Upload, which no
    // longer exist, so every option has to be set again below.
    curl_lib::easy_reset(curl);  // keeps the connections, the DNS and the TLS session caches
    impl_->error[0] = '\0';
    curl_lib::easy_setopt(curl, CURLOPT_ERRORBUFFER, impl_->error);
    curl_lib::easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_lib::easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_lib::easy_setopt(curl, CURLOPT_URL, url.text.c_str());
    if (!opt.user_agent.empty()) curl_lib::easy_setopt(curl, CURLOPT_USERAGENT, opt.user_agent.c_str());
    if (!unlimited) curl_lib::easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
    if (opt.connect_limit) curl_lib::easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(opt.connect_limit->count()));
    if (opt.idle_limit) {
      // Together these end a transfer that stays below 1 byte a second for the idle time; it is
      // reported as a timeout.
      curl_lib::easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
      curl_lib::easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, static_cast<long>(opt.idle_limit->count()));
    }
    // "*" switches the proxy off for every host.
    curl_lib::easy_setopt(curl, CURLOPT_NOPROXY, opt.no_proxy ? "*" : no_proxy().c_str());
    // Otherwise a proxy's own "200" reply to CONNECT would reach on_header, pass for the final
    // head and run decide too early.
    curl_lib::easy_setopt(curl, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_lib::easy_setopt(curl, CURLOPT_HTTPHEADER, headers.list);
    curl_lib::easy_setopt(curl, CURLOPT_HEADERFUNCTION, &on_header);
    curl_lib::easy_setopt(curl, CURLOPT_HEADERDATA, &hop);
    curl_lib::easy_setopt(curl, CURLOPT_WRITEFUNCTION, &on_body);
    curl_lib::easy_setopt(curl, CURLOPT_WRITEDATA, &hop);
    if (stop) {
      // libcurl calls the progress function only when NOPROGRESS is off.
      curl_lib::easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
      curl_lib::easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &on_progress);
      curl_lib::easy_setopt(curl, CURLOPT_XFERINFODATA, stop);
    }
    if (!ca.empty()) curl_lib::easy_setopt(curl, CURLOPT_CAINFO, ca.c_str());
    switch (method) {
      case Method::get: curl_lib::easy_setopt(curl, CURLOPT_HTTPGET, 1L); break;
      case Method::head:
        curl_lib::easy_setopt(curl, CURLOPT_NOBODY, 1L);
        // libcurl refuses a head whose Content-Length it cannot read; a HEAD
        // has no body, so the header is left for the caller to read.
        curl_lib::easy_setopt(curl, CURLOPT_IGNORE_CONTENT_LENGTH, 1L);
        break;
      case Method::post: curl_lib::easy_setopt(curl, CURLOPT_POST, 1L); break;
      default: curl_lib::easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method_name(method).data()); break;
    }
    // libcurl does not copy the bytes given as POSTFIELDS, so they must outlive easy_perform. A
    // POST without a body still points at this empty string; with no POSTFIELDS at all, libcurl
    // would ask its read function for data.
    static const std::string empty;
    const std::string& body = request.body ? *request.body : empty;
    Upload upload{request.body_stream ? &*request.body_stream : nullptr};
    if (send_body && upload.stream) {
      // UPLOAD turns the request into a PUT, so the custom name on the next line restores the
      // method.
      curl_lib::easy_setopt(curl, CURLOPT_UPLOAD, 1L);
      curl_lib::easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method_name(method).data());
      curl_lib::easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(upload.stream->length));
      curl_lib::easy_setopt(curl, CURLOPT_READFUNCTION, &on_read);
      curl_lib::easy_setopt(curl, CURLOPT_READDATA, &upload);
    } else if (send_body) {
      // POSTFIELDS turns the request into a POST, so other methods need their name set. The
      // explicit size lets the body contain NUL bytes.
      if (method != Method::post) curl_lib::easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method_name(method).data());
      curl_lib::easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
      curl_lib::easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
    }

    CURLcode rc = curl_lib::easy_perform(curl);

    std::optional<Failure> failure;
    // A write error with stopped set is an intended end. The causes known here are tested before
    // classify, because libcurl reports an oversized body as a mere write error and a failed
    // upload as a callback abort.
    if (rc != CURLE_OK && !(hop.stopped && rc == CURLE_WRITE_ERROR)) {
      if (hop.too_large)
        failure = Failure{Failure::Kind::body_too_large, "the response is larger than " + size_text(opt.max_body)};
      else if (upload.failed)
        failure = Failure{Failure::Kind::other, "the body to send could not be read to its end"};
      else if (rc == CURLE_ABORTED_BY_CALLBACK && stop && stop->is_cancelled())
        failure = Failure{Failure::Kind::cancelled, "cancelled"};
      else
        failure = classify(rc, impl_->error);
    }
    if (failure && !hop.final_status) return std::unexpected(std::move(*failure));
    if (!hop.final_status) return std::unexpected(Failure{Failure::Kind::other, "the server sent no HTTP answer"});

    if (hop.head_done && hop.next == Hop::Next::too_many)
      return std::unexpected(Failure{Failure::Kind::too_many_redirects,
                                     fmt::format("the server sent more than {} redirects", opt.max_redirects)});
    if (hop.head_done && hop.next == Hop::Next::follow) {
      // A failure while dropping the redirect's body does not stop the
      // redirect, unless time ran out or the caller stopped.
      if (failure && (failure->kind == Failure::Kind::timeout || failure->kind == Failure::Kind::cancelled))
        return std::unexpected(std::move(*failure));
      // hop.url points at this variable, so it may change only now that the transfer is over.
      url = std::move(*hop.target);
      // Only 303 turns the request into a GET without a body; 301, 302, 307 and 308 repeat the
      // method and the body.
      if (hop.status == 303 && method != Method::get && method != Method::head) {
        method = Method::get;
        send_body = false;
      }
      ++followed;
      continue;
    }

    Answer answer;
    answer.status = hop.status;
    answer.final_url = std::move(url.text);
    answer.headers = std::move(hop.headers);
    // After a failure the part of the body already gathered is left out, so body_failure and body
    // are not both set here.
    if (failure)
      answer.body_failure = std::move(failure);
    else if (hop.want_body)
      answer.body = std::move(hop.body);
    return answer;
  }
}

// ---------------------------------------------------------------- base addresses

namespace {
// The test override of a service's address, if one is set.
std::optional<std::string> override_of(std::string_view service) {
  // The outer layer comes from with(), the inner one tells whether an override exists. The address
  // is copied out, so no reference into the map outlives the lock.
  auto over = globals().with([&](Globals& g) -> std::optional<std::string> {
    auto it = g.bases.find(service);
    if (it == g.bases.end()) return std::nullopt;
    return it->second;
  });
  if (over && *over) return **over;
  return std::nullopt;
}
}  // namespace

// The override comes first, so a test can also name a service that the table lacks.
std::optional<std::string> find_base(std::string_view service) {
  if (auto over = override_of(service)) return over;
  for (const auto& [name, url] : kBases)
    if (name == service) return std::string(url);
  return std::nullopt;
}

std::string base(std::string_view service) {
  if (auto found = find_base(service)) return *found;
  throw std::logic_error(fmt::format("no base address for the web service {}", service));
}

// The service brings its own address, so the table is not searched and an unknown name does not
// throw.
std::string base(const Service& service) {
  return override_of(service.name).value_or(std::string(service.address));
}

void set_base_for_tests(std::string_view service, std::string url) {
  (void)globals().with([&](Globals& g) { g.bases[std::string(service)] = std::move(url); });
}

// Each send reads this at its start, so existing clients pick it up too. An empty path leaves
// libcurl's default CA in use.
void set_test_ca(std::string pem_file) {
  (void)globals().with([&](Globals& g) { g.ca = std::move(pem_file); });
}

namespace {

std::string_view reason_phrase(uint16_t status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 103: return "Early Hints";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return {};
  }
}

}  // namespace

// 404 gives "404 Not Found"; 299 is not in the table and gives just "299".
std::string status_text(uint16_t status) {
  auto phrase = reason_phrase(status);
  return phrase.empty() ? fmt::format("{}", status) : fmt::format("{} {}", status, phrase);
}

}  // namespace pl::http
