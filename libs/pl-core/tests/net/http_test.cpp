#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

#include "pl/net/http.hpp"
#include "testkit/http_server.hpp"
#include "testkit/testkit.hpp"

namespace {

namespace http = pl::http;
using Kind = http::Failure::Kind;

std::string trimmed(std::string s) {
  while (!s.empty() && s.front() == ' ') s.erase(0, 1);
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

http::Client client(http::Options o = {}) {
  auto c = http::Client::create(std::move(o));
  EXPECT_TRUE(c.has_value());
  return std::move(*c);
}

std::expected<http::Answer, http::Failure> send(const std::string& url, http::Method m = http::Method::get,
                                                http::Options o = {}) {
  return client(std::move(o)).send(http::Request{.method = m, .url = url});
}

TEST(HttpUrl, PreprocessedThenRfc3986) {
  struct Case {
    std::string in;
    std::optional<std::string> out;
  };
  const Case cases[] = {
      {" \x01http://h/a\tb\r\n ", "http://h/ab"},
      {"HTTP://h:80/x/../y", "http://h:80/y"},
      {"https://[::1]", "https://[::1]/"},
      {"http:/h", "http://h/"},
      {"ftp://x", std::nullopt},
      {"example.com", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"http://", std::nullopt},
      {"http://h:99999/", std::nullopt},
      {"mailto:a@b", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(http::normalize_url(c.in), c.out) << c.in;
}

TEST(HttpBase, OneTableWithTestOverrides) {
  EXPECT_EQ(http::base("github"), "https://api.github.com");
  http::set_base_for_tests("github", "http://127.0.0.1:9");
  EXPECT_EQ(http::base("github"), "http://127.0.0.1:9");
  EXPECT_THROW(http::base("no-such-service"), std::logic_error);

  // A service defined by its user: its own address, overridden by its name.
  constexpr http::Service kSite{"site-api", "https://api.site.example"};
  EXPECT_EQ(http::base(kSite), "https://api.site.example");
  http::set_base_for_tests("site-api", "http://127.0.0.1:8");
  EXPECT_EQ(http::base(kSite), "http://127.0.0.1:8");
  EXPECT_EQ(http::find_base("site-api"), "http://127.0.0.1:8");
}

TEST(Http, GetAndHead) {
  testkit::HttpServer server;
  server.on("/a", {.headers = {{"X-Thing", "one"}}, .body = "hello"});
  auto get = send(server.url("/a"));
  ASSERT_TRUE(get) << get.error().text;
  EXPECT_EQ(get->status, 200);
  EXPECT_EQ(get->body, "hello");
  EXPECT_EQ(get->final_url, server.url("/a"));
  EXPECT_EQ(get->header("x-thing"), "one");
  EXPECT_EQ(get->header("content-length"), "5");

  auto head = send(server.url("/a"), http::Method::head);
  ASSERT_TRUE(head) << head.error().text;
  EXPECT_EQ(head->status, 200);
  EXPECT_EQ(head->body, std::nullopt);
  EXPECT_EQ(head->header("Content-Length"), "5");

  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[1].method, "HEAD");
  EXPECT_EQ(seen[0].header("User-Agent"), "Portlark/0.1.0");
}

TEST(Http, BodyReadOnlyWhenWanted) {
  testkit::HttpServer server;
  server.on("/missing", {.status = 404, .body = "gone"});
  auto c = client();
  auto skipped = c.send({.url = server.url("/missing"), .read_body = [](uint16_t s) { return s < 300; }});
  ASSERT_TRUE(skipped) << skipped.error().text;
  EXPECT_EQ(skipped->status, 404);
  EXPECT_EQ(skipped->body, std::nullopt);
  EXPECT_EQ(skipped->body_failure, std::nullopt);
  // The same client goes on working after a transfer it ended itself.
  auto read = c.send({.url = server.url("/missing")});
  ASSERT_TRUE(read) << read.error().text;
  EXPECT_EQ(read->body, "gone");
}

TEST(Http, BodyCap) {
  testkit::HttpServer server;
  server.on("/exact", {.body_size = 1000});
  server.on("/over", {.body_size = 1001});
  auto exact = send(server.url("/exact"), http::Method::get, {.max_body = 1000});
  ASSERT_TRUE(exact);
  EXPECT_EQ(exact->body->size(), 1000u);
  auto over = send(server.url("/over"), http::Method::get, {.max_body = 1000});
  ASSERT_TRUE(over);
  EXPECT_EQ(over->status, 200);
  EXPECT_EQ(over->body, std::nullopt);
  ASSERT_TRUE(over->body_failure);
  EXPECT_EQ(over->body_failure->kind, Kind::body_too_large);
  EXPECT_EQ(over->body_failure->text, "the response is larger than 1000 bytes");
}

TEST(Http, RedirectsFollowedByHand) {
  testkit::HttpServer server;
  server.on("/end", {.body = "end"});
  server.redirects("/ten", 10, "/end");
  server.redirects("/eleven", 11, "/end", 301);

  auto ten = send(server.url("/ten"));
  ASSERT_TRUE(ten) << ten.error().text;
  EXPECT_EQ(ten->status, 200);
  EXPECT_EQ(ten->final_url, server.url("/end"));
  EXPECT_EQ(ten->body, "end");

  auto eleven = send(server.url("/eleven"));
  ASSERT_FALSE(eleven);
  EXPECT_EQ(eleven.error().kind, Kind::too_many_redirects);
  EXPECT_EQ(server.count("GET", "/end"), 1u);

  // A HEAD stays a HEAD.
  auto head = send(server.url("/ten"), http::Method::head);
  ASSERT_TRUE(head);
  EXPECT_EQ(server.count("HEAD", "/end"), 1u);

  // No redirects wanted: the redirect is the answer.
  auto none = send(server.url("/ten"), http::Method::get, {.max_redirects = 0});
  ASSERT_TRUE(none);
  EXPECT_EQ(none->status, 302);
  EXPECT_EQ(none->header("location"), "/ten/1");
}

TEST(Http, OnlyTheFiveRedirectStatusesAreFollowed) {
  testkit::HttpServer server;
  server.on("/end", {.body = "end"});
  for (int status : {300, 304, 305, 306, 301, 302, 303, 307, 308})
    server.on("/s" + std::to_string(status), {.status = status, .headers = {{"Location", "/end"}}});
  for (int status : {300, 304, 305, 306}) {
    auto a = send(server.url("/s" + std::to_string(status)));
    ASSERT_TRUE(a) << status;
    EXPECT_EQ(a->status, status);
  }
  for (int status : {301, 302, 303, 307, 308}) {
    auto a = send(server.url("/s" + std::to_string(status)));
    ASSERT_TRUE(a) << status;
    EXPECT_EQ(a->status, 200) << status;
  }
  // Without a Location a redirect status is an answer too.
  server.on("/bare", {.status = 302});
  auto bare = send(server.url("/bare"));
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->status, 302);
}

TEST(Http, MethodsBodiesAndHeaders) {
  testkit::HttpServer server;
  server.on("/p", {.status = 201, .body = "made"});
  server.on("/see-other", {.status = 303, .headers = {{"Location", "/p"}}});
  auto c = client({.user_agent = "Portlark/0.1.0 health check"});
  for (auto m : {http::Method::post, http::Method::put, http::Method::patch, http::Method::delete_}) {
    auto a = c.send({.method = m, .url = server.url("/p"), .headers = {{"X-Token", "t"}}, .body = "{\"a\":1}"});
    ASSERT_TRUE(a) << a.error().text;
    EXPECT_EQ(a->status, 201);
  }
  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 4u);
  const char* names[] = {"POST", "PUT", "PATCH", "DELETE"};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(seen[i].method, names[i]);
    EXPECT_EQ(seen[i].body, "{\"a\":1}");
    EXPECT_EQ(seen[i].header("X-Token"), "t");
    EXPECT_EQ(seen[i].header("User-Agent"), "Portlark/0.1.0 health check");
    EXPECT_EQ(seen[i].header("Expect"), "");
  }
  // 303 turns a POST into a GET without its body.
  auto other = c.send({.method = http::Method::post, .url = server.url("/see-other"), .body = "x"});
  ASSERT_TRUE(other);
  EXPECT_EQ(server.requests().back().method, "GET");

