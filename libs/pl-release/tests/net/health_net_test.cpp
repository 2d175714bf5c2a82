/*
 * Runs the URL checks against local test servers and pins what they record: the method whose
 * answer counted, the status, the length, the final address and the error text. check_url asks
 * with HEAD and may ask again with GET; fetch asks with GET and also returns the body; read_feed
 * reduces the outcome to a text, no feed or a failure. The tests start their own servers and count
 * requests there, which shows what was sent as well as what was reported. The CA given to
 * pl::http::set_test_ca outlives the call, so the certificate tests reset it themselves.
 */
#include <gtest/gtest.h>

#include <string>

#include "pl/net/http.hpp"
#include "pl/json/json.hpp"
#include "pl/release/health.hpp"
#include "testkit/http_server.hpp"
#include "testkit/scoped_env.hpp"
#include "testkit/testkit.hpp"

namespace {

namespace health = pl::release::health;
using health::HealthCheck;

TEST(HealthNet, NotHttpNothingSent) {
  // Another scheme, no scheme, blank text and http without a host are all refused with one
  // message. The whole record is compared, so the address must come back exactly as given, spaces
  // included, and the elapsed time must be exactly 0.
  for (std::string address : {"ftp://x", "example.com", "", "  ", " mailto:a@b ", "http://"}) {
    HealthCheck h = health::check_url(address);
    EXPECT_EQ(h, health::failed(address, "HEAD", 0, "only http and https URLs can be checked")) << address;
    auto f = health::fetch(address);
    EXPECT_EQ(f.check, health::failed(address, "GET", 0, "only http and https URLs can be checked"));
    EXPECT_EQ(f.body, std::nullopt);
  }
}

TEST(HealthNet, HeadThenGet) {
  testkit::HttpServer server;
  // HEAD is refused here while GET works, so the record must be the GET's: status 200 and the 4
  // bytes of "fine".
  server.on("HEAD", "/405", {.status = 405});
  server.on("GET", "/405", {.body = "fine"});
  server.on("HEAD", "/404", {.status = 404});
  server.on("GET", "/404", {.status = 404});
  // Without a method the answer serves HEAD as well as GET, and body_size sets the length without
  // spelling out a body.
  server.on("/ok", {.body_size = 1234});
  server.on("/300", {.status = 300});
  server.on("/304", {.status = 304});
  server.on("/299", {.status = 299});

  HealthCheck h = health::check_url(server.url("/405"));
  EXPECT_TRUE(h.ok);
  EXPECT_EQ(h.method, "GET");
  EXPECT_EQ(h.status, 200);
  EXPECT_EQ(h.content_length, 4u);
  EXPECT_EQ(h.error, std::nullopt);

  // Both methods answer 404. The GET's answer replaces the HEAD's, so the method recorded is GET
  // even though the status is the same.
  h = health::check_url(server.url("/404"));
  EXPECT_FALSE(h.ok);
  EXPECT_EQ(h.method, "GET");
  EXPECT_EQ(h.status, 404);
  EXPECT_EQ(health::describe(h), "HTTP 404");

  // Surrounding spaces stay in the record; the address itself is used without them.
  std::string spaced = "  " + server.url("/ok") + " ";
  h = health::check_url(spaced);
  EXPECT_EQ(h.url, spaced);
  EXPECT_TRUE(h.ok);
  EXPECT_EQ(h.method, "HEAD");
  EXPECT_EQ(h.content_length, 1234u);
  EXPECT_EQ(h.final_url, server.url("/ok"));
  // A HEAD that succeeds settles the check, so no GET may reach the server.
  EXPECT_EQ(server.count("GET", "/ok"), 0u);

  // Below 400 the HEAD answer stands; only 2xx is ok.
  for (auto [path, ok] : {std::pair{"/300", false}, {"/304", false}, {"/299", true}}) {
    h = health::check_url(server.url(path));
    EXPECT_EQ(h.ok, ok) << path;
    EXPECT_EQ(h.method, "HEAD") << path;
    EXPECT_EQ(server.count("GET", path), 0u);
  }
}

TEST(HealthNet, Redirects) {
  testkit::HttpServer server;
  server.on("/end", {.body = "end"});
  // The two chains sit on either side of the limit: 10 redirects are followed to /end, the 11th is
  // refused.
  server.redirects("/ten", 10, "/end");
  server.redirects("/eleven", 11, "/end");

  HealthCheck h = health::check_url(server.url("/ten"));
  EXPECT_TRUE(h.ok);
  EXPECT_EQ(h.final_url, server.url("/end"));

  h = health::check_url(server.url("/eleven"));
  EXPECT_FALSE(h.ok);
  EXPECT_EQ(h.method, "HEAD");  // the GET got no answer either
  EXPECT_EQ(h.status, std::nullopt);
  EXPECT_EQ(h.error, "too many redirects");
  // The HEAD ended without a status, so one GET was tried. It failed the same way, and the HEAD
  // record was kept.
  EXPECT_EQ(server.count("GET", "/eleven"), 1u);
}

TEST(HealthNet, BodyCap) {
  testkit::HttpServer server;
  // One body is exactly at the cap and the other a single byte over it, so a comparison that is
  // off by one fails here.
  server.on("/exact", {.body_size = health::kMaxBody});
  server.on("/over", {.body_size = health::kMaxBody + 1});
  auto exact = health::fetch(server.url("/exact"));
  EXPECT_TRUE(exact.check.ok);
  ASSERT_TRUE(exact.body);
  EXPECT_EQ(exact.body->size(), health::kMaxBody);

  auto over = health::fetch(server.url("/over"));
  EXPECT_FALSE(over.check.ok);
  // The status stays 200 because the server did answer; reading the body is what failed. So ok can
  // be false beside a 2xx status, and the body is dropped as a whole instead of being cut at the
  // cap.
  EXPECT_EQ(over.check.status, 200);
  EXPECT_EQ(over.check.error, "the response is larger than 10 MB");
  EXPECT_EQ(over.body, std::nullopt);
}

TEST(HealthNet, BodyAsLossyUtf8) {
  testkit::HttpServer server;
  // The literal is split because a hex escape swallows every hex digit after it, and `b` is one.
  // The byte FF cannot occur in UTF-8, so it becomes U+FFFD, written EF BF BD: three bytes arrive
  // and five are returned.
  server.on("/bytes", {.body = "a\xFF" "b"});
  auto f = health::fetch(server.url("/bytes"));
  EXPECT_EQ(f.body, "a\xEF\xBF\xBD" "b");
}

TEST(HealthNet, ConnectionFailures) {
  const auto refused = testkit::refused_port();
  std::string closed = refused.url("/");
  HealthCheck h = health::check_url(closed);
  EXPECT_EQ(h.method, "HEAD");  // no GET after a refused connection
  EXPECT_EQ(h.error, "could not connect");
  EXPECT_EQ(h.status, std::nullopt);
  // A server that cannot be reached is a failure with its text, not the no_feed that read_feed
  // gives for a path nothing is served on.
  EXPECT_EQ(health::read_feed(closed), (health::FeedText{health::FeedText::Kind::failed, "could not connect"}));

  // A certificate that is refused: the facility's text, and a GET is tried.
  testkit::TempDir dir;
  auto cert = testkit::make_test_cert(dir.path());
  testkit::HttpServer secure(cert.cert, cert.key);
  secure.on("/s", {.body = "s"});
  // No CA set by another test may still be in force here, or the certificate would be accepted and
  // the check would pass.
  pl::http::set_test_ca("");
  h = health::check_url(secure.url("/s"));
  EXPECT_EQ(h.method, "HEAD");
  ASSERT_TRUE(h.error);
  // Only one word is looked for, since the rest of the message is not this library's own wording.
  EXPECT_NE(h.error->find("certificate"), std::string::npos) << *h.error;
}

TEST(HealthNet, ContentLengthAsSent) {
  struct Case {
    std::string value;
    std::optional<uint64_t> length;
  };
  // Spaces around the number and a plus sign are accepted. A minus sign, a space between digits or
  // a non-ASCII character leaves the length unknown, but that is no failure: the check is expected
  // to be ok in all five cases.
  const Case cases[] = {{" 42 ", 42}, {"+42", 42}, {"-5", std::nullopt}, {"4 2", std::nullopt},
                        {"4\xC3\xA9", std::nullopt}};
  for (const auto& c : cases) {
    // The raw server takes the whole reply as text, which lets the test send header values that
    // are not proper numbers.
    testkit::RawHttpServer raw("HTTP/1.1 200 OK\r\nContent-Length: " + c.value + "\r\nConnection: close\r\n\r\n");
    HealthCheck h = health::check_url(raw.url("/file"));
    EXPECT_TRUE(h.ok) << c.value << " " << h.error.value_or("");
    EXPECT_EQ(h.method, "HEAD");
    EXPECT_EQ(h.content_length, c.length) << c.value;
  }
}

TEST(HealthNet, BodyCutShort) {
  // The header promises 100 bytes and 3 arrive. Status and length were read before the break and
  // stay in the record; the partial body is not handed out.
  testkit::RawHttpServer raw("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nabc");
  auto f = health::fetch(raw.url("/feed"));
  EXPECT_FALSE(f.check.ok);
  EXPECT_EQ(f.check.status, 200);
  EXPECT_EQ(f.check.content_length, 100u);
  ASSERT_TRUE(f.check.error);
  EXPECT_TRUE(f.check.error->starts_with("Transferred a partial file")) << *f.check.error;
  EXPECT_EQ(f.body, std::nullopt);
}

TEST(HealthNet, ReadFeed) {
  testkit::HttpServer server;
  server.on("/feed.xml", {.body = "<rss/>"});
  server.on("/broken", {.status = 500});
  using K = health::FeedText::Kind;
  EXPECT_EQ(health::read_feed(server.url("/feed.xml")), (health::FeedText{K::text, "<rss/>"}));
  EXPECT_EQ(health::read_feed(server.url("/missing")), (health::FeedText{K::no_feed, ""}));
  EXPECT_EQ(health::read_feed(server.url("/broken")), (health::FeedText{K::failed, "HTTP 500"}));
  // The last request is the one for /broken, so this looks at the header read_feed sends.
  EXPECT_EQ(server.requests().back().header("User-Agent"), "Portlark/0.1.0 health check");
}

// The acceptance checks of the health checks, as their answers are written.
TEST(HealthNet, AnswersAsJson) {
  auto json = [](const auto& v) { return pl::json::to_compact(v); };
  EXPECT_EQ(json(health::check_url("ftp://x")),
            R"({"url":"ftp://x","ok":false,"method":"HEAD","status":null,"millis":0,"final_url":null,)"
            R"("content_length":null,"error":"only http and https URLs can be checked"})");

  testkit::HttpServer server;
  server.on("HEAD", "/h", {.status = 405});
  server.on("GET", "/h", {.body = "body text"});
  server.redirects("/loop", 11, "/h");
  {
    // A developer's proxy never comes between Portlark and this machine.
    testkit::ScopedEnv proxy({{"http_proxy", "http://127.0.0.1:9"}, {"HTTP_PROXY", "http://127.0.0.1:9"},
                              {"-no_proxy", ""}, {"-NO_PROXY", ""}});
    // Both proxy variables point at a local port that is not the test server's. A request sent
    // through them could not bring back this answer, so ok shows that the proxy was passed by.
    const std::string out = json(health::check_url(server.url("/h")));
    EXPECT_NE(out.find(R"("ok":true,"method":"GET","status":200,)"), std::string::npos) << out;
  }
  const std::string loop = json(health::check_url(server.url("/loop")));
  EXPECT_NE(loop.find(R"("error":"too many redirects")"), std::string::npos) << loop;

  auto fetched = health::fetch(server.url("/h"));
  const std::string check = json(fetched.check);
  EXPECT_TRUE(check.starts_with(R"({"url":")")) << check;
  EXPECT_TRUE(check.ends_with(R"("content_length":9,"error":null})")) << check;
  EXPECT_EQ(fetched.body, "body text");

  using K = health::FeedText::Kind;
  EXPECT_EQ(health::read_feed(server.url("/h")), (health::FeedText{K::text, "body text"}));
  EXPECT_EQ(health::read_feed(server.url("/nothing")), (health::FeedText{K::no_feed, ""}));
  const auto refused = testkit::refused_port();
  EXPECT_EQ(health::read_feed(refused.url()),
            (health::FeedText{K::failed, "could not connect"}));
}

TEST(HealthNet, TrustsTheTestCa) {
  testkit::TempDir dir;
  auto cert = testkit::make_test_cert(dir.path());
  testkit::HttpServer server(cert.cert, cert.key);
  server.on("/s", {.body = "s"});
  // The same server is asked before and after its certificate is set as the CA, so the CA is the
  // only thing that can change the answer.
  const std::string refused = pl::json::to_compact(health::check_url(server.url("/s")));
  EXPECT_NE(refused.find(R"("ok":false)"), std::string::npos) << refused;
  pl::http::set_test_ca(cert.cert.string());
  const std::string trusted = pl::json::to_compact(health::check_url(server.url("/s")));
  // The CA is dropped before the answer is examined, so tests that run later do not inherit it.
  pl::http::set_test_ca("");
  EXPECT_NE(trusted.find(R"("ok":true,"method":"HEAD","status":200,)"), std::string::npos) << trusted;
}

}  // namespace
