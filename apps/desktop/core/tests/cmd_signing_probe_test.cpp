// Settings, Signing through the one-call verb, with pl-fake standing in for
// `security` and for notarytool behind PORTLARK_XCRUN.
#include <gtest/gtest.h>

#include <filesystem>

#include <fmt/format.h>

#include "driver.hpp"
#include "fake_host.hpp"
#include "pl/json/json.hpp"
#include "pl/library/context.hpp"
#include "testkit/testkit.hpp"

namespace {

namespace fs = std::filesystem;

std::string json_text(const std::string& s) { return pl::json::to_compact(pl::json::Value(s)); }

const std::string kDeveloperId = "Developer ID Application: X (AB12CD34EF)";
const std::string kListing = "  1) 0123456789ABCDEF0123456789ABCDEF01234567 \"" + kDeveloperId +
                             "\"\n     1 valid identities found\n";
const std::string kNothingSet = R"({"identity":null,"installer_identity":null,"entitlements":null,"notary":null})";

struct Signing : ::testing::Test {
  testkit::TempDir t;
  testkit::FakeTools tools{t / "home"};
  fs::path root = t / "demo";

  void SetUp() override {
    fs::create_directories(t / "tmp");
    fs::create_directories(root);
    tools.fake("security", R"({"rules":[{"stdout":)" + json_text(kListing) + "}]}");
    testkit::write_file(t / "product.json", R"({"id":"demo","name":"Demo","root":)" + json_text(root.string()) +
                                                R"(,"source":{"kind":"local"},"added":"2026-01-01T00:00:00Z"})");
    auto saved = testkit::run_probe({"store", "save-product", (t / "product.json").string()}, env());
    ASSERT_EQ(saved.status, 0) << saved.err;
  }
  testkit::Env env() const {
    auto e = tools.env();
    e["PORTLARK_HOME"] = (t / "store").string();
    e["PORTLARK_SECRETS"] = "memory";
    e["PORTLARK_XCRUN"] = (tools.bin_dir() / "xcrun").string();
    e["TMPDIR"] = (t / "tmp").string();
    return e;
  }
  testkit::RunResult call(const std::string& cmd, const std::string& args) const {
    return desktoptest::run_driver({"call", cmd, args}, env());
  }
  std::string saved() const { return call("get_signing", R"({"productId":"demo"})").out; }
};

TEST_F(Signing, SettingsAreTrimmedCheckedFirstAndKept) {
  EXPECT_EQ(saved(), kNothingSet + "\n");
  EXPECT_EQ(call("get_signing", R"({"productId":"nope"})").status, 1);

  auto r = call("set_signing", R"({"productId":"demo","settings":{"identity":"  )" + kDeveloperId +
                                   R"(  ","installer_identity":"   ","extra":1}})");
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string kept = R"({"identity":")" + kDeveloperId +
                           R"(","installer_identity":null,"entitlements":null,"notary":null})" + "\n";
  EXPECT_EQ(r.out, kept);
  EXPECT_EQ(saved(), kept);

  fs::create_directories(t / "folder");
  for (const std::string path : {(t / "folder").string(), std::string(), (t / "gone.plist").string()}) {
    r = call("set_signing", R"({"productId":"demo","settings":{"identity":"-","entitlements":)" + json_text(path) + "}}");
    EXPECT_EQ(r.status, 1) << path;
    EXPECT_EQ(r.err, fmt::format("The entitlements file {} is not there.\n", path));
  }
  EXPECT_EQ(saved(), kept);

  // The four values in order also read as the settings.
  testkit::write_file(t / "app.entitlements", "<plist/>");
  r = call("set_signing", R"({"productId":"demo","settings":[" - ",null,)" + json_text((t / "app.entitlements").string()) +
                              R"(,{"kind":"keychain_profile","value":"p1"}]})");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(saved(), R"({"identity":"-","installer_identity":null,"entitlements":)" +
                         json_text((t / "app.entitlements").string()) +
                         R"(,"notary":{"kind":"keychain_profile","value":"p1"}})" + "\n");
}

