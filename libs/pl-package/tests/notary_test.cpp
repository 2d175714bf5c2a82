// Notary sign-in, the reading of notarytool's answers, the approval plan, the
// advice for failures and the profile form: everything that runs no program.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>

#include "pl/json/json.hpp"
#include "pl/package/notary/auth.hpp"
#include "pl/package/notary/profiles.hpp"
#include "pl/package/notary/run.hpp"
#include "pl/store/secrets.hpp"
#include "testkit/testkit.hpp"

namespace {

namespace fs = std::filesystem;
namespace notary = pl::package::notary;
using pl::package::AccountsKey;
using pl::package::ApiKey;
using pl::package::FromAccounts;
using pl::package::KeychainProfile;
using pl::package::NotaryAuth;
using pl::package::NotaryIssue;
using pl::package::NotaryStatus;

// Values in memory; the get calls listed in `failing` (counted from 1) fail.
class Backend final : public pl::secrets::SecretBackend {
 public:
  std::map<std::string, std::string, std::less<>> items;
  std::set<int> failing;
  int gets = 0;
  pl::Result<std::optional<std::string>> get(std::string_view account) override {
    if (failing.contains(++gets)) return std::unexpected(pl::msg("Keychain: locked"));
    auto it = items.find(account);
    if (it == items.end()) return std::optional<std::string>();
    return std::optional<std::string>(it->second);
  }
  pl::Result<std::optional<std::string>> get_quiet(std::string_view account) override { return get(account); }
  pl::Status set(std::string_view account, std::string_view value) override {
    items[std::string(account)] = std::string(value);
    return pl::ok();
  }
  pl::Status delete_(std::string_view account) override {
    items.erase(std::string(account));
    return pl::ok();
  }
};

struct Store {
  testkit::TempDir dir;
  Backend* backend;
  pl::secrets::Secrets secrets;
  explicit Store(std::map<std::string, std::string, std::less<>> items = {})
      : secrets(dir / "index.json", [&] {
          auto b = std::make_unique<Backend>();
          b->items = std::move(items);
          backend = b.get();
          return b;
        }()) {}
};

const std::string kKey = "-----BEGIN PRIVATE KEY-----\nMIGTAgEAMBMG\n-----END PRIVATE KEY-----\n ";

std::string lacks(std::string_view parts) {
  return "Notarization uses the App Store Connect key from Accounts, which lacks its " + std::string(parts) +
         ". Add it in Accounts (Settings, Accounts); it must be a Team key, since an Individual key has no Issuer ID "
         "and cannot notarize.";
}

TEST(NotaryAuthJson, ReadsEitherOrderIgnoringOtherKeys) {
  struct Case {
    std::string text;
    NotaryAuth want;
  } cases[] = {
      {R"({"kind":"keychain_profile","value":"prof"})", KeychainProfile{"prof"}},
      {R"({"value":"prof","extra":1,"kind":"keychain_profile"})", KeychainProfile{"prof"}},
      {R"({"kind":"api_key","value":{"issuer":"I","x":[],"key_path":"/k.p8","key_id":"K"}})", ApiKey{"K", "I", "/k.p8"}},
      {R"({"kind":"accounts_key"})", FromAccounts{}},
      {R"({"kind":"accounts_key","value":{"anything":true}})", FromAccounts{}},
  };
  for (const auto& c : cases) {
    auto got = pl::json::from_text<NotaryAuth>(c.text);
    ASSERT_TRUE(got) << c.text << ": " << got.error().display();
    EXPECT_EQ(*got, c.want) << c.text;
  }
}

TEST(NotaryAuthJson, WritesKindFirstAndRoundTrips) {
  struct Case {
    NotaryAuth auth;
    std::string text;
  } cases[] = {
      {KeychainProfile{"prof"}, R"({"kind":"keychain_profile","value":"prof"})"},
      {ApiKey{"K", "I", "/k.p8"}, R"({"kind":"api_key","value":{"key_id":"K","issuer":"I","key_path":"/k.p8"}})"},
      {FromAccounts{}, R"({"kind":"accounts_key"})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pl::json::to_compact(c.auth), c.text);
    EXPECT_EQ(pl::json::to_compact(pl::json::to_value(c.auth)), c.text);
    NotaryAuth copy = c.auth;
    EXPECT_EQ(copy, c.auth);
  }
  EXPECT_NE(NotaryAuth(KeychainProfile{"a"}), NotaryAuth(KeychainProfile{"b"}));
}

TEST(NotaryAuthJson, RefusalsNameTheKeyOrVariant) {
  struct Case {
    std::string text;
    std::string part;
  } cases[] = {
      {R"({"kind":"keychain_profile"})", "missing field `value`"},
      {R"({"kind":"api_key"})", "missing field `value`"},
      {R"({"kind":"api_key","value":{"key_id":"K","issuer":"I"}})", "missing field `key_path`"},
      {R"({"kind":"password","value":"x"})",
       "unknown variant `password`, expected one of `keychain_profile`, `api_key`, `accounts_key`"},
      {R"({"kind":"accounts_key","kind":"accounts_key"})", "duplicate field `kind`"},
      {R"({"kind":"keychain_profile","value":"a","value":"b"})", "duplicate field `value`"},
      {R"({"value":"a"})", "missing field `kind`"},
  };
  for (const auto& c : cases) {
    auto got = pl::json::from_text<NotaryAuth>(c.text);
    ASSERT_FALSE(got) << c.text;
    EXPECT_NE(got.error().display().find(c.part), std::string::npos) << got.error().display();
  }
}

TEST(AccountsKey, MissingPartsAreNamedInTableOrder) {
  struct Case {
    std::map<std::string, std::string, std::less<>> items;
    std::set<int> failing;
    std::string parts;
  } cases[] = {
      {{{"asc:issuer", "I"}, {"asc:key_p8", kKey}}, {}, "Key ID"},
      {{{"asc:key_id", "K"}, {"asc:issuer", " \t"}, {"asc:key_p8", kKey}}, {}, "Issuer ID"},
      {{{"asc:key_id", "K"}}, {}, "Issuer ID and private key (.p8)"},
      {{}, {}, "Key ID and Issuer ID and private key (.p8)"},
      {{{"asc:key_id", "K"}, {"asc:issuer", "I"}, {"asc:key_p8", kKey}}, {2}, "Issuer ID"},
  };
  for (const auto& c : cases) {
    Store s(c.items);
    s.backend->failing = c.failing;
    auto key = AccountsKey::read(s.secrets);
    ASSERT_FALSE(key) << c.parts;
    EXPECT_EQ(key.error().display(), lacks(c.parts));
  }
  Store complete({{"asc:key_id", "K"}, {"asc:issuer", "I"}, {"asc:key_p8", kKey}});
  EXPECT_TRUE(notary::accounts_key_missing(complete.secrets).empty());
}

TEST(AccountsKey, ReadsTrimmedIdsAndTheKeyExactly) {
  Store s({{"asc:key_id", " ABC123 "}, {"asc:issuer", "\tISS-1\n"}, {"asc:key_p8", kKey}});
  auto key = AccountsKey::read(s.secrets);
  ASSERT_TRUE(key) << key.error().display();
  EXPECT_EQ(key->key_id(), "ABC123");
  EXPECT_EQ(key->issuer(), "ISS-1");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(key->private_key().data()), key->private_key().size()), kKey);
  // A failure once the key is known complete is the store's own.
  s.backend->failing = {s.backend->gets + 5};
  auto failed = AccountsKey::read(s.secrets);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().display(), "Keychain: locked");
}

