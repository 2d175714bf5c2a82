/*
 * Checks the shared HTTP helpers against a real local server: which statuses pass, how a refusal
 * or a lost connection is worded, and how time limits and polling delays are chosen. Most tests
 * register a reply on the server, send a request with the shared client and compare the resulting
 * text exactly. Secrets get special care, since they must be missing from error texts whether they
 * arrive in a body or in an address.
 */
#include <gtest/gtest.h>

#include "pl/publish/common.hpp"
#include "testkit/http_server.hpp"

namespace common = pl::publish::common;
namespace http = pl::http;

namespace {

// Pairs a server with its own copy of the shared client. The check method registers the reply,
// fetches it and hands the answer to check_status, so a test sees just the verdict on the status.
struct Served {
  testkit::HttpServer server;
  http::Client client = *common::http();

  pl::Result<http::Answer> check(testkit::Reply reply, const pl::runner::Redactor& masker = {}) {
    server.on("/x", std::move(reply));
    auto a = client.send(http::Request{.url = server.url("/x")});
    EXPECT_TRUE(a) << a.error().text;
    return common::check_status(std::move(*a), "Reading", masker);
  }
};

// The total limit is read from the client's options, as 600 seconds is too long to wait for in a
// test.
TEST(CommonHttp, ClientSendsItsUserAgentAndWordsRefusals) {
  Served s;
  auto r = s.check({.status = 404, .body = "nope"});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "Reading failed (404 Not Found): nope");
  ASSERT_EQ(s.server.requests().size(), 1u);
  EXPECT_EQ(s.server.requests()[0].header("User-Agent"), "Portlark/0.1.0");
  EXPECT_EQ(s.client.options().total, std::chrono::seconds(600));
}

// Statuses from 200 to 299 pass and the rest become an error with the body in it. A status without
// a known phrase, such as 599, shows the number alone, and invalid bytes are replaced one by one.
TEST(CommonHttp, CheckStatus) {
  struct Case {
    int status;
    std::string body;
    std::optional<std::string> want;  // none: passes
  };
  // The body is cut to 500 characters before blanks are trimmed. With two leading spaces, 498
  // letters are left, which is what both long rows expect.
  const std::string a500(500, 'a');
  std::string long_body = "  " + std::string(499, 'b') + "\u00e9" + std::string(1500, 'c');
  const Case cases[] = {
      {204, "", std::nullopt},
      {299, "", std::nullopt},
      {300, "", "Reading failed (300 Multiple Choices): "},
      {500, "  \n ", "Reading failed (500 Internal Server Error): "},
      {599, "odd", "Reading failed (599): odd"},
      {400, "  " + a500 + "zzz", "Reading failed (400 Bad Request): " + a500.substr(0, 498)},
      {400, long_body, "Reading failed (400 Bad Request): " + std::string(498, 'b')},
      {422, "bad \xff\xfe end", "Reading failed (422 Unprocessable Entity): bad \ufffd\ufffd end"},
      {401, "token tok-abcdef1234 rejected", "Reading failed (401 Unauthorized): token •••• rejected"},
  };
  for (const auto& c : cases) {
    Served s;
    // The masker is passed in every row, though just the 401 body contains the token.
    auto r = s.check({.status = c.status, .body = c.body}, pl::runner::Redactor({"tok-abcdef1234"}));
    if (!c.want) {
      ASSERT_TRUE(r) << c.status;
      EXPECT_EQ(r->status, c.status);
    } else {
      ASSERT_FALSE(r) << c.status;
      EXPECT_EQ(r.error().display(), *c.want) << c.status;
    }
  }
}

TEST(CommonHttp, BodyKeptByCharacters) {
  // 600 two-byte characters: 500 of them are 1000 bytes.
  std::string body;
  // In UTF-8 this character takes two bytes. A cut at 500 bytes would keep 250 of them, so finding
  // all 500 shows that characters are counted.
  for (int i = 0; i < 600; ++i) body += "\u00e9";
  Served s;
  auto r = s.check({.status = 400, .body = body});
  ASSERT_FALSE(r);
  std::string want;
  for (int i = 0; i < 500; ++i) want += "\u00e9";
  EXPECT_EQ(r.error().display(), "Reading failed (400 Bad Request): " + want);
}

