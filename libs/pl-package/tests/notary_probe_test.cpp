// The notary verbs of pl-probe as an outsider runs them: the Accounts key
// given as secrets, `ditto`, `xcrun` and `security` faked by pl-fake, and the
// notarization step in a job.
#include <gtest/gtest.h>

#include <algorithm>

#include "pl/json/json.hpp"
#include "probe_store_fixture.hpp"
#include "pl/model/host.hpp"
#include "testkit/testkit.hpp"

namespace {

namespace fs = std::filesystem;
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

struct Notary : ProbeStore {
  void SetUp() override {
    tools.fake("ditto", R"({"rules":[{"zip":true}]})");
  }
  void xcrun(const std::vector<std::string>& rules) {
    std::string text = R"({"rules":[)";
    for (size_t i = 0; i < rules.size(); ++i) text += (i ? "," : "") + rules[i];
    tools.fake("xcrun", text + "]}");
  }
  testkit::RunResult probe(std::vector<std::string> args, const std::optional<std::string>& input = std::nullopt,
                           testkit::Env more = {}) const {
    args.insert(args.begin(), "notary");
    auto e = env();
    for (auto& [k, v] : more) {
      if (k.starts_with('-')) e.erase(k.substr(1));
      e[k] = v;
    }
    return testkit::run_probe(args, e, input);
  }
  std::vector<std::string> key_secrets() const {
    return {"--secret", "asc:key_id= ABC123 ", "--secret", "asc:issuer=ISS-1", "--secret", "asc:key_p8=" + kKey};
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

TEST_F(Notary, AnIncompleteAccountsKeyIsNamed) {
  auto r = probe({"read-key", "--secret", "asc:key_id=ABC123"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "Notarization uses the App Store Connect key from Accounts, which lacks its Issuer ID and private key (.p8). "
            "Add it in Accounts (Settings, Accounts); it must be a Team key, since an Individual key has no Issuer ID "
            "and cannot notarize.\n");
  auto missing = probe({"missing", "--secret", "asc:issuer=I"});
  EXPECT_EQ(missing.out, "Key ID\nprivate key (.p8)\n");
  auto args = key_secrets();
  args.insert(args.begin(), "read-key");
  auto read = probe(args);
  EXPECT_EQ(read.out, "{\"key_id\":\"ABC123\",\"issuer\":\"ISS-1\"}\n");
  EXPECT_EQ(read.out.find("PRIVATE"), std::string::npos);
  // Secrets on the command line never go to the keyring.
  auto refused = probe({"missing", "--secret", "asc:key_id=A"}, std::nullopt, {{"-PORTLARK_SECRETS", ""}});
  EXPECT_NE(refused.status, 0);
}

TEST_F(Notary, TheAccountsKeyIsMaterializedPrivatelyAndRemoved) {
  auto args = key_secrets();
  args.insert(args.begin(), {"materialize", R"({"kind":"accounts_key"})"});
  auto r = probe(args);
  ASSERT_EQ(r.status, 0) << r.err;
  auto out = lines(r.out);
  ASSERT_EQ(out.size(), 4u) << r.out;
  const std::string prefix = tmp.string() + "/portlark-";
  const std::string folder = out[1].substr(7, prefix.size() + 6);
  ASSERT_TRUE(folder.starts_with(prefix)) << out[1];
  const std::string file = folder + "/AuthKey_ABC123.p8";
  EXPECT_EQ(out[0], R"({"kind":"api_key","value":{"key_id":"ABC123","issuer":"ISS-1","key_path":")" + file + "\"}}");
  EXPECT_EQ(out[1], "folder " + folder + " 700");
  EXPECT_EQ(out[2], "file " + file + " 600 same");
  EXPECT_EQ(out[3], "gone true");
  EXPECT_TRUE(leftovers().empty());

  auto unread = probe({"materialize", R"({"kind":"accounts_key"})"});
  EXPECT_EQ(unread.err, "the Accounts key was not read for this run\n");
  auto api = probe({"auth-args", R"({"kind":"api_key","value":{"key_id":"ABC123","issuer":"ISS-1","key_path":")" + file +
                                     "\"}}"});
  EXPECT_EQ(lines(api.out), (std::vector<std::string>{"--key", file, "--key-id", "ABC123", "--issuer", "ISS-1"}));
}

TEST_F(Notary, AnAcceptedAppIsZippedSubmittedAndStapled) {
  xcrun({submit_rule(R"(\"Accepted\")"), R"({"when":{"prefix":["stapler"]}})"});
  testkit::write_file(t / "App.app/Contents/Info.plist", "<plist/>");
  const std::string app = (t / "App.app").string();
  auto r = probe({"run", app, kProfile});
  ASSERT_EQ(r.status, 0) << r.err;
  auto out = lines(r.out);
  EXPECT_EQ(out.back(), R"({"id":"abc-1","status":"accepted","message":"Processing complete","issues":[],"stapled":true})");
  EXPECT_NE(std::find(out.begin(), out.end(), "info Waiting for Apple. This usually takes a few minutes."), out.end());
  // The app is zipped in process here (ditto on a Mac).
  const std::string zipped = "info Compressing " + app + " (3 items) into " + tmp.string() + "/portlark-notarize";
  EXPECT_NE(std::ranges::find_if(out, [&](const std::string& l) { return l.starts_with(zipped); }), out.end())
      << r.out;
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
  auto args = key_secrets();
  args.insert(args.begin(), {"run", (t / "App.dmg").string(), R"({"kind":"accounts_key"})"});
  auto r = probe(args);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(testkit::read_file(tools.dir() / "key-copy"), kKey);
  auto c = calls();
  ASSERT_EQ(c.size(), 2u);  // a disk image is uploaded as it is
  EXPECT_NE(c[0].find("/AuthKey_ABC123.p8 --key-id ABC123 --issuer ISS-1 --wait"), std::string::npos) << c[0];
  EXPECT_EQ(r.out.find("MIGTAgEA"), std::string::npos);
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(Notary, AFileAppleRefusesCarriesTheResult) {
  // The answer counts, not notarytool's exit status.
  xcrun({submit_rule(R"(\"Invalid\")", false, 1), kLogRule});
  testkit::write_file(t / "App.dmg", "image");
  auto r = probe({"run", (t / "App.dmg").string(), kProfile});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Apple did not accept App.dmg (Invalid, 1 problem)\n");
  auto out = lines(r.out);
  ASSERT_TRUE(out.back().starts_with("data ")) << r.out;
  auto data = pl::json::parse_value(out.back().substr(5));
  ASSERT_TRUE(data);
  EXPECT_EQ(*data->find("status")->as_string(), "invalid");
  EXPECT_EQ(data->find("issues")->as_array()->size(), 3u);
  EXPECT_EQ(calls().back(), "xcrun notarytool log abc-1 --keychain-profile prof");

  auto explained = probe({"explain", "Error: HTTP status code: 401"});
  EXPECT_EQ(explained.out, kCreds + "\n");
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
    auto r = probe({"run", c.file, kProfile});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
  }
  auto missing_key = probe({"run", dmg, R"({"kind":"api_key","value":{"key_id":"K","issuer":"I","key_path":")" +
                                            (t / "none.p8").string() + "\"}}"});
  EXPECT_EQ(missing_key.err, "not found: API key file " + (t / "none.p8").string() + "\n");
}

TEST_F(Notary, AStopRemovesBothFolders) {
  xcrun({R"({"when":{"prefix":["notarytool","submit"]},"sleep_ms":20000})"});
  testkit::write_file(t / "App.app/Contents/Info.plist", "<plist/>");
  auto args = key_secrets();
  args.insert(args.begin(), {"run", (t / "App.app").string(), R"({"kind":"accounts_key"})", "--cancel-after-ms", "3000"});
  // The stop comes while the submission sleeps, even on a loaded machine.
  auto r = probe(args);
  EXPECT_EQ(r.status, 1);
  // Off a Mac the upload ZIP is written in process, so only the submission ran.
  EXPECT_EQ(calls().size(), pl::model::this_host() == pl::model::Host::mac ? 2u : 1u);
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(Notary, StoringAProfileSendsThePasswordOnlyOnStandardInput) {
  tools.fake("altxcrun", R"({"rules":[{"echo_stdin":true}]})");
  const std::string alt = (tools.bin_dir() / "altxcrun").string();
  auto r = probe({"store-profile", " prof ", "a@b.c", "AB12CD34EF"}, "  app-specific-pw \n", {{"PORTLARK_XCRUN", alt}});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "\u2022\u2022\u2022\u2022\nstored\n");
  auto c = tools.calls("altxcrun");
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(c[0].argv, (std::vector<std::string>{"notarytool", "store-credentials", "prof", "--apple-id", "a@b.c",
                                                 "--team-id", "AB12CD34EF"}));
  EXPECT_EQ(c[0].stdin_text, "app-specific-pw\n");

  xcrun({R"({"when":{"prefix":["notarytool","store-credentials"]},"stderr":"Error: HTTP status code: 401\n","exit":1})"});
  auto refused = probe({"store-profile", "prof", "a@b.c", "AB12CD34EF"}, "pw", {{"PORTLARK_XCRUN", "  "}});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err, kCreds + "\n");
  auto bad = probe({"store-profile", "prof", "a@b.c", "AB12"}, "pw");
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(tools.calls("xcrun").size(), 1u);
}

