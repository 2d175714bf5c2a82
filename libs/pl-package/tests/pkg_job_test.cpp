// Installer packages made in a job with `ditto`, `pkgbuild`, `productbuild`
// and `security` faked by pl-fake, found through the merged PATH of the HOME
// the test sets for itself.
#include <gtest/gtest.h>

#include "pkg_fixture.hpp"
#include "pl/json/json.hpp"
#include "pl/package/pkg.hpp"
#include "pl/runner/run.hpp"
#include "testkit/job.hpp"
#include "testkit/scoped_env.hpp"
#include "testkit/testkit.hpp"

namespace {

namespace fs = std::filesystem;
using testkit::lines;
using testkit::write_file;

// Turns text into a JSON string with its quotes and escapes, so that property lists full of quotes
// and line breaks can be put into a fake's rules.
std::string quoted(const std::string& s) { return pl::json::to_compact(pl::json::Value(s)); }

constexpr std::string_view kHead = package_tests::kPlistHead;
// The list as the analysis gives it, with the bundle marked as relocatable. The code under test
// has to turn that true into false before the component is built.
const std::string kAnalysed = std::string(kHead) +
                              "<array>\n\t<dict>\n\t\t<key>BundleIsRelocatable</key>\n\t\t<true/>\n"
                              "\t\t<key>RootRelativeBundlePath</key>\n\t\t<string>Notes.app</string>\n\t</dict>\n"
                              "</array>\n</plist>\n";
const std::string kInstaller = "Developer ID Installer: X (AB12CD34EF)";

// Every path lies in one temporary folder. The folder of the output is not created in advance, so
// a successful run has to make it.
struct Installer : ::testing::Test {
  testkit::TempDir dir;
  testkit::FakeTools tools{dir / "home"};
  fs::path tmp = dir / "tmp";
  fs::path app = dir / "build/Notes.app";
  fs::path out = dir / "dist/1.2.0/Notes 1.2.0.pkg";

  void SetUp() override {
    fs::create_directories(tmp);
    write_file(app / "Contents/Info.plist", "<plist/>");
    // Copies the app for real, because the later steps work on the staged copy.
    tools.fake("ditto", R"({"rules":[{"copy":[["{arg:1}","{arg:2}"]]}]})");
    analyse_with(kAnalysed);
    // Writes the seven bytes "product" to the last argument, which is where the output path goes.
    tools.fake("productbuild", R"({"rules":[{"write":[["{arg:-1}","product"]]}]})");
    // Any listing holds the installer identity.
    tools.fake("security", R"({"rules":[{"stdout":)" +
                               quoted("  1) " + std::string(40, 'A') + " \"" + kInstaller + "\"\n") + "}]}");
  }
  // `pkgbuild --analyze` writes `list`; the component build keeps what it was given.
  void analyse_with(const std::string& list) {
    // The first rule answers the analysis, and the second, without a condition, takes the
    // component build. Arguments count from one: in "--root R --component-plist L" the second is
    // the staged root and the fourth is the list. Both are copied aside, since the work folder is
    // gone when the test looks.
    tools.fake("pkgbuild", R"({"rules":[{"when":{"prefix":["--analyze"]},"write":[["{arg:-1}",)" + quoted(list) +
                               R"(]]},{"copy":[["{arg:4}","{dir}/seen.plist"],["{arg:2}","{dir}/seen-root"]],)"
                               R"("write":[["{arg:-1}","component"]]}]})");
  }
  // The job's log lines as "<stream> <text>" and its artifact as compact
  // JSON, or the failure's display text.
  struct Made {
    int status = 0;
    std::string out, err;
  };
  // Makes a package and returns the outcome in the form of a program's: 0 with the artifact as the
  // last line of output, or 1 with the error text.
  Made make(const fs::path& from, std::string id = "com.acme.notes", std::string version = "1.2.0",
            std::optional<std::string> identity = std::nullopt) const {
    auto e = tools.env();
    // Sends the work folder into a folder of the test's own, where anything left behind can be
    // seen.
    e["TMPDIR"] = tmp.string();
    testkit::ScopedEnv scoped(e);
    testkit::TestJob job;
    auto r = pl::package::pkg::make_pkg(from, id, version, identity, out, job.ctx());
    Made m;
    for (const auto& line : job.lines()) m.out += std::string(pl::runner::stream_name(line.stream)) + ' ' + line.text + '\n';
    if (r) {
      m.out += pl::json::to_compact(*r) + '\n';
    } else {
      m.status = 1;
      m.err = r.error().display() + '\n';
    }
    return m;
  }
  size_t calls(const std::string& tool) const { return tools.calls(tool).size(); }
  // The output folder may have been made before a failure, so it counts as clean when it is
  // missing or empty.
  bool clean() const { return fs::is_empty(tmp) && (!fs::exists(out.parent_path()) || fs::is_empty(out.parent_path())); }
};

TEST_F(Installer, StagesAnalysesAndWrapsTheApp) {
  // Skips with the reason given when the fakes would not be the programs found.
  if (auto why = tools.shadowed()) GTEST_SKIP() << *why;
  // A trailing separator still names the app.
  auto r = make(app.string() + "/");
  ASSERT_EQ(r.status, 0) << r.err;
  auto out_lines = lines(r.out);
  ASSERT_GE(out_lines.size(), 5u) << r.out;
  EXPECT_EQ(out_lines[0], "info Staging the app");
  EXPECT_EQ(testkit::read_file(out), "product");
  EXPECT_EQ(fs::directory_iterator(out.parent_path())->path(), out);
  EXPECT_TRUE(fs::is_empty(tmp));
  auto sha = testkit::run_program("/usr/bin/sha256sum", {out.string()});
  // The size 7 is the length of "product", so it was read from the finished file.
  EXPECT_EQ(out_lines.back(), R"({"path":")" + out.string() + R"(","kind":"pkg","platform":"mac_o_s","size":7,"sha256":")" +
                                  sha.out.substr(0, 64) + "\"}");

