// pl-probe eco report as a child: reports built, written, saved, posted and
// drafted, with pl-fake as sw_vers and as the mail opener.
#include <gtest/gtest.h>

#include "testkit/http_server.hpp"
#include "testkit/testkit.hpp"

namespace {

const std::string kReport =
    R"({"schema":2,"app":"portlark","app_version":"0.1.0","id":"abc123def456","created":"2026-01-02T03:04:05Z",)"
    R"("source":"menu","message":"It broke","email":null,"os_version":null,"mac_model":null,"context":null,)"
    R"("job":null,"log":["one"]})";
const std::string kBase = "2026-01-02T03-04-05-abc123def456";

std::string long_report() {
  std::string log;
  for (int i = 0; i < 200; ++i) log += (i ? ",\"line " : "\"line ") + std::to_string(i) + "\"";
  std::string r = kReport;
  r.replace(r.find(R"(["one"])"), 7, "[" + log + "]");
  return r;
}

TEST(ReportProbe, TextAndHelpers) {
  auto r = testkit::run_probe({"eco", "report", "text", kReport});
  EXPECT_EQ(r.out,
            "Portlark report abc123def456\n\nWhat happened\nIt broke\n\nPortlark added\nVersion: 0.1.0\n\n"
            "Log, last 1 line\none\n");
  EXPECT_EQ(testkit::run_probe({"eco", "report", "pct", "a \u00e9\n"}).out, "a%20%C3%A9%0A\n");
  EXPECT_EQ(testkit::run_probe({"eco", "report", "model-ok", "MacBookPro18,3"}).out, "true\n");
  EXPECT_EQ(testkit::run_probe({"eco", "report", "model-ok", "Linux"}).out, "false\n");
  EXPECT_EQ(testkit::run_probe({"eco", "report", "clip", "abcdef", "4"}).out, "abc\u2026\n");
  EXPECT_EQ(testkit::run_probe({"eco", "report", "new-id"}).out.size(), 13u);
  const auto mail = testkit::lines(testkit::run_probe({"eco", "report", "mailto", long_report(), "f.txt"}).out);
  ASSERT_EQ(mail.size(), 2u);
  EXPECT_EQ(mail[1], "shortened");

  struct Case {
    std::string value, want;
  };
  const Case cases[] = {{"", "none"},          {"   ", "none"}, {"ftp://r.example/", "none"},
                        {"HTTPS://r.example/", "none"}, {" http://r.example/x ", "http://r.example/x"}};
  for (const auto& c : cases)
    EXPECT_EQ(testkit::run_probe({"eco", "report", "endpoint"}, {{"PORTLARK_REPORT_URL", c.value}}).out, c.want + "\n");
  EXPECT_EQ(testkit::run_probe({"eco", "report", "endpoint"}, {{"-PORTLARK_REPORT_URL", ""}}).out, "none\n");

  r = testkit::run_probe({"eco", "report", "clamp", R"({"schema":2,"app":"portlark","id":"x"})"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("missing field `created`"), std::string::npos) << r.err;
}

TEST(ReportProbe, BuildAndFacts) {
  testkit::TempDir t;
  const std::string email(250, 'e');
  auto r = testkit::run_probe({"eco", "report", "build",
                               R"({"message":"  hi  ","email":")" + email + R"(","include":{"app":false,"log":false}})",
                               "--id", "abc123def456", "--created", "2026-01-02T03:04:05Z"},
                              {{"PORTLARK_HOME", (t / "store").string()}});
  EXPECT_EQ(r.out, R"({"schema":2,"app":"portlark","app_version":null,"id":"abc123def456",)"
                   R"("created":"2026-01-02T03:04:05Z","source":"menu","message":"hi","email":")" +
                       email.substr(0, 199) +
                       "\u2026\""
                       R"(,"os_version":null,"mac_model":null,"context":null,"job":null,"log":null})"
                       "\n")
      << r.err;

  r = testkit::run_probe({"eco", "report", "build", R"({"message":"m","include":{"app":true,"log":true}})", "--facts",
                          R"({"app_version":"0.1.0","os_version":"macOS 14.5","mac_model":"Mac14,2","log":["a"]})",
                          "--known", "14.5"});
  EXPECT_NE(r.out.find(R"("app_version":"0.1.0","id":")"), std::string::npos) << r.out << r.err;
  EXPECT_NE(r.out.find(R"("os_version":"macOS )"
                       "\u2022\u2022\u2022\u2022"
                       R"(","mac_model":"Mac14,2")"), std::string::npos)
      << r.out;

  // sw_vers found on the PATH; an unknown job and product add nothing.
  testkit::FakeTools tools(t / "home");
  tools.fake("sw_vers", R"({"rules":[{"stdout":"14.5\n"}]})");
  auto env = tools.env();
  env["PORTLARK_HOME"] = (t / "store").string();
  r = testkit::run_probe(
      {"eco", "report", "facts", R"({"message":"m","include":{"app":true,"log":true},"job_id":"1-0","product_id":"p"})"},
      env);
  EXPECT_EQ(r.out, R"({"app_version":"0.1.0","os_version":"macOS 14.5","mac_model":null,"context":[],"job":null,"log":[]})"
                   "\n")
      << r.err;
  const auto calls = tools.calls("sw_vers");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].argv, std::vector<std::string>{"-productVersion"});
  EXPECT_EQ(calls[0].cwd, (t / "home").string());
}

