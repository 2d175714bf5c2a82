// Verification of made packages as an outsider runs it: `pl-probe verify` in a
// job, with `codesign`, `spctl` and `pkgutil` faked by pl-fake.
#include <gtest/gtest.h>

#include "pl/json/json.hpp"
#include "pl/package/check.hpp"
#include "testkit/testkit.hpp"

namespace {

namespace fs = std::filesystem;
using testkit::write_file;
using Level = pl::package::Level;
using L = Level;

// The tail of one check's JSON, closing brace included, so the expected line can be glued together
// and compared byte for byte.
const std::string kUnsignedDmgFix = R"("fix":"Sign the DMG with your Developer ID Application identity before notarizing."})";
const std::string kGatekeeperFix = R"("fix":"Sign with a Developer ID identity, then notarize and staple."})";

// Runs the probe as a child process against faked tools. `t` is declared before `tools` because
// the tools' home is a path inside it, and members are built in order of declaration.
struct Verify : ::testing::Test {
  testkit::TempDir t;
  testkit::FakeTools tools{t / "home"};

  testkit::Env env() const {
    auto e = tools.env();
    e["PORTLARK_HOME"] = (t / "store").string();
    e["PORTLARK_SECRETS"] = "memory";
    return e;
  }
  // Puts the subcommand in front, so callers pass just what follows it. The test's own environment
  // stays as it is, since `env()` is handed to the child.
  testkit::RunResult verify(std::vector<std::string> args, const std::optional<fs::path>& cwd = std::nullopt) const {
    args.insert(args.begin(), "verify");
    return testkit::run_program(testkit::programs::probe, args, env(), std::nullopt, cwd);
  }
  // The argument lists of the recorded calls of one tool, in the order of the log. A tool that was
  // not called gives an empty list.
  std::vector<std::vector<std::string>> argv(const std::string& tool) const {
    std::vector<std::vector<std::string>> out;
    for (const auto& c : tools.calls(tool)) out.push_back(c.argv);
    return out;
  }
};

// The probe prints the job's lines first and the checks as one line of JSON last. No output gives
// an empty string, so the comparison fails with a readable message instead of reading past the
// end.
std::string last_line(const std::string& out) {
  auto all = testkit::lines(out);
  return all.empty() ? std::string() : all.back();
}

// A bad signature and a rejection are findings, not failures of the run: both tools exit nonzero
// here, yet the probe must exit 0.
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
    auto args = c.more;
    args.insert(args.begin(), file.string());
    auto r = verify(args);
    ASSERT_EQ(r.status, 0) << c.file << r.err;
    // The detail is the tool's stderr without its final newline. It reads "x.dmg" for X.DMG as
    // well, because the text comes from the fake and not from the file's name.
    EXPECT_EQ(last_line(r.out), R"([{"id":"codesign.verify","level":"warn","title":")" + c.title +
                                    R"(","detail":"x.dmg: code object is not signed at all",)" + kUnsignedDmgFix +
                                    "," + gatekeeper + "]")
        << c.file;
    EXPECT_NE(r.out.find("info $ codesign --verify --verbose=2 " + file.string() + "\n"), std::string::npos) << r.out;
    auto codesign = tools.calls("codesign");
    ASSERT_FALSE(codesign.empty());
    // The call log grows over the cases, so the last entry is the one that belongs to this case.
    EXPECT_EQ(codesign.back().argv, (std::vector<std::string>{"--verify", "--verbose=2", file.string()}));
    // The tool runs in the folder that holds the image.
    EXPECT_EQ(codesign.back().cwd, t.str());
    EXPECT_EQ(argv("spctl").back(), (std::vector<std::string>{"-a", "-vv", "-t", "open", "--context",
                                                              "context:primary-signature", file.string()}));
    fs::remove(file);
  }
}

