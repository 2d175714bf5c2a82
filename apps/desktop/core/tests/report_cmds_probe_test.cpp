// Problem reports and the crash status through the one-call verb: the report
// address is a loopback server (accepting, refusing, gone) or unset, the mail
// opener a fake, the crash marker left by a killed bridge.
#include <gtest/gtest.h>

#include <filesystem>

#include <fmt/format.h>

#include "driver.hpp"
#include "pl/json/json.hpp"
#include "ship_home.hpp"
#include "testkit/http_server.hpp"
#include "testkit/testkit.hpp"

namespace {

namespace fs = std::filesystem;

// The tests create this as a plain object rather than using it as a fixture, so each holds its own
// home and store. With just the dashed key here a report cannot be sent; tests that need an
// address add the plain key next to it.
struct Reports : shiptest::Home {
  testkit::Env extra{{"-PORTLARK_REPORT_URL", ""}};

  // Each call starts a new driver process with the extra variables laid over the home's own.
  // Nothing survives between calls except what is on disk, so the order of calls in a test matters
  // through the store.
  testkit::RunResult run(const std::string& cmd, const std::string& args) const {
    auto e = env();
    for (const auto& [k, v] : extra) e[k] = v;
    return desktoptest::run_driver({"call", cmd, args}, e);
  }
  // A fatal assertion cannot be used in a function that returns a value, so a failure is recorded
  // and an empty value comes back for unreadable output.
  pl::json::Value preview(const std::string& draft) const {
    auto r = run("report_preview", fmt::format(R"({{"draft":{}}})", draft));
    EXPECT_EQ(r.status, 0) << r.err;
    auto v = pl::json::parse_value(r.out);
    return v ? std::move(*v) : pl::json::Value();
  }
  // The report of a preview, as the page sends it back.
  std::string report(const std::string& message = "It broke twice.") const {
    // The message is placed into the JSON as it stands, so it must not contain quotes, backslashes
    // or line breaks. App details and the log are switched off to keep the report down to the
    // message.
    auto p = preview(fmt::format(R"({{"message":"{}","include":{{"app":false,"log":false}}}})", message));
    const pl::json::Value* r = p.find("report");
    return r ? pl::json::to_compact(*r) : "{}";
  }
  // A reports folder that does not exist yet sets the error code and counts as 0, so this can be
  // asked before anything was saved. It counts files, and one report makes two.
  size_t saved() const {
    std::error_code ec;
    size_t n = 0;
    for (auto it = fs::directory_iterator(store() / "reports", ec); !ec && it != fs::directory_iterator(); ++it) ++n;
    return n;
  }
};

TEST(Reports, APreviewDescribesWhatEachChoiceAdds) {
  Reports h;
  h.product();
  auto p = h.preview(R"({"message":"  It broke.  ","include":{"app":true,"log":true},"product_id":"demo"})");
  // The draft names no source, so menu is the default, and the message comes back trimmed.
  EXPECT_EQ(shiptest::str(*p.find("report"), "source"), "menu");
  EXPECT_EQ(shiptest::str(*p.find("report"), "message"), "It broke.");
  EXPECT_TRUE(shiptest::str(p, "text").starts_with("Portlark report ")) << shiptest::str(p, "text");
  EXPECT_TRUE(shiptest::str(*p.find("lines"), "app").starts_with("Portlark 0.1.0"));
  EXPECT_EQ(pl::json::to_compact(*p.find("can_send")), "false");
  EXPECT_EQ(pl::json::to_compact(*p.find("unchecked")), "0");

  // Asking for the log is not enough to get one: this draft names no product, and its log line is
  // null.
  auto bare = h.preview(R"({"message":"x y","include":{"app":false,"log":true}})");
  EXPECT_TRUE(bare.find("lines")->find("log")->is_null());
  auto crash = h.preview(R"({"message":"x y","include":{"app":false,"log":true},"source":"crash"})");
  EXPECT_TRUE(crash.find("lines")->find("log")->is_null());  // a clean previous run has no crash lines

  // Leaving out the choices is an error that names the field, not a silent default. The count
  // below confirms that none of the previews saved a file.
  auto missing = h.run("report_preview", R"({"draft":{"message":"x y"}})");
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("include"), std::string::npos) << missing.err;
  EXPECT_EQ(h.saved(), 0u);
}

