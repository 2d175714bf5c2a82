// Preparing, starting and approving packaging runs as an outsider drives
// them: pl-probe on a store of the test's own, build records of the landed
// form, approval requests filed and decided, and pl-fake's Apple tools.
#include <gtest/gtest.h>

#include "pl/json/json.hpp"
#include "pl/model/host.hpp"
#include "probe_store_fixture.hpp"
#include "testkit/testkit.hpp"

namespace {

namespace fs = std::filesystem;
using testkit::lines;
using testkit::write_file;

std::string quoted(const std::string& s) { return pl::json::to_compact(pl::json::Value(s)); }

const std::string kIdentity = "Developer ID Application: X (AB12CD34EF)";
const std::string kZipNotarized = R"({"format":"zip","sign_identity":")" + kIdentity +
                                  R"(","notarize":{"kind":"keychain_profile","value":"p"})";

struct Packaging : ProbeStore {
  fs::path root = t / "R";
  fs::path app = root / "build/Notes.app";

  void SetUp() override {
    fs::create_directories(root);
    write_file(t / "product.json", R"({"id":"notes","name":"Notes","root":)" + quoted(root.string()) +
                                       R"(,"source":{"kind":"local"},"added":"2026-01-01T00:00:00Z","stacks":[],)"
                                       R"("targets":[{"id":"mac","name":"Notes","platform":"mac_o_s","stack":"xcode","build":[]}]})");
    ASSERT_EQ(probe({"store", "save-product", (t / "product.json").string()}).status, 0);
  }
  testkit::RunResult probe(const std::vector<std::string>& args) const {
    return testkit::run_program(testkit::programs::probe, args, env());
  }
  // The sentence a refused verb ends with.
  std::string refusal(const std::vector<std::string>& args) const {
    auto r = probe(args);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    return r.err.empty() ? r.err : r.err.substr(0, r.err.size() - 1);
  }
  void built_app() {
    write_file(app / "Contents/Info.plist",
               R"(<plist version="1.0"><dict><key>CFBundleShortVersionString</key><string>1.2.0</string></dict></plist>)");
    write_file(app / "Contents/MacOS/Notes", "bin");
    auto r = probe({"jobs", "record-build", "notes", "mac", "succeeded",
                    R"([{"path":)" + quoted(app.string()) + R"(,"kind":"app","platform":"mac_o_s","size":3}])"});
    ASSERT_EQ(r.status, 0) << r.err;
  }
  std::string file(const std::string& request) const {
    auto r = probe({"package", "file-notarize", "notes", request});
    EXPECT_EQ(r.status, 0) << r.err;
    auto head = pl::json::parse_value(lines(r.out).at(0));
    return *head->find("id")->as_string();
  }
  pl::json::Value approval(const std::string& id) const {
    return *pl::json::parse_value(probe({"approvals", "get", id}).out);
  }
  // The packaging and notarizing jobs of the store.
  size_t packaging_jobs() const {
    size_t n = 0;
    for (const auto& l : lines(probe({"jobs", "list"}).out))
      if (l.find(R"("kind":"package")") != std::string::npos || l.find(R"("kind":"notarize")") != std::string::npos) ++n;
    return n;
  }
};

TEST_F(Packaging, PreparationRefusesInEachWordingUntilAnAppIsBuilt) {
  const std::string dmg = R"({"format":"dmg"})";
  EXPECT_EQ(refusal({"package", "prepare", "notes", dmg}), "Nothing built yet: build Notes first.");
  EXPECT_EQ(refusal({"package", "prepare", "notes", dmg, "--wording", "cli"}),
            "Nothing built yet: build Notes first (portlark build notes).");
  EXPECT_EQ(refusal({"package", "prepare", "notes", dmg, "--wording", "mcp"}),
            "Nothing built yet: build Notes first, with the build tool.");
  EXPECT_EQ(probe({"package", "nothing", "notes", "cli"}).out,
            "Nothing built yet: build Notes first (portlark build notes).\n");
  ASSERT_EQ(probe({"jobs", "record-build", "notes", "mac", "failed"}).status, 0);
  EXPECT_EQ(refusal({"package", "prepare", "notes", dmg}), "The last build of Notes failed: fix it and build again.");
  EXPECT_EQ(refusal({"package", "ensure-built", "notes", dmg, "mcp"}),
            "The last build of Notes failed: fix it and build again with the build tool.");

  built_app();
  auto ok = probe({"package", "prepare", "notes", dmg});
  ASSERT_EQ(ok.status, 0) << ok.err;
  const fs::path out = root / "dist/portlark/dev";
  EXPECT_EQ(ok.out, R"({"input":)" + quoted(app.string()) + R"(,"out_dir":)" + quoted(out.string()) +
                        R"(,"output":)" + quoted((out / "Notes 1.2.0.dmg").string()) +
                        R"(,"version":"1.2.0","bundle_id":null,"version_note":null})" + "\n");
  EXPECT_EQ(probe({"package", "ensure-built", "notes", dmg, "app"}).out, "ok\n");
  EXPECT_EQ(packaging_jobs(), 0u);
}