TEST_F(Signing, OnlyANamedIdentityReadsTheKeychain) {
  const struct {
    std::string args, state;
    bool read;
  } cases[] = {
      {"{}", "attention", false},
      {R"({"identity":null})", "attention", false},
      {R"({"identity":"   "})", "attention", false},
      {R"({"identity":" - "})", "attention", false},
      {R"({"identity":" Developer ID Application: X "})", "ready", true},
      {R"({"identity":"Somebody Else"})", "blocked", true},
  };
  for (const auto& c : cases) {
    const size_t before = tools.calls("security").size();
    auto r = call("signing_check", c.args);
    ASSERT_EQ(r.status, 0) << c.args << r.err;
    auto answer = pl::json::parse_value(r.out);
    ASSERT_TRUE(answer) << r.out;
    EXPECT_EQ(*answer->find("state")->as_string(), c.state) << c.args;
    EXPECT_EQ(tools.calls("security").size() > before, c.read) << c.args;
  }

  auto listed = call("code_identities", "{}");
  ASSERT_EQ(listed.status, 0) << listed.err;
  EXPECT_NE(listed.out.find(R"("name":")" + kDeveloperId + R"(")"), std::string::npos) << listed.out;
  tools.fake("security", R"({"rules":[{"stderr":"no keychain\n","exit":1}]})");
  EXPECT_EQ(call("code_identities", "{}").status, 1);
}

TEST_F(Signing, NotaryViewFindsTheTeamInTheIdentityOrTheProject) {
  const std::string missing = R"("uses":null,"accounts_key_ready":false,)"
                              R"j("accounts_missing":["Key ID","Issuer ID","private key (.p8)"],)j";
  EXPECT_EQ(call("notary_view", R"({"productId":"demo"})").out, "{" + missing + R"("team_id":null})" + "\n");

  testkit::write_file(root / "fastlane/Appfile", "team_id(\"ZZ99YY88XX\")\n");
  EXPECT_EQ(call("notary_view", R"({"productId":"demo"})").out,
            "{" + missing + R"j("team_id":"ZZ99YY88XX","team_id_from":"fastlane/Appfile (team_id)"})j" + "\n");

  ASSERT_EQ(call("set_signing", R"({"productId":"demo","settings":{"identity":")" + kDeveloperId + R"("}})").status, 0);
  EXPECT_EQ(call("notary_view", R"({"productId":"demo"})").out, "{" + missing + R"("team_id":"AB12CD34EF"})" + "\n");
}

TEST(SigningInProcess, TheCompleteAccountsKeyIsUsed) {
  desktoptest::Started s;
  auto ctx = s.app->core().context();
  ASSERT_TRUE(ctx);
  for (const char* account : {"asc:key_id", "asc:issuer", "asc:key_p8"})
    ASSERT_TRUE((*ctx)->secrets.set(account, "value"));
  auto view = s.call("notary_view", R"({"productId":"never-set"})");
  ASSERT_TRUE(view.ok) << desktoptest::text_of(view);
  EXPECT_EQ(desktoptest::text_of(view),
            R"({"uses":{"kind":"accounts_key"},"accounts_key_ready":true,"accounts_missing":[],"team_id":null})");
}