  auto bad = c.send({.url = server.url("/p"), .headers = {{"X-A", "b\r\nX-Injected: 1"}}});
  ASSERT_FALSE(bad);
  EXPECT_EQ(server.requests().size(), 6u);
}

// A streamed body arrives whole in the reader's pieces; a reader that fails
// or ends early fails the send, and its redirects are answers.
TEST(Http, StreamedBody) {
  testkit::HttpServer server;
  server.on("/up", {.status = 201});
  server.on("/moved", {.status = 307, .headers = {{"Location", "/up"}}});
  const std::string text(10'000, 'a');
  auto stream = [&](size_t stop_at, size_t* calls) {
    auto at = std::make_shared<size_t>(0);
    return http::BodyStream{text.size(), [=, &text](char* into, size_t size) -> std::optional<size_t> {
                              ++*calls;
                              if (*at >= stop_at) return std::nullopt;
                              size_t n = std::min({size, size_t{4096}, text.size() - *at});
                              std::copy_n(text.data() + *at, n, into);
                              *at += n;
                              return n;
                            }};
  };
  auto c = client();
  size_t calls = 0;
  auto a = c.send({.method = http::Method::put, .url = server.url("/up"), .body_stream = stream(text.size(), &calls)});
  ASSERT_TRUE(a) << a.error().text;
  EXPECT_EQ(a->status, 201);
  EXPECT_EQ(calls, 3u);
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].method, "PUT");
  EXPECT_EQ(server.requests()[0].body, text);
  EXPECT_EQ(server.requests()[0].header("Content-Length"), "10000");

  auto failed = c.send({.method = http::Method::put, .url = server.url("/up"), .body_stream = stream(5000, &calls)});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text, "the body to send could not be read to its end");

  auto moved = c.send({.method = http::Method::put, .url = server.url("/moved"), .body_stream = stream(text.size(), &calls)});
  ASSERT_TRUE(moved) << moved.error().text;
  EXPECT_EQ(moved->status, 307);
}