TEST_F(Packaging, ANotarizingStartNeedsItsApprovedUnchangedRequest) {
  built_app();
  EXPECT_EQ(refusal({"package", "start", "notes", kZipNotarized + "}"}),
            "notarizing uploads to Apple and needs an approved request first");
  const std::string id = file(kZipNotarized + "}");
  const std::string with_id = kZipNotarized + R"(,"approval_id":")" + id + "\"}";
  EXPECT_EQ(refusal({"package", "start", "notes", with_id}), "the notarize request is pending, not approved");
  auto build = probe({"approvals", "request", "notes", "build", R"({"target_id":"mac"})"});
  const std::string build_id = build.out.substr(0, build.out.size() - 1);
  EXPECT_EQ(refusal({"package", "start", "notes", kZipNotarized + R"(,"approval_id":")" + build_id + "\"}"}),
            "that approval is for something else");
  EXPECT_EQ(refusal({"package", "start", "notes", kZipNotarized + R"(,"approval_id":"ap-0000000000"})"}),
            "not found: approval ap-0000000000");

  ASSERT_EQ(probe({"approvals", "decide", id, "yes"}).status, 0);
  const std::string other = R"x({"format":"zip","sign_identity":"Developer ID Application: Y (AB12CD34EF)",)x"
                            R"("notarize":{"kind":"keychain_profile","value":"p"},"approval_id":")" + id + "\"}";
  EXPECT_EQ(refusal({"package", "start", "notes", other}), "the request differs from what was approved; ask again");
  write_file(app / "Contents/MacOS/Notes", "rebuilt");
  EXPECT_EQ(refusal({"package", "start", "notes", with_id}),
            app.string() + " changed after approval (a newer build or another edit): nothing was sent to Apple. Ask again");
  fs::remove_all(app);
  EXPECT_EQ(refusal({"package", "start", "notes", with_id}),
            app.string() + " is gone (moved or deleted): nothing was sent to Apple. Build it again and ask again");
  EXPECT_EQ(packaging_jobs(), 0u);
  EXPECT_EQ(*approval(id).find("state")->as_string(), "approved");
}

TEST_F(Packaging, FilingTwiceAnswersTheWaitingRequest) {
  built_app();
  auto first = probe({"package", "file-notarize", "notes", kZipNotarized + "}"});
  ASSERT_EQ(first.status, 0) << first.err;
  auto again = probe({"package", "file-notarize", "notes", kZipNotarized + "}", "--requester", "cli"});
  auto a = lines(first.out);
  auto b = lines(again.out);
  ASSERT_EQ(a.size(), 2u);
  ASSERT_EQ(b.size(), 2u);
  const std::string id = *pl::json::parse_value(a[0])->find("id")->as_string();
  EXPECT_EQ(a[0], R"({"id":")" + id + R"(","reused":false})");
  EXPECT_EQ(b[0], R"({"id":")" + id + R"(","reused":true})");
  auto payload = pl::json::parse_value(a[1]);
  std::vector<std::string> keys;
  for (const auto& [k, v] : *payload->as_object()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"format", "input", "sign_identity", "installer_identity", "entitlements",
                                            "notarize", "dmg", "out_dir", "approval_id", "input_sha256"}));
  EXPECT_EQ(*payload->find("input")->as_string(), app.string());
  EXPECT_TRUE(payload->find("approval_id")->is_null());
  EXPECT_EQ(payload->find("input_sha256")->as_string()->size(), 64u);
  auto filed = approval(id);
  EXPECT_EQ(*filed.find("action")->as_string(), "notarize");
  EXPECT_EQ(*filed.at_path({"plan", "files"}), pl::json::Value::array({app.string()})) << pl::json::to_compact(filed);
  EXPECT_TRUE(filed.at_path({"plan", "notes"})->as_array()->empty() ||
              !(*filed.at_path({"plan", "notes"})->as_array())[0].as_string()->starts_with("Portlark builds"));

  // A Ship run's request is always new and names its job; a changed app files anew.
  auto ship = probe({"package", "file-notarize", "notes", kZipNotarized + "}", "--scenario-job", "1797511746-4632dcf3"});
  EXPECT_EQ(lines(ship.out).at(1), a[1].substr(0, a[1].size() - 1) + R"(,"scenario_job":"1797511746-4632dcf3"})");
  EXPECT_NE(lines(ship.out).at(0), a[0]);
  write_file(app / "Contents/MacOS/Notes", "rebuilt");
  EXPECT_NE(file(kZipNotarized + "}"), id);

  // A disk image shows the package it will make, first among the notes.
  const std::string dmg_id = file(R"({"format":"dmg","sign_identity":")" + kIdentity +
                                  R"(","notarize":{"kind":"keychain_profile","value":"p"}})");
  const fs::path dmg = root / "dist/portlark/dev/Notes 1.2.0.dmg";
  auto dmg_request = approval(dmg_id);
  EXPECT_EQ(*(*dmg_request.at_path({"plan", "notes"})->as_array())[0].as_string(),
            "Portlark builds " + dmg.string() + " first.");
}

