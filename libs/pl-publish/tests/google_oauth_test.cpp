// The Google sign-in: its values, and whole sign-ins against a real loopback
// listener with a test opener that plays the browser and a loopback server
// as the token endpoint.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "pl/json/json.hpp"
#include "pl/library/context.hpp"
#include "pl/net/url.hpp"
#include "pl/publish/google_oauth.hpp"
#include "pl/runner/cancel.hpp"
#include "pl/store/secrets.hpp"
#include "testkit/http_server.hpp"
#include "testkit/testkit.hpp"

namespace {

namespace google = pl::publish::google_oauth;
using Kind = google::Redirect::Kind;
using namespace std::chrono_literals;

const std::string kEmptyClient =
    "Save the OAuth client ID and secret first (Accounts, Chrome Web Store, or portlark accounts set chrome:client_id "
    "and chrome:client_secret): ";

TEST(GoogleValues, RandomStringsAndTheChallenge) {
  EXPECT_EQ(google::random_string(24)->size(), 32u);
  auto verifier = google::new_verifier();
  ASSERT_TRUE(verifier);
  EXPECT_EQ(verifier->size(), 43u);
  EXPECT_EQ(verifier->find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
            std::string::npos);
  EXPECT_NE(*verifier, *google::new_verifier());
  // RFC 7636, appendix B.
  EXPECT_EQ(google::code_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST(GoogleValues, AuthorizationAddress) {
  EXPECT_EQ(google::auth_url("https://auth.example/o/oauth2/v2/auth", "id 1.apps", "http://127.0.0.1:5000", "ch", "st"),
            "https://auth.example/o/oauth2/v2/auth?client_id=id%201.apps&redirect_uri=http%3A%2F%2F127.0.0.1%3A5000&"
            "response_type=code&scope=https%3A%2F%2Fwww.googleapis.com%2Fauth%2Fchromewebstore&code_challenge=ch&"
            "code_challenge_method=S256&state=st&access_type=offline&prompt=consent");
  EXPECT_EQ(google::auth_url("not an address", "a", "b", "c", "d"), "not an address");
  auto defaults = google::Endpoints::defaults();
  EXPECT_EQ(defaults.auth, "https://accounts.google.com/o/oauth2/v2/auth");
  EXPECT_EQ(defaults.token, "https://oauth2.googleapis.com/token");
}

TEST(GoogleValues, Redirects) {
  const std::tuple<std::string, google::Redirect> cases[] = {
      {"GET /?code=4%2F0a&state=s HTTP/1.1", {Kind::code, "4/0a"}},
      {"GET /?state=s&code=a+b&scope=x HTTP/1.1", {Kind::code, "a b"}},
      {"GET /?code=c&error=access_denied&state=s HTTP/1.1", {Kind::error, "access_denied"}},
      {"GET /?error=server_error&state=t&state=s", {Kind::error, "server_error"}},
      {"GET /?code=c&state=other HTTP/1.1", {Kind::wrong_state, ""}},
      {"GET /?code=c HTTP/1.1", {Kind::wrong_state, ""}},
      {"GET /?code=c&state=S HTTP/1.1", {Kind::wrong_state, ""}},
      {"GET /favicon.ico HTTP/1.1", {}},
      {"GET /?state=s HTTP/1.1", {}},
      {"POST /?code=c&state=s HTTP/1.1", {}},
      {"get /?code=c&state=s HTTP/1.1", {}},
      {"GET", {}},
      {"GET  \t/?code=c&state=s", {Kind::code, "c"}},
      {"GET /a b?code=c&state=s", {}},
      {"", {}},
  };
  for (const auto& [line, want] : cases) EXPECT_EQ(google::parse_redirect(line, "s"), want) << line;
}

TEST(GoogleValues, ExchangeAndTokenAnswers) {
  using Fields = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(google::exchange_body("i", "s", "c", "v", "r"),
            (Fields{{"client_id", "i"}, {"client_secret", "s"}, {"code", "c"}, {"code_verifier", "v"},
                    {"grant_type", "authorization_code"}, {"redirect_uri", "r"}}));
  const std::string none =
      "Google signed you in but sent no refresh token: remove Portlark at https://myaccount.google.com/permissions and "
      "sign in again.";
  const std::tuple<int, std::string, std::string> cases[] = {
      {200, R"({"refresh_token":"rt"})", "rt"},
      {201, R"({"refresh_token":"rt","access_token":"a"})", "rt"},
      {200, R"({"refresh_token":""})", none},
      {200, R"({"access_token":"a"})", none},
      {400, "not json", "Google sign in failed (400)."},
      {400, R"({"error":"invalid_grant"})", "Google refused the sign in code (it was used or has expired): sign in again."},
      {401, R"({"error":"invalid_client","error_description":"x"})",
       "Google does not accept this client ID and secret: check both in Accounts (the client type must be Desktop app)."},
      {400, R"({"error":"invalid_request"})", "Google sign in failed: invalid_request."},
      {400, R"({"error":"invalid_scope","error_description":"Bad scope"})", "Google sign in failed: invalid_scope (Bad scope)."},
      {500, R"({"error":7})", "Google sign in failed (500)."},
  };
  for (const auto& [status, body, want] : cases) {
    auto parsed = pl::json::parse_value(body);
    auto got = google::refresh_token_from(static_cast<uint16_t>(status), parsed ? *parsed : pl::json::Value());
    EXPECT_EQ(got ? *got : got.error().display(), want) << status << " " << body;
  }
}

// ---------------------------------------------------------------- whole sign-ins

// Sends the bytes to 127.0.0.1:port and reads the answer until the server closes.
std::string exchange(int port, const std::string& bytes, bool send_nothing = false) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return "no connection";
  }
  if (!send_nothing) (void)::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  std::string out;
  char buf[2048];
  while (true) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 10000) <= 0) break;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

