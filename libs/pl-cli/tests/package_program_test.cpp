// portlark package and portlark signing end to end: a store of the test's
// own, build records of the landed form, approval requests, and pl-fake
// standing in for Apple's tools.
#include <gtest/gtest.h>

#include "pl/package/formats.hpp"

#include "pl/json/json.hpp"
#include "testkit/approvals.hpp"
#include "testkit/testkit.hpp"
#include "pl/model/host.hpp"

namespace {

namespace fs = std::filesystem;
using testkit::lines;
using testkit::write_file;

std::string quoted(const std::string& s) { return pl::json::to_compact(pl::json::Value(s)); }

const std::string kDeveloperId = "Developer ID Application: X (AB12CD34EF)";
const std::string kListing = "  1) 0123456789ABCDEF0123456789ABCDEF01234567 \"" + kDeveloperId +
                             "\"\n     1 valid identities found\n";
const std::string kChange =
    "Change it: portlark signing {} --identity <name, SHA-1 or -> [--installer-identity <name>] [--entitlements "
    "<file>] [--notary-profile <name> | --notary-accounts-key | --notary-store <name> --apple-id <email> --team-id "
    "<id>] [--notary-test] [--move-notary-key] [--clear]";

std::string security_rules(const std::string& stdout_text, int exit = 0) {
  return R"({"rules":[{"stdout":)" + quoted(stdout_text) + R"(,"exit":)" + std::to_string(exit) + "}]}";
}

struct Packaging : ::testing::Test {
  testkit::TempDir t;
  testkit::FakeTools tools{t / "home"};
  fs::path root = t / "R";