TEST(Http, SecretsStayOnHttpsOrThisMachine) {
  auto c = client();
  auto refused = c.send({.url = "http://example.com/api", .carries_secret = true});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, Kind::secret_over_http);
  EXPECT_EQ(refused.error().text,
            "Portlark sends secrets only over https, and http://example.com/api is a plain http address.");

  testkit::HttpServer here, elsewhere;
  elsewhere.on("/x", {.body = "other"});
  here.on("/ok", {.body = "ok"});
  here.on("/away", {.status = 307, .headers = {{"Location", elsewhere.url("/x")}}});
  here.on("/near", {.status = 307, .headers = {{"Location", "/ok"}}});
  for (const auto& url : {here.url("/ok"), "http://localhost:" + std::to_string(here.port()) + "/ok"}) {
    auto a = c.send({.url = url, .carries_secret = true});
    ASSERT_TRUE(a) << url << ": " << a.error().text;
    EXPECT_EQ(a->body, "ok");
  }
  auto near = c.send({.url = here.url("/near"), .carries_secret = true});
  ASSERT_TRUE(near);
  EXPECT_EQ(near->status, 200);
  auto away = c.send({.url = here.url("/away"), .carries_secret = true});
  ASSERT_TRUE(away);
  EXPECT_EQ(away->status, 307);
  EXPECT_TRUE(elsewhere.requests().empty());
  // Without a secret the redirect leaves the origin.
  auto plain = c.send({.url = here.url("/away")});
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->body, "other");
}

TEST(Http, Failures) {
  const auto refused = testkit::refused_port();
  auto closed = send(refused.url("/"));
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().kind, Kind::connect);

  auto bad = send("ftp://127.0.0.1/");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind, Kind::bad_url);

  testkit::RawHttpServer garbage("this is not http\r\n\r\n");
  auto other = send(garbage.url());
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().kind, Kind::other);
  EXPECT_FALSE(other.error().text.empty());
}

// libcurl refuses some Content-Length values although the status line came.
TEST(Http, OddContentLengths) {
  for (std::string value : {" 42 ", "+42", "-5", "4 2", "42\xC2\xA0"}) {
    testkit::RawHttpServer raw("HTTP/1.1 200 OK\r\nContent-Length: " + value + "\r\nConnection: close\r\n\r\n");
    auto head = send(raw.url("/f"), http::Method::head);
    ASSERT_TRUE(head) << value << ": " << head.error().text;
    EXPECT_EQ(head->status, 200);
    EXPECT_EQ(head->header("content-length"), trimmed(value));
  }
  testkit::RawHttpServer negative("HTTP/1.1 200 OK\r\nContent-Length: -5\r\n\r\nhello");
  auto get = send(negative.url("/f"));
  ASSERT_TRUE(get) << get.error().text;
  EXPECT_EQ(get->status, 200);
  EXPECT_EQ(get->body, std::nullopt);
  ASSERT_TRUE(get->body_failure);
  EXPECT_EQ(get->body_failure->kind, Kind::other);
}

TEST(Http, TestCertificateAuthority) {
  testkit::TempDir dir;
  auto cert = testkit::make_test_cert(dir.path());
  testkit::HttpServer server(cert.cert, cert.key);
  server.on("/s", {.body = "secure"});

  http::set_test_ca("");
  auto refused = send(server.url("/s"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, Kind::other);
  EXPECT_NE(refused.error().text.find("certificate"), std::string::npos) << refused.error().text;

  http::set_test_ca(cert.cert.string());
  auto accepted = send(server.url("/s"));
  http::set_test_ca("");
  ASSERT_TRUE(accepted) << accepted.error().text;
  EXPECT_EQ(accepted->body, "secure");
}

}  // namespace