struct Address {
  int port = 0;
  std::string state, challenge, redirect;
};

Address read_address(const std::string& address) {
  Address out;
  const auto pairs = pl::http::query_pairs(address).value();
  for (const auto& [k, v] : pairs) {
    if (k == "state") out.state = v;
    if (k == "code_challenge") out.challenge = v;
    if (k == "redirect_uri") out.redirect = v;
  }
  out.port = std::stoi(out.redirect.substr(out.redirect.rfind(':') + 1));
  return out;
}

struct GoogleSignIn : ::testing::Test {
  testkit::TempDir dir;
  pl::Context ctx = pl::Context::open_for_tests(dir / "store").value();
  pl::secrets::Secrets& secrets = ctx.secrets;
  testkit::HttpServer server;
  pl::runner::CancelToken cancel;
  std::thread browser;
  std::vector<std::string> answers;  // what the browser was answered, in order
  std::vector<std::string> addresses;
  google::Endpoints endpoints{"https://auth.example/o/oauth2/v2/auth", ""};

  void SetUp() override {
    endpoints.token = server.url("/token");
    ASSERT_TRUE(secrets.set("chrome:client_id", "cid.apps").has_value());
    ASSERT_TRUE(secrets.set("chrome:client_secret", "csecret").has_value());
  }
  void TearDown() override {
    if (browser.joinable()) browser.join();
  }
  // An opener that plays the browser on a thread of its own: each step gets
  // the address's values and returns the request's bytes ("" sends nothing).
  google::Opener opener(std::vector<std::function<std::string(const Address&)>> steps) {
    return [this, steps](const std::string& address) -> pl::Status {
      addresses.push_back(address);
      Address at = read_address(address);
      browser = std::thread([this, steps, at] {
        for (const auto& step : steps) {
          std::string bytes = step(at);
          answers.push_back(exchange(at.port, bytes, bytes.empty()));
        }
      });
      return {};
    };
  }
  pl::Result<std::string> run(google::Opener open, std::optional<std::string> profile = std::nullopt,
                              std::chrono::milliseconds limit = 20s) {
    return google::sign_in(endpoints, limit, 300ms, secrets, cancel, std::move(profile), open);
  }
  // The token endpoint answers only a verifier that hashes to the address's challenge.
  void token_endpoint(std::string answer = R"({"refresh_token":"rt-1","access_token":"at"})") {
    server.on_request("/token", [this, answer](const testkit::Seen& seen) {
      Address at = read_address(addresses.at(0));
      auto form = pl::http::query_pairs("http://x/?" + seen.body).value();
      std::vector<std::string> names;
      std::string verifier;
      for (const auto& [k, v] : form) {
        names.push_back(k);
        if (k == "code_verifier") verifier = v;
      }
      bool good = names == std::vector<std::string>{"client_id", "client_secret", "code", "code_verifier",
                                                    "grant_type", "redirect_uri"} &&
                  google::code_challenge(verifier) == at.challenge;
      return testkit::Reply{.status = good ? 200 : 400,
                            .body = good ? answer : R"({"error":"invalid_grant"})",
                            .content_type = "application/json"};
    });
  }
};

