// Problem reports leaving the program: the text form, the saved files, the
// post to a loopback receiver and the mail draft through a recording opener.
#include <gtest/gtest.h>

#include "pl/base/text.hpp"
#include "pl/eco/report/deliver.hpp"
#include "pl/json/json.hpp"
#include "pl/library/context.hpp"
#include "testkit/http_server.hpp"
#include "testkit/testkit.hpp"

namespace {

namespace report = pl::eco::report;

report::Report short_report() {
  report::Report r;
  r.id = "abc123def456";
  r.created = "2026-01-02T03:04:05Z";
  r.message = "It broke";
  r.app_version = "0.1.0";
  r.log = std::vector<std::string>{"one"};
  return r;
}

report::Report long_report() {
  report::Report r = short_report();
  r.log->clear();
  for (int i = 0; i < 200; ++i) r.log->push_back("line " + std::to_string(i) + " caf\u00e9");
  return r;
}

TEST(ReportText, Forms) {
  report::Report bare = short_report();
  bare.app_version.reset();
  bare.log.reset();
  report::Report full = short_report();
  full.os_version = "macOS 14.5";
  full.mac_model = "Mac14,2";
  full.context = std::vector<std::string>{"tauri", "mac"};
  full.email = "ann@example.com";
  full.job = report::ReportJob{"build", "failed", "exit 1"};
  full.log = std::vector<std::string>{"a", "b"};
  report::Report linux = short_report();
  linux.os_version = "Debian GNU/Linux 12 (bookworm)";
  linux.mac_model = "ThinkPad X1 Carbon Gen 9";
  report::Report empty_log = bare;
  empty_log.log = std::vector<std::string>{};
  empty_log.context = std::vector<std::string>{};
  empty_log.job = report::ReportJob{"package", "running", std::nullopt};
  struct Case {
    report::Report r;
    std::string want;
  };
  const Case cases[] = {
      {bare, "Portlark report abc123def456\n\nWhat happened\nIt broke\n"},
      {short_report(),
       "Portlark report abc123def456\n\nWhat happened\nIt broke\n\nPortlark added\nVersion: 0.1.0\n\n"
       "Log, last 1 line\none\n"},
      {full,
       "Portlark report abc123def456\n\nWhat happened\nIt broke\n\nPortlark added\nVersion: 0.1.0\n"
       "macOS: macOS 14.5\nMac: Mac14,2\nContext: tauri, mac\nReply to: ann@example.com\nJob: build failed: exit 1\n"
       "\nLog, last 2 lines\na\nb\n"},
      {linux,
       "Portlark report abc123def456\n\nWhat happened\nIt broke\n\nPortlark added\nVersion: 0.1.0\n"
       "System: Debian GNU/Linux 12 (bookworm)\nComputer: ThinkPad X1 Carbon Gen 9\n\nLog, last 1 line\none\n"},
      {empty_log,
       "Portlark report abc123def456\n\nWhat happened\nIt broke\n\nPortlark added\nJob: package running\n\n"
       "Log, last 0 lines\n\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(report::to_text(c.r), c.want);
}

TEST(ReportSave, FilesAndNames) {
  testkit::TempDir t;
  report::Report r = short_report();
  r.created = "2026-01-02T03:04:05.123456Z";
  r.id = "ab/c";
  EXPECT_EQ(report::base_name(r), "2026-01-02T03-04-05-ab-c");
  auto saved = report::save(r, t / "a/reports");
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(*saved, t / "a/reports/2026-01-02T03-04-05-ab-c.txt");
  EXPECT_EQ(testkit::read_file(*saved), report::to_text(r));
  const std::string json = testkit::read_file(t / "a/reports/2026-01-02T03-04-05-ab-c.json");
  EXPECT_EQ(json, pl::json::to_pretty(r));
  EXPECT_TRUE(json.starts_with("{\n  \"schema\": 2,\n  \"app\": \"portlark\",")) << json;

  // A folder that cannot be made: the system's words.
  testkit::write_file(t / "file", "x");
  auto refused = report::save(r, t / "file/reports");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Not a directory (os error 20)");
}

TEST(ReportDeliver, Endpoint) {
  struct Case {
    std::string value, fallback;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"", "", std::nullopt},
      {"   ", "", std::nullopt},
      {"ftp://r.example/", "", std::nullopt},
      {"HTTPS://r.example/", "", std::nullopt},
      {"  https://r.example/in \n", "", "https://r.example/in"},
      {"http://127.0.0.1:9/", "", "http://127.0.0.1:9/"},
      {"nope", " https://fallback.example/ ", "https://fallback.example/"},
  };
  for (const auto& c : cases) EXPECT_EQ(report::endpoint_from(c.value, c.fallback), c.want) << c.value;
}

TEST(ReportDeliver, Pct) {
  EXPECT_EQ(report::pct("a \u00e9\n"), "a%20%C3%A9%0A");
  EXPECT_EQ(report::pct("AZaz09-._~"), "AZaz09-._~");
  EXPECT_EQ(report::pct("[x]&=?/%"), "%5Bx%5D%26%3D%3F%2F%25");
}

TEST(ReportDeliver, Post) {
  testkit::TempDir t;
  testkit::HttpServer server;
  server.on("POST", "/ok", {.status = 201});
  server.on("POST", "/json", {.status = 500, .body = R"({"error":"nope"})", .content_type = "application/json"});
  server.on("POST", "/html", {.status = 500, .body = "<html>down</html>", .content_type = "text/html"});
  const report::Report r = short_report();
  report::Delivery d{"unused", t / "r", server.url("/ok")};
  auto posted = report::post_report(r, d);
  ASSERT_TRUE(posted) << posted.error().message;
  EXPECT_EQ(*posted, (t / "r/2026-01-02T03-04-05-abc123def456.txt").string());
  const auto seen = server.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].body, pl::json::to_compact(r));
  EXPECT_EQ(seen[0].header("User-Agent"), "Portlark/0.1.0");
  EXPECT_EQ(seen[0].header("Content-Type"), "application/json");

