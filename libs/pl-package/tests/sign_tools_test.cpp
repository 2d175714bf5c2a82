// Listing identities, checking one and signing in a job against `security`,
// `codesign` and `productsign` faked by pl-fake in the test's own home.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>

#include "pl/json/json.hpp"
#include "pl/package/sign/codesign.hpp"
#include "pl/package/sign/identity.hpp"
#include "sign_fixtures.hpp"
#include "pl/runner/run.hpp"
#include "testkit/job.hpp"
#include "testkit/scoped_env.hpp"
#include "testkit/testkit.hpp"

namespace {

namespace fs = std::filesystem;
namespace sign = pl::package::sign;
using testkit::FakeTools;
using std::chrono::milliseconds;

const std::string kHash = "0123456789ABCDEF0123456789ABCDEF01234567";
const std::string kInstallerHash = "89ABCDEF0123456789ABCDEF0123456789ABCDEF";
const std::string kApp = "Developer ID Application: Example Team (AB12CD34EF)";
const std::string kInstaller = "Developer ID Installer: Example Team (AB12CD34EF)";

// The ordinal stays 1 even when rows are joined, so expected results cannot depend on the
// numbering. The status goes after the closing quote, and an empty one leaves no trailing space.
std::string line(const std::string& hash, const std::string& name, const std::string& status = "") {
  return "  1) " + hash + " \"" + name + "\"" + (status.empty() ? "" : " " + status) + "\n";
}
std::string identity_json(const std::string& name, const std::string& hash, const std::string& kind,
                          const std::string& problem = "null") {
  return R"({"name":")" + name + R"(","sha1":")" + hash + R"(","kind":")" + kind +
         R"(","team":"AB12CD34EF","problem":)" + problem + "}";
}
// A pl-fake scenario text: `security` answering each find-identity command.
std::string json_text(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    // A quote or backslash gets its prefix here and is itself appended below, while a newline is
    // replaced altogether and must skip that append.
    if (c == '"' || c == '\\') out += '\\';
    if (c == '\n') {
      out += "\\n";
      continue;
    }
    out += c;
  }
  return out + "\"";
}

// These tests call the library in their own process, so the fakes take effect through the process
// environment: each test holds a ScopedEnv over tools.env() while it calls sign. That is why the
// helpers can be static. Keep t before tools, whose path lies inside it and which is built second.
struct Sign : ::testing::Test {
  testkit::TempDir t;
  FakeTools tools{t / "home"};

  // The listing as JSON, or its error's text.
  static std::string listed(const pl::Result<std::vector<sign::SigningIdentity>>& ids) {
    // Success and failure both become one string, so a single comparison covers either. A listing
    // starts with a square bracket and cannot be mistaken for an error text.
    return ids ? pl::json::to_compact(*ids) : "error: " + ids.error().display();
  }
  static std::string ensured(std::string_view wanted, milliseconds limit = sign::kListLimit) {
    auto done = sign::ensure_identity(wanted, limit);
    return done ? "ok" : "error: " + done.error().display();
  }
  // Signs in a job; its lines as "{stream} {text}" and then "ok" or the error's text.
  static std::vector<std::string> codesign(const fs::path& path, std::string_view identity,
                                           std::optional<fs::path> entitlements = std::nullopt) {
    // The job is new for each call, so its lines belong to this signing alone. The outcome is
    // appended last, which lets tests read it with back(), as in "info Signing /x/A.app (4 steps)"
    // first and "ok" at the end.
    testkit::TestJob job;
    auto done = sign::codesign(job.ctx(), path, identity, entitlements);
    std::vector<std::string> out;
    for (const auto& l : job.lines()) out.push_back(std::string(pl::runner::stream_name(l.stream)) + " " + l.text);
    out.push_back(done ? "ok" : "error: " + done.error().display());
    return out;
  }
  // `security` with one rule per command: the exact arguments and what it prints or does.
  void security(const std::vector<std::pair<std::vector<std::string>, std::string>>& rules) {
    std::string text = R"({"rules":[)";
    for (size_t i = 0; i < rules.size(); ++i) {
      std::string args;
      // An empty args means the first argument: json_text returns at least its two quotes, so args
      // is non-empty after one round, even for an empty argument.
      for (const auto& a : rules[i].first) args += (args.empty() ? "" : ",") + json_text(a);
      text += (i ? "," : "") + std::string(R"({"when":{"args":[)") + args + "]}," + rules[i].second + "}";
    }
    tools.fake("security", text + "]}");
  }
  std::vector<std::vector<std::string>> security_calls() const {
    std::vector<std::vector<std::string>> out;
    for (const auto& c : tools.calls("security")) out.push_back(c.argv);
    return out;
  }
};

