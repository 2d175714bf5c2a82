// The sign verbs of pl-probe as an outsider runs them: listings on standard
// input, `security`, `codesign` and `productsign` faked by pl-fake, and the
// signing step in a job.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>

#include "sign_fixtures.hpp"
#include "testkit/testkit.hpp"

namespace {

namespace fs = std::filesystem;
using testkit::FakeTools;
using testkit::run_probe;

const std::string kHash = "0123456789ABCDEF0123456789ABCDEF01234567";
const std::string kInstallerHash = "89ABCDEF0123456789ABCDEF0123456789ABCDEF";
const std::string kApp = "Developer ID Application: Example Team (AB12CD34EF)";
const std::string kInstaller = "Developer ID Installer: Example Team (AB12CD34EF)";

std::string line(const std::string& hash, const std::string& name, const std::string& status = "") {
  return "  1) " + hash + " \"" + name + "\"" + (status.empty() ? "" : " " + status) + "\n";
}
// The problem goes in as raw JSON: the default is the bare word null, and a caller with a text
// must bring the quotes along, as in "\"expired\"". The team is fixed, so only names with that
// team fit.
std::string identity_json(const std::string& name, const std::string& hash, const std::string& kind,
                          const std::string& problem = "null") {
  return R"({"name":")" + name + R"(","sha1":")" + hash + R"(","kind":")" + kind +
         R"(","team":"AB12CD34EF","problem":)" + problem + "}";
}
// A pl-fake scenario text: `security` answering each find-identity command.
std::string json_text(const std::string& s) {
  // The result is a whole JSON literal with its outer quotes. Only quotes, backslashes and
  // newlines are escaped, so a tab in the text would give invalid JSON.
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    if (c == '\n') {
      out += "\\n";
      continue;
    }
    out += c;
  }
  return out + "\"";
}

struct Sign : ::testing::Test {
  testkit::TempDir t;
  FakeTools tools{t / "home"};