TEST(ReportProbe, PostAndDraft) {
  testkit::TempDir t;
  const std::string folder = (t / "r").string();
  const std::string closed = "http://127.0.0.1:" + std::to_string(testkit::refused_port()) + "/";
  auto r = testkit::run_probe({"eco", "report", "post", kReport, "--folder", folder, "--endpoint", closed});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.starts_with(R"({"offline":true,"message":")")) << r.err;
  EXPECT_TRUE(testkit::read_file(t / ("r/" + kBase + ".json")).starts_with("{\n  \"schema\": 2,"));
  EXPECT_EQ(testkit::read_file(t / ("r/" + kBase + ".txt")),
            testkit::run_probe({"eco", "report", "text", kReport}).out);

  testkit::HttpServer server;
  server.on("POST", "/", {.status = 500, .body = R"({"error":"nope"})", .content_type = "application/json"});
  r = testkit::run_probe({"eco", "report", "post", kReport, "--folder", folder},
                         {{"PORTLARK_REPORT_URL", " " + server.url("/") + " "}});
  EXPECT_EQ(r.err, R"({"offline":false,"message":"nope"})"
                   "\n");
  r = testkit::run_probe({"eco", "report", "post", kReport, "--folder", folder}, {{"-PORTLARK_REPORT_URL", ""}});
  EXPECT_EQ(r.err, R"({"offline":false,"message":"No report address."})"
                   "\n");
  // Without --folder the store's "reports" folder.
  r = testkit::run_probe({"eco", "report", "post", kReport},
                         {{"PORTLARK_HOME", (t / "store").string()}, {"PORTLARK_REPORT_URL", "ftp://x/"}});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(testkit::read_file(t / ("store/reports/" + kBase + ".txt")).starts_with("Portlark report"));

  testkit::FakeTools tools(t / "home");
  tools.fake("opener");
  const std::string opener = (tools.bin_dir() / "opener").string();
  r = testkit::run_probe({"eco", "report", "draft", kReport, "--opener", opener, "--folder", folder}, tools.env());
  const std::string txt = folder + "/" + kBase + ".txt";
  EXPECT_EQ(r.out, "mail_draft " + txt + "\n") << r.err;
  auto calls = tools.calls("opener");
  ASSERT_EQ(calls.size(), 1u);
  ASSERT_EQ(calls[0].argv.size(), 1u);
  EXPECT_TRUE(calls[0].argv[0].starts_with(
      "mailto:support@toviklabs.com?subject=%5Bportlark%5D%20report%20abc123def456&body="));

  r = testkit::run_probe({"eco", "report", "draft", long_report(), "--opener", opener, "--folder", folder}, tools.env());
  EXPECT_EQ(r.out, "mail_draft_with_file " + txt + "\n") << r.err;
  calls = tools.calls("opener");
  ASSERT_EQ(calls.size(), 3u);
  ASSERT_EQ(calls[1].argv.size(), 1u);
  EXPECT_LE(calls[1].argv[0].size(), 1800u);
  EXPECT_TRUE(calls[1].argv[0].ends_with("%0A%0A%5BPortlark%20saved%20the%20full%20report%20as%20" + kBase +
                                         ".txt.%20Please%20attach%20it.%5D"));
  EXPECT_EQ(calls[2].argv, (std::vector<std::string>{"-R", txt}));

  tools.fake("opener", R"({"rules":[{"stderr":"no mail\n","exit":1}]})");
  r = testkit::run_probe({"eco", "report", "draft", kReport, "--opener", opener, "--folder", folder}, tools.env());
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.starts_with("Could not open Mail: ")) << r.err;
}

}  // namespace