  struct Case {
    std::optional<std::string> endpoint;
    report::PostFailure want;
  };
  const Case cases[] = {
      {server.url("/json"), {false, "nope"}},
      {server.url("/html"), {false, "The service answered 500 Internal Server Error."}},
      {std::nullopt, {false, "No report address."}},
  };
  for (const auto& c : cases) {
    d.endpoint = c.endpoint;
    auto failed = report::post_report(r, d);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), c.want);
  }
  const auto closed = testkit::refused_port();
  d.endpoint = closed.url("/");
  auto offline = report::post_report(r, d);
  ASSERT_FALSE(offline);
  EXPECT_TRUE(offline.error().offline);
  EXPECT_FALSE(offline.error().message.empty());

  // Saving comes first: a folder that cannot be made fails the post before sending.
  testkit::write_file(t / "file", "x");
  d.folder = t / "file/r";
  d.endpoint = server.url("/ok");
  EXPECT_EQ(report::post_report(r, d).error(), (report::PostFailure{false, "Not a directory (os error 20)"}));
  EXPECT_EQ(server.count("POST", "/ok"), 1u);
}

TEST(ReportDeliver, Mailto) {
  const report::Report r = short_report();
  const auto whole = report::mailto(r, "x.txt");
  EXPECT_FALSE(whole.shortened);
  EXPECT_EQ(whole.url,
            "mailto:support@toviklabs.com?subject=%5Bportlark%5D%20report%20abc123def456&body=" +
                report::pct(report::to_text(r)));

  const report::Report big = long_report();
  const auto cut = report::mailto(big, "2026-01-02T03-04-05-abc123def456.txt");
  EXPECT_TRUE(cut.shortened);
  EXPECT_LE(cut.url.size(), 1800u);
  const std::string note =
      "%0A%0A%5BPortlark%20saved%20the%20full%20report%20as%202026-01-02T03-04-05-abc123def456.txt.%20Please%20"
      "attach%20it.%5D";
  ASSERT_TRUE(cut.url.ends_with(note)) << cut.url;
  // The kept text is a prefix of the report's text, cut between characters,
  // and one more character would not have fitted.
  const std::string head = "mailto:support@toviklabs.com?subject=%5Bportlark%5D%20report%20abc123def456&body=";
  const std::string kept = cut.url.substr(head.size(), cut.url.size() - head.size() - note.size());
  const std::string text = report::to_text(big);
  size_t i = 0, used = 0;
  while (used < kept.size() && i < text.size()) {
    const size_t len = pl::text::utf8_sequence(text, i);
    used += report::pct(text.substr(i, len)).size();
    i += len;
  }
  ASSERT_EQ(used, kept.size());
  EXPECT_EQ(report::pct(text.substr(0, i)), kept);
  EXPECT_GT(cut.url.size() + report::pct(text.substr(i, pl::text::utf8_sequence(text, i))).size(), 1800u);
}