TEST_F(Signing, NotarytoolProfilesAreTestedAndStored) {
  const std::string ok = R"({"rules":[{"read_stdin":true,"stdout":"[]\n"}]})";
  const std::string refused =
      R"({"rules":[{"read_stdin":true,"stderr":"Error: HTTP status code: 401. Unable to authenticate.\n","exit":1}]})";
  const std::string agreement =
      R"({"rules":[{"read_stdin":true,"stderr":"Error: You must first sign the relevant contracts online. A required agreement is missing or has expired.\n","exit":1}]})";
  tools.fake("xcrun", ok);

  auto r = call("notary_test_profile", R"({"profile":"ab"})");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "A profile name has at least 3 characters, like portlark.\n");
  EXPECT_TRUE(tools.calls("xcrun").empty());
  r = call("notary_test_profile", R"({"profile":"  abc  "})");
  EXPECT_EQ(r.out, "\"The profile \\\"abc\\\" signs in: Apple answered.\"\n") << r.err;
  ASSERT_EQ(tools.calls("xcrun").size(), 1u);
  EXPECT_EQ(tools.calls("xcrun")[0].argv,
            (std::vector<std::string>{"notarytool", "history", "--keychain-profile", "abc", "--output-format", "json"}));

  ASSERT_EQ(call("set_signing", R"({"productId":"demo","settings":{"identity":"-"}})").status, 0);
  auto form = [](std::string name, std::string apple, std::string team, std::string password) {
    return R"({"productId":"demo","name":)" + json_text(name) + R"(,"appleId":)" + json_text(apple) + R"(,"teamId":)" +
           json_text(team) + R"(,"password":)" + json_text(password) + "}";
  };
  const struct {
    std::string args, err;
  } refusals[] = {
      {form("ab", "a@example.com", "AB12CD34EF", "pw"), "A profile name has at least 3 characters, like portlark."},
      {form("abc", "a.example.com", "AB12CD34EF", "pw"), "The Apple ID is the email address you sign in to Apple with."},
      {form("abc", "a@example.com", "AB12CD34E", "pw"),
       "A Team ID is 10 letters and digits, like AB12CD34EF (developer.apple.com/account, Membership details)."},
      {form("abc", "a@example.com", "AB12CD34EF", "  "), "The app-specific password is empty."},
  };
  for (const auto& c : refusals) {
    r = call("notary_store_profile", c.args);
    EXPECT_EQ(r.status, 1) << c.args;
    EXPECT_TRUE(r.err.starts_with(c.err)) << r.err;
  }
  EXPECT_EQ(tools.calls("xcrun").size(), 1u);

  // Apple refuses: the sentence says why and nothing is saved.
  for (const auto& [scenario, start] : {std::pair{refused, "Apple did not accept these credentials."},
                                        std::pair{agreement, "Apple says an agreement is waiting"}}) {
    tools.fake("xcrun", scenario);
    r = call("notary_store_profile", form("abc", "a@example.com", "AB12CD34EF", "  pw  "));
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.starts_with(start)) << r.err;
    EXPECT_EQ(saved(), R"({"identity":"-","installer_identity":null,"entitlements":null,"notary":null})" "\n");
    tools.fake("xcrun", scenario);
    r = call("notary_test_profile", R"({"profile":"abc"})");
    EXPECT_TRUE(r.err.starts_with(start)) << r.err;
  }

  tools.fake("xcrun", ok);
  const size_t before = tools.calls("xcrun").size();
  r = call("notary_store_profile", form(" abc ", " a@example.com ", " AB12CD34EF ", "  pw  "));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "\"Saved the notarytool profile \\\"abc\\\" in the keyring. Apple accepted the credentials.\"\n");
  auto calls = tools.calls("xcrun");
  ASSERT_EQ(calls.size(), before + 1);
  EXPECT_EQ(calls[before].argv, (std::vector<std::string>{"notarytool", "store-credentials", "abc", "--apple-id",
                                                     "a@example.com", "--team-id", "AB12CD34EF"}));
  EXPECT_EQ(calls[before].stdin_text, "pw\n");
  // Only the sign-in changed.
  EXPECT_EQ(saved(), R"({"identity":"-","installer_identity":null,"entitlements":null,)"
                     R"("notary":{"kind":"keychain_profile","value":"abc"}})" "\n");
  EXPECT_EQ(call("notary_store_profile", R"({"productId":"nope","name":"abc","appleId":"a@example.com",)"
                                         R"("teamId":"AB12CD34EF","password":"pw"})")
                .status,
            1);
}

TEST_F(Signing, TheGuideAndAKeyFileToMove) {
  auto r = call("developer_id_guide", "{}");
  ASSERT_EQ(r.status, 0) << r.err;
  auto guide = pl::json::parse_value(r.out);
  ASSERT_TRUE(guide) << r.out;
  EXPECT_EQ(*guide->find("title")->as_string(), "Get a Developer ID");
  EXPECT_EQ(guide->find("steps")->as_array()->size(), 6u);
  EXPECT_EQ(call("move_notary_key", R"({"productId":"demo"})").err, "This product has no API key file to move.\n");
}

}  // namespace
