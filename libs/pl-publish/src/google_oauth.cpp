/*
 * Runs a Google OAuth sign-in through the browser and stores the refresh token it yields. sign_in
 * reads the client ID and secret, opens a listener on the loopback address, hands the browser a
 * URL that names that listener, and waits there for the redirect. The code from the redirect is
 * then exchanged at the token endpoint, and the refresh token goes to the secret store. One
 * Pending object carries the listener, port, state and verifier through all of this, and its
 * destructor closes the listener on early returns. The port must be known before the URL is built.
 */
#include "pl/publish/google_oauth.hpp"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "pl/base/clock.hpp"
#include "pl/base/crypto.hpp"
#include "pl/base/ids.hpp"
#include "pl/base/text.hpp"
#include "pl/json/document.hpp"
#include "pl/model/artifact.hpp"
#include "pl/net/http.hpp"
#include "pl/net/url.hpp"
#include "pl/publish/common.hpp"
#include "pl/publish/keycheck.hpp"
#include "pl/publish/kinds/chrome.hpp"
#include "pl/runner/cancel.hpp"
#include "pl/runner/redact.hpp"
#include "pl/store/secrets.hpp"

namespace pl::publish::google_oauth {

namespace {

constexpr std::string_view kRefreshAccount = "chrome:refresh_token";
constexpr size_t kStateBytes = 24;
// PKCE wants a verifier of at least 43 characters, and 32 bytes in base64url give 43 before any
// padding, so fewer bytes would be too short.
constexpr size_t kVerifierBytes = 32;
constexpr size_t kMaxRequest = 8191;
constexpr size_t kReadChunk = 1024;

constexpr std::string_view kSignedIn = "You can close this tab and go back to Portlark.";
constexpr std::string_view kCancelled = "The sign in was cancelled. You can close this tab.";
constexpr std::string_view kWrongState = "This sign in did not start in Portlark.";

std::string system_error(int err) { return std::strerror(err); }

// Milliseconds left until the deadline, at least 0, rounded up.
int ms_left(clock::SteadyTime deadline) {
  // Rounding up keeps 0 for a deadline that has passed: 0.4 ms left gives 1, not 0, which callers
  // take as expired. The cap keeps the cast to int in range for very long limits.
  auto left = deadline - clock::steady_now();
  if (left <= std::chrono::steady_clock::duration::zero()) return 0;
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return ms > 1'000'000'000 ? 1'000'000'000 : static_cast<int>(ms);
}

Result<Pending> listen_loopback() {
  auto fail = [](int err) {
    return std::unexpected(msg(fmt::format("could not listen for the Google sign in: {}", system_error(err))));
  };
  // Pending owns the socket from here on, so a failing step below closes it through the
  // destructor. fail takes errno as an argument, before that close can change it.
  Pending p;
  p.listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (p.listener < 0) return fail(errno);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel pick a free port, and getsockname below reads back which one it was.
  a.sin_port = 0;
  socklen_t len = sizeof a;
  if (::bind(p.listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(p.listener, 16) != 0 ||
      ::getsockname(p.listener, reinterpret_cast<sockaddr*>(&a), &len) != 0)
    return fail(errno);
  p.port = ntohs(a.sin_port);
  return p;
}

// The first line of one request (without its line end), or nothing when the
// peer sent none within the read limit.
std::optional<std::string> first_line(int connection, std::chrono::milliseconds read_limit) {
  // One deadline covers the whole line, so a peer that sends a byte now and then does not get a
  // fresh read_limit with each read.
  const auto deadline = clock::steady_now() + read_limit;
  std::string data;
  std::array<char, kReadChunk> buf{};
  while (data.find('\n') == std::string::npos && data.size() < kMaxRequest) {
    pollfd p{connection, POLLIN, 0};
    const int left = ms_left(deadline);
    if (left == 0) return std::nullopt;
    int ready = ::poll(&p, 1, left);
    if (ready < 0 && errno == EINTR) continue;
    // Running out of time drops what has arrived so far, while a peer that closes early (recv
    // gives 0) still has its partial text used below.
    if (ready == 0) return std::nullopt;
    if (ready < 0) break;
    // The last read is shortened to fit the cap: with 7168 bytes held, at most 1023 more are
    // taken, which ends at 8191 exactly.
    ssize_t n = ::recv(connection, buf.data(), std::min(buf.size(), kMaxRequest - data.size()), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    data.append(buf.data(), static_cast<size_t>(n));
  }
  std::string text = text::from_utf8_lossy(data);
  std::string line = text.substr(0, text.find('\n'));
  if (line.ends_with('\r')) line.pop_back();
  if (line.empty()) return std::nullopt;
  return line;
}

// Closes after reading what the peer already sent, so the answer is not cut
// off by a reset.
void close_connection(int connection) {
  std::array<char, kReadChunk> buf{};
  // MSG_DONTWAIT takes only bytes that have already arrived, so an idle peer cannot hold up the
  // sign-in here.
  while (::recv(connection, buf.data(), buf.size(), MSG_DONTWAIT) > 0) {
  }
  ::close(connection);
}

enum class Wait { connection, cancelled, deadline };

// Blocks until a browser connects, the token is cancelled or the deadline passes. Each round works
// out the time left afresh, so an interrupted poll does not extend the wait.
Wait wait_for(const Pending& pending, const runner::CancelToken& cancel, clock::SteadyTime deadline) {
  while (true) {
    if (cancel.is_cancelled()) return Wait::cancelled;
    const int left = ms_left(deadline);
    if (left == 0) return Wait::deadline;
    std::array<pollfd, 2> fds{pollfd{pending.listener, POLLIN, 0}, pollfd{cancel.fd(), POLLIN, 0}};
    // Without the token's descriptor the flag is looked at now and then.
    const nfds_t count = fds[1].fd >= 0 ? 2 : 1;
    const int wait = count == 2 ? left : std::min(left, 200);
    int ready = ::poll(fds.data(), count, wait);
    if (ready < 0 && errno != EINTR) return Wait::deadline;
    // Looked at before the listener, so a cancel wins over a connection that arrives at the same
    // moment.
    if (cancel.is_cancelled()) return Wait::cancelled;
    if (ready > 0 && (fds[0].revents & POLLIN)) return Wait::connection;
  }
}

int minutes_of(std::chrono::milliseconds limit) {
  // Whole minutes, rounded down but at least 1 for the message: 150 seconds gives 2, 20 seconds
  // gives 1.
  auto minutes = std::chrono::duration_cast<std::chrono::seconds>(limit).count() / 60;
  return minutes < 1 ? 1 : static_cast<int>(minutes);
}

std::string sha256_base64url(std::string_view text) {
  return keycheck::base64url(crypto::sha256(crypto::as_bytes(text)));
}

}  // namespace

// ---------------------------------------------------------------- values

Endpoints Endpoints::defaults() {
  return Endpoints{http::base("google_auth") + "/o/oauth2/v2/auth", http::base("oauth") + "/token"};
}

// Assignment closes the current listener first, so the class must start listener off negative;
// otherwise a move would close a descriptor this object does not own.
Pending::Pending(Pending&& other) noexcept { *this = std::move(other); }

Pending& Pending::operator=(Pending&& other) noexcept {
  if (this != &other) {
    close_listener();
    // The source is left with -1, so its destructor does not close the descriptor that now belongs
    // to this object.
    listener = std::exchange(other.listener, -1);
    port = other.port;
    state = std::move(other.state);
    verifier = std::move(other.verifier);
    client = std::move(other.client);
    endpoints = std::move(other.endpoints);
  }
  return *this;
}

Pending::~Pending() { close_listener(); }

// Can be called more than once, as the listener is -1 after the first close. The port stays, so
// redirect_uri still gives the same address for the token exchange, where Google expects the one
// from the sign-in URL.
void Pending::close_listener() {
  if (listener >= 0) ::close(listener);
  listener = -1;
}

std::string Pending::redirect_uri() const { return fmt::format("http://127.0.0.1:{}", port); }

std::string Pending::auth_url() const {
  return google_oauth::auth_url(endpoints.auth, client.id, redirect_uri(), code_challenge(verifier), state);
}

// Looks up the ID, then the secret, under the profile's account names, and stops at the first one
// that is missing or blank. An error from the store itself is passed on by PL_TRY, not reported as
// an empty value.
Result<ClientCredentials> client_credentials(secrets::Secrets& secrets, std::optional<std::string_view> profile) {
  ClientCredentials out;
  for (auto [key, into] : {std::pair{"chrome:client_id", &out.id}, std::pair{"chrome:client_secret", &out.secret}}) {
    const std::string account = secrets::with_profile(key, profile);
    auto got = PL_TRY(secrets.get(account));
    std::string value = got ? std::string(text::trim_unicode(*got)) : std::string();
    if (value.empty())
      return std::unexpected(msg(fmt::format(
          "Save the OAuth client ID and secret first (Accounts, Chrome Web Store, or portlark accounts set "
          "chrome:client_id and chrome:client_secret): {} is empty.",
          account)));
    *into = std::move(value);
  }
  return out;
}

Result<std::string> random_string(size_t bytes) {
  std::vector<uint8_t> buf(bytes);
  ids::random_bytes(buf);
  return keycheck::base64url(crypto::Bytes(buf.data(), buf.size()));
}

Result<std::string> new_verifier() { return random_string(kVerifierBytes); }

// The challenge travels in the browser's URL while the verifier stays here until the exchange; the
// hash links the two without showing the verifier early.
std::string code_challenge(std::string_view verifier) { return sha256_base64url(verifier); }

std::string auth_url(std::string_view endpoint, std::string_view client_id, std::string_view redirect_uri,
                     std::string_view challenge, std::string_view state) {
  // The challenge method has to match code_challenge, which hashes with SHA-256. Google sends a
  // refresh token only for offline access, and asking for consent again makes it send one to a
  // person who has signed in before.
  auto url = http::with_query(endpoint, {{"client_id", std::string(client_id)},
                                         {"redirect_uri", std::string(redirect_uri)},
                                         {"response_type", "code"},
                                         {"scope", std::string(kScope)},
                                         {"code_challenge", std::string(challenge)},
                                         {"code_challenge_method", "S256"},
                                         {"state", std::string(state)},
                                         {"access_type", "offline"},
                                         {"prompt", "consent"}});
  return url ? *url : std::string(endpoint);
}

// Sorts a request line into a code, an error, a wrong state or nothing of interest. With the state
// xyz, "GET /?code=abc&state=xyz HTTP/1.1" gives the code abc, while "GET /favicon.ico HTTP/1.1"
// has neither code nor error and gives an empty Redirect.
Redirect parse_redirect(std::string_view first_line, std::string_view expected_state) {
  std::vector<std::string_view> words;
  size_t i = 0;
  while (i < first_line.size() && words.size() < 2) {
    while (i < first_line.size() && std::isspace(static_cast<unsigned char>(first_line[i]))) ++i;
    size_t start = i;
    while (i < first_line.size() && !std::isspace(static_cast<unsigned char>(first_line[i]))) ++i;
    if (i > start) words.push_back(first_line.substr(start, i - start));
  }
  if (words.size() < 2 || words[0] != "GET") return {};
  // The request line holds only a path and query, so a host is put in front to make a full URL of
  // it.
  auto pairs = http::query_pairs("http://127.0.0.1" + std::string(words[1]));
  if (!pairs) return {};
  std::optional<std::string> code, error, state;
  for (auto& [key, value] : *pairs) {
    if (key == "code") code = value;
    else if (key == "error") error = value;
    else if (key == "state") state = value;
  }
  if (!code && !error) return {};
  // Checked before the error is looked at, so an error from some other sign-in cannot end this
  // one.
  if (!state || *state != expected_state) return {Redirect::Kind::wrong_state, {}};
  if (error) return {Redirect::Kind::error, *error};
  return {Redirect::Kind::code, *code};
}

std::vector<std::pair<std::string, std::string>> exchange_body(std::string_view client_id,
                                                               std::string_view client_secret, std::string_view code,
                                                               std::string_view verifier,
                                                               std::string_view redirect_uri) {
  return {{"client_id", std::string(client_id)},         {"client_secret", std::string(client_secret)},
          {"code", std::string(code)},                   {"code_verifier", std::string(verifier)},
          {"grant_type", "authorization_code"},          {"redirect_uri", std::string(redirect_uri)}};
}

// Turns the token endpoint's answer into the refresh token or a message for the person. Success
// without a refresh token counts as a failure, since that token is what sign_in stores.
Result<std::string> refresh_token_from(uint16_t status, const json::Value& answer) {
  if (status >= 200 && status <= 299) {
    const std::string* token = keycheck::string_member(answer, "refresh_token");
    if (token && !token->empty()) return *token;
    return std::unexpected(msg(fmt::format(
        "Google signed you in but sent no refresh token: remove Portlark at {} and sign in again.", kPermissionsPage)));
  }
  const std::string* error = keycheck::string_member(answer, "error");
  const std::string* description = keycheck::string_member(answer, "error_description");
  const std::string word = error ? *error : std::string();
  const std::string more = description ? *description : std::string();
  // Without an error word only the status is left to report, as in "Google sign in failed (502)."
  if (word.empty()) return std::unexpected(msg(fmt::format("Google sign in failed ({}).", status)));
  if (word == "invalid_grant")
    return std::unexpected(msg("Google refused the sign in code (it was used or has expired): sign in again."));
  if (word == "invalid_client")
    return std::unexpected(msg(
        "Google does not accept this client ID and secret: check both in Accounts (the client type must be Desktop app)."));
  if (more.empty()) return std::unexpected(msg(fmt::format("Google sign in failed: {}.", word)));
  return std::unexpected(msg(fmt::format("Google sign in failed: {} ({}).", word, more)));
}

// The sentence goes into the HTML unescaped, so it must be fixed text; sign_in passes only the
// constants above.
std::string page(std::string_view sentence) {
  return fmt::format(
      "<!doctype html><meta charset=\"utf-8\"><title>Portlark</title><body "
      "style=\"font-family:-apple-system,sans-serif;margin:3em\"><p>{}</p></body>",
      sentence);
}

// Shuts only the sending side, so the caller must still call close_connection.
void respond(int connection, std::string_view status, std::string_view body) {
  std::string out = fmt::format(
      "HTTP/1.1 {}\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: {}\r\nConnection: close\r\n\r\n",
      status, body.size());
  out.append(body);
  size_t sent = 0;
  while (sent < out.size()) {
    // send may take only part of the answer, so sent marks where to go on. MSG_NOSIGNAL turns a
    // write to a closed connection into an error instead of a SIGPIPE, which by default ends the
    // process.
    ssize_t n = ::send(connection, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // the browser went away: nothing to tell it
    sent += static_cast<size_t>(n);
  }
  ::shutdown(connection, SHUT_WR);
}

// ---------------------------------------------------------------- the sign-in

Result<std::string> sign_in(const Endpoints& endpoints, std::chrono::seconds limit, secrets::Secrets& secrets,
                            const runner::CancelToken& cancel, std::optional<std::string> profile,
                            const Opener& open) {
  return sign_in(endpoints, std::chrono::milliseconds(limit), kReadLimit, secrets, cancel, std::move(profile), open);
}

Result<std::string> sign_in(const Endpoints& endpoints, std::chrono::milliseconds limit,
                            std::chrono::milliseconds read_limit, secrets::Secrets& secrets,
                            const runner::CancelToken& cancel, std::optional<std::string> profile,
                            const Opener& open) {
  // The view points into profile, so profile must stay unmoved until the last use of the view.
  std::optional<std::string_view> profile_view;
  if (profile) profile_view = *profile;
  auto client = PL_TRY(client_credentials(secrets, profile_view));
  Pending pending = PL_TRY(listen_loopback());
  pending.state = PL_TRY(random_string(kStateBytes));
  pending.verifier = PL_TRY(new_verifier());
  pending.client = std::move(client);
  pending.endpoints = endpoints;
  // The listener is already up, so a redirect that comes quickly waits in its queue until accept4
  // takes it.
  PL_TRY(open(pending.auth_url()));

  // The limit starts once open has returned. It is not renewed in the loop, so stray requests do
  // not lengthen the wait.
  const auto deadline = clock::steady_now() + limit;
  std::string code;
  while (code.empty()) {
    switch (wait_for(pending, cancel, deadline)) {
      case Wait::cancelled:
        return std::unexpected(msg("The Google sign in was cancelled."));
      case Wait::deadline:
        return std::unexpected(
            msg(fmt::format("Nobody signed in within {} minutes: start the sign in again.", minutes_of(limit))));
      case Wait::connection:
        break;
    }
    const int connection = ::accept4(pending.listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) continue;
    auto line = first_line(connection, read_limit);
    if (!line) {
      ::close(connection);
      continue;
    }
    const Redirect got = parse_redirect(*line, pending.state);
    switch (got.kind) {
      case Redirect::Kind::nothing:
        respond(connection, "404 Not Found", "");
        break;
      case Redirect::Kind::wrong_state:
        respond(connection, "400 Bad Request", page(kWrongState));
        break;
      case Redirect::Kind::error:
        respond(connection, "200 OK", page(kCancelled));
        // The returns below skip the shared close at the end of the loop body, so the connection
        // is closed here.
        close_connection(connection);
        if (got.value == "access_denied") return std::unexpected(msg("Google sign in was cancelled in the browser."));
        return std::unexpected(msg(fmt::format("Google sign in was refused: {}.", got.value)));
      case Redirect::Kind::code:
        respond(connection, "200 OK", page(kSignedIn));
        code = got.value;
        break;
    }
    close_connection(connection);
  }
  pending.close_listener();

  // These three go out in the request body, so the redactor is given them before an error about
  // that request is put into words.
  runner::Redactor redactor;
  redactor.add(pending.client.secret);
  redactor.add(code);
  redactor.add(pending.verifier);
  auto http_client = PL_TRY(common::http());
  http::Request request;
  request.method = http::Method::post;
  request.url = endpoints.token;
  request.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
  request.headers.emplace_back("Accept", "application/json");
  request.body = http::form_body(
      exchange_body(pending.client.id, pending.client.secret, code, pending.verifier, pending.redirect_uri()));
  request.carries_secret = true;
  auto answer = http_client.send(request);
  if (!answer) return std::unexpected(common::http_err("Google sign in", request, answer.error(), redactor));
  // A body that is missing or not JSON leaves this at its default value, and the status still
  // reaches refresh_token_from.
  json::Value body;
  if (answer->body)
    if (auto parsed = json::parse_value(*answer->body)) body = std::move(*parsed);
  const std::string token = PL_TRY(refresh_token_from(answer->status, body));
  // Success is reported only after the store has taken the token, as a failed write returns here.
  PL_TRY(secrets.set(secrets::with_profile(kRefreshAccount, profile_view), token));

  // This config is not saved; it is built only to give account_label the profile to name.
  model::DestinationConfig config;
  config.kind = std::string(chrome::kKind);
  config.label = "Chrome Web Store";
  if (profile) config.settings["account"] = *profile;
  return fmt::format("Signed in. The Chrome Web Store refresh token is stored for {}.",
                     common::account_label(config, kRefreshAccount));
}

}  // namespace pl::publish::google_oauth
