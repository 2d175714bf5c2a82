// Notarizing in a job, and notarytool's keychain profiles, against `ditto`,
// `xcrun` and `security` faked by pl-fake in the test's own home; the
// Accounts key given in the secret store.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "pl/json/json.hpp"
#include "pl/library/context.hpp"
#include "pl/model/host.hpp"
#include "pl/package/notary/auth.hpp"
#include "pl/package/notary/profiles.hpp"
#include "pl/package/notary/run.hpp"
#include "pl/runner/run.hpp"
#include "testkit/job.hpp"
#include "testkit/scoped_env.hpp"
#include "testkit/testkit.hpp"

namespace {

namespace fs = std::filesystem;
namespace notary = pl::package::notary;
using pl::package::AccountsKey;
using pl::package::NotaryAuth;
using testkit::lines;

const std::string kKey = "-----BEGIN PRIVATE KEY-----\nMIGTAgEAMBMGByqGSM49\n-----END PRIVATE KEY-----";
const std::string kProfile = R"({"kind":"keychain_profile","value":"prof"})";
const std::string kCreds =
    "Apple did not accept these credentials. Use an app-specific password (account.apple.com, Sign-In and Security, "
    "App-Specific Passwords), not your Apple ID password, and check the Team ID.";

// notarytool's answer to submit after a progress line; a log of one error
// and two warnings.
// With an API key its file ({arg:5}) is copied, to show it existed while
// notarytool ran.
std::string submit_rule(const std::string& status, bool copy_key = false, int exit = 0) {
  return R"({"when":{"prefix":["notarytool","submit"]},)" +
         std::string(copy_key ? R"("copy":[["{arg:5}","{dir}/key-copy"]],)" : "") +
         R"("stdout":"Conducting pre-submission checks\n{\"id\":\"abc-1\",\"status\":)" + status +
         R"(,\"message\":\"Processing complete\"}\n","exit":)" + std::to_string(exit) + "}";
}
const std::string kLogRule =
    R"({"when":{"prefix":["notarytool","log"]},"stdout":"{\"issues\":[{\"severity\":\"error\",\"message\":\"not signed\"},)"
    R"({\"severity\":\"warning\",\"message\":\"a\"},{\"severity\":\"info\",\"message\":\"b\"}]}\n"})";

struct Notary : ::testing::Test {
  testkit::TempDir t;
  testkit::FakeTools tools{t / "home"};
  fs::path tmp = t / "tmp";
  pl::Context ctx = std::move(*pl::Context::open_for_tests(t / "store"));

  void SetUp() override {
    fs::create_directories(tmp);
    tools.fake("ditto", R"({"rules":[{"zip":true}]})");
  }
  void xcrun(const std::vector<std::string>& rules) {
    std::string text = R"({"rules":[)";
    for (size_t i = 0; i < rules.size(); ++i) text += (i ? "," : "") + rules[i];
    tools.fake("xcrun", text + "]}");
  }
  // The fakes found from the fixture's home, its own temporary folder.
  testkit::Env env() const {
    auto e = tools.env();
    e["TMPDIR"] = tmp.string();
    return e;
  }
  void key_secrets() {
    ASSERT_TRUE(ctx.secrets.set("asc:key_id", " ABC123 "));
    ASSERT_TRUE(ctx.secrets.set("asc:issuer", "ISS-1"));
    ASSERT_TRUE(ctx.secrets.set("asc:key_p8", kKey));
  }
  struct Run {
    std::vector<std::string> lines;  // "{stream} {text}"
    pl::Result<pl::package::NotaryResult> result;
  };
  // Notarizes in a job; `stop_after` stops the job that long after its start.
  Run run(const fs::path& file, std::string_view auth_json, std::optional<std::chrono::milliseconds> stop_after = {}) {
    testkit::ScopedEnv scoped(env());
    auto auth = pl::json::from_text<NotaryAuth>(auth_json);
    EXPECT_TRUE(auth) << auth_json;
    std::optional<AccountsKey> key;
    if (std::holds_alternative<pl::package::FromAccounts>(*auth) && notary::accounts_key_missing(ctx.secrets).empty())
      key = *AccountsKey::read(ctx.secrets);
    testkit::TestJob job;
    std::jthread stopper;
    if (stop_after)
      stopper = std::jthread([token = job.ctx().token(), after = *stop_after] {
        std::this_thread::sleep_for(after);
        token.cancel();
      });
    Run r{{}, notary::notarize(job.ctx(), file, *auth, key)};
    for (const auto& l : job.lines()) r.lines.push_back(std::string(pl::runner::stream_name(l.stream)) + " " + l.text);
    return r;
  }
  // Every call of every faked tool in order, as "tool arg arg ...".
  std::vector<std::string> calls() const {
    std::vector<std::string> out;
    for (const auto& l : lines(testkit::read_file(tools.dir() / "calls.jsonl"))) {
      auto v = pl::json::parse_value(l);
      std::string call = *v->find("tool")->as_string();
      for (const auto& a : *v->find("argv")->as_array()) call += " " + *a.as_string();
      out.push_back(call);
    }
    return out;
  }
  std::vector<std::string> leftovers() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(tmp)) out.push_back(e.path().filename().string());
    return out;
  }
};