TEST_F(Packaging, FilingRefusals) {
  built_app();
  EXPECT_EQ(refusal({"package", "file-notarize", "notes",
                     R"({"format":"zip","sign_identity":"-","notarize":{"kind":"keychain_profile","value":"p"}})"}),
            "Notes is signed ad hoc, which Apple does not notarize. Choose a Developer ID Application identity in "
            "Settings, Signing.");
  EXPECT_EQ(refusal({"package", "file-notarize", "notes", R"({"format":"zip"})"}),
            "the request does not ask for notarization");
  EXPECT_EQ(refusal({"package", "file-notarize", "notes",
                     R"({"format":"zip","notarize":{"kind":"keychain_profile","value":"p"}})", "--requester", "mcp"}),
            "Notarizing needs the app signed with a Developer ID Application identity, and none is chosen for Notes. "
            "Choose one in the Portlark app (Settings, Signing).");
  EXPECT_EQ(testkit::run_portlark({"approvals", "--all", "--json"}, env()).out, "[]\n");
}

TEST_F(Packaging, OnlyMacPackagesAreNotarized) {
  tools.fake("ditto");
  write_file(root / "ext/manifest.json", R"({"manifest_version":3})");
  write_file(t / "ext.json", R"({"id":"ext","name":"Ext","root":)" + quoted(root.string()) +
                                 R"(,"source":{"kind":"local"},"added":"2026-01-01T00:00:00Z","stacks":[],)"
                                 R"("targets":[{"id":"e","name":"Ext","platform":"browser_extension","stack":"web_extension","build":[]}]})");
  ASSERT_EQ(probe({"store", "save-product", (t / "ext.json").string()}).status, 0);
  auto plain = probe({"package", "prepare", "ext", R"({"format":"crx-zip"})"});
  ASSERT_EQ(plain.status, 0) << plain.err;
  EXPECT_NE(plain.out.find(R"("input":)" + quoted((root / "ext").string())), std::string::npos) << plain.out;
  EXPECT_EQ(refusal({"package", "prepare", "ext", R"({"format":"crx-zip","notarize":{"kind":"keychain_profile","value":"p"}})"}),
            "notarization applies to DMG, ZIP and PKG packages");
}

TEST_F(Packaging, AFingerprintIsLookedUpInTheKeychain) {
  const std::string dev = "0123456789ABCDEF0123456789ABCDEF01234567";
  const std::string apple_dev = "89ABCDEF0123456789ABCDEF0123456789ABCDEF";
  tools.fake("security",
             R"({"rules":[{"stdout":"  1) 0123456789abcdef0123456789abcdef01234567 \"Developer ID Application: X (AB12CD34EF)\"\n)"
             R"(  2) 89abcdef0123456789abcdef0123456789abcdef \"Apple Development: X (AB12CD34EF)\"\n     2 valid identities found\n"}]})");
  EXPECT_EQ(probe({"package", "identity-check", "notes", "app", dev}).out, "");
  EXPECT_EQ(probe({"package", "identity-check", "notes", "cli", apple_dev}).out,
            "\"Apple Development: X (AB12CD34EF)\" is not a Developer ID Application identity, which is what Apple "
            "notarizes. Choose one with portlark signing notes --identity \"Developer ID Application: ...\".\n");
  EXPECT_EQ(probe({"package", "identity-check", "notes", "app", std::string(40, 'e')}).out,
            "The signing identity " + std::string(40, 'e') +
                " is not in the Keychain of this computer. Choose another in Settings, Signing.\n");
  EXPECT_EQ(probe({"package", "identity-problem", "notes", "app", apple_dev}).out, "");
}

