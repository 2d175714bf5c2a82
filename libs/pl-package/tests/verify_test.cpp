// Verification of made packages in a job, with `codesign`, `spctl` and
// `pkgutil` faked by pl-fake.
#include <gtest/gtest.h>

#include "fake_store_fixture.hpp"
#include "pl/json/json.hpp"
#include "pl/package/check.hpp"
#include "pl/package/sign/verify.hpp"
#include "testkit/job.hpp"
#include "testkit/scoped_env.hpp"
#include "testkit/testkit.hpp"

namespace {

namespace fs = std::filesystem;
using testkit::write_file;
using Level = pl::package::Level;
using L = Level;

// Ends a check object, brace included; the tests append it to the fields before it and compare the
// whole JSON text.
const std::string kUnsignedDmgFix = R"("fix":"Sign the DMG with your Developer ID Application identity before notarizing."})";
const std::string kGatekeeperFix = R"("fix":"Sign with a Developer ID identity, then notarize and staple."})";

// Calls `sign::verify` inside the test process, with the tools faked. `tools` keeps its home
// inside `t`, so `t` has to be declared first.
struct Verify : ::testing::Test {
  testkit::TempDir t;
  testkit::FakeTools tools{t / "home"};

  // The job's lines, then the checks as JSON or the error's display text.
  struct Verified {
    bool ok = false;
    std::string out;
    // Holds JSON when `ok` is true and an error text otherwise, so look at `ok` before parsing it.
    std::string last;
  };
  // The fakes' environment is put in place before the job is made and the tools are run, as there
  // is no child process to hand it to. The result is copied into strings, so nothing returned
  // refers to the job once it is gone.
  Verified verify(const fs::path& file, std::optional<std::string> identity = std::nullopt) const {
    testkit::ScopedEnv scoped(tools.env());
    testkit::TestJob job;
    auto checks = pl::package::sign::verify(file, identity, job.ctx());
    return {bool(checks), job.printed(), checks ? pl::json::to_compact(*checks) : checks.error().display()};
  }
  // Drops the working folder and other details of the recorded calls, so whole lists of calls can
  // be compared with ==.
  std::vector<std::vector<std::string>> argv(const std::string& tool) const {
    std::vector<std::vector<std::string>> out;
    for (const auto& c : tools.calls(tool)) out.push_back(c.argv);
    return out;
  }
};

// The call must succeed even though both tools exit nonzero: what they say about the image is
// reported as a warning and a failed check, not as an error.
TEST_F(Verify, AnUnsignedDiskImageWarnsAndGatekeeperRejectsIt) {
  tools.fake("codesign", R"({"rules":[{"stderr":"x.dmg: code object is not signed at all\n","exit":1}]})");
  tools.fake("spctl", R"({"rules":[{"stderr":"x.dmg: rejected\n","exit":3}]})");
  const std::string gatekeeper =
      R"({"id":"gatekeeper","level":"fail","title":"Gatekeeper rejects the disk image","detail":"x.dmg: rejected",)" +
      kGatekeeperFix;
  struct Case {
    std::string file;
    std::vector<std::string> more;
    std::string title;
  } cases[] = {
      {"x.dmg", {}, "The disk image is not signed"},
      {"X.DMG", {}, "The disk image is not signed"},
      {"x.dmg",
       {"--identity", "-"},
       "The disk image is not signed: ad hoc signing covers the app only. A Developer ID signs the disk image."},
      // Only exactly "-" is ad hoc.
      {"x.dmg", {"--identity", "Developer ID Application: A (AB12CD34EF)"}, "The disk image is not signed"},
  };
  for (const auto& c : cases) {
    const fs::path file = t / c.file;
    write_file(file, "image");
    // `more` is written as command line words, and the identity is the second one. An empty list
    // means no identity was given, which is different from the ad hoc "-".
    auto r = verify(file, c.more.empty() ? std::nullopt : std::optional<std::string>(c.more[1]));
    ASSERT_TRUE(r.ok) << c.file << r.last;
    // Compares the full JSON, so the order of the checks and of their fields matters too. The
    // codesign check comes first and Gatekeeper second.
    EXPECT_EQ(r.last, R"([{"id":"codesign.verify","level":"warn","title":")" + c.title +
                          R"(","detail":"x.dmg: code object is not signed at all",)" + kUnsignedDmgFix + "," +
                          gatekeeper + "]")
        << c.file;
    // The job also prints the command line before the tool's result is judged, with the full path
    // of the image.
    EXPECT_NE(r.out.find("info $ codesign --verify --verbose=2 " + file.string() + "\n"), std::string::npos) << r.out;
    auto codesign = tools.calls("codesign");
    ASSERT_FALSE(codesign.empty());
    // Calls of earlier cases are still in the log, hence the last entry.
    EXPECT_EQ(codesign.back().argv, (std::vector<std::string>{"--verify", "--verbose=2", file.string()}));
    EXPECT_EQ(codesign.back().cwd, t.str());
    EXPECT_EQ(argv("spctl").back(), (std::vector<std::string>{"-a", "-vv", "-t", "open", "--context",
                                                              "context:primary-signature", file.string()}));
    fs::remove(file);
  }
}