TEST(Reports, PostingSavesFirstAndAnswersFailuresAsRecords) {
  Reports h;
  const std::string report = h.report();
  auto none = h.run("report_post", fmt::format(R"({{"report":{}}})", report));
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.err, R"({"offline":false,"message":"No report address."})" "\n");
  // The post failed for want of an address, yet both files exist, so the report is stored before
  // sending is tried and is not lost with the failure.
  EXPECT_EQ(h.saved(), 2u);  // the ".json" and the ".txt"

  testkit::HttpServer server;
  server.on("/ok", testkit::Reply{200, {}, "{}"});
  server.on("/no", testkit::Reply{500, {}, R"({"error":"Too many reports."})", 0, {}, "application/json"});
  // The address is given with spaces around it and still has to reach the server, so it must be
  // trimmed before use.
  h.extra["PORTLARK_REPORT_URL"] = " " + server.url("/ok") + " ";
  EXPECT_EQ(pl::json::to_compact(*h.preview(R"({"message":"x y","include":{"app":false,"log":false}})").find("can_send")),
            "true");
  auto sent = h.run("report_post", fmt::format(R"({{"report":{}}})", report));
  ASSERT_EQ(sent.status, 0) << sent.err;
  // The output is a JSON string, hence the quotes: the path of the saved text file inside the
  // store.
  EXPECT_TRUE(sent.out.starts_with("\"" + (h.store() / "reports").string())) << sent.out;
  EXPECT_TRUE(sent.out.ends_with(".txt\"\n")) << sent.out;
  ASSERT_EQ(server.count("POST", "/ok"), 1u);
  EXPECT_NE(server.requests().back().body.find("It broke twice."), std::string::npos);

  h.extra["PORTLARK_REPORT_URL"] = server.url("/no");
  auto refused = h.run("report_post", fmt::format(R"({{"report":{}}})", report));
  EXPECT_EQ(refused.status, 1);
  // The server's own error text is passed on as the message. It answered, so offline is false
  // although the report was refused.
  EXPECT_EQ(refused.err, R"({"offline":false,"message":"Too many reports."})" "\n");

  std::string closed;
  {
    testkit::HttpServer gone_server;
    // The address is copied out while the server lives. Leaving the block shuts the server down,
    // so the address is well formed but nobody listens there, and that is the case reported as
    // offline.
    closed = gone_server.url("/gone");
  }
  h.extra["PORTLARK_REPORT_URL"] = closed;
  auto gone = h.run("report_post", fmt::format(R"({{"report":{}}})", report));
  EXPECT_EQ(gone.status, 1);
  EXPECT_TRUE(gone.err.starts_with(R"({"offline":true,"message":)")) << gone.err;
}

TEST(Reports, AMailDraftOrTheSavedFileShown) {
  Reports h;
  h.bin.add("xdg-email");
  h.bin.add("xdg-open");
  // With gdbus made to fail, showing the file has to go through xdg-open, whose calls are
  // recorded.
  h.bin.add("gdbus", "exit 1");
  auto drafted = h.run("report_draft", fmt::format(R"({{"report":{}}})", h.report()));
  ASSERT_EQ(drafted.status, 0) << drafted.err;
  EXPECT_TRUE(drafted.out.starts_with(R"({"how":"mail_draft","file":")")) << drafted.out;
  ASSERT_EQ(h.bin.calls("xdg-email").size(), 1u);
  EXPECT_TRUE(h.bin.calls("xdg-email")[0][0].starts_with("mailto:")) << h.bin.calls("xdg-email")[0][0];
  EXPECT_TRUE(h.bin.calls("xdg-open").empty());

  // Too long for a mail address: the draft is cut and the file shown.
  std::string long_text;
  while (long_text.size() < 3000) long_text += "It broke again and again. ";
  // The sentence is 26 characters long, so the loop stops after 116 of them, at 3016 characters.
  auto long_one = h.run("report_draft", fmt::format(R"({{"report":{}}})", h.report(long_text)));
  ASSERT_EQ(long_one.status, 0) << long_one.err;
  EXPECT_TRUE(long_one.out.starts_with(R"({"how":"mail_draft_with_file")")) << long_one.out;
  // Exactly one call is expected over both drafts, and it opens the reports folder rather than the
  // file itself.
  EXPECT_EQ(h.bin.calls("xdg-open"), (std::vector<std::vector<std::string>>{{(h.store() / "reports").string()}}));

  // Adding the program again replaces the earlier fake. An opener that exits with an error has to
  // fail the command instead of passing for a draft.
  h.bin.add("xdg-email", "echo 'no mail program' >&2; exit 3");
  auto failed = h.run("report_draft", fmt::format(R"({{"report":{}}})", h.report()));
  EXPECT_EQ(failed.status, 1);
  EXPECT_TRUE(failed.err.starts_with("Could not open Mail: ")) << failed.err;
}

TEST(CrashStatus, AFreshStoreThenAKilledBridge) {
  Reports h;
  auto fresh = h.run("crash_status", "{}");
  ASSERT_EQ(fresh.status, 0) << fresh.err;
  EXPECT_EQ(fresh.out, R"({"crashed":false,"safe":false,"excerpt":[],"can_update":false})" "\n");

  // The bridge is stopped hard while its run has not settled.
  auto env = h.env();
  // The paths travel as environment variables, so the script can quote them and needs no text
  // pasted into it.
  env["DRIVER"] = desktoptest::kDriver;
  env["MARK"] = (h.store() / "crash/running").string();
  env["FIFO"] = (h.dir / "input").string();
  // Opening a fifo waits for the other end, so the bridge starts reading when the shell opens
  // descriptor 3, and keeping that open spares the bridge an end of input. The loop waits up to
  // about ten seconds for the marker. kill -9 gives the bridge no chance to tidy up, and the final
  // true keeps the killed process's status out of the script's own.
  auto killed = testkit::run_program("/bin/bash", {"-c", R"(
mkfifo "$FIFO"
"$DRIVER" bridge < "$FIFO" > /dev/null 2>&1 & pid=$!
exec 3> "$FIFO"
for i in $(seq 1000); do [ -e "$MARK" ] && break; sleep 0.01; done
kill -9 $pid; wait $pid 2>/dev/null; exec 3>&-; true
)"},
                                     env);
  ASSERT_EQ(killed.status, 0) << killed.err;
  // The script succeeds even if the marker never came, so this check is what proves that the
  // bridge was killed during a marked run.
  ASSERT_TRUE(fs::exists(h.store() / "crash/running"));
  auto after = h.run("crash_status", "{}");
  ASSERT_EQ(after.status, 0) << after.err;
  // The killed run left no message of its own, so the excerpt is one general sentence instead of
  // an empty list.
  EXPECT_EQ(after.out, R"({"crashed":true,"safe":false,"excerpt":["Portlark quit without a message (a crash in the system, or it was stopped)."],"can_update":false})"
                       "\n");
}

}  // namespace