  // The component build saw the staged app and the fixed list.
  EXPECT_TRUE(fs::exists(tools.dir() / "seen-root/Notes.app/Contents/Info.plist"));
  // The analysis said true here. With false the installer puts the app at the install location
  // instead of following a copy that was moved elsewhere.
  EXPECT_NE(testkit::read_file(tools.dir() / "seen.plist").find("<key>BundleIsRelocatable</key>\n\t\t<false/>"),
            std::string::npos);

  auto ditto = tools.calls("ditto");
  ASSERT_EQ(ditto.size(), 1u);
  // The programs run inside the work folder, so the recorded folder of the first call tells the
  // test its random name.
  const fs::path work = ditto[0].cwd;
  EXPECT_EQ(work.parent_path(), tmp);
  EXPECT_TRUE(work.filename().string().starts_with("portlark-pkg"));
  // The prefix has 12 characters and the random part six.
  EXPECT_EQ(work.filename().string().size(), 18u);
  // The source keeps its trailing separator, but the staged copy still gets the name of the app,
  // which the separator could have turned into an empty one.
  EXPECT_EQ(ditto[0].argv, (std::vector<std::string>{app.string() + "/", (work / "root/Notes.app").string()}));
  auto pkgbuild = tools.calls("pkgbuild");
  ASSERT_EQ(pkgbuild.size(), 2u);
  const std::string root = (work / "root").string(), list = (work / "component.plist").string();
  EXPECT_EQ(pkgbuild[0].argv, (std::vector<std::string>{"--analyze", "--root", root, list}));
  // The root holds Notes.app directly, so with this location the app is installed as
  // /Applications/Notes.app.
  EXPECT_EQ(pkgbuild[1].argv,
            (std::vector<std::string>{"--root", root, "--component-plist", list, "--identifier", "com.acme.notes",
                                      "--version", "1.2.0", "--install-location", "/Applications",
                                      (work / "component.pkg").string()}));
  auto product = tools.calls("productbuild");
  ASSERT_EQ(product.size(), 1u);
  EXPECT_EQ(product[0].cwd, work.string());
  // Seven arguments without signing, with the component at index 1 and the output last. The checks
  // below depend on those places.
  ASSERT_EQ(product[0].argv.size(), 7u);
  EXPECT_EQ(product[0].argv[1], (work / "component.pkg").string());
  EXPECT_EQ(fs::path(product[0].argv[6]).parent_path(), out.parent_path());
  // The package is written beside its final path under another name, so a run that breaks off
  // leaves no half file at the real one.
  EXPECT_TRUE(product[0].argv[6].ends_with(".pkg") && product[0].argv[6] != out.string());
  // An unsigned package must not touch the keychain.
  EXPECT_EQ(calls("security"), 0u);
  EXPECT_NE(r.out.find("info $ pkgbuild --analyze --root "), std::string::npos);
}