// Runs each kind of package through good and bad answers while spctl accepts throughout, so a
// failed level can come from the signature check alone.
TEST_F(Verify, SignatureLinesByKindAndAnswer) {
  write_file(t / "Notes.dmg", "image");
  write_file(t / "App.PKG", "xar!");
  write_file(t / "Notes.app/Contents/Info.plist", "<plist/>");
  // These lines drive two separate checks: the Authority line gives "Signed with Developer ID" and
  // the `runtime` flag gives "Hardened runtime is on". `\\n` stays an escape for the scenario's
  // JSON parser to resolve.
  const std::string signer = "Authority=Developer ID Application: Example (AB12CD34EF)\\n"
                             "CodeDirectory v=20500 size=1 flags=0x10000(runtime) hashes=1+1\\n";
  struct Case {
    std::string file;
    // Goes between the brackets of a rules array, so an empty string means no rules. That suits
    // tools the case must not call.
    std::string codesign;  // scenario rules
    std::string pkgutil;
    std::vector<std::string> titles;  // of the checks, in order
    std::vector<Level> levels;
  } cases[] = {
      {"Notes.dmg", R"({"stdout":"Notes.dmg: valid on disk\n"})", "", {"The disk image signature is valid", "Gatekeeper accepts the disk image"}, {L::pass, L::pass}},
      {"Notes.dmg", R"({"stderr":"Notes.dmg: invalid signature (code or signature have been modified)\n","exit":1})", "",
       {"The disk image signature is broken", "Gatekeeper accepts the disk image"}, {L::fail, L::pass}},
      {"App.PKG", "", R"({"stdout":"Package \"App.PKG\":\n   Status: signed by a developer certificate\n"})",
       {"The installer is signed", "Gatekeeper accepts the installer"}, {L::pass, L::pass}},
      {"App.PKG", "", R"({"stdout":"Package \"App.PKG\":\n   Status: no signature\n"})",
       {"The installer is not signed", "Gatekeeper accepts the installer"}, {L::fail, L::pass}},
      {"App.PKG", "", R"({"stderr":"cannot read\n","exit":1})",
       {"The installer is not signed", "Gatekeeper accepts the installer"}, {L::fail, L::pass}},
      {"Notes.app", R"({"when":{"prefix":["-dvv"]},"stderr":")" + signer + R"("},{"exit":0})", "",
       {"The signature is valid", "Signed with Developer ID", "Hardened runtime is on", "Gatekeeper accepts the app"},
       {L::pass, L::pass, L::pass, L::pass}},
      {"Notes.app", R"({"stderr":"Notes.app: code object is not signed at all\n","exit":1})", "",
       {"The signature is missing or broken", "Gatekeeper accepts the app"}, {L::fail, L::pass}},
  };
  for (const auto& c : cases) {
    tools.fake("codesign", R"({"rules":[)" + c.codesign + "]}");
    tools.fake("pkgutil", R"({"rules":[)" + c.pkgutil + "]}");
    tools.fake("spctl", R"({"rules":[{"stdout":"accepted\n"}]})");
    // Without this, the exact lists of calls expected below would also hold those of earlier
    // cases.
    fs::remove(tools.dir() / "calls.jsonl");
    auto r = verify(t / c.file);
    ASSERT_TRUE(r.ok) << c.file << r.last;
    // Parsing the text back into `Check` also shows that the JSON form can be read again.
    auto checks = pl::json::from_text<std::vector<pl::package::Check>>(r.last);
    ASSERT_TRUE(checks) << r.out;
    std::vector<std::string> titles;
    std::vector<Level> levels;
    for (const auto& check : *checks) {
      titles.push_back(check.title);
      levels.push_back(check.level);
    }
    EXPECT_EQ(titles, c.titles) << c.file << " " << c.codesign << c.pkgutil;
    // Levels are compared apart from titles, because a title says nothing about how severe the
    // check is.
    EXPECT_EQ(levels, c.levels) << c.file;
    const std::string path = (t / c.file).string();
    if (c.file == "App.PKG") {
      // Both unsigned answers end here with the same title: a "no signature" status with exit 0,
      // and an unreadable package with exit 1.
      EXPECT_EQ(argv("pkgutil"), (std::vector<std::vector<std::string>>{{"--check-signature", path}}));
      EXPECT_EQ(argv("spctl"), (std::vector<std::vector<std::string>>{{"-a", "-vv", "-t", "install", path}}));
      EXPECT_TRUE(argv("codesign").empty());
    }
    if (c.file == "Notes.app") {
      // The details are read only of a signature that holds.
      std::vector<std::vector<std::string>> expected{{"--verify", "--deep", "--strict", "--verbose=2", path}};
      // Example: the signed app expects `--verify` and then `-dvv`, four checks in all; the
      // unsigned one stops after `--verify` and yields two.
      if (c.levels[0] == L::pass) expected.push_back({"-dvv", path});
      EXPECT_EQ(argv("codesign"), expected);
      EXPECT_EQ(argv("spctl"), (std::vector<std::vector<std::string>>{{"-a", "-vv", "-t", "exec", path}}));
    }
  }
}