TEST_F(Sign, ListingsRunBothCommandsInTheTemporaryFolder) {
  security(
      {{{"find-identity", "-v", "-p", "codesigning"},
        R"("stdout":)" + json_text("  1) " + kHash + " \"" + kApp + "\"\n     1 valid identities found\n")},
       {{"find-identity", "-v"},
        R"("stdout":)" + json_text(line(kHash, "renamed") + line(kInstallerHash, kInstaller) +
                                   line(std::string(40, 'C'), "Apple Development: Me (AB12CD34EF)"))},
       {{"find-identity", "-p", "codesigning"},
        R"("stdout":)" + json_text(line(kHash, kApp) + line(std::string(40, 'D'), kApp, "(CSSMERR_TP_CERT_REVOKED)"))},
       {{"find-identity"},
        R"("stdout":)" + json_text(line(std::string(40, 'E'), "Mac Installer Distribution: Example (AB12CD34EF)"))}});
  if (auto why = tools.shadowed()) GTEST_SKIP() << *why;
  // Set after the skip check and before the first call into sign, and kept to the end of the test,
  // because every listing below starts security anew.
  testkit::ScopedEnv scoped(tools.env());

  EXPECT_EQ(listed(sign::identities()), "[" + identity_json(kApp, kHash, "developer_id_application") + "," +
                                            identity_json(kInstaller, kInstallerHash, "developer_id_installer") + "]");
  auto calls = tools.calls("security");
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].argv, (std::vector<std::string>{"find-identity", "-v", "-p", "codesigning"}));
  EXPECT_EQ(calls[1].argv, (std::vector<std::string>{"find-identity", "-v"}));
  EXPECT_EQ(fs::path(calls[0].cwd), fs::temp_directory_path());

  EXPECT_EQ(listed(sign::all_identities()),
            "[" + identity_json(kApp, kHash, "developer_id_application") + "," +
                identity_json(kApp, std::string(40, 'D'), "developer_id_application", "\"revoked\"") + "," +
                identity_json("Mac Installer Distribution: Example (AB12CD34EF)", std::string(40, 'E'),
                              "mac_installer_distribution") +
                "]");
  // The log grows over the whole test, so it is read again: two calls from the first listing and
  // two from this one make four.
  calls = tools.calls("security");
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[3].argv, std::vector<std::string>{"find-identity"});

  // The revoked identity is named with its problem, not as missing.
  const std::string revoked = ensured(std::string(40, 'd'));
  // Forty lower-case d letters select the revoked row by its hash, although a good certificate has
  // the same name.
  EXPECT_TRUE(revoked.starts_with("error: The signing certificate \"" + kApp + "\" is revoked.")) << revoked;
  // Only the command without -v and -p lists this identity, so a success shows that the check
  // reads the second listing too.
  EXPECT_EQ(ensured("Mac Installer"), "ok");
  EXPECT_EQ(ensured("Nobody"),
            "error: No signing certificate named \"Nobody\" is in this computer's keyring. Certificates that can "
            "sign here: " +
                kApp +
                "; Mac Installer Distribution: Example (AB12CD34EF). Choose one in "
                "Settings, Signing, or use ad hoc signing (-) on this computer.");
  // The log holds the earlier calls as well, so the count is compared with its value just before.
  const size_t before = tools.calls("security").size();
  EXPECT_EQ(ensured(" - "), "ok");
  EXPECT_EQ(tools.calls("security").size(), before);  // ad hoc runs nothing
}