TEST(NotaryAuth, SignInArguments) {
  EXPECT_EQ(notary::auth_args(KeychainProfile{"prof"}), (std::vector<std::string>{"--keychain-profile", "prof"}));
  EXPECT_EQ(notary::auth_args(ApiKey{"K", "I", fs::path("/a/\xff.p8")}),
            (std::vector<std::string>{"--key", "/a/\uFFFD.p8", "--key-id", "K", "--issuer", "I"}));
  EXPECT_EQ(notary::auth_args(FromAccounts{}),
            (std::vector<std::string>{"--key", "(private temporary copy of the Accounts key)", "--key-id",
                                      "(Key ID from Accounts)", "--issuer", "(Issuer ID from Accounts)"}));
}

std::optional<AccountsKey> read_key(const std::string& key_id) {
  Store s({{"asc:key_id", key_id}, {"asc:issuer", "ISS-1"}, {"asc:key_p8", kKey}});
  auto key = AccountsKey::read(s.secrets);
  if (!key) return std::nullopt;
  return std::move(*key);
}

std::string mode(const fs::path& p) {
  struct stat st{};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return fmt::format("{:o}", st.st_mode & 07777);
}

TEST(Materialize, PassesProfilesAndApiKeysThrough) {
  for (const NotaryAuth& auth : {NotaryAuth(KeychainProfile{"prof"}), NotaryAuth(ApiKey{"K", "I", "/k.p8"})}) {
    auto made = notary::materialize(auth, read_key("K"));
    ASSERT_TRUE(made);
    EXPECT_EQ(made->auth, auth);
    EXPECT_FALSE(made->folder);
  }
  auto unread = notary::materialize(FromAccounts{}, std::nullopt);
  ASSERT_FALSE(unread);
  EXPECT_EQ(unread.error().display(), "the Accounts key was not read for this run");
}

