// Time limits, shortened to one second.
#include <gtest/gtest.h>

#include <string>

#include "pl/json/json.hpp"
#include "pl/release/feed_check.hpp"
#include "pl/release/health.hpp"
#include "testkit/http_server.hpp"
#include "testkit/testkit.hpp"

namespace {

namespace health = pl::release::health;
constexpr std::chrono::milliseconds kSecond{1000};
// Longer than the limit; the server cuts it short when the test ends.
constexpr std::chrono::milliseconds kLate{3000};

TEST(HealthSlow, HeadWithoutAnswerIsNotFollowedByGet) {
  testkit::HttpServer server;
  // The HEAD runs out of time while a GET would be answered at once. The count of 0 below shows
  // that a timeout ends the check, unlike a 404 or 405.
  server.on("HEAD", "/slow", {.delay = kLate});
  server.on("GET", "/slow", {.body = "x"});
  const std::string out = pl::json::to_compact(health::check_url(server.url("/slow"), kSecond));
  EXPECT_NE(out.find(R"("ok":false,"method":"HEAD","status":null,)"), std::string::npos) << out;
  EXPECT_NE(out.find(R"("final_url":null,"content_length":null,"error":"no answer within 1 s"})"), std::string::npos)
      << out;
  EXPECT_EQ(server.count("GET", "/slow"), 0u);
}

TEST(HealthSlow, GetWithoutAnswerLeavesTheHead) {
  testkit::HttpServer server;
  // The 404 makes check_url try a GET, which times out, so the HEAD record with its status is
  // kept. fetch has no HEAD to fall back on and reports the timeout itself.
  server.on("HEAD", "/gone", {.status = 404});
  server.on("GET", "/gone", {.delay = kLate});
  auto h = health::check_url(server.url("/gone"), kSecond);
  EXPECT_EQ(h.method, "HEAD");
  EXPECT_EQ(h.status, 404);
  EXPECT_FALSE(h.ok);
  EXPECT_EQ(health::describe(h), "HTTP 404");
  EXPECT_GE(h.millis, 0u);

  auto f = health::fetch(server.url("/gone"), kSecond);
  EXPECT_EQ(f.check.error, "no answer within 1 s");
  // The bound is a little under the one-second limit, to leave room for a timer that fires
  // slightly early.
  EXPECT_GE(f.check.millis, 900u);
}

TEST(HealthSlow, SlowDownloadInAFeed) {
  testkit::HttpServer server;
  std::string sig = "c2lnbmF0dXJl";
  server.on("/latest.json", {.body = R"({"version":"2.0.0","platforms":{"linux-x86_64":{"signature":")" + sig +
                                     R"(","url":")" + server.url("/slow.tar.gz") + R"("}}})"});
  // The feed itself answers promptly; only the download it names is late, for HEAD and GET alike.
  // The timeout must therefore appear as a problem of that platform, not of the feed.
  server.on("/slow.tar.gz", {.delay = kLate});
  auto r = pl::release::feed_check::check_tauri_feed(server.url("/latest.json"), kSecond);
  ASSERT_EQ(r.problems.size(), 2u);
  EXPECT_EQ(r.problems[1], "linux-x86_64: the download is not reachable (no answer within 1 s)");
  EXPECT_EQ(server.count("GET", "/slow.tar.gz"), 0u);
}

}  // namespace