TEST_F(Sign, AFailingFirstCommandFailsTheListingButNotTheCheck) {
  security({{{"find-identity", "-v", "-p", "codesigning"}, R"("stderr":"SecKeychainSearch: locked\n","exit":2)"},
            {{"find-identity", "-p", "codesigning"}, R"("stderr":"SecKeychainSearch: locked\n","exit":2)"}});
  if (auto why = tools.shadowed()) GTEST_SKIP() << *why;
  testkit::ScopedEnv scoped(tools.env());
  // The newline that ends the fake's error output is trimmed, so the message stays on one line.
  EXPECT_EQ(listed(sign::identities()),
            "error: `security find-identity -v -p codesigning` failed (exit 2): SecKeychainSearch: locked");
  EXPECT_FALSE(sign::all_identities().has_value());
  EXPECT_EQ(tools.calls("security").size(), 2u);  // the second command never ran
  EXPECT_EQ(ensured("Anyone"), "ok");
}

TEST_F(Sign, AFailingSecondCommandIsIgnored) {
  security({{{"find-identity", "-v", "-p", "codesigning"}, R"("stdout":)" + json_text(line(kHash, kApp))},
            {{"find-identity", "-v"}, R"("stdout":)" + json_text(line(kInstallerHash, kInstaller)) + R"(,"exit":1)"}});
  if (auto why = tools.shadowed()) GTEST_SKIP() << *why;
  testkit::ScopedEnv scoped(tools.env());
  EXPECT_EQ(listed(sign::identities()), "[" + identity_json(kApp, kHash, "developer_id_application") + "]");
}

TEST_F(Sign, ASlowListingStopsAtItsLimit) {
  security({{{"find-identity", "-v", "-p", "codesigning"}, R"("sleep_ms":30000)"},
            {{"find-identity", "-p", "codesigning"}, R"("sleep_ms":30000)"}});
  if (auto why = tools.shadowed()) GTEST_SKIP() << *why;
  testkit::ScopedEnv scoped(tools.env());
  // The limit is passed in here and to ensured below; with the default one the test would depend
  // on the value of kListLimit.
  EXPECT_EQ(listed(sign::identities(milliseconds(1000))),
            "error: `security find-identity -v -p codesigning` failed (no exit status (it was stopped))");
  EXPECT_EQ(ensured("Anyone", milliseconds(1000)), "ok");
}

TEST_F(Sign, AdHocSigningOfABundleRunsNoSecurity) {
  tools.fake("security");
  tools.fake("codesign");
  if (auto why = tools.shadowed()) GTEST_SKIP() << *why;
  testkit::ScopedEnv scoped(tools.env());
  const fs::path app = sign_fixtures::my_app(t.path());
  auto r = codesign(app, "-");
  // The heading, at least one command and the outcome make three; with fewer, the indexing below
  // would be wrong or out of range.
  ASSERT_GE(r.size(), 3u);
  EXPECT_EQ(r[0], "info Signing " + app.string() + " (4 steps)");
  EXPECT_TRUE(r[1].starts_with("info $ codesign --force --sign - ")) << r[1];
  EXPECT_EQ(r.back(), "ok");
  EXPECT_TRUE(tools.calls("security").empty());
  auto calls = tools.calls("codesign");
  ASSERT_EQ(calls.size(), 4u);
  // The nested app is signed first and the outer bundle last, so no later step changes code that
  // an earlier signature already covers.
  EXPECT_EQ(calls[0].argv.back(), (app / "Contents/Library/LoginItems/Companion.app").string());
  EXPECT_EQ(calls[3].argv.back(), app.string());
  for (const auto& c : calls) {
    // The commands run in the folder that holds the bundle. Ad hoc signatures ask for no
    // timestamp, in contrast to the plain --timestamp used with a real identity.
    EXPECT_EQ(fs::path(c.cwd), t.path());
    EXPECT_NE(std::find(c.argv.begin(), c.argv.end(), "--timestamp=none"), c.argv.end());
  }
}