TEST_F(Notary, TestingAndLookingUpProfiles) {
  xcrun({R"({"when":{"contains":["good"]},"stdout":"{\"history\":[]}"})",
         R"({"when":{"contains":["bad"]},"stderr":"Error: No Keychain password item found for profile: bad","exit":1})"});
  EXPECT_EQ(probe({"test-profile", "good"}).status, 0);
  auto bad = probe({"test-profile", "bad"});
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.err,
            "No profile with that name is in the Keychain. Make it here (Apple ID, Team ID, app-specific password), or "
            "with xcrun notarytool store-credentials.\n");
  EXPECT_EQ(probe({"test-profile", "ab"}).err, "A profile name has at least 3 characters, like portlark.\n");
  EXPECT_EQ(probe({"xcrun"}, std::nullopt, {{"PORTLARK_XCRUN", "  "}}).out, "xcrun\n");

  EXPECT_EQ(probe({"profile-exists", "prof"}).out, "unknown\n");  // no `security` here
  tools.fake("security", R"({"rules":[{"when":{"contains":["com.apple.gke.notary.tool.saved-creds.prof"]}},)"
                         R"({"when":{"contains":["com.apple.gke.notary.tool.saved-creds.slow"]},"sleep_ms":5000},)"
                         R"({"exit":44}]})");
  EXPECT_EQ(probe({"profile-exists", "prof "}).out, "yes\n");
  EXPECT_EQ(probe({"profile-exists", "other"}).out, "no\n");
  EXPECT_EQ(probe({"profile-exists", "slow", "--limit-ms", "200"}).out, "unknown\n");
  EXPECT_EQ(tools.calls("security")[0].argv,
            (std::vector<std::string>{"find-generic-password", "-a", "com.apple.gke.notary.tool.saved-creds.prof"}));
}

}  // namespace