  void SetUp() override {
    fs::create_directories(t / "tmp");
    fs::create_directories(root);
    tools.fake("security", security_rules("     0 valid identities found\n"));
    product("site", "Site", R"([{"id":"web","name":"Site","platform":"web","stack":"vite","build":[]}])");
    product("ext", "Ext",
            R"([{"id":"e","name":"Ext","platform":"browser_extension","stack":"web_extension","build":[]}])");
    product("notes", "Notes", R"([{"id":"mac","name":"Notes","platform":"mac_o_s","stack":"xcode","build":[]}])");
  }
  void product(const std::string& id, const std::string& name, const std::string& targets) {
    write_file(t / (id + ".json"), R"({"id":")" + id + R"(","name":")" + name + R"(","root":)" +
                                       quoted(root.string()) +
                                       R"(,"source":{"kind":"local"},"added":"2026-01-01T00:00:00Z","stacks":[],)"
                                       R"("targets":)" + targets + "}");
    ASSERT_EQ(probe({"store", "save-product", (t / (id + ".json")).string()}).status, 0);
  }
  testkit::Env env() const {
    auto e = tools.env();
    e["PORTLARK_HOME"] = (t / "store").string();
    e["TMPDIR"] = (t / "tmp").string();
    // The request one program files is found again by the next.
    return testkit::lasting_secrets(std::move(e), t / "config");
  }
  testkit::RunResult probe(const std::vector<std::string>& args) const { return testkit::run_probe(args, env()); }
  testkit::RunResult portlark(const std::vector<std::string>& args,
                              const std::optional<std::string>& input = std::nullopt) const {
    return testkit::run_portlark(args, env(), input);
  }
  // The extension's build made a ZIP with its manifest at the top.
  void built_extension() {
    write_file(root / "out/manifest.json", R"({"manifest_version":3,"name":"Ext","version":"1.0.0"})");
    auto zipped = testkit::run_program("zip", {"-q", (root / "ext.zip").string(), "manifest.json"}, {}, std::nullopt,
                                       root / "out");
    ASSERT_EQ(zipped.status, 0) << zipped.err;
    auto r = probe({"jobs", "record-build", "ext", "e", "succeeded",
                    R"([{"path":)" + quoted((root / "ext.zip").string()) +
                        R"(,"kind":"zip","platform":"browser_extension","size":100}])"});
    ASSERT_EQ(r.status, 0) << r.err;
  }
  void built_app() {
    const fs::path app = root / "build/Notes.app";
    write_file(app / "Contents/Info.plist",
               R"(<plist version="1.0"><dict><key>CFBundleShortVersionString</key><string>1.2.0</string></dict></plist>)");
    write_file(app / "Contents/MacOS/Notes", "bin");
    auto r = probe({"jobs", "record-build", "notes", "mac", "succeeded",
                    R"([{"path":)" + quoted(app.string()) + R"(,"kind":"app","platform":"mac_o_s","size":3}])"});
    ASSERT_EQ(r.status, 0) << r.err;
  }
  std::string request_state(const std::string& id) const {
    auto record = pl::json::parse_value(probe({"approvals", "get", id}).out);
    return record ? *record->find("state")->as_string() : "unreadable";
  }
};

TEST_F(Packaging, AWebsiteNeedsNoPackage) {
  const std::string why =
      "A website needs no package: send its built folder to a site host (Netlify, Vercel, Cloudflare or your own "
      "server).";
  auto r = portlark({"package", "site"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, why + "\n");
  r = portlark({"package", "site", "--json"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "{\n  \"artifacts\": [],\n  \"checks\": null,\n  \"skipped\": true,\n  \"success\": true,\n"
                   "  \"summary\": " + quoted(why) + "\n}\n");
  EXPECT_EQ(probe({"jobs", "list"}).out, "");
}

TEST_F(Packaging, AnExtensionPackagesTheZipItsBuildMade) {
  built_extension();
  auto r = portlark({"package", "ext", "--format", "crx-zip", "--json"});
  ASSERT_EQ(r.status, 0) << r.err << r.out;
  auto answer = pl::json::parse_value(r.out);
  ASSERT_TRUE(answer) << r.out;
  EXPECT_EQ(*answer->find("format"), pl::json::Value("crx-zip"));
  EXPECT_EQ(*answer->find("success"), pl::json::Value(true));
  EXPECT_TRUE(answer->find("next_step")->is_null());
  EXPECT_EQ(answer->find("job_id")->as_string()->size(), 19u);
  EXPECT_EQ(answer->find("artifacts")->as_array()->size(), 1u);

  r = portlark({"package", "ext"});
  ASSERT_EQ(r.status, 0) << r.err << r.out;
  EXPECT_TRUE(r.out.starts_with("Format: ")) << r.out;
  EXPECT_TRUE(lines(r.out)[0].ends_with(" (choose another with --format)")) << "this machine makes several";
  EXPECT_NE(r.out.find("> Using the ZIP the build made: "), std::string::npos) << r.out;
  auto listed = pl::json::parse_value(lines(probe({"jobs", "list", "--product", "ext", "--limit", "1"}).out).at(0));
  ASSERT_TRUE(listed);
  EXPECT_NE(r.out.find(*listed->find("summary")->as_string()), std::string::npos) << r.out;
}

TEST_F(Packaging, AGoProgramShipsAsATarballThatKeepsItsExecutableBit) {
  write_file(t / "tool.json",
             R"({"id":"tool","name":"Tool","root":)" + quoted(root.string()) +
                 R"(,"source":{"kind":"local"},"added":"2026-01-01T00:00:00Z","stacks":["go_module"],"version":"0.1.0",)"
                 R"("targets":[{"id":"cli","name":"Tool","platform":"cli","stack":"go_module","build":[],)"
                 R"("outputs":["bin/tool"]}]})");
  ASSERT_EQ(probe({"store", "save-product", (t / "tool.json").string()}).status, 0);
  write_file(root / "bin/tool", "\x7f" "ELF a Go program");
  fs::permissions(root / "bin/tool", fs::perms(0755));
  ASSERT_EQ(probe({"jobs", "record-build", "tool", "cli", "succeeded",
                   R"([{"path":)" + quoted((root / "bin/tool").string()) +
                       R"(,"kind":"binary","platform":"cli","size":16}])"})
                .status,
            0);
  auto r = portlark({"package", "tool", "--format", "tar.gz"});
  ASSERT_EQ(r.status, 0) << r.err << r.out;
  const auto made = lines(r.out).back();
  ASSERT_TRUE(made.ends_with(".tar.gz")) << r.out;
  const std::string archive = made.substr(made.find_first_not_of(' '));
  // Named for the machine it runs on, without spaces.
  EXPECT_EQ(fs::path(archive).filename(), pl::package::formats::program_archive_base("Tool", "0.1.0") + ".tar.gz");
  EXPECT_TRUE(fs::path(archive).filename().string().starts_with("Tool-0.1.0-linux-")) << archive;
  auto listing = testkit::run_program("/usr/bin/tar", {"-tvzf", archive}, {{"TZ", "UTC"}});
  ASSERT_EQ(listing.status, 0) << listing.err;
  EXPECT_TRUE(listing.out.starts_with("-rwxr-xr-x 0/0 ")) << listing.out;
  EXPECT_TRUE(listing.out.ends_with(" 1980-01-01 00:00 tool\n")) << listing.out;
  EXPECT_NE(testkit::read_file(fs::path(archive).parent_path() / "SHA256SUMS").find(fs::path(archive).filename().string()),
            std::string::npos);
  // The format list names it first, before zip: what a Linux program ships as.
  r = portlark({"package", "tool", "--format", "deb"});
  EXPECT_EQ(r.err, "deb is not a package format for Tool. It has: tar.gz, zip.\n");
}

TEST_F(Packaging, RefusalsStartAndFileNothing) {
  auto publish = probe({"approvals", "request", "ext", "publish", "{}"});
  const std::string publish_id = publish.out.substr(0, 13);
  auto shipped = probe({"approvals", "request", "ext", "notarize", R"({"scenario_job":"1700000000-0000000a"})"});
  const std::string shipped_id = shipped.out.substr(0, 13);
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"package", "ext", "--approval", publish_id}, publish_id + " is not a notarize request for Ext"},
      {{"package", "ext", "--approval", shipped_id},
       shipped_id + " belongs to the Ship job 1700000000-0000000a, which packages and notarizes it once approved."},
      {{"package", "ext", "--approval", "ap-ffffffffff"}, "not found: approval ap-ffffffffff"},
      {{"package", "notes", "--format", "zip"}, "Nothing built yet: build Notes first (portlark build notes)."},
  };
  for (const auto& [args, error] : cases) {
    auto r = portlark(args);
    EXPECT_EQ(r.status, 1) << args[1];
    EXPECT_EQ(r.err, error + "\n");
  }
  EXPECT_EQ(probe({"jobs", "list"}).out, "");
}