TEST_F(Sign, AFailedCodesignEndsTheStep) {
  security({{{"find-identity", "-p", "codesigning"}, R"("stdout":)" + json_text(line(kHash, kApp))}});
  // The fake fails a call that has --options, which the very first signing command carries, so the
  // failure comes at step one of four.
  tools.fake("codesign",
             R"({"rules":[{"when":{"contains":["--options"]},"stderr":"errSecInternalComponent\n","exit":1}]})");
  if (auto why = tools.shadowed()) GTEST_SKIP() << *why;
  testkit::ScopedEnv scoped(tools.env());
  const fs::path app = sign_fixtures::my_app(t.path());
  auto r = codesign(app, kHash);
  EXPECT_NE(std::find(r.begin(), r.end(), "info Signing " + app.string() + " (4 steps)"), r.end());
  EXPECT_TRUE(r.back().starts_with("error: `codesign --force --sign " + kHash + " --timestamp --options runtime "))
      << r.back();
  EXPECT_TRUE(r.back().ends_with("` failed (exit 1): errSecInternalComponent")) << r.back();
  EXPECT_EQ(tools.calls("codesign").size(), 1u);  // later commands do not run

  // The identity is checked before any signing, so the codesign count stays at 1 from the earlier
  // run.
  const std::string unknown = codesign(app, "Nobody").back();
  EXPECT_TRUE(unknown.starts_with("error: No signing certificate named \"Nobody\"")) << unknown;
  EXPECT_EQ(tools.calls("codesign").size(), 1u);

  EXPECT_EQ(codesign(app, "-", t / "none.plist").back(),
            "error: not found: entitlements " + (t / "none.plist").string());
}

TEST_F(Sign, ProductsignReplacesThePackageOnlyWhenItSucceeds) {
  security({{{"find-identity", "-p", "codesigning"}, R"("stdout":"")"},
            {{"find-identity"}, R"("stdout":)" + json_text(line(kInstallerHash, kInstaller))}});
  // The first rule plays a productsign that knows the hash and copies input to output. The second
  // plays one that fails after writing part of the output, which shows whether a broken result can
  // reach the package.
  tools.fake("productsign", R"({"rules":[{"when":{"contains":[")" + kInstallerHash +
                                R"("]},)"
                                R"("copy":[["{arg:-2}","{arg:-1}"]]},)"
                                R"({"write":[["{arg:-1}","half"]],"stderr":"no identity\n","exit":1}]})");
  if (auto why = tools.shadowed()) GTEST_SKIP() << *why;
  testkit::ScopedEnv scoped(tools.env());
  // The upper-case extension must still lead to productsign, and the space must not split the
  // path.
  const fs::path pkg = t / "Notes 1.0.PKG";
  testkit::write_file(pkg, "unsigned");
  struct stat before {};
  ASSERT_EQ(::stat(pkg.c_str(), &before), 0);

  auto r = codesign(pkg, kInstallerHash);
  ASSERT_EQ(r.back(), "ok");
  EXPECT_NE(std::find(r.begin(), r.end(), "info Signing " + pkg.string() + " (1 steps)"), r.end());
  auto calls = tools.calls("productsign");
  ASSERT_EQ(calls.size(), 1u);
  // The output is written beside the package, so the rename that follows stays within one folder
  // and replaces the package in a single step.
  EXPECT_EQ(calls[0].argv, (std::vector<std::string>{"--sign", kInstallerHash, "--timestamp", pkg.string(),
                                                     pkg.string() + ".signing"}));
  // The renamed copy now stands under the package's name.
  struct stat after {};
  ASSERT_EQ(::stat(pkg.c_str(), &after), 0);
  EXPECT_NE(after.st_ino, before.st_ino);
  EXPECT_FALSE(fs::exists(pkg.string() + ".signing"));

  // Not the right identity, as far as productsign is concerned: the package stays.
  testkit::write_file(pkg, "unsigned again");
  // The identity goes to productsign as the caller wrote it, so a name instead of the hash misses
  // the first rule.
  const std::string failed = codesign(pkg, "Example Team").back();
  EXPECT_TRUE(failed.starts_with("error: ")) << failed;
  EXPECT_TRUE(failed.ends_with("failed (exit 1): no identity")) << failed;
  // The half-written output went to the side file and was not renamed, so the package keeps its
  // content.
  EXPECT_EQ(testkit::read_file(pkg), "unsigned again");

  EXPECT_EQ(codesign(pkg, "-").back(),
            "error: installer packages cannot be signed ad hoc; choose a Developer ID Installer identity");
  // One call succeeded and one failed; the ad hoc request was refused before productsign was
  // started.
  EXPECT_EQ(tools.calls("productsign").size(), 2u);
}

}  // namespace