  testkit::Env env() const {
    auto e = tools.env();
    e["PORTLARK_HOME"] = (t / "store").string();
    e["PORTLARK_SECRETS"] = "memory";
    return e;
  }
  // args is taken by value because the verb group is put in front of it. An empty string and
  // nullopt are different inputs: tests of an empty listing pass "" explicitly.
  testkit::RunResult probe(std::vector<std::string> args,
                           const std::optional<std::string>& input = std::nullopt) const {
    args.insert(args.begin(), "sign");
    return run_probe(args, env(), input);
  }
  // `security` with one rule per command: the exact arguments and what it prints or does.
  void security(const std::vector<std::pair<std::vector<std::string>, std::string>>& rules) {
    // One rule of {"find-identity"} with "exit":1 becomes
    // {"rules":[{"when":{"args":["find-identity"]},"exit":1}]}. The second half of a rule is
    // pasted as raw JSON members without braces, always after a comma, so it must not be empty.
    std::string text = R"({"rules":[)";
    for (size_t i = 0; i < rules.size(); ++i) {
      std::string args;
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

TEST_F(Sign, ListingVerbsReadStandardInput) {
  auto parsed = probe({"parse"}, line(kHash, kApp));
  EXPECT_EQ(parsed.out, "[" + identity_json(kApp, kHash, "developer_id_application") + "]\n");
  parsed = probe({"parse"}, line(kHash, kApp, "(CSSMERR_TP_CERT_EXPIRED)"));
  EXPECT_EQ(parsed.out, "[" + identity_json(kApp, kHash, "developer_id_application", "\"expired\"") + "]\n");

  EXPECT_EQ(probe({"problem", "X"}, "").out,
            "No signing certificate named \"X\" is in this computer's Keychain. Certificates that can sign here: none. "
            "Choose one in Settings, Signing, or use ad hoc signing (-) on this computer.\n");
  auto fine = probe({"problem", "Example"}, line(kHash, kApp));
  EXPECT_EQ(fine.status, 0);
  EXPECT_EQ(fine.out, "");
  EXPECT_EQ(probe({"usable"}, "").out, "none\n");
  EXPECT_EQ(probe({"usable"}, line(kHash, kApp) + line(kInstallerHash, kInstaller)).out,
            kApp + "; " + kInstaller + "\n");

  // The spaces around the dash are trimmed before it is recognised, and ad hoc signing needs no
  // identity, so an empty listing will do.
  EXPECT_EQ(probe({"check", " - "}, "").out, "ad_hoc\n");
  EXPECT_EQ(probe({"check", "nobody"}, line(kHash, kApp)).out, "missing\n");
  // The hash matches without regard to case, and the answer shows it as the listing has it.
  EXPECT_EQ(probe({"check", "0123456789abcdef0123456789abcdef01234567"}, line(kHash, kApp)).out,
            "usable " + identity_json(kApp, kHash, "developer_id_application") + "\n");
  EXPECT_EQ(probe({"check", "Example"}, line(kHash, kApp, "(CSSMERR_TP_NOT_TRUSTED)")).out,
            "unusable " + identity_json(kApp, kHash, "developer_id_application", "\"not trusted\"") + "\n");
  // Leaving out the argument gives 2, which sets misuse apart from the 1 of a check that ran and
  // failed in the tests below.
  EXPECT_EQ(probe({"check"}, "").status, 2);
}

TEST_F(Sign, ReadersOfSignatures) {
  // The two lines feed two separate findings: the authority gives the one on the identity, and the
  // word runtime in the flags gives the one on the hardened runtime.
  auto details = probe({"details"},
                       "Authority=Apple Development: A (XYZ)\nCodeDirectory v=20500 size=1 "
                       "flags=0x10000(runtime) hashes=1+1 location=embedded\n");
  // The raw strings use the delimiter J because the detail contains a closing bracket followed by
  // a quote, which would end a plain raw string early.
  EXPECT_EQ(details.out,
            R"J([{"id":"codesign.identity","level":"warn","title":"Signed with a development identity",)J"
            R"J("detail":"Apple Development: A (XYZ)","fix":"Use Developer ID Application for direct downloads."},)J"
            R"J({"id":"codesign.runtime","level":"pass","title":"Hardened runtime is on","detail":"","fix":null}])J"
            "\n");
  EXPECT_EQ(probe({"gatekeeper", "disk image", "3", "rejected"}).out,
            R"({"id":"gatekeeper","level":"fail","title":"Gatekeeper rejects the disk image","detail":"rejected",)"
            R"("fix":"Sign with a Developer ID identity, then notarize and staple."})"
            "\n");
  EXPECT_EQ(probe({"gatekeeper", "app", "0", "accepted"}).out,
            R"({"id":"gatekeeper","level":"pass","title":"Gatekeeper accepts the app","detail":"accepted","fix":null})"
            "\n");
  // The word none stands for a run without an exit status and counts as a failure. Anything else
  // that is no number, like the x below, is misuse and exits with 2.
  EXPECT_NE(probe({"gatekeeper", "app", "none", ""}).out.find(R"("level":"fail")"), std::string::npos);
  EXPECT_EQ(probe({"gatekeeper", "app", "x", ""}).status, 2);
  EXPECT_EQ(probe({"ext", "/a/Notes.PKG"}).out, "pkg\n");
}

TEST_F(Sign, PlanAndNestedOfABundle) {
  const fs::path app = sign_fixtures::my_app(t.path());
  testkit::write_file(t / "App.entitlements", "<plist/>");
  auto plan = probe({"plan", app.string(), "Developer ID Application: X (AB12CD34EF)", "--entitlements",
                     (t / "App.entitlements").string()});
  ASSERT_EQ(plan.status, 0) << plan.err;
  // Four commands: one for each of the three nested items that the nested verb lists below, and
  // one for the bundle itself.
  EXPECT_EQ(std::count(plan.out.begin(), plan.out.end(), '\n'), 4);
  // Inner code comes first, because a bundle's signature covers what is inside it and signing a
  // nested item later would break it. The nested command preserves the item's own entitlements;
  // the given file goes with the last command, for the outer bundle. The identity is quoted since
  // it contains spaces.
  EXPECT_TRUE(
      plan.out.starts_with("codesign --force --sign 'Developer ID Application: X (AB12CD34EF)' --timestamp "
                           "--options runtime --preserve-metadata=entitlements,flags,runtime " +
                           (app / "Contents/Library/LoginItems/Companion.app").string() + "\n"))
      << plan.out;
  EXPECT_TRUE(plan.out.ends_with("--entitlements " + (t / "App.entitlements").string() + " " + app.string() + "\n"));

  auto nested = probe({"nested", app.string()});
  EXPECT_TRUE(nested.out.starts_with((app / "Contents/Library/LoginItems/Companion.app").string() + "\n"));
  EXPECT_EQ(std::count(nested.out.begin(), nested.out.end(), '\n'), 3);

  // The package was never written, so the plan stops at the missing path with status 1, before the
  // choice of ad hoc signing for an installer package can matter.
  auto refused = probe({"plan", (t / "Notes.PKG").string(), "-"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err, "not found: " + (t / "Notes.PKG").string() + "\n");
}

TEST_F(Sign, ListingsRunBothCommandsInTheTemporaryFolder) {
  // Rules match the whole argument list, so the shorter find-identity -v does not answer the call
  // that also has -p codesigning. The two replies with -v serve the plain listing, the two without
  // it serve --all and ensure.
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

  auto valid = probe({"identities"});
  ASSERT_EQ(valid.status, 0) << valid.err;
  // kHash is in both replies and is kept once, under its first name and not as "renamed". The
  // Apple Development row of the second reply is left out while the installer row beside it stays.
  // The closing count line is not taken for an identity.
  EXPECT_EQ(valid.out, "[" + identity_json(kApp, kHash, "developer_id_application") + "," +
                           identity_json(kInstaller, kInstallerHash, "developer_id_installer") + "]\n");
  auto calls = tools.calls("security");
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].argv, (std::vector<std::string>{"find-identity", "-v", "-p", "codesigning"}));
  EXPECT_EQ(calls[1].argv, (std::vector<std::string>{"find-identity", "-v"}));
  EXPECT_EQ(fs::path(calls[0].cwd), fs::temp_directory_path());

  auto all = probe({"identities", "--all"});
  ASSERT_EQ(all.status, 0) << all.err;
  // Two identities share a name but have different hashes, and both stay: the hash decides what is
  // a duplicate.
  EXPECT_EQ(all.out, "[" + identity_json(kApp, kHash, "developer_id_application") + "," +
                         identity_json(kApp, std::string(40, 'D'), "developer_id_application", "\"revoked\"") + "," +
                         identity_json("Mac Installer Distribution: Example (AB12CD34EF)", std::string(40, 'E'),
                                       "mac_installer_distribution") +
                         "]\n");
  calls = tools.calls("security");
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[3].argv, std::vector<std::string>{"find-identity"});

  // The revoked identity is named with its problem, not as missing.
  auto revoked = probe({"ensure", std::string(40, 'd')});
  EXPECT_EQ(revoked.status, 1);
  EXPECT_TRUE(revoked.err.starts_with("The signing certificate \"" + kApp + "\" is revoked.")) << revoked.err;
  EXPECT_EQ(probe({"ensure", "Mac Installer"}).status, 0);
  auto missing = probe({"ensure", "Nobody"});
  EXPECT_EQ(missing.status, 1);
  // The revoked certificate is not among the names offered, so kApp, which two rows share, appears
  // once.
  EXPECT_EQ(missing.err,
            "No signing certificate named \"Nobody\" is in this computer's Keychain. Certificates that can "
            "sign here: " +
                kApp +
                "; Mac Installer Distribution: Example (AB12CD34EF). Choose one in "
                "Settings, Signing, or use ad hoc signing (-) on this computer.\n");
  const size_t before = tools.calls("security").size();
  EXPECT_EQ(probe({"ensure", " - "}).status, 0);
  EXPECT_EQ(tools.calls("security").size(), before);  // ad hoc runs nothing
}

TEST_F(Sign, AFailingFirstCommandFailsTheListingButNotTheCheck) {
  // The first command fails in both its forms, with and without -v, because the plain listing and
  // --all start with different ones.
  security({{{"find-identity", "-v", "-p", "codesigning"}, R"("stderr":"SecKeychainSearch: locked\n","exit":2)"},
            {{"find-identity", "-p", "codesigning"}, R"("stderr":"SecKeychainSearch: locked\n","exit":2)"}});
  if (auto why = tools.shadowed()) GTEST_SKIP() << *why;
  auto listed = probe({"identities"});
  EXPECT_EQ(listed.status, 1);
  EXPECT_EQ(listed.err,
            "`security find-identity -v -p codesigning` failed (exit 2): SecKeychainSearch: locked\n");
  EXPECT_EQ(probe({"identities", "--all"}).status, 1);
  EXPECT_EQ(tools.calls("security").size(), 2u);  // the second command never ran
  // A listing that cannot be read is no ground for refusal, so ensure succeeds here, although the
  // same failure ends the identities verb with status 1.
  EXPECT_EQ(probe({"ensure", "Anyone"}).status, 0);
}

TEST_F(Sign, AFailingSecondCommandIsIgnored) {
  // The second command prints a valid row and still exits with 1. Its output is dropped as a
  // whole, so the installer identity is absent, while the first command's result stands.
  security({{{"find-identity", "-v", "-p", "codesigning"}, R"("stdout":)" + json_text(line(kHash, kApp))},
            {{"find-identity", "-v"}, R"("stdout":)" + json_text(line(kInstallerHash, kInstaller)) + R"(,"exit":1)"}});
  if (auto why = tools.shadowed()) GTEST_SKIP() << *why;
  auto listed = probe({"identities"});
  ASSERT_EQ(listed.status, 0) << listed.err;
  EXPECT_EQ(listed.out, "[" + identity_json(kApp, kHash, "developer_id_application") + "]\n");
}

TEST_F(Sign, ASlowListingStopsAtItsLimit) {
  // The fake sleeps 30000 ms against a limit of 1000, so it is stopped long before it could end by
  // itself. There is no exit code then, and the message says so in its place. ensure treats this
  // like a failed listing.
  security({{{"find-identity", "-v", "-p", "codesigning"}, R"("sleep_ms":30000)"},
            {{"find-identity", "-p", "codesigning"}, R"("sleep_ms":30000)"}});
  if (auto why = tools.shadowed()) GTEST_SKIP() << *why;
  auto listed = probe({"identities", "--limit-ms", "1000"});
  EXPECT_EQ(listed.status, 1);
  EXPECT_EQ(listed.err, "`security find-identity -v -p codesigning` failed (no exit status (it was stopped))\n");
  EXPECT_EQ(probe({"ensure", "Anyone", "--limit-ms", "1000"}).status, 0);
}

TEST_F(Sign, AdHocSigningOfABundleRunsNoSecurity) {
  // security is faked although it should not run: the fake records its calls, and that record
  // shows later that there were none.
  tools.fake("security");
  tools.fake("codesign");
  if (auto why = tools.shadowed()) GTEST_SKIP() << *why;
  const fs::path app = sign_fixtures::my_app(t.path());
  auto r = probe({"codesign", app.string(), "-"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out.starts_with("info Signing " + app.string() + " (4 steps)\ninfo $ codesign --force --sign - "))
      << r.out;
  EXPECT_TRUE(r.out.ends_with("\nok\n"));
  EXPECT_TRUE(tools.calls("security").empty());
  auto calls = tools.calls("codesign");
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[0].argv.back(), (app / "Contents/Library/LoginItems/Companion.app").string());
  EXPECT_EQ(calls[3].argv.back(), app.string());
  for (const auto& c : calls) {
    EXPECT_EQ(fs::path(c.cwd), t.path());
    EXPECT_NE(std::find(c.argv.begin(), c.argv.end(), "--timestamp=none"), c.argv.end());
  }
}

TEST_F(Sign, AFailedCodesignEndsTheStep) {
  security({{{"find-identity", "-p", "codesigning"}, R"("stdout":)" + json_text(line(kHash, kApp))}});
  tools.fake("codesign",
             R"({"rules":[{"when":{"contains":["--options"]},"stderr":"errSecInternalComponent\n","exit":1}]})");
  if (auto why = tools.shadowed()) GTEST_SKIP() << *why;
  const fs::path app = sign_fixtures::my_app(t.path());
  auto r = probe({"codesign", app.string(), kHash});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("info Signing " + app.string() + " (4 steps)\n"), std::string::npos) << r.out;
  EXPECT_TRUE(r.err.starts_with("`codesign --force --sign " + kHash + " --timestamp --options runtime ")) << r.err;
  EXPECT_TRUE(r.err.ends_with("` failed (exit 1): errSecInternalComponent\n")) << r.err;
  EXPECT_EQ(tools.calls("codesign").size(), 1u);  // later commands do not run