TEST_F(Installer, SignsWithACheckedIdentity) {
  if (auto why = tools.shadowed()) GTEST_SKIP() << *why;
  auto r = make(app, "com.acme.notes", "1.2.0", kInstaller);
  ASSERT_EQ(r.status, 0) << r.err;
  auto product = tools.calls("productbuild");
  ASSERT_EQ(product.size(), 1u);
  const auto& a = product[0].argv;
  // Seven arguments plus the three for signing, which stand at 6 to 8, just before the output.
  ASSERT_EQ(a.size(), 10u);
  EXPECT_EQ(std::vector<std::string>(a.begin() + 6, a.begin() + 9),
            (std::vector<std::string>{"--sign", kInstaller, "--timestamp"}));
}

TEST_F(Installer, RefusesBeforeAnyProgramRuns) {
  write_file(dir / "file.app", "x");
  // A version of only blanks counts as empty. The path that ends in ".." does exist as a folder,
  // but gives no name for the staged copy.
  struct Case {
    fs::path app;
    std::string id, version, error;
  } cases[] = {
      {dir / "missing.app", "com.x", "1", "not found: app " + (dir / "missing.app").string()},
      {dir / "file.app", "com.x", "1", "not found: app " + (dir / "file.app").string()},
      {app, "com.x", " \t", "an installer needs a bundle id and a version"},
      {app, "", "1.0", "an installer needs a bundle id and a version"},
      {app / "..", "com.x", "1", "app has no name"},
  };
  for (const auto& c : cases) {
    auto r = make(c.app, c.id, c.version);
    EXPECT_EQ(r.status, 1) << c.error;
    EXPECT_EQ(r.err, c.error + "\n");
  }
  // These checks come before the staging, so no fake may have been called.
  EXPECT_EQ(calls("ditto") + calls("pkgbuild") + calls("productbuild"), 0u);
  EXPECT_TRUE(clean());
}

TEST_F(Installer, FailuresLeaveNoPackage) {
  if (auto why = tools.shadowed()) GTEST_SKIP() << *why;
  // The identity is looked for only after the component package was built.
  tools.fake("security", R"({"rules":[]})");
  auto no_identity = make(app, "com.acme.notes", "1.2.0", "Nobody");
  EXPECT_EQ(no_identity.status, 1);
  EXPECT_EQ(no_identity.err,
            "No signing certificate named \"Nobody\" is in this computer's keyring. Certificates that can sign here: none. "
            "Choose one in Settings, Signing, or use ad hoc signing (-) on this computer.\n");
  // Both calls, the analysis and the component build, ran before the identity was found to be
  // missing. The next check shows that the final step did not.
  EXPECT_EQ(calls("pkgbuild"), 2u);
  EXPECT_EQ(calls("productbuild"), 0u);
  EXPECT_TRUE(clean());

  std::string noise;
  for (int i = 1; i <= 20; ++i) noise += "line " + std::to_string(i) + "\\n";
  // The fake writes part of a file and then fails, so the step has to delete its own partial
  // output.
  tools.fake("productbuild", R"({"rules":[{"write":[["{arg:-1}","half"]],"stderr":")" + noise + R"(","exit":1}]})");
  auto failed = make(app);
  EXPECT_EQ(failed.status, 1);
  EXPECT_TRUE(failed.err.starts_with("`productbuild --package ")) << failed.err;
  EXPECT_TRUE(failed.err.ends_with("` failed (exit 1): line 6\nline 7\nline 8\nline 9\nline 10\nline 11\nline 12\n"
                                   "line 13\nline 14\nline 15\nline 16\nline 17\nline 18\nline 19\nline 20\n"))
      << failed.err;
  EXPECT_TRUE(clean());

  // A valid property list whose top level is a dictionary. Without an array there are no bundles
  // to go through, so the run has to stop instead of building with it.
  analyse_with(std::string(kHead) + "<dict/>\n</plist>\n");
  auto not_list = make(app);
  EXPECT_EQ(not_list.err, "component list from pkgbuild is not a list\n");
  EXPECT_EQ(calls("pkgbuild"), 2u + 2u + 1u);  // the last run stopped after the analysis
  EXPECT_TRUE(clean());
}

}  // namespace