std::string get(const Address& at, const std::string& query) {
  return "GET /?" + query + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(at.port) + "\r\n\r\n";
}

TEST_F(GoogleSignIn, WaitsPastOtherRequestsAndStoresTheToken) {
  token_endpoint();
  auto got = run(opener({
      [](const Address& at) { return "GET /favicon.ico HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(at.port) + "\r\n\r\n"; },
      [](const Address& at) { return get(at, "code=c0&state=wrong"); },
      [](const Address& at) { return "POST /?code=c0&state=" + at.state + " HTTP/1.1\r\nContent-Length: 0\r\n\r\n"; },
      [](const Address&) { return std::string(); },  // a connection that sends nothing
      [](const Address& at) { return get(at, "code=4%2F0code&scope=x&state=" + at.state); },
  }));
  ASSERT_TRUE(got) << got.error().display();
  EXPECT_EQ(*got, "Signed in. The Chrome Web Store refresh token is stored for Chrome Web Store (default).");
  browser.join();
  ASSERT_EQ(answers.size(), 5u);
  const std::string not_found =
      "HTTP/1.1 404 Not Found\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
  EXPECT_EQ(answers[0], not_found);
  const std::string wrong = google::page("This sign in did not start in Portlark.");
  EXPECT_EQ(answers[1], "HTTP/1.1 400 Bad Request\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                            std::to_string(wrong.size()) + "\r\nConnection: close\r\n\r\n" + wrong);
  EXPECT_EQ(answers[2], not_found);
  EXPECT_EQ(answers[3], "");
  EXPECT_TRUE(answers[4].starts_with("HTTP/1.1 200 OK\r\n"));
  EXPECT_TRUE(answers[4].ends_with(
      R"(<!doctype html><meta charset="utf-8"><title>Portlark</title><body style="font-family:-apple-system,sans-serif;margin:3em"><p>You can close this tab and go back to Portlark.</p></body>)"));
  EXPECT_EQ(secrets.get("chrome:refresh_token").value(), "rt-1");

  // The address: its fields in order, the challenge of a 43-character verifier.
  Address at = read_address(addresses[0]);
  std::vector<std::string> names;
  const auto pairs = pl::http::query_pairs(addresses[0]).value();
  for (const auto& [k, v] : pairs) names.push_back(k);
  EXPECT_EQ(names, (std::vector<std::string>{"client_id", "redirect_uri", "response_type", "scope", "code_challenge",
                                             "code_challenge_method", "state", "access_type", "prompt"}));
  EXPECT_EQ(at.redirect, "http://127.0.0.1:" + std::to_string(at.port));
  EXPECT_EQ(at.state.size(), 32u);
  EXPECT_TRUE(addresses[0].starts_with("https://auth.example/o/oauth2/v2/auth?client_id=cid.apps&redirect_uri=http%3A%2F%2F127.0.0.1%3A"));
  auto form = pl::http::query_pairs("http://x/?" + server.requests().at(0).body).value();
  EXPECT_EQ(form[0].second, "cid.apps");
  EXPECT_EQ(form[1].second, "csecret");
  EXPECT_EQ(form[2].second, "4/0code");
  EXPECT_EQ(form[5].second, at.redirect);
  EXPECT_EQ(server.requests().at(0).header("Content-Type"), "application/x-www-form-urlencoded");
  // The listener is closed once the code came.
  EXPECT_EQ(exchange(at.port, "GET / HTTP/1.1\r\n\r\n"), "no connection");
}

TEST_F(GoogleSignIn, ErrorsFromTheBrowser) {
  const std::pair<std::string, std::string> cases[] = {
      {"error=access_denied", "Google sign in was cancelled in the browser."},
      {"code=c&error=server_error", "Google sign in was refused: server_error."},
  };
  for (const auto& [query, want] : cases) {
    auto got = run(opener({[q = query](const Address& at) { return get(at, q + "&state=" + at.state); }}));
    browser.join();
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().display(), want);
    EXPECT_TRUE(answers.back().ends_with("<p>The sign in was cancelled. You can close this tab.</p></body>"));
  }
  EXPECT_TRUE(server.requests().empty());
  EXPECT_FALSE(secrets.get("chrome:refresh_token").value());
}

TEST_F(GoogleSignIn, TokenAnswersThatStoreNothing) {
  const std::pair<testkit::Reply, std::string> cases[] = {
      {testkit::Reply{.status = 400, .body = "<html>"}, "Google sign in failed (400)."},
      {testkit::Reply{.status = 200, .body = R"({"access_token":"a","refresh_token":""})"},
       "Google signed you in but sent no refresh token: remove Portlark at https://myaccount.google.com/permissions and "
       "sign in again."},
      {testkit::Reply{.status = 400, .body = R"({"error":"invalid_client"})"},
       "Google does not accept this client ID and secret: check both in Accounts (the client type must be Desktop app)."},
  };
  for (const auto& [reply, want] : cases) {
    server.on("/token", reply);
    auto got = run(opener({[](const Address& at) { return get(at, "code=c&state=" + at.state); }}));
    browser.join();
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().display(), want);
  }
  EXPECT_FALSE(secrets.get("chrome:refresh_token").value());

  // A token endpoint that cannot be reached: no secret, code or verifier in the sentence.
  const auto closed = testkit::refused_port();
  endpoints.token = closed.url("/token");
  auto got = run(opener({[](const Address& at) { return get(at, "code=secretcode&state=" + at.state); }}));
  browser.join();
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().display().starts_with("Google sign in: ")) << got.error().display();
  EXPECT_EQ(got.error().display().find("secretcode"), std::string::npos);
  EXPECT_EQ(got.error().display().find("csecret"), std::string::npos);
}