TEST(CommonHttp, TransportErrorWithoutAddressOrSecret) {
  const auto closed = testkit::refused_port();
  const int port = closed.port();
  // The second address has blanks, an upper-case scheme and a /a/../ step, so its normalised form
  // differs from the way it is written. An error can quote either form.
  for (std::string url : {"http://127.0.0.1:" + std::to_string(port) + "/?key=SECRET123",
                          "  HTTP://127.0.0.1:" + std::to_string(port) + "/a/../?key=SECRET123"}) {
    http::Request req{.url = url};
    auto c = *common::http();
    auto a = c.send(req);
    ASSERT_FALSE(a);
    // Both forms are added to the failure text by hand, so the test does not depend on what the
    // transport itself writes.
    auto text = common::http_err("Upload", req, http::Failure{a.error().kind, a.error().text + " at " + url + " and " +
                                                                                  *http::normalize_url(url)},
                                 pl::runner::Redactor({"SECRET123"}))
                    .display();
    EXPECT_TRUE(text.starts_with("Upload: ")) << text;
    EXPECT_EQ(text.find("SECRET123"), std::string::npos) << text;
    // The masker would hide the secret alone. The missing "?key" shows that the address was
    // removed as a whole.
    EXPECT_EQ(text.find("?key"), std::string::npos) << text;
  }
}

// The reply takes 5 seconds and the client's own limit is 600, so a timeout can come only from the
// 200 milliseconds set on the request.
TEST(CommonHttp, PerRequestLimitReplacesTheTotal) {
  Served s;
  s.server.on("/slow", testkit::Reply{.body = "late", .delay = std::chrono::seconds(5)});
  auto a = s.client.send(http::Request{.url = s.server.url("/slow"), .total = std::chrono::milliseconds(200)});
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error().kind, http::Failure::Kind::timeout);
}

// A 2xx answer means it exists and 404 means it does not. Other statuses are errors, so a server
// fault is not mistaken for a missing version.
TEST(CommonHttp, RemoteExistsByStatus) {
  Served s;
  const std::string address = s.server.url("/v");
  const std::pair<int, std::string> cases[] = {
      {200, "true"}, {204, "true"}, {404, "false"}, {500, address + " answered 500"}, {418, address + " answered 418"}};
  for (const auto& [status, want] : cases) {
    s.server.on("/v", {.status = status});
    auto r = common::remote_exists(s.client, address, std::chrono::seconds(30));
    EXPECT_EQ(r ? (*r ? "true" : "false") : r.error().display(), want) << status;
  }
  s.server.on("/v", {.delay = std::chrono::seconds(20)});
  auto r = common::remote_exists(s.client, address, std::chrono::seconds(1));
  ASSERT_FALSE(r);
  const std::string text = r.error().display();
  EXPECT_TRUE(text.starts_with("could not reach " + address + " within 1 seconds (")) << text;
  EXPECT_TRUE(text.ends_with("). Check your connection and try again")) << text;
  // "could not reach " is 16 characters long, so the search starts right after the first mention
  // of the address.
  EXPECT_EQ(text.find(address, 16 + address.size()), std::string::npos) << "the address once, not again in the error";
}

// Zero and a leading plus are accepted as numbers. Text that is not a number and negative values
// fall back to the default of 7.
TEST(CommonHttp, PollDelay) {
  pl::model::DestinationConfig c;
  EXPECT_EQ(common::poll_delay(c, 7), std::chrono::seconds(7));
  for (auto [value, want] : {std::pair{"0", 0LL}, std::pair{"+12", 12LL}, std::pair{"abc", 7LL}, std::pair{"-1", 7LL}}) {
    c.settings["poll_seconds"] = value;
    EXPECT_EQ(common::poll_delay(c, 7).count(), want) << value;
  }
  // This is the largest unsigned 64-bit number. The delay is capped at the most seconds that still
  // fit when converted to milliseconds, which would otherwise overflow.
  c.settings["poll_seconds"] = "18446744073709551615";
  EXPECT_EQ(common::poll_delay(c, 7), std::chrono::duration_cast<std::chrono::seconds>(std::chrono::milliseconds::max()));
}

}  // namespace