TEST_F(Notary, AnAcceptedAppIsZippedSubmittedAndStapled) {
  xcrun({submit_rule(R"(\"Accepted\")"), R"({"when":{"prefix":["stapler"]}})"});
  testkit::write_file(t / "App.app/Contents/Info.plist", "<plist/>");
  const std::string app = (t / "App.app").string();
  auto r = run(app, kProfile);
  ASSERT_TRUE(r.result) << r.result.error().display();
  EXPECT_EQ(pl::json::to_compact(*r.result),
            R"({"id":"abc-1","status":"accepted","message":"Processing complete","issues":[],"stapled":true})");
  const auto& out = r.lines;
  EXPECT_NE(std::find(out.begin(), out.end(), "info Waiting for Apple. This usually takes a few minutes."), out.end());
  // The app is zipped in process here (ditto on a Mac).
  const std::string zipped = "info Compressing " + app + " (3 items) into " + tmp.string() + "/portlark-notarize";
  EXPECT_NE(std::ranges::find_if(out, [&](const std::string& l) { return l.starts_with(zipped); }), out.end());
  auto c = calls();
  ASSERT_EQ(c.size(), 2u);
  const std::string zip_prefix = "xcrun notarytool submit " + tmp.string() + "/portlark-notarize";
  ASSERT_TRUE(c[0].starts_with(zip_prefix)) << c[0];
  EXPECT_EQ(c[0].substr(zip_prefix.size() + 6), "/App.zip --keychain-profile prof --wait --output-format json");
  EXPECT_EQ(c[1], "xcrun stapler staple " + app);
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(Notary, AnAcceptedAccountsKeyRunSeesTheKeyFileOnlyWhileItRuns) {
  xcrun({submit_rule(R"(\"Accepted\")", true), R"({"when":{"prefix":["stapler"]}})"});
  testkit::write_file(t / "App.dmg", "image");
  key_secrets();
  auto r = run(t / "App.dmg", R"({"kind":"accounts_key"})");
  ASSERT_TRUE(r.result) << r.result.error().display();
  EXPECT_EQ(testkit::read_file(tools.dir() / "key-copy"), kKey);
  auto c = calls();
  ASSERT_EQ(c.size(), 2u);  // a disk image is uploaded as it is
  EXPECT_NE(c[0].find("/AuthKey_ABC123.p8 --key-id ABC123 --issuer ISS-1 --wait"), std::string::npos) << c[0];
  for (const auto& l : r.lines) EXPECT_EQ(l.find("MIGTAgEA"), std::string::npos) << l;
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(Notary, AFileAppleRefusesCarriesTheResult) {
  // The answer counts, not notarytool's exit status.
  xcrun({submit_rule(R"(\"Invalid\")", false, 1), kLogRule});
  testkit::write_file(t / "App.dmg", "image");
  auto r = run(t / "App.dmg", kProfile);
  ASSERT_FALSE(r.result);
  EXPECT_EQ(r.result.error().display(), "Apple did not accept App.dmg (Invalid, 1 problem)");
  const auto* with = r.result.error().get_if<pl::error::WithData>();
  ASSERT_TRUE(with && with->data);
  const auto& data = with->data;
  EXPECT_EQ(*data->find("status")->as_string(), "invalid");
  EXPECT_EQ(data->find("issues")->as_array()->size(), 3u);
  EXPECT_EQ(calls().back(), "xcrun notarytool log abc-1 --keychain-profile prof");

  EXPECT_EQ(notary::explain_failure("Error: HTTP status code: 401"), kCreds);
}

TEST_F(Notary, FailuresOfTheStep) {
  testkit::write_file(t / "App.dmg", "image");
  const std::string dmg = (t / "App.dmg").string();
  const std::string submit = "`xcrun notarytool submit " + dmg + " --keychain-profile prof --wait --output-format json`";
  struct Case {
    std::vector<std::string> rules;
    std::string file;
    std::string err;
  } cases[] = {
      {{R"({"when":{"prefix":["notarytool","submit"]},"stdout":"Error: no answer\n","exit":2})"}, dmg,
       submit + " failed (exit 2): Error: no answer\n"},
      {{R"({"when":{"prefix":["notarytool","submit"]},"stdout":"{\"id\":\"a\",\"status\":3}\n"})"}, dmg,
       submit + " failed (exit 0): {\"id\":\"a\",\"status\":3}\n"},
      {{R"({"when":{"prefix":["notarytool","submit"]},"stdout":"progress {\n{\"id\":\"a\",\"status\":\"Accepted\"}\n"})"},
       dmg, submit + " failed (exit 0): progress {\n{\"id\":\"a\",\"status\":\"Accepted\"}\n"},
      {{submit_rule(R"(\"Accepted\")"), R"({"when":{"prefix":["stapler"]},"stderr":"could not staple\n","exit":65})"},
       dmg, "`xcrun stapler staple " + dmg + "` failed (exit 65): could not staple\n"},
      {{submit_rule(R"(\"accepted\")"), R"({"when":{"prefix":["notarytool","log"]},"stdout":"{\"issues\":null}"})"}, dmg,
       "Apple did not accept App.dmg (Unknown, 0 problems)\n"},
      {{}, (t / "Gone.dmg").string(), "not found: " + (t / "Gone.dmg").string() + "\n"},
  };
  for (const auto& c : cases) {
    xcrun(c.rules);
    auto r = run(c.file, kProfile);
    ASSERT_FALSE(r.result) << c.err;
    EXPECT_EQ(r.result.error().display() + "\n", c.err);
  }
  auto missing_key = run(dmg, R"({"kind":"api_key","value":{"key_id":"K","issuer":"I","key_path":")" +
                                  (t / "none.p8").string() + "\"}}");
  ASSERT_FALSE(missing_key.result);
  EXPECT_EQ(missing_key.result.error().display(), "not found: API key file " + (t / "none.p8").string());
}

TEST_F(Notary, AStopRemovesBothFolders) {
  xcrun({R"({"when":{"prefix":["notarytool","submit"]},"sleep_ms":20000})"});
  testkit::write_file(t / "App.app/Contents/Info.plist", "<plist/>");
  key_secrets();
  // The stop comes while the submission sleeps, even on a loaded machine.
  auto r = run(t / "App.app", R"({"kind":"accounts_key"})", std::chrono::milliseconds(3000));
  EXPECT_FALSE(r.result);
  // Off a Mac the upload ZIP is written in process, so only the submission ran.
  EXPECT_EQ(calls().size(), pl::model::this_host() == pl::model::Host::mac ? 2u : 1u);
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(Notary, StoringAProfileSendsThePasswordOnlyOnStandardInput) {
  tools.fake("altxcrun", R"({"rules":[{"echo_stdin":true}]})");
  const std::string alt = (tools.bin_dir() / "altxcrun").string();
  auto e = env();
  e["PORTLARK_XCRUN"] = alt;
  std::optional<testkit::ScopedEnv> scoped(std::in_place, e);
  auto r = notary::store_profile({" prof ", "a@b.c", "AB12CD34EF", "  app-specific-pw \n"});
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(*r, "\u2022\u2022\u2022\u2022\n");
  auto c = tools.calls("altxcrun");
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(c[0].argv, (std::vector<std::string>{"notarytool", "store-credentials", "prof", "--apple-id", "a@b.c",
                                                 "--team-id", "AB12CD34EF"}));
  EXPECT_EQ(c[0].stdin_text, "app-specific-pw\n");

  xcrun({R"({"when":{"prefix":["notarytool","store-credentials"]},"stderr":"Error: HTTP status code: 401\n","exit":1})"});
  e["PORTLARK_XCRUN"] = "  ";
  scoped.reset();
  scoped.emplace(e);
  auto refused = notary::store_profile({"prof", "a@b.c", "AB12CD34EF", "pw"});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), kCreds);
  EXPECT_FALSE(notary::store_profile({"prof", "a@b.c", "AB12", "pw"}));
  EXPECT_EQ(tools.calls("xcrun").size(), 1u);
}

TEST_F(Notary, TestingAndLookingUpProfiles) {
  xcrun({R"({"when":{"contains":["good"]},"stdout":"{\"history\":[]}"})",
         R"({"when":{"contains":["bad"]},"stderr":"Error: No Keychain password item found for profile: bad","exit":1})"});
  auto e = env();
  e["PORTLARK_XCRUN"] = "  ";
  testkit::ScopedEnv scoped(e);
  EXPECT_TRUE(notary::test_profile("good"));
  EXPECT_EQ(notary::test_profile("bad").error().display(),
            "No profile with that name is in the keyring. Make it here (Apple ID, Team ID, app-specific password), or "
            "with xcrun notarytool store-credentials.");
  EXPECT_EQ(notary::test_profile("ab").error().display(), "A profile name has at least 3 characters, like portlark.");
  EXPECT_EQ(notary::xcrun(), "xcrun");

  using notary::ProfileState;
  EXPECT_EQ(notary::profile_exists("prof"), ProfileState::unknown);  // no `security` here
  tools.fake("security", R"({"rules":[{"when":{"contains":["com.apple.gke.notary.tool.saved-creds.prof"]}},)"
                         R"({"when":{"contains":["com.apple.gke.notary.tool.saved-creds.slow"]},"sleep_ms":5000},)"
                         R"({"exit":44}]})");
  EXPECT_EQ(notary::profile_exists("prof "), ProfileState::yes);
  EXPECT_EQ(notary::profile_exists("other"), ProfileState::no);
  EXPECT_EQ(notary::profile_exists("slow", std::chrono::milliseconds(200)), ProfileState::unknown);
  EXPECT_EQ(tools.calls("security")[0].argv,
            (std::vector<std::string>{"find-generic-password", "-a", "com.apple.gke.notary.tool.saved-creds.prof"}));
}

}  // namespace
