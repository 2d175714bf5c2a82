// A report receiver that stalls past the post's 15 seconds: the report is
// saved and the failure counts as offline.
#include <gtest/gtest.h>

#include "pl/eco/report/deliver.hpp"
#include "testkit/http_server.hpp"
#include "testkit/testkit.hpp"

namespace {

namespace report = pl::eco::report;

TEST(ReportPostSlow, StalledReceiverIsOffline) {
  testkit::TempDir t;
  testkit::HttpServer server;
  server.on("POST", "/", {.status = 200, .delay = std::chrono::seconds(17)});
  report::Report r;
  r.id = "abc123def456";
  r.created = "2026-01-02T03:04:05Z";
  r.message = "m";
  auto posted = report::post_report(r, {"unused", t / "r", server.url("/")});
  ASSERT_FALSE(posted);
  EXPECT_TRUE(posted.error().offline) << posted.error().message;
  EXPECT_TRUE(testkit::read_file(t / "r/2026-01-02T03-04-05-abc123def456.txt").starts_with("Portlark report"));
}

}  // namespace