// Covers the two ways to get an error in place of checks: the file does not exist, or a needed
// tool cannot be started.
TEST_F(Verify, OnlyAMissingFileOrAToolThatCannotRunFails) {
  tools.fake("spctl");
  tools.fake("codesign", R"({"rules":[{"exit":0}]})");
  auto missing = verify(t / "none.dmg");
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.last, "not found: " + (t / "none.dmg").string());
  // codesign is faked to succeed, so an empty log means the missing file was noticed before the
  // tool's turn.
  EXPECT_TRUE(tools.calls("codesign").empty());

  // No pkgutil anywhere: the run cannot go on.
  write_file(t / "a.pkg", "xar!");
  auto r = verify(t / "a.pkg");
  EXPECT_FALSE(r.ok) << r.out;
  // The error has to name the tool that could not be run.
  EXPECT_NE(r.last.find("pkgutil"), std::string::npos) << r.last;
  EXPECT_TRUE(tools.calls("spctl").empty());

  // A relative path is found from the working folder; the tools get it whole.
  write_file(t / "sub/y.dmg", "image");
  // The lambda limits the changed working folder to this one call. The path is relative, so it has
  // to be resolved while `in` lives.
  auto relative = [&] {
    InFolder in(t.path());
    return verify("sub/y.dmg");
  }();
  ASSERT_TRUE(relative.ok) << relative.last;
  EXPECT_EQ(argv("codesign").back(), (std::vector<std::string>{"--verify", "--verbose=2", (t / "sub/y.dmg").string()}));
  // codesign's working folder is the image's own folder and not the caller's, which is why it
  // needs the absolute path.
  EXPECT_EQ(tools.calls("codesign").back().cwd, (t / "sub").string());
}

}  // namespace