class ReportDraft : public testing::Test {
 protected:
  testkit::TempDir t;
  testkit::FakeBin bin{t / "home"};
  report::Delivery delivery() { return {(bin.bin_dir() / "opener").string(), t / "r", std::nullopt}; }
};

TEST_F(ReportDraft, ShortAndShortened) {
  bin.add("opener");
  auto done = report::draft(short_report(), delivery());
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(done->how, report::How::mail_draft);
  const std::string txt = (t / "r/2026-01-02T03-04-05-abc123def456.txt").string();
  EXPECT_EQ(done->file, txt);
  auto calls = bin.calls("opener");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0], std::vector<std::string>{report::mailto(short_report(), "x.txt").url});

  done = report::draft(long_report(), delivery());
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(done->how, report::How::mail_draft_with_file);
  calls = bin.calls("opener");
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[2], (std::vector<std::string>{"-R", txt}));

  // An opener that shows files by opening their folder gets the folder.
  auto d = delivery();
  d.reveal_folder = true;
  ASSERT_TRUE(report::draft(long_report(), d));
  calls = bin.calls("opener");
  ASSERT_EQ(calls.size(), 5u);
  EXPECT_EQ(calls[4], (std::vector<std::string>{(t / "r").string()}));
}

TEST_F(ReportDraft, FailingOpener) {
  bin.add("opener", "echo 'no mail program' >&2; exit 3");
  auto done = report::draft(short_report(), delivery());
  ASSERT_FALSE(done);
  EXPECT_TRUE(done.error().starts_with("Could not open Mail: ")) << done.error();
  EXPECT_NE(done.error().find("no mail program"), std::string::npos) << done.error();
  EXPECT_TRUE(testkit::read_file(t / "r/2026-01-02T03-04-05-abc123def456.json").starts_with("{"));

  // Showing the file fails after the draft opened: the error's own text.
  bin.add("opener", "[ \"$1\" = -R ] && { echo 'no finder' >&2; exit 4; }; exit 0");
  done = report::draft(long_report(), delivery());
  ASSERT_FALSE(done);
  EXPECT_FALSE(done.error().starts_with("Could not open Mail")) << done.error();
  EXPECT_NE(done.error().find("no finder"), std::string::npos) << done.error();
}

TEST(ReportDeliver, RealDelivery) {
  testkit::TempDir t;
  auto ctx = pl::Context::open_for_tests(t / "store");
  ASSERT_TRUE(ctx);
  const auto d = report::Delivery::real(*ctx);
  EXPECT_EQ(d.folder, t / "store/reports");
#if defined(__APPLE__)
  EXPECT_EQ(d.opener, "/usr/bin/open");
  EXPECT_FALSE(d.reveal_folder);
#else
  EXPECT_EQ(d.opener, "xdg-open");
  EXPECT_TRUE(d.reveal_folder);
#endif
}

}  // namespace