TEST_F(GoogleSignIn, ProfilesReadAndStoreUnderTheirNames) {
  token_endpoint();
  auto missing = run(opener({}), "work");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(), kEmptyClient + "chrome:client_id#work is empty.");
  EXPECT_TRUE(addresses.empty());

  ASSERT_TRUE(secrets.set("chrome:client_id#work", " wid ").has_value());
  ASSERT_TRUE(secrets.backend().set("chrome:client_secret#work", "   ").has_value());
  auto blank = run(opener({}), "work");
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error().display(), kEmptyClient + "chrome:client_secret#work is empty.");
  EXPECT_TRUE(addresses.empty());

  ASSERT_TRUE(secrets.set("chrome:client_secret#work", "wsecret").has_value());
  auto got = run(opener({[](const Address& at) { return get(at, "code=c&state=" + at.state); }}), "work");
  ASSERT_TRUE(got) << got.error().display();
  EXPECT_EQ(*got, "Signed in. The Chrome Web Store refresh token is stored for Chrome Web Store (work).");
  EXPECT_EQ(secrets.get("chrome:refresh_token#work").value(), "rt-1");
  EXPECT_FALSE(secrets.get("chrome:refresh_token").value());
  EXPECT_TRUE(addresses[0].find("client_id=wid&") != std::string::npos) << addresses[0];
}

TEST_F(GoogleSignIn, OpenerFailureDeadlineAndCancellation) {
  int port = 0;
  auto failed = run([&](const std::string& address) -> pl::Status {
    port = read_address(address).port;
    return std::unexpected(pl::msg("no browser"));
  });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().display(), "no browser");
  EXPECT_EQ(exchange(port, "GET / HTTP/1.1\r\n\r\n"), "no connection");

  auto late = run([](const std::string&) -> pl::Status { return {}; }, std::nullopt, 200ms);
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().display(), "Nobody signed in within 1 minutes: start the sign in again.");

  auto cancelled = run([this](const std::string&) -> pl::Status {
    cancel.cancel();
    return {};
  });
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().display(), "The Google sign in was cancelled.");
  EXPECT_TRUE(server.requests().empty());
}

}  // namespace
