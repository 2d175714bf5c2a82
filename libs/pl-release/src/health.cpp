/*
 * Checks web addresses and reads update feeds over HTTP, turning each outcome, failures included,
 * into a plain record. A request goes through a client made for one call, and `request` fills the
 * record for GET and HEAD alike. `check_url` tries HEAD first and falls back to GET, while
 * `read_feed` builds on `fetch` and sorts its outcome into text, no feed or failed. The wording of
 * the errors is shared state of a kind: `head_stands` recognises failures by the sentences
 * `error_text` makes.
 */
#include "pl/release/health.hpp"

#include "pl/base/clock.hpp"
#include "pl/base/text.hpp"

namespace pl::release::health {

namespace {

// `head_stands` looks for the opening "only http", so a rewording has to keep it or change that
// test too.
constexpr std::string_view kNotHttp = "only http and https URLs can be checked";

uint64_t millis_since(clock::SteadyTime start) {
  auto d = clock::steady_now() - start;
  // A negative span cast to unsigned would become a huge number, so it counts as 0.
  if (d.count() < 0) return 0;
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

// "5", or "1.5" for a limit that is not whole seconds.
std::string seconds_text(std::chrono::milliseconds limit) {
  if (limit.count() % 1000 == 0) return std::to_string(limit.count() / 1000);
  return fmt::format("{:g}", static_cast<double>(limit.count()) / 1000.0);
}

// A HEAD answer that a GET would not improve: an answer below 400, a time-out,
// a refused connection, or an address that is not http or https.
bool head_stands(const HealthCheck& head) {
  // A 301 or 200 stands; a 405 or 500 does not, since a server may refuse HEAD and still answer
  // GET.
  if (head.status) return *head.status <= 399;
  if (!head.error) return true;
  const std::string& e = *head.error;
  // These texts come from `error_text`. If one is reworded there alone, that failure starts to
  // cost a second request.
  return e.starts_with("no answer within") || e == "could not connect" || e.starts_with("only http");
}

}  // namespace

std::string error_text(const http::Failure& failure, std::chrono::milliseconds limit) {
  using Kind = http::Failure::Kind;
  switch (failure.kind) {
    case Kind::timeout: return fmt::format("no answer within {} s", seconds_text(limit));
    case Kind::connect: return "could not connect";
    case Kind::too_many_redirects: return "too many redirects";
    // The size is written out in the sentence, so a change of `kMaxBody` needs a change here.
    case Kind::body_too_large: return "the response is larger than 10 MB";
    case Kind::bad_url: return std::string(kNotHttp);
    default: return failure.text;
  }
}

// The status stays unset, which is how `check_url` tells a request without an answer from one with
// a bad status.
HealthCheck failed(std::string_view address, std::string_view method, uint64_t millis, std::string error) {
  HealthCheck h;
  h.url = std::string(address);
  h.method = std::string(method);
  h.millis = millis;
  h.error = std::move(error);
  return h;
}

std::string describe(const HealthCheck& check) {
  // The error goes first because a 200 whose body failed has both, and "HTTP 200" would hide the
  // failure.
  if (check.error) return *check.error;
  if (check.status) return fmt::format("HTTP {}", *check.status);
  return "no answer";
}

std::optional<uint64_t> read_content_length(std::string_view value) {
  for (char c : value) {
    auto b = static_cast<unsigned char>(c);
    // The cast above makes bytes over 0x7F compare as large values, so they are refused whether or
    // not `char` is signed.
    if (b != '\t' && (b < 0x20 || b > 0x7E)) return std::nullopt;
  }
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  return text::read_u64(value);
}

Checked<http::Client> client(std::chrono::milliseconds limit) {
  return http::Client::create(http::Options{
      .user_agent = std::string(kUserAgent), .total = limit, .max_body = kMaxBody, .max_redirects = 10});
}
Checked<http::Client> client() { return client(kLimit); }

Fetched request(http::Client& client, std::string_view address, http::Method method) {
  const std::string_view name = http::method_name(method);
  const bool is_get = method == http::Method::get;
  http::Request req{.method = method, .url = std::string(address)};
  req.read_body = [is_get](uint16_t status) { return is_get && status >= 200 && status <= 299; };

  auto start = clock::steady_now();
  auto answer = client.send(req);
  if (!answer) {
    if (answer.error().kind == http::Failure::Kind::bad_url) return {failed(address, name, 0, std::string(kNotHttp)), {}};
    return {failed(address, name, millis_since(start), error_text(answer.error(), client.options().total)), {}};
  }

  Fetched out;
  HealthCheck& h = out.check;
  h.url = std::string(address);
  h.method = std::string(name);
  h.status = answer->status;
  h.final_url = answer->final_url;
  if (auto length = answer->header("content-length")) h.content_length = read_content_length(*length);
  h.ok = answer->status >= 200 && answer->status <= 299;
  if (h.ok && is_get) {
    // The status stays set although `ok` is withdrawn: a 200 with a body over the limit keeps 200
    // beside its error.
    if (answer->body_failure) {
      h.ok = false;
      h.error = error_text(*answer->body_failure, client.options().total);
    } else if (answer->body) {
      out.body = text::from_utf8_lossy(*answer->body);
    }
  }
  h.millis = millis_since(start);
  return out;
}

Fetched fetch(std::string_view address, std::chrono::milliseconds limit) {
  auto c = client(limit);
  if (!c) return {failed(address, "GET", 0, c.error()), {}};
  return request(*c, address, http::Method::get);
}
Fetched fetch(std::string_view address) { return fetch(address, kLimit); }

HealthCheck check_url(std::string_view address, std::chrono::milliseconds limit) {
  auto c = client(limit);
  if (!c) return failed(address, "HEAD", 0, c.error());
  HealthCheck head = request(*c, address, http::Method::head).check;
  if (head_stands(head)) return head;
  // The body of this GET only proves that it can be read; it is dropped.
  HealthCheck get = request(*c, address, http::Method::get).check;
  // If HEAD got 500 and the GET then times out, the 500 is returned, as it says more than the
  // time-out.
  return get.status ? get : head;
}
HealthCheck check_url(std::string_view address) { return check_url(address, kLimit); }

FeedText read_feed(std::string_view address, std::chrono::milliseconds limit) {
  auto f = fetch(address, limit);
  // An empty body is still a body, so it gives text. Of the answers without one, only a 404 means
  // that there is no feed.
  if (f.body) return {FeedText::Kind::text, std::move(*f.body)};
  if (f.check.status == 404) return {FeedText::Kind::no_feed, {}};
  return {FeedText::Kind::failed, describe(f.check)};
}
FeedText read_feed(std::string_view address) { return read_feed(address, kLimit); }

}  // namespace pl::release::health