  auto unknown = probe({"codesign", app.string(), "Nobody"});
  EXPECT_EQ(unknown.status, 1);
  EXPECT_TRUE(unknown.err.starts_with("No signing certificate named \"Nobody\"")) << unknown.err;
  EXPECT_EQ(tools.calls("codesign").size(), 1u);

  // Ad hoc signing passes the identity check without a listing, which leaves the missing
  // entitlements file as the reason for the error.
  auto no_file = probe({"codesign", app.string(), "-", "--entitlements", (t / "none.plist").string()});
  EXPECT_EQ(no_file.err, "not found: entitlements " + (t / "none.plist").string() + "\n");
}

TEST_F(Sign, ProductsignReplacesThePackageOnlyWhenItSucceeds) {
  // The installer certificate is not in the code signing listing, so the first reply is empty and
  // the match comes from the second command alone.
  security({{{"find-identity", "-p", "codesigning"}, R"("stdout":"")"},
            {{"find-identity"}, R"("stdout":)" + json_text(line(kInstallerHash, kInstaller))}});
  // With the hash among the arguments, the fake copies the second last one, the package, to the
  // last one, the output. Any other call leaves the word half in the output and exits with 1, like
  // a tool that dies while writing.
  tools.fake("productsign", R"({"rules":[{"when":{"contains":[")" + kInstallerHash +
                                R"("]},)"
                                R"("copy":[["{arg:-2}","{arg:-1}"]]},)"
                                R"({"write":[["{arg:-1}","half"]],"stderr":"no identity\n","exit":1}]})");
  if (auto why = tools.shadowed()) GTEST_SKIP() << *why;
  const fs::path pkg = t / "Notes 1.0.PKG";
  testkit::write_file(pkg, "unsigned");
  // The fake copies the bytes unchanged, so the content cannot show whether the package was
  // replaced. The inode can: it differs once another file has been renamed over this one.
  struct stat before {};
  ASSERT_EQ(::stat(pkg.c_str(), &before), 0);

  auto r = probe({"codesign", pkg.string(), kInstallerHash});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("info Signing " + pkg.string() + " (1 steps)\n"), std::string::npos) << r.out;
  auto calls = tools.calls("productsign");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].argv, (std::vector<std::string>{"--sign", kInstallerHash, "--timestamp", pkg.string(),
                                                     pkg.string() + ".signing"}));
  // The renamed copy now stands under the package's name.
  struct stat after {};
  ASSERT_EQ(::stat(pkg.c_str(), &after), 0);
  EXPECT_NE(after.st_ino, before.st_ino);
  EXPECT_FALSE(fs::exists(pkg.string() + ".signing"));

  // Not the right identity, as far as productsign is concerned: the package stays.
  testkit::write_file(pkg, "unsigned again");
  // The name matches the installer certificate, so the identity check passes, but productsign gets
  // the name as given and not the hash. That sends the fake to its second rule.
  auto failed = probe({"codesign", pkg.string(), "Example Team"});
  EXPECT_EQ(failed.status, 1);
  EXPECT_TRUE(failed.err.ends_with("failed (exit 1): no identity\n")) << failed.err;
  EXPECT_EQ(testkit::read_file(pkg), "unsigned again");

  auto ad_hoc = probe({"codesign", pkg.string(), "-"});
  EXPECT_EQ(ad_hoc.err, "installer packages cannot be signed ad hoc; choose a Developer ID Installer identity\n");
  EXPECT_EQ(tools.calls("productsign").size(), 2u);
}

}  // namespace