TEST(Materialize, WritesTheKeyPrivatelyUntilDropped) {
  auto made = notary::materialize(FromAccounts{}, read_key(" ABC123 "));
  ASSERT_TRUE(made) << made.error().display();
  ASSERT_TRUE(made->folder);
  const fs::path folder = made->folder->path();
  EXPECT_TRUE(folder.filename().string().starts_with("portlark-"));
  EXPECT_EQ(folder.filename().string().size(), 15u);
  const fs::path file = folder / "AuthKey_ABC123.p8";
  EXPECT_EQ(made->auth, NotaryAuth(ApiKey{"ABC123", "ISS-1", file}));
  EXPECT_EQ(mode(folder), "700");
  EXPECT_EQ(mode(file), "600");
  EXPECT_EQ(testkit::read_file(file), kKey);
  made->folder.reset();
  EXPECT_FALSE(fs::exists(folder));
}

TEST(Materialize, AKeyIdWithASlashWritesNothing) {
  const fs::path tmp = fs::temp_directory_path();
  const std::string id = "x/../../s3-notary-escape";
  auto made = notary::materialize(FromAccounts{}, read_key(id));
  ASSERT_FALSE(made);
  EXPECT_TRUE(made.error().is<pl::error::Io>()) << made.error().display();
  EXPECT_FALSE(fs::exists(tmp / "s3-notary-escape.p8"));
  EXPECT_FALSE(fs::exists(tmp.parent_path() / "s3-notary-escape.p8"));
}

TEST(NotaryCommands, ArgumentsInOrder) {
  const NotaryAuth prof = KeychainProfile{"prof"};
  EXPECT_EQ(pl::json::to_compact(notary::submit_command("/t/App.zip", prof)),
            R"({"program":"xcrun","args":["notarytool","submit","/t/App.zip","--keychain-profile","prof","--wait",)"
            R"("--output-format","json"],"cwd":"","env":{}})");
  EXPECT_EQ(notary::log_command("abc-1", prof).args,
            (std::vector<std::string>{"notarytool", "log", "abc-1", "--keychain-profile", "prof"}));
  EXPECT_EQ(notary::staple_command("/t/App.app").args, (std::vector<std::string>{"stapler", "staple", "/t/App.app"}));
  EXPECT_EQ(notary::upload_zip_in("/tmp/f", "/t/Notes.app"), fs::path("/tmp/f/Notes.zip"));
  EXPECT_EQ(notary::upload_zip_in("/tmp/f", "/t/My.App.app/"), fs::path("/tmp/f/upload.zip"));
}

TEST(NotaryAnswers, FindsTheJsonObject) {
  struct Case {
    std::string output;
    std::optional<std::string> want;
  } cases[] = {
      {"Conducting pre-submission checks\n{\"id\":\"a\"}\nProcessing complete\n", R"({"id":"a"})"},
      {"progress {50%\n{\"id\":\"a\"}\n", std::nullopt},
      {"} before {", std::nullopt},
      {"no json here", std::nullopt},
      {"{\"id\":\"a\"} then }", std::nullopt},
  };
  for (const auto& c : cases) {
    auto v = notary::json_object(c.output);
    EXPECT_EQ(v ? std::optional(pl::json::to_compact(*v)) : std::nullopt, c.want) << c.output;
  }
}

TEST(NotaryAnswers, ReadsTheSubmitAnswer) {
  struct Case {
    std::string output;
    std::string want;
  } cases[] = {
      {R"(Uploading
{"id":"abc-1","status":"Accepted","message":"Processing complete"})",
       R"({"id":"abc-1","status":"accepted","message":"Processing complete","issues":[],"stapled":false})"},
      {R"({"id":"a","status":"In Progress"})", R"({"id":"a","status":"in_progress","message":"","issues":[],"stapled":false})"},
      {R"({"id":"a","status":"accepted","message":5})", R"({"id":"a","status":"unknown","message":"","issues":[],"stapled":false})"},
      {R"({"id":"a","status":"Rejected"})", R"({"id":"a","status":"rejected","message":"","issues":[],"stapled":false})"},
      {"1\n2\n3\n4\n5\n6\n", "notarytool did not answer with a result: 2\n3\n4\n5\n6"},
      {R"({"id":"a","status":3})", R"(notarytool answered without an id and status: {"id":"a","status":3})"},
  };
  for (const auto& c : cases) {
    auto r = notary::parse_submit(c.output);
    EXPECT_EQ(r ? pl::json::to_compact(*r) : r.error().display(), c.want);
  }
}