TEST_F(Packaging, AnApprovedRunIsExecutedAndAFailedOneMarked) {
  built_app();
  tools.fake("codesign");
  tools.fake("spctl");
  tools.fake("ditto", R"({"rules":[{"zip":true}]})");
  tools.fake("xcrun", R"({"rules":[{"when":{"prefix":["notarytool","submit"]},)"
                      R"("stdout":"{\"id\":\"abc-1\",\"status\":\"Accepted\",\"message\":\"Processing complete\"}\n"},)"
                      R"({"when":{"prefix":["stapler"]}}]})");
  const std::string id = file(kZipNotarized + "}");
  ASSERT_EQ(probe({"approvals", "decide", id, "yes"}).status, 0);
  auto run = probe({"package", "start", "notes", kZipNotarized + R"(,"approval_id":")" + id + "\"}"});
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  auto out = lines(run.out);
  ASSERT_GE(out.size(), 2u);
  EXPECT_EQ(out[out.size() - 2], "state succeeded");
  EXPECT_EQ(out.back(), "summary Made Notes 1.2.0.zip");
  auto done = approval(id);
  EXPECT_EQ(*done.find("state")->as_string(), "executed");
  EXPECT_EQ(done.find("job_id")->as_string()->size(), 19u);
  EXPECT_TRUE(fs::exists(root / "dist/portlark/dev/Notes 1.2.0.zip"));
  auto jobs = lines(probe({"jobs", "list", "--product", "notes", "--limit", "1"}).out);
  EXPECT_NE(jobs.at(0).find(R"("title":"Package Notes as ZIP")"), std::string::npos) << jobs[0];
  EXPECT_NE(jobs.at(0).find(R"("kind":"notarize")"), std::string::npos) << jobs[0];

  // Apple refuses the next one: the job fails and so does its request.
  tools.fake("xcrun", R"({"rules":[{"when":{"prefix":["notarytool","submit"]},)"
                      R"("stdout":"{\"id\":\"abc-2\",\"status\":\"Invalid\",\"message\":\"bad\"}\n","exit":1},)"
                      R"({"when":{"prefix":["notarytool","log"]},"stdout":"{}"}]})");
  const std::string second = file(kZipNotarized + "}");
  ASSERT_NE(second, id);
  ASSERT_EQ(probe({"approvals", "decide", second, "yes"}).status, 0);
  auto failed = probe({"package", "start", "notes", kZipNotarized + R"(,"approval_id":")" + second + "\"}"});
  EXPECT_EQ(failed.status, 1);
  EXPECT_NE(failed.out.find("state failed\nerror "), std::string::npos) << failed.out;
  EXPECT_EQ(*approval(second).find("state")->as_string(), "failed");
}

TEST_F(Packaging, ClearingLeftoversSparesOtherHiddenFilesAndYoungFolders) {
  const fs::path o = t / "O";
  fs::create_directories(tmp / "portlark-dmgAAAAAA");
  fs::create_directories(tmp / "portlark-dmgBBBBBB");
  testkit::touch_ago(tmp / "portlark-dmgAAAAAA", 100);
  testkit::touch_ago(tmp / "portlark-dmgBBBBBB", 130);
  for (const char* name : {".Notes 1.2.0.3f9a0c1d.partial.dmg", ".notes", ".config.partial.bak"}) write_file(o / name, "x");
  auto r = probe({"package", "clear-leftovers", o.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  auto removed = lines(r.out);
  std::ranges::sort(removed);
  EXPECT_EQ(removed, (std::vector<std::string>{(o / ".Notes 1.2.0.3f9a0c1d.partial.dmg").string(),
                                               (tmp / "portlark-dmgBBBBBB").string()}));
  EXPECT_TRUE(fs::exists(tmp / "portlark-dmgAAAAAA"));
  EXPECT_TRUE(fs::exists(o / ".notes"));
  EXPECT_TRUE(fs::exists(o / ".config.partial.bak"));
}

TEST_F(Packaging, DefaultFormatAndWhyNoPackage) {
  auto row = pl::json::parse_value(probe({"formats", "default", "notes"}).out);
  ASSERT_TRUE(row);
  // A disk image needs a Mac, so on this machine the first row it can make is the ZIP.
  EXPECT_EQ(*row->find("id")->as_string(), pl::model::this_host() == pl::model::Host::mac ? "dmg" : "zip");
  EXPECT_EQ(probe({"formats", "needs-no-package", "notes"}).out, "");
}

}  // namespace
