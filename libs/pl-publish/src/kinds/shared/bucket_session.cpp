/*
 * Talks to an S3-style bucket over signed HTTP: it looks up an object, uploads a file, or lists
 * one entry. Each operation fills a Call, request() turns that into a signed http::Request, send()
 * hands it to the client, and the status decides the outcome. When an upload or a listing is
 * refused, the XML body is parsed into a Refusal, and explain() turns a Refusal into advice for
 * the user. The account's keys serve both for signing and for the redactor, which masks them in
 * error text.
 */
#include "pl/publish/kinds/bucket_session.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <fmt/format.h>

#include "pl/base/clock.hpp"
#include "pl/base/fsx.hpp"
#include "pl/base/text.hpp"
#include "pl/publish/common.hpp"
#include "pl/model/host.hpp"

namespace pl::publish::bucket {

namespace {

// Spaces, control characters and bytes from 0x80 up all fail, whether char is signed or not. An
// empty value passes.
bool visible_ascii(std::string_view value) {
  return std::all_of(value.begin(), value.end(), [](char c) { return c > 0x20 && c < 0x7f; });
}

bool success(uint16_t status) { return status >= 200 && status <= 299; }

// Gives an empty string when there is no body or reading it failed, so the caller can still report
// the status.
std::string body_text(const http::Answer& answer) {
  if (!answer.body || answer.body_failure) return {};
  return text::from_utf8_lossy(*answer.body);
}

Error changed(const std::filesystem::path& file, uint64_t size) {
  return msg(fmt::format("{} changed while it was sent (it is no longer {} bytes). Publish again.", file.string(),
                         size));
}

}  // namespace

// ---------------------------------------------------------------- keys

Account Account::create(std::string_view access_key_id, std::string_view secret_access_key) {
  return Account{std::string(text::trim_unicode(access_key_id)), std::string(text::trim_unicode(secret_access_key)),
                 std::nullopt};
}

// Any earlier token is dropped first. A missing token, or one of only whitespace such as "  ",
// therefore leaves the account without one, and no empty token header is ever signed.
Account Account::with_token(Account account, std::optional<std::string_view> token) {
  account.session_token.reset();
  if (token) {
    std::string trimmed(text::trim_unicode(*token));
    if (!trimmed.empty()) account.session_token = std::move(trimmed);
  }
  return account;
}

// ---------------------------------------------------------------- answers

std::optional<uint64_t> content_length(std::string_view value) {
  // Values are refused rather than trimmed, so " 42" and "4 2" both give no length.
  if (!visible_ascii(value)) return std::nullopt;
  return text::read_u64(value);
}

Refusal refusal(uint16_t status, std::string_view body) {
  return Refusal{xml_tag(body, "Code"), xml_tag(body, "Message"), status};
}

// The service's error code is more precise than the status, so it is tried first. An unlisted code
// is shown with its message; without a message the status decides. For example, a 503 with an
// unlisted code and no message ends as "HTTP 503".
std::string Refusal::explain(const Place& place) const {
  const std::string& b = place.bucket;
  if (code) {
    const std::string& c = *code;
    if (c == "AccessDenied" || c == "AllAccessDisabled")
      return fmt::format("this key may not write to {}. Give it write access to the bucket.", b);
    if (c == "NoSuchBucket")
      return fmt::format("there is no bucket called {} here. Check the name, the region and the endpoint.", b);
    if (c == "InvalidAccessKeyId")
      return fmt::format("{} does not know this access key ID. Check the key and the endpoint or region.",
                         service_name(place.provider));
    if (c == "RequestTimeTooSkewed")
      return fmt::format("{}'s clock is off by more than 15 minutes. Fix the date and time.", model::this_computer());
    if (c == "SignatureDoesNotMatch")
      return "the secret access key does not match the access key ID, or the region is wrong. Check both keys and "
             "the region.";
    if (c == "PermanentRedirect" || c == "AuthorizationHeaderMalformed" || c == "AuthorizationQueryParametersError")
      return "the region does not match the bucket's. Use the region the bucket was made in.";
    if (message) return fmt::format("{}: {}", c, *message);
  }
  // Redirects get this far because open() asks for a client that does not follow them.
  if (status == 301 || status == 307)
    return "the bucket lives in another region or at another address. Check the region and the endpoint.";
  if (status == 401 || status == 403)
    return fmt::format("the key was refused (HTTP {}). Check the keys, and that they may write to {}.", status, b);
  if (status == 404) return fmt::format("{} was not found. Check the bucket name and the endpoint.", b);
  return fmt::format("HTTP {}", status);
}

// ---------------------------------------------------------------- session

Session::Session(Place place, Account account, std::chrono::milliseconds timeout, http::Client client)
    : place_(std::move(place)), account_(std::move(account)), timeout_(timeout), client_(std::move(client)) {
  // Reads account_, not the parameter, which has already been moved from. The access key ID is
  // masked along with the secrets.
  std::vector<std::string> keys = {account_.secret_access_key, account_.access_key_id};
  if (account_.session_token) keys.push_back(*account_.session_token);
  redactor_ = runner::Redactor(std::move(keys));
}

Result<Session> Session::open(Place place, Account account, std::chrono::milliseconds timeout) {
  // A signed request is valid for its one host: a redirect is an answer.
  auto client = PL_TRY(common::http(false));
  return Session(std::move(place), std::move(account), timeout, std::move(client));
}

// Builds the path and the headers that the signature covers. canonical_request() and request()
// both use it, so the two cannot drift apart.
std::pair<std::string, std::vector<sigv4::Pair>> Session::signed_parts(const Call& call,
                                                                       std::string_view amz_date) const {
  // The host is signed here, but request() does not add it to its own headers, so place_.host must
  // equal the Host that is sent for place_.origin.
  std::vector<sigv4::Pair> headers = {
      {"host", place_.host}, {"x-amz-content-sha256", call.payload_sha256}, {"x-amz-date", std::string(amz_date)}};
  headers.insert(headers.end(), call.headers.begin(), call.headers.end());
  if (account_.session_token) headers.emplace_back("x-amz-security-token", *account_.session_token);
  std::string path = place_.path;
  // With place_.path "/b", the key "x.zip" gives "/b/x.zip" and an empty key leaves "/b". If both
  // are empty the path becomes "/", since a request path cannot be empty.
  if (!call.key.empty())
    path += "/" + sigv4::uri_encode(call.key, true);
  else if (path.empty())
    path = "/";
  return {std::move(path), std::move(headers)};
}

std::string Session::canonical_request(const Call& call, std::string_view amz_date) const {
  const auto [path, headers] = signed_parts(call, amz_date);
  return sigv4::canonical_request({http::method_name(call.method), path, call.query, headers, call.payload_sha256,
                                   place_.region, "s3", amz_date})
      .request;
}

http::Request Session::request(const Call& call) const {
  // A clock before 1970 is clamped to zero, because the cast would turn a negative time into a
  // huge one. The one date string is used for both signing and sending; a second clock reading
  // could differ and break the signature.
  const std::string date = sigv4::amz_date(static_cast<uint64_t>(std::max<int64_t>(0, clock::unix_seconds())));
  const auto [path, signed_headers] = signed_parts(call, date);
  const sigv4::SignRequest to_sign{http::method_name(call.method), path, call.query, signed_headers,
                                   call.payload_sha256, place_.region, "s3", date};
  const std::string authorization =
      sigv4::sign(to_sign, sigv4::SigningKeys{account_.access_key_id, account_.secret_access_key});

  http::Request r;
  r.method = call.method;
  r.url = place_.origin + path;
  // The query is sent in its canonical form, the same form that is signed.
  if (!call.query.empty()) r.url += "?" + sigv4::canonical_query(call.query);
  r.total = timeout_;
  // These repeat the signed headers from signed_parts(), apart from the host. A header added there
  // must be added here too, or the service will compute a different signature.
  r.headers = {{"x-amz-date", date}, {"x-amz-content-sha256", call.payload_sha256}, {"authorization", authorization}};
  r.headers.insert(r.headers.end(), call.headers.begin(), call.headers.end());
  if (account_.session_token) {
    r.headers.emplace_back("x-amz-security-token", *account_.session_token);
    // The token works alone, unlike the signature: never over plain http
    // to another machine.
    r.carries_secret = true;
  }
  return r;
}

// A refusal is still an answer here; only a failed exchange is an error, so callers must check the
// status themselves.
std::expected<http::Answer, http::Failure> Session::send(const http::Request& request) {
  return client_.send(request);
}

Error Session::masked(std::string text) const { return msg(redactor_.apply(std::move(text))); }

Result<Object> Session::head(std::string_view key) {
  const std::string shown = display(place_.bucket, key);
  const http::Request r = request(Call{.method = http::Method::head, .key = std::string(key)});
  auto answer = send(r);
  if (!answer) return std::unexpected(common::http_err("could not reach " + shown, r, answer.error(), redactor_));
  const uint16_t status = answer->status;
  // A refused lookup counts the same as a missing object, so a key that may write but not read can
  // still go on to upload.
  if (status == 401 || status == 403 || status == 404) return Object{};
  if (!success(status))
    return std::unexpected(
        masked(fmt::format("could not look for {}: {}", shown, Refusal{.status = status}.explain(place_))));
  Object object{.present = true};
  if (auto length = answer->header("content-length")) object.length = content_length(*length);
  // Lower case lets the digest be compared as plain text, so "AB12" and "ab12" match. It is the
  // value put_file() stored as metadata.
  if (auto digest = answer->header("x-amz-meta-sha256"); digest && visible_ascii(*digest))
    object.digest = text::to_ascii_lower(text::trim_unicode(*digest));
  return object;
}

Status Session::put_file(std::string_view key, const std::filesystem::path& file, uint64_t size,
                         std::string_view sha256, bool feed) {
  const std::string shown = display(place_.bucket, key);
  // The digest is used twice: as the signed payload hash, and as metadata that head() reads back
  // later. The metadata header goes in the Call because x-amz headers must be signed.
  Call call{.payload_sha256 = std::string(sha256),
            .headers = {{"x-amz-meta-sha256", std::string(sha256)}},
            .method = http::Method::put,
            .key = std::string(key)};
  http::Request r = request(call);
  // Headers added from here on come after signing, so the signature does not cover them.
  r.headers.emplace_back("content-type", std::string(content_type(file)));
  r.headers.emplace_back("content-length", std::to_string(size));
  if (feed) r.headers.emplace_back("cache-control", "no-cache, max-age=0");

  // A large file streams from the open file, so at most one piece is in memory.
  fsx::File open;
  // Carries the reason for a failed read out of the callback, which can only return an empty
  // optional. It is shared so that copies of the callback write to the same record.
  struct Reading {
    int errnum = 0;
    bool short_file = false;
  };
  auto reading = std::make_shared<Reading>();
  if (size > kMemoryLimit) {
    open = fsx::File(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (!open) return std::unexpected(io_error(errno));
    // The callback holds only the descriptor number, so the file must stay open until send()
    // returns. That is why it is declared outside this block.
    const int fd = open.fd();
    r.body_stream = http::BodyStream{
        size, [fd, reading, hook = on_piece_](char* into, size_t room) -> std::optional<size_t> {
          for (;;) {
            const ssize_t n = ::read(fd, into, std::min(room, kPiece));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
              reading->errnum = errno;
              return std::nullopt;
            }
            // End of file here is taken to mean the file is shorter than the announced size. This
            // relies on the client not asking again once it has all the bytes.
            if (n == 0) {
              reading->short_file = true;
              return std::nullopt;
            }
            if (hook) hook(static_cast<size_t>(n));
            return static_cast<size_t>(n);
          }
        }};
  } else {
    auto bytes = fsx::read_all(file);
    if (!bytes) return std::unexpected(bytes.error());
    // The length and digest were fixed before this read, so a file that has grown or shrunk since
    // then is not sent.
    if (bytes->size() != size) return std::unexpected(changed(file, size));
    r.body = std::move(*bytes);
  }

  auto answer = send(r);
  // The local causes are checked before the answer, so a disk error or a shortened file is not
  // reported as a network failure.
  if (reading->errnum != 0) return std::unexpected(io_error(reading->errnum));
  if (reading->short_file) return std::unexpected(changed(file, size));
  if (!answer) return std::unexpected(common::http_err("upload of " + shown + " failed", r, answer.error(), redactor_));
  if (success(answer->status)) return {};
  const Refusal why = refusal(answer->status, body_text(*answer));
  return std::unexpected(masked(fmt::format("upload of {} was refused: {}", shown, why.explain(place_))));
}

// The listing itself is discarded; only whether it was allowed matters. The error is a Refusal
// when the service answered and an Error when it could not be reached, so callers can tell the two
// apart.
std::expected<void, std::variant<Refusal, Error>> Session::list_one() {
  const http::Request r = request(Call{.query = {{"list-type", "2"}, {"max-keys", "1"}}});
  auto answer = send(r);
  if (!answer)
    return std::unexpected(
        common::http_err("could not reach " + display(place_.bucket, ""), r, answer.error(), redactor_));
  if (success(answer->status)) return {};
  Refusal why = refusal(answer->status, body_text(*answer));
  // The Refusal leaves as raw fields rather than finished text, so both are masked here in case
  // the service echoed a key.
  for (auto* part : {&why.code, &why.message})
    if (*part) *part = redactor_.apply(std::move(**part));
  return std::unexpected(std::move(why));
}

}  // namespace pl::publish::bucket