TEST(NotaryAnswers, ReadsTheLogIssues) {
  EXPECT_TRUE(notary::parse_log(R"({"issues":null})").empty());
  EXPECT_TRUE(notary::parse_log("no log").empty());
  auto issues = notary::parse_log(
      R"(log: {"issues":[{"severity":"warning","message":"m","path":"A.app/x","docUrl":"https://d","architecture":"arm64"},)"
      R"({"message":7},3]})");
  ASSERT_EQ(issues.size(), 3u);
  EXPECT_EQ(pl::json::to_compact(issues[0]),
            R"({"severity":"warning","message":"m","path":"A.app/x","doc_url":"https://d","architecture":"arm64"})");
  EXPECT_EQ(issues[1], NotaryIssue{});
  EXPECT_EQ(pl::json::to_compact(issues[2]),
            R"({"severity":"error","message":"","path":null,"doc_url":null,"architecture":null})");
}

TEST(NotaryAdvice, FirstMatchingRowInAnyCase) {
  const std::string creds =
      "Apple did not accept these credentials. Use an app-specific password (account.apple.com, Sign-In and Security, "
      "App-Specific Passwords), not your Apple ID password, and check the Team ID.";
  const std::string profile =
      "No profile with that name is in the keyring. Make it here (Apple ID, Team ID, app-specific password), or with "
      "xcrun notarytool store-credentials.";
  struct Case {
    std::string output;
    std::string want;
  } cases[] = {
      {"Error: HTTP status code: 401", creds},
      {"UNABLE TO AUTHENTICATE; network down", creds},
      {"Error: No Keychain password item found for profile: x", profile},
      {"Could not find PROFILE x", profile},
      {"You must accept the latest Agreement",
       "Apple says an agreement is waiting: sign the latest Apple Developer Program License Agreement at "
       "developer.apple.com/account, then try again."},
      {"The Internet connection appears to be Offline.",
       "Could not reach Apple. Check the internet connection and try again."},
      {"1\n2\n3\n4\n5\n6\nCould not find it", "2\n3\n4\n5\n6\nCould not find it"},
  };
  for (const auto& c : cases) EXPECT_EQ(notary::explain_failure(c.output), c.want) << c.output;
}

TEST(NotaryPlan, ShowsTheStepsWithoutSecrets) {
  testkit::TempDir t;
  fs::create_directories(t / "Notes.app");
  const auto tmp = fs::temp_directory_path().string();
  auto plan = notary::notarize_plan(t / "Notes.app", KeychainProfile{"prof"});
  EXPECT_EQ(plan.title, "Notarize Notes.app");
  EXPECT_EQ(plan.destination, "Apple notary service");
  ASSERT_EQ(plan.steps.size(), 3u);
  EXPECT_EQ(plan.steps[0].description, "Compress Notes.app for upload");
  EXPECT_EQ(plan.steps[0].command->args.back(), tmp + "/portlark-notarize/Notes.zip");
  EXPECT_EQ(plan.steps[1].description,
            "Upload Notes.zip to the Apple notary service and wait for the result (usually a few minutes)");
  EXPECT_EQ(plan.steps[1].command->args,
            (std::vector<std::string>{"notarytool", "submit", tmp + "/portlark-notarize/Notes.zip", "--keychain-profile",
                                      "prof", "--wait", "--output-format", "json"}));
  EXPECT_EQ(plan.steps[2].description, "Staple the ticket to Notes.app so it opens without a network check");
  EXPECT_EQ(plan.files, (std::vector<std::string>{(t / "Notes.app").string()}));
  EXPECT_TRUE(plan.irreversible);
  EXPECT_EQ(plan.notes, (std::vector<std::string>{"Signs in with the keychain profile \"prof\".",
                                                  "Apple keeps a record of every submission. The file must be signed "
                                                  "with Developer ID and the hardened runtime."}));
  EXPECT_FALSE(plan.release_notes);

  // A plain file named .app still gets the Compress step; a disk image none.
  EXPECT_EQ(notary::notarize_plan(t / "Gone.app", FromAccounts{}).steps.size(), 3u);
  auto api = notary::notarize_plan("/t/Notes 1.0.dmg", ApiKey{"SECRETID", "SECRETISS", "/keys/k.p8"});
  ASSERT_EQ(api.steps.size(), 2u);
  const std::string text = pl::json::to_compact(api);
  EXPECT_EQ(text.find("SECRET"), std::string::npos);
  EXPECT_EQ(text.find("/keys"), std::string::npos);
  EXPECT_EQ(api.steps[0].command->args,
            (std::vector<std::string>{"notarytool", "submit", "/t/Notes 1.0.dmg", "--key", "(the API key file)",
                                      "--key-id", "\u2022\u2022\u2022\u2022", "--issuer", "\u2022\u2022\u2022\u2022",
                                      "--wait", "--output-format", "json"}));
  EXPECT_EQ(api.notes[0], "Signs in with an App Store Connect API key (hidden).");
  EXPECT_EQ(notary::notarize_plan("/t/a.pkg", FromAccounts{}).notes[0],
            "Signs in with the App Store Connect key from Accounts.");
}

TEST(NotaryProfiles, NamesAndForms) {
  const std::string shortname = "A profile name has at least 3 characters, like portlark.";
  const std::string letters = "A profile name uses letters, digits, dots, dashes and underscores only.";
  const std::string apple = "The Apple ID is the email address you sign in to Apple with.";
  const std::string team =
      "A Team ID is 10 letters and digits, like AB12CD34EF (developer.apple.com/account, Membership details).";
  const std::string password =
      "The app-specific password is empty. Make one at account.apple.com: Sign-In and Security, App-Specific "
      "Passwords (it needs two-factor authentication).";
  struct Case {
    notary::ProfileForm form;
    std::optional<std::string> want;
  } cases[] = {
      {{"ab", "a@b.c", "AB12CD34EF", "pw"}, shortname},
      {{"", "a@b.c", "AB12CD34EF", "pw"}, shortname},
      {{"my prof", "a@b.c", "AB12CD34EF", "pw"}, letters},
      {{"\u00e9\u00e9\u00e9", "a@b.c", "AB12CD34EF", "pw"}, letters},
      {{"ab", "nobody", "bad", " "}, shortname},
      {{" a.b-c_1 ", " a@b.c ", "ab12cd34ef", "pw"}, std::nullopt},
      {{"prof", "ab.c", "AB12CD34EF", "pw"}, apple},
      {{"prof", "a b@c.d", "AB12CD34EF", "pw"}, apple},
      {{"prof", "a@b.c", "AB12CD34E", "pw"}, team},
      {{"prof", "a@b.c", "AB12CD34EF1", "pw"}, team},
      {{"prof", "a@b.c", "AB12-D34EF", "pw"}, team},
      {{"prof", "a@b.c", "AB12CD34EF", "   "}, password},
  };
  for (const auto& c : cases) EXPECT_EQ(c.form.problem(), c.want) << c.form.profile << " " << c.form.team_id;
  EXPECT_EQ(notary::profile_name_error("\u00e9\u00e9\u00e9"), letters);
}

TEST(NotaryProfiles, CommandsTrimAndNeverCarryThePassword) {
  const char* old = std::getenv("PORTLARK_XCRUN");
  const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
  ::setenv("PORTLARK_XCRUN", "   ", 1);
  EXPECT_EQ(notary::xcrun(), "xcrun");
  ::setenv("PORTLARK_XCRUN", " /opt/x/xcrun", 1);
  EXPECT_EQ(notary::xcrun(), " /opt/x/xcrun");
  ::unsetenv("PORTLARK_XCRUN");
  EXPECT_EQ(notary::xcrun(), "xcrun");
  auto store = notary::store_command({" prof ", " a@b.c ", " AB12CD34EF ", "s3cret-password"});
  EXPECT_EQ(store.program, "xcrun");
  EXPECT_EQ(store.args, (std::vector<std::string>{"notarytool", "store-credentials", "prof", "--apple-id", "a@b.c",
                                                  "--team-id", "AB12CD34EF"}));
  EXPECT_EQ(notary::history_command(" prof ").args,
            (std::vector<std::string>{"notarytool", "history", "--keychain-profile", "prof", "--output-format", "json"}));
  if (saved) ::setenv("PORTLARK_XCRUN", saved->c_str(), 1);
}

}  // namespace