TEST_F(Packaging, NotarizingFilesOneRequestForThePerson) {
  built_app();
  tools.fake("security", security_rules(kListing));
  auto r = portlark({"package", "notes", "--format", "zip", "--notarize"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.starts_with("Notarizing needs the app signed with a Developer ID Application identity")) << r.err;

  ASSERT_EQ(portlark({"signing", "notes", "--identity", kDeveloperId}).status, 0);
  r = portlark({"package", "notes", "--format", "zip", "--notarize"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "Notarizing needs a notarytool keychain profile (portlark signing notes --notary-store <name> --apple-id "
            "<email> --team-id <id>) or an App Store Connect Team key in Accounts (portlark accounts set asc:key_p8 "
            "--file <AuthKey.p8>, then asc:key_id and asc:issuer). portlark signing notes says how.\n");
  EXPECT_EQ(portlark({"approvals", "--all", "--json"}).out, "[]\n");

  ASSERT_EQ(portlark({"signing", "notes", "--notary-profile", "p"}).status, 0);
  r = portlark({"package", "notes", "--format", "zip", "--notarize"});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto at = r.out.find("request ap-");
  ASSERT_NE(at, std::string::npos) << r.out;
  const std::string id = r.out.substr(at + 8, 13);
  EXPECT_TRUE(r.out.ends_with("\nNot packaged yet. The person approves request " + id + " " +
                              pl::model::where_to_approve(id, testkit::app_beside_portlark()) +
                              ", then `portlark package notes --approval " + id +
                              "` packages and notarizes it. `portlark wait " + id + "` waits for the approval.\n"))
      << r.out;

  r = portlark({"package", "notes", "--format", "zip", "--notarize"});
  EXPECT_TRUE(r.out.starts_with("already waiting: " + id + "\n")) << r.out;
  r = portlark({"package", "notes", "--format", "zip", "--notarize", "--json"});
  auto answer = pl::json::parse_value(r.out);
  ASSERT_TRUE(answer) << r.out;
  EXPECT_EQ(*answer->find("already_waiting"), pl::json::Value(true));
  EXPECT_TRUE(answer->find("message")->as_string()->starts_with("Not packaged yet."));

  // --yes needs the person's own terminal; the request stays for them.
  r = portlark({"package", "notes", "--format", "zip", "--notarize", "--yes"}, "yes\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, pl::model::approve_it(id, testkit::app_beside_portlark()) + "\n");
  EXPECT_EQ(request_state(id), "pending");

  // A pending request runs nothing.
  r = portlark({"package", "notes", "--approval", id});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(probe({"jobs", "list", "--product", "notes", "--limit", "1"}).out.find("\"package\""), std::string::npos);
}

TEST_F(Packaging, SigningShowsAndChanges) {
  auto r = portlark({"signing", "ext", "--notary-store", "p"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "--notary-store needs --apple-id <the email you sign in to Apple with>.\n");
  r = portlark({"signing", "ext", "--notary-store", "p", "--apple-id", "a@example.com"});
  EXPECT_EQ(r.status, 1);
  const std::string team = "--notary-store needs --team-id (10 letters and digits; developer.apple.com/account, "
                           "Membership details).";
  EXPECT_EQ(team.size(), 104u);
  EXPECT_EQ(r.err, team + "\n");

  r = portlark({"signing", "ext", "--identity", "-"});
  ASSERT_EQ(r.status, 0) << r.err;
  auto out = lines(r.out);
  EXPECT_EQ(out.at(0), "Saved.");
  EXPECT_EQ(out.at(1), "Ext (ext): signing");
  EXPECT_NE(r.out.find("\nIdentities on this computer:\n  None. Ad hoc signing (--identity -) works on this computer only.\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("\nNotarization sign in (pick one):\n"), std::string::npos);
  EXPECT_NE(r.out.find("--team-id <TEAM ID>; it asks for an app-specific password.\n    Make that password at "
                       "account.apple.com: Sign-In and Security"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(out.back(), fmt::format(fmt::runtime(kChange), "ext"));

  r = portlark({"signing", "ext", "--json"});
  auto answer = pl::json::parse_value(r.out);
  ASSERT_TRUE(answer) << r.out;
  EXPECT_EQ(*answer->find("changed"), pl::json::Value(false));
  EXPECT_EQ(*answer->find("signing")->find("identity"), pl::json::Value("-"));
  EXPECT_FALSE(answer->find("get_a_developer_id")->is_null());
  EXPECT_TRUE(answer->find("notary_test")->is_null());
  EXPECT_TRUE(answer->find("identities")->as_array()->empty());

  // A refused change saves nothing.
  r = portlark({"signing", "ext", "--clear", "--installer-identity", "-"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(*pl::json::parse_value(portlark({"signing", "ext", "--json"}).out)->find("signing")->find("identity"),
            pl::json::Value("-"));
}

TEST_F(Packaging, SigningListsIdentitiesAndNotesUnknownOnes) {
  struct Case {
    std::string listing;
    int exit;
    std::string identity_line;
    std::string note;  // after "No identity on this computer matches the identity "Nobody". ..."
  };
  const std::string expired = "  2) 89ABCDEF0123456789ABCDEF0123456789ABCDEF \"Apple Development: X (AB12CD34EF)\" "
                              "(CSSMERR_TP_CERT_EXPIRED)\n";
  const Case cases[] = {
      {kListing, 0,
       "  " + kDeveloperId + " (Developer ID Application, SHA-1 0123456789ABCDEF0123456789ABCDEF01234567)", ""},
      {expired, 0, "  Apple Development: X (AB12CD34EF) (Apple Development, expired: it cannot sign, SHA-1 "
                   "89ABCDEF0123456789ABCDEF0123456789ABCDEF)",
       " No signing certificate that can sign was found."},
      {"", 1, "  The keyring could not be read: ", " No signing certificate that can sign was found."},
  };
  for (const auto& c : cases) {
    tools.fake("security", security_rules(c.listing, c.exit));
    auto r = portlark({"signing", "ext", "--identity", " Nobody "});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(lines(r.out).at(1), "No identity on this computer matches the identity \"Nobody\". It is saved anyway; "
                                  "signing fails until the certificate is in the keyring." + c.note);
    EXPECT_NE(r.out.find("Identities on this computer:\n" + c.identity_line), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Get a Developer ID") == std::string::npos, c.exit != 0 || c.note.empty()) << r.out;
  }
  // Off a Mac there is no security to ask, and the keyring is not to blame.
  if (pl::model::this_host() != pl::model::Host::mac) {
    fs::remove(tools.bin_dir() / "security");
    auto r = portlark({"signing", "ext", "--identity", "-"});
    EXPECT_NE(r.out.find("Identities on this computer:\n  None: security comes only with macOS. Needs macOS or a "
                         "macOS CI runner.\n"),
              std::string::npos)
        << r.out;
    // Only looking, at a product Apple's signing is not for: no ad hoc
    // signing, no Apple sign-in, just that nothing is needed.
    r = portlark({"signing", "ext"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Ext (ext): signing\nNothing to sign: signing here is Apple's code signing of Mac and iOS apps, "
                     "which needs macOS, and Ext has no Mac or iOS target. Nothing is needed for it on this "
                     "computer.\n");
  }
}

TEST_F(Packaging, ANotarytoolProfileIsMadeAndTested) {
  tools.fake("xcrun", R"({"rules":[{"when":{"contains":["store-credentials"]},"read_stdin":true,)"
                      R"("stdout":"Credentials saved.\n"},{"when":{"contains":["history"]},"stdout":"[]\n"}]})");
  auto e = env();
  e["PORTLARK_XCRUN"] = (tools.bin_dir() / "xcrun").string();
  auto r = testkit::run_portlark({"signing", "ext", "--notary-store", " prof ", "--apple-id", "a@example.com",
                                  "--team-id", "AB12CD34EF", "--notary-test"},
                                 e, "app-pass-1234\n");
  ASSERT_EQ(r.status, 0) << r.err;
  auto out = lines(r.out);
  EXPECT_EQ(out.at(0), "Saved.");
  EXPECT_EQ(out.at(1), "Saved the notarytool profile \"prof\" in the keyring (Apple accepted the credentials).");
  EXPECT_NE(r.out.find("\nThe notarytool profile \"prof\" signs in: Apple answered its submission history.\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("\nCheck the profile with Apple (read only): portlark signing ext --notary-test\n"),
            std::string::npos);
  EXPECT_EQ(r.out.find("app-pass"), std::string::npos);
  auto calls = tools.calls("xcrun");
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].stdin_text, "app-pass-1234");
  for (const auto& arg : calls[0].argv) EXPECT_EQ(arg.find("app-pass"), std::string::npos);

  // Apple refuses: nothing is saved.
  tools.fake("xcrun", R"({"rules":[{"stderr":"Error: HTTP status code: 401. Unable to authenticate.\n","exit":1}]})");
  r = testkit::run_portlark({"signing", "ext", "--notary-store", "other", "--apple-id", "a@example.com", "--team-id",
                             "AB12CD34EF"},
                            e, "app-pass-1234\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.starts_with("Apple did not accept these credentials.")) << r.err;
  auto answer = pl::json::parse_value(portlark({"signing", "ext", "--json"}).out);
  EXPECT_EQ(pl::json::to_compact(*answer->find("signing")->find("notary")),
            R"({"kind":"keychain_profile","value":"prof"})");
}

}  // namespace