// The extension picks the tool and the wording, whatever its case: App.PKG is handled as an
// installer. The answers then decide the titles and levels.
TEST_F(Verify, SignatureLinesByKindAndAnswer) {
  write_file(t / "Notes.dmg", "image");
  write_file(t / "App.PKG", "xar!");
  write_file(t / "Notes.app/Contents/Info.plist", "<plist/>");
  // The doubled backslash leaves `\n` as two characters in the scenario, where the JSON parser
  // turns them into a line break. A raw line break inside a JSON string would be invalid.
  const std::string signer = "Authority=Developer ID Application: Example (AB12CD34EF)\\n"
                             "CodeDirectory v=20500 size=1 flags=0x10000(runtime) hashes=1+1\\n";
  struct Case {
    std::string file;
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
    // The case's text becomes the inside of the rules array, so one string may carry several
    // rules. For the signed Notes.app, the `-dvv` call gets the signer's lines and the `--verify`
    // call falls to the plain exit 0.
    tools.fake("codesign", R"({"rules":[)" + c.codesign + "]}");
    tools.fake("pkgutil", R"({"rules":[)" + c.pkgutil + "]}");
    tools.fake("spctl", R"({"rules":[{"stdout":"accepted\n"}]})");
    // Starts the call log afresh, since the checks below compare the whole list of calls and not
    // just the last one.
    fs::remove(tools.dir() / "calls.jsonl");
    auto r = verify({(t / c.file).string()});
    ASSERT_EQ(r.status, 0) << c.file << r.err;
    auto checks = pl::json::from_text<std::vector<pl::package::Check>>(last_line(r.out));
    ASSERT_TRUE(checks) << r.out;
    std::vector<std::string> titles;
    std::vector<Level> levels;
    for (const auto& check : *checks) {
      titles.push_back(check.title);
      levels.push_back(check.level);
    }
    EXPECT_EQ(titles, c.titles) << c.file << " " << c.codesign << c.pkgutil;
    // A broken signature does not end the run: with levels {fail, pass}, Gatekeeper was still
    // asked and its answer stands by itself.
    EXPECT_EQ(levels, c.levels) << c.file;
    const std::string path = (t / c.file).string();
    if (c.file == "App.PKG") {
      // An installer goes to pkgutil and not to codesign. The status line counts as well as the
      // exit code: "no signature" comes with exit 0 in the scenario and must still give a failed
      // check.
      EXPECT_EQ(argv("pkgutil"), (std::vector<std::vector<std::string>>{{"--check-signature", path}}));
      EXPECT_EQ(argv("spctl"), (std::vector<std::vector<std::string>>{{"-a", "-vv", "-t", "install", path}}));
      EXPECT_TRUE(argv("codesign").empty());
    }
    if (c.file == "Notes.app") {
      // The details are read only of a signature that holds.
      std::vector<std::vector<std::string>> expected{{"--verify", "--deep", "--strict", "--verbose=2", path}};
      // A valid app takes two codesign calls, `--verify` and then `-dvv`; a broken one takes just
      // the first.
      if (c.levels[0] == L::pass) expected.push_back({"-dvv", path});
      EXPECT_EQ(argv("codesign"), expected);
      // The assessment type follows the kind: `exec` for an app, `install` for an installer,
      // `open` with a context for a disk image.
      EXPECT_EQ(argv("spctl"), (std::vector<std::vector<std::string>>{{"-a", "-vv", "-t", "exec", path}}));
    }
  }
}

// Separates a bad answer, which is a finding with exit 0, from a run that could not get an answer,
// which exits 1.
TEST_F(Verify, OnlyAMissingFileOrAToolThatCannotRunFails) {
  tools.fake("spctl");
  tools.fake("codesign", R"({"rules":[{"exit":0}]})");
  auto missing = verify({(t / "none.dmg").string()});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "not found: " + (t / "none.dmg").string() + "\n");
  // The file is looked for before a tool is started.
  EXPECT_TRUE(tools.calls("codesign").empty());

  // No pkgutil anywhere: the run cannot go on.
  write_file(t / "a.pkg", "xar!");
  auto r = verify({(t / "a.pkg").string()});
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.err.find("pkgutil"), std::string::npos) << r.err;
  // The signature check comes before Gatekeeper, so a run that ends there leaves spctl uncalled.
  EXPECT_TRUE(tools.calls("spctl").empty());

  // A relative path is found from the probe's own folder; the tools get it whole.
  write_file(t / "sub/y.dmg", "image");
  auto relative = verify({"sub/y.dmg"}, t.path());
  ASSERT_EQ(relative.status, 0) << relative.err;
  // Started in `t`, "sub/y.dmg" reaches codesign as `t/sub/y.dmg` while codesign itself runs in
  // `t/sub`. Passed on as given, the relative path would point at `t/sub/sub/y.dmg`.
  EXPECT_EQ(argv("codesign").back(), (std::vector<std::string>{"--verify", "--verbose=2", (t / "sub/y.dmg").string()}));
  EXPECT_EQ(tools.calls("codesign").back().cwd, (t / "sub").string());
}

}  // namespace
