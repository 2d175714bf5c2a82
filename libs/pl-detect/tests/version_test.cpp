// Version files: the per-format rules on text, planning and writing with the
// restore of files already written.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "pl/detect/version.hpp"
#include "pl/store/durable.hpp"
#include "testkit/testkit.hpp"

namespace {

using namespace pl::detect;
using namespace pl::detect::version;
namespace fs = std::filesystem;
using testkit::read_file;
using testkit::write_file;

// The top of the range for a build number: a number here cannot be raised and has to stay as it
// is.
constexpr uint64_t kMax = UINT64_MAX;

// One row of the rule tables: in `before`, a file of this format, `old` is replaced by `new_` and
// the whole text must come out as `after`. `name` appears in the failure message, since a shared
// loop runs all rows and the line number alone would not tell them apart.
struct Case {
  const char* name;
  VersionFormat format;
  std::string before;
  std::string old;
  std::string new_;
  std::optional<std::string> after;  // none: the rule finds no version
  // A row that leaves this out claims that no build number was raised. It is compared only when a
  // text comes back, so it means nothing in a row whose `after` is none.
  std::vector<Raised> builds = {};
};

// Every other byte stays: comments, spacing, key order, CRLF line ends and a
// missing final newline.
std::vector<Case> format_cases() {
  // Many rows hold a decoy that must survive. In the first one the 0.9.0 key is passed over
  // because its value is not the old version, and the nested 1.2.0 stays because only the first
  // match is replaced. The Cargo.toml rows put the same version at the top, under a dependency or
  // under [[bin]], where it is not the package's. VERSION files are the exception to leaving other
  // bytes alone: they end in exactly one newline afterwards, whether they had two or none.
  return {
      {"package.json first matching key only", VersionFormat::package_json,
       "{\r\n  \"version\" :\"0.9.0\",\r\n  // odd\r\n  \"version\":   \"1.2.0\", \"x\": {\"version\": \"1.2.0\"}\r\n}",
       "1.2.0", "1.3.0",
       "{\r\n  \"version\" :\"0.9.0\",\r\n  // odd\r\n  \"version\":   \"1.3.0\", \"x\": {\"version\": \"1.2.0\"}\r\n}"},
      {"tauri.conf.json", VersionFormat::tauri_conf, "{\n\t\"productName\": \"A\",\n\t\"version\":\"1.2.0\"\n}\n",
       "1.2.0", "2.0.0-beta.1", "{\n\t\"productName\": \"A\",\n\t\"version\":\"2.0.0-beta.1\"\n}\n"},
      {"manifest.json without the version", VersionFormat::extension_manifest, "{\"version\": \"1.2.1\"}", "1.2.0",
       "1.3.0", std::nullopt},
      {"Cargo.toml package section only", VersionFormat::cargo_toml,
       "# top\r\nversion = \"1.2.0\"\r\n[dependencies.foo]\r\nversion = \"1.2.0\"\r\n\r\n[package]  \r\nname = \"a\"\r\n"
       "version.workspace = true\r\n  version  =  \"1.2.0\" # keep\r\n",
       "1.2.0", "1.3.0",
       "# top\r\nversion = \"1.2.0\"\r\n[dependencies.foo]\r\nversion = \"1.2.0\"\r\n\r\n[package]  \r\nname = \"a\"\r\n"
       "version.workspace = true\r\n  version  =  \"1.3.0\" # keep\r\n"},
      {"Cargo.toml workspace.package", VersionFormat::cargo_toml,
       "[workspace]\nmembers = []\n[ workspace.package ]\nversion = '1.2.0'", "1.2.0", "1.3.0",
       "[workspace]\nmembers = []\n[ workspace.package ]\nversion = '1.3.0'"},
      {"Cargo.toml header with a comment", VersionFormat::cargo_toml, "[package] # the app\nversion = \"1.2.0\"\n",
       "1.2.0", "1.3.0", "[package] # the app\nversion = \"1.3.0\"\n"},
      {"Cargo.toml workspace version only", VersionFormat::cargo_toml, "[package]\nversion.workspace = true\n", "1.2.0",
       "1.3.0", std::nullopt},
      {"Cargo.toml bin in double brackets", VersionFormat::cargo_toml,
       "[package]\nname = \"a\"\n[[bin]]\nversion = \"1.2.0\"\n", "1.2.0", "1.3.0", std::nullopt},
      {"pyproject.toml tool.poetry", VersionFormat::py_project,
       "[build-system]\nversion = \"1.2.0\"\n[tool.poetry]\nversion = \"1.2.0\"\n", "1.2.0", "1.3.0",
       "[build-system]\nversion = \"1.2.0\"\n[tool.poetry]\nversion = \"1.3.0\"\n"},
      {"pyproject.toml project", VersionFormat::py_project, "[project]\r\nversion=\"0.1.0\"\r\n", "0.1.0", "0.2.0",
       "[project]\r\nversion=\"0.2.0\"\r\n"},
      {"Gradle versionCode raised", VersionFormat::gradle,
       "android {\r\n  // versionName \"0.1.0\"\r\n  versionCode 41\r\n  versionName \"1.0.0\"\r\n}\r\n", "1.0.0", "1.1.0",
       "android {\r\n  // versionName \"0.1.0\"\r\n  versionCode 42\r\n  versionName \"1.1.0\"\r\n}\r\n",
       {{"versionCode", 41, 42}}},
      {"Gradle Kotlin script", VersionFormat::gradle_kts, "versionCode = 9\nversionName = ( \"1.0.0\")\n", "1.0.0",
       "1.1.0", "versionCode = 10\nversionName = ( \"1.1.0\")\n", {{"versionCode", 9, 10}}},
      {"Info.plist", VersionFormat::info_plist,
       "<dict>\r\n\t<key>CFBundleShortVersionString</key>\r\n\t<string> 1.0.0 </string>\r\n\t<key>CFBundleVersion</key>"
       "<string>12</string>\r\n</dict>",
       "1.0.0", "1.0.1",
       "<dict>\r\n\t<key>CFBundleShortVersionString</key>\r\n\t<string> 1.0.1 </string>\r\n\t<key>CFBundleVersion</key>"
       "<string>13</string>\r\n</dict>",
       {{"CFBundleVersion", 12, 13}}},
      {"project.pbxproj", VersionFormat::xcode_project,
       "\t\t\t\tCURRENT_PROJECT_VERSION = 7;\r\n\t\t\t\tMARKETING_VERSION = 1.0;\r\n"
       "\t\t\t\tCURRENT_PROJECT_VERSION = \"7\";\r\n\t\t\t\tMARKETING_VERSION = \"1.0\" ;\r\n"
       "\t\t\t\tCURRENT_PROJECT_VERSION = 9;\r\n\t\t\t\tMARKETING_VERSION = 1.05;\r\n",
       "1.0", "1.1.0",
       "\t\t\t\tCURRENT_PROJECT_VERSION = 8;\r\n\t\t\t\tMARKETING_VERSION = 1.1.0;\r\n"
       "\t\t\t\tCURRENT_PROJECT_VERSION = \"8\";\r\n\t\t\t\tMARKETING_VERSION = \"1.1.0\" ;\r\n"
       "\t\t\t\tCURRENT_PROJECT_VERSION = 10;\r\n\t\t\t\tMARKETING_VERSION = 1.05;\r\n",
       {{"CURRENT_PROJECT_VERSION", 7, 8}, {"CURRENT_PROJECT_VERSION", 9, 10}}},
      {"project.pbxproj without the version", VersionFormat::xcode_project, "MARKETING_VERSION = 1.0.1;\n", "1.0",
       "1.1.0", std::nullopt},
      {"VERSION trailing lines", VersionFormat::version_file, "1.0.0\n\n", "1.0.0", "1.1.0", "1.1.0\n"},
      {"VERSION without a newline", VersionFormat::version_file, " 1.0.0", "1.0.0", "1.1.0", " 1.1.0\n"},
      {"VERSION with a prefix", VersionFormat::version_file, "v1.0.0\n", "1.0.0", "1.1.0", std::nullopt},
  };
}

// Runs each row through replace_with_builds and compares text and raised build numbers. A failed
// ASSERT leaves this function, so the rows after it are not run, while a failed EXPECT goes on to
// the next row.
void check(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    auto r = replace_with_builds(c.before, c.format, c.old, c.new_);
    // Both sides must agree on whether there is a result before either is dereferenced below. Past
    // this line and the `continue`, `r` and `c.after` are both known to hold a value.
    ASSERT_EQ(r.has_value(), c.after.has_value()) << c.name;
    if (!r) continue;
    EXPECT_EQ(r->text, *c.after) << c.name;
    EXPECT_EQ(r->builds, c.builds) << c.name;
  }
}

// The new version is written just as given at this level: the project.pbxproj row turns 1.0 into
// 1.1.0, and shortening to the old field count is left to in_field_count, tested further down. The
// same row shows that 1.05 is not taken for 1.0, though the build number 9 in front of it still
// goes to 10.
TEST(VersionRules, EveryFormatChangesOnlyTheVersion) {
  check(format_cases());
}

// Build numbers: raised only when the version changes, never past 64 bits.
TEST(VersionRules, BuildNumbers) {
  // The two numbers sit on either side of the limit. `below` can still go up by one and becomes
  // `max`, while `max` has no successor in 64 bits and is carried over unchanged, without wrapping
  // to 0 and without being reported as raised.
  const std::string max = std::to_string(kMax);
  const std::string below = std::to_string(kMax - 1);
  // For a pubspec the number after + goes up only if the part before it changes, the new version
  // brings no build of its own and the old build is a number that can grow. So 1.2.0+41 to 1.3.0
  // gives 1.3.0+42, to 1.2.0 it stays at +41, to 1.3.0+7 it becomes +7, and 1.2.0+rc keeps its
  // +rc. In each of these rows the version itself is still replaced as asked, so a build number
  // that cannot be raised never blocks the change.
  std::vector<Case> cases = {
      {"pubspec raised", VersionFormat::pubspec, "name: a\nversion: 1.2.0+41\n", "1.2.0+41", "1.3.0",
       "name: a\nversion: 1.3.0+42\n", {{"the number after + in the version", 41, 42}}},
      {"pubspec same base", VersionFormat::pubspec, "version: \"1.2.0+41\"\r\n", "1.2.0+41", "1.2.0",
       "version: \"1.2.0+41\"\r\n"},
      {"pubspec new build given", VersionFormat::pubspec, "version: 1.2.0+41", "1.2.0+41", "1.3.0+7",
       "version: 1.3.0+7"},
      {"pubspec no build", VersionFormat::pubspec, "version: '1.2.0'\n", "1.2.0", "1.3.0", "version: '1.3.0'\n"},
      {"pubspec build not a number", VersionFormat::pubspec, "version: 1.2.0+rc\n", "1.2.0+rc", "1.3.0",
       "version: 1.3.0+rc\n"},
      {"pubspec build at the top", VersionFormat::pubspec, "version: 1.2.0+" + max + "\n", "1.2.0+" + max, "1.3.0",
       "version: 1.3.0+" + max + "\n"},
      {"pubspec build just below the top", VersionFormat::pubspec, "version: 1.2.0+" + below, "1.2.0+" + below,
       "1.3.0", "version: 1.3.0+" + max, {{"the number after + in the version", kMax - 1, kMax}}},
      {"pubspec indented key is not the version", VersionFormat::pubspec, "env:\n  version: 1.2.0\n", "1.2.0",
       "1.3.0", std::nullopt},
      {"Gradle same version", VersionFormat::gradle, "versionCode 41\nversionName '1.0.0'\n", "1.0.0", "1.0.0",
       "versionCode 41\nversionName '1.0.0'\n"},
      {"Gradle without versionCode", VersionFormat::gradle, "versionName \"1.0.0\"\n", "1.0.0", "1.1.0",
       "versionName \"1.1.0\"\n"},
      {"Gradle versionCode at the top", VersionFormat::gradle, "versionCode " + max + "\nversionName \"1.0.0\"",
       "1.0.0", "1.1.0", "versionCode " + max + "\nversionName \"1.1.0\""},
      {"Gradle versionCode past 64 bits", VersionFormat::gradle_kts,
       "versionCode = 99999999999999999999\nversionName = \"1.0.0\"", "1.0.0", "1.1.0",
       "versionCode = 99999999999999999999\nversionName = \"1.1.0\""},
      {"Info.plist CFBundleVersion at the top", VersionFormat::info_plist,
       "<key>CFBundleShortVersionString</key><string>1.0.0</string><key>CFBundleVersion</key><string>" + max +
           "</string>",
       "1.0.0", "1.1.0",
       "<key>CFBundleShortVersionString</key><string>1.1.0</string><key>CFBundleVersion</key><string>" + max +
           "</string>"},
      {"Info.plist same version", VersionFormat::info_plist,
       "<key>CFBundleShortVersionString</key><string>1.0.0</string><key>CFBundleVersion</key><string>3</string>",
       "1.0.0", "1.0.0",
       "<key>CFBundleShortVersionString</key><string>1.0.0</string><key>CFBundleVersion</key><string>3</string>"},
      {"Xcode one bump for equal numbers", VersionFormat::xcode_project,
       "CURRENT_PROJECT_VERSION = 5;\nMARKETING_VERSION = 1.0;\nCURRENT_PROJECT_VERSION = 5;\nMARKETING_VERSION = 1.0;",
       "1.0", "1.1.0",
       "CURRENT_PROJECT_VERSION = 6;\nMARKETING_VERSION = 1.1.0;\nCURRENT_PROJECT_VERSION = 6;\nMARKETING_VERSION = "
       "1.1.0;",
       {{"CURRENT_PROJECT_VERSION", 5, 6}}},
      {"Xcode number at the top stays", VersionFormat::xcode_project,
       "CURRENT_PROJECT_VERSION = " + max + ";\nCURRENT_PROJECT_VERSION = 2;\nMARKETING_VERSION = 1.0;", "1.0",
       "1.1.0", "CURRENT_PROJECT_VERSION = " + max + ";\nCURRENT_PROJECT_VERSION = 3;\nMARKETING_VERSION = 1.1.0;",
       {{"CURRENT_PROJECT_VERSION", 2, 3}}},
      {"Xcode same version", VersionFormat::xcode_project, "CURRENT_PROJECT_VERSION = 5;\nMARKETING_VERSION = 1.0;",
       "1.0", "1.0", "CURRENT_PROJECT_VERSION = 5;\nMARKETING_VERSION = 1.0;"},
  };
  // The Xcode rows at the end treat each number on its own. Two settings at 5 both become 6 but
  // are reported once, and a setting at the top stays put while another in the same file goes from
  // 2 to 3.
  check(cases);
}

// The old version is text from a file and may hold characters that mean something in a pattern. It
// has to be compared character by character, and the patterns handed to the helpers directly must
// fail quietly when they cannot be used.
TEST(VersionRules, OldVersionMatchesLiterally) {
  // "." must not match any character, nor "+" repeat one.
  EXPECT_FALSE(replace_with_builds("{\"version\": \"1x2y0\"}", VersionFormat::package_json, "1.2.0", "1.3.0"));
  EXPECT_FALSE(replace_with_builds("version: 1.2.00+1\n", VersionFormat::pubspec, "1.2.0+1", "1.3.0"));
  // An old version made almost wholly of pattern characters. Brackets, braces, the bar and the
  // backslash must each stand for themselves, or this text would not be found and replaced.
  auto r = replace_with_builds("{\"version\": \"a(b)[c]*?^$|\\{1}\"}", VersionFormat::package_json,
                               "a(b)[c]*?^$|\\{1}", "1.3.0");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->text, "{\"version\": \"1.3.0\"}");
  // A pattern that does not compile gives no result instead of an exception. The next line has a
  // pattern that does match, but with one group only, and the text to replace is expected in the
  // second.
  EXPECT_FALSE(first("text", "(unclosed", "x"));
  EXPECT_FALSE(first("ab", "(a)b", "x"));  // no group 2
  // raise_first always hands back a text, so with a broken pattern the caller gets its input
  // unchanged and not an empty string.
  EXPECT_EQ(raise_first("versionCode 3", "(versionCode", "versionCode").text, "versionCode 3");
  // A subject that is not UTF-8 matches nothing.
  EXPECT_FALSE(first("\"version\": \"1.2.0\" \xff", R"re(("version"\s*:\s*")(1\.2\.0)("))re", "x"));
}

// A refusal offers a repaired version when one can be worked out: v1.4-rc.1 loses its "v" and gets
// the missing third number in front of the pre-release part, giving 1.4.0-rc.1. "next" has no
// numbers to work with and gets the general hint. So does " 1.2.0", because a leading space is
// refused and not trimmed away.
TEST(VersionCheck, ReleaseVersionsOnly) {
  EXPECT_TRUE(check_version("1.2.3-rc.1+7"));
  struct {
    const char* text;
    const char* error;
  } refused[] = {
      {"1.2", "\"1.2\" is not a version Portlark can release. Use 1.2.0."},
      {"v1.4-rc.1", "\"v1.4-rc.1\" is not a version Portlark can release. Use 1.4.0-rc.1."},
      {"next", "\"next\" is not a version Portlark can release. Use three numbers, like 1.2.0."},
      {" 1.2.0", "\" 1.2.0\" is not a version Portlark can release. Use three numbers, like 1.2.0."},
  };
  for (const auto& c : refused) {
    auto st = check_version(c.text);
    // Must stop the test here: reading error() from a result that holds no error is undefined.
    ASSERT_FALSE(st) << c.text;
    EXPECT_EQ(st.error().display(), c.error);
  }
}

// All edits are worked out in memory first, so a file that is missing or says something else stops
// the run before the first write. The VERSION file below says v1.2.0, which does not count as
// 1.2.0, and serves as the file that fails.
TEST(VersionPlan, ReadsEveryFileBeforeWritingAny) {
  testkit::TempDir t;
  write_file(t / "package.json", "{\"version\": \"1.2.0\"}");
  write_file(t / "app/pubspec.yaml", "version: 1.2.0+41\n");
  write_file(t / "VERSION", "v1.2.0\n");
  // The first entry also opens two of the failing lists below. It is valid on its own, so a
  // version that wrote files while still reading others would change package.json and be caught by
  // the last check of this test.
  const std::vector<VersionFile> good = {{"package.json", VersionFormat::package_json, "1.2.0"},
                                         {"app/pubspec.yaml", VersionFormat::pubspec, "1.2.0+41"}};
  auto plan = plan_version(t.path(), good, "1.3.0");
  ASSERT_TRUE(plan) << plan.error().display();
  // The edits are indexed below, so a wrong count has to end the test here.
  ASSERT_EQ(plan->edits.size(), 2u);
  EXPECT_EQ(plan->edits[1].path, t / "app/pubspec.yaml");
  // An edit holds the complete text of the file before and after, not just the version.
  EXPECT_EQ(plan->edits[1].old_text, "version: 1.2.0+41\n");
  EXPECT_EQ(plan->edits[1].new_text, "version: 1.3.0+42\n");
  EXPECT_EQ(plan->notes(), std::vector<std::string>{
                               "Build number goes from 41 to 42 (the number after + in the version in app/pubspec.yaml)."});

  // Each row fails for one reason. In the first the file is missing as well, yet the error is
  // about the version, which shows that the version is checked before any file is opened. In the
  // last the path leads out of the project folder and is refused under the same "cannot read"
  // opening as a file that is not there.
  struct {
    std::vector<VersionFile> files;
    std::string version;
    std::string error;
  } bad[] = {
      {{{"missing.json", VersionFormat::package_json, "1.2.0"}},
       "1.2",
       "\"1.2\" is not a version Portlark can release. Use 1.2.0."},
      {{good[0], {"missing.json", VersionFormat::package_json, "1.2.0"}},
       "1.3.0",
       "cannot read " + (t / "missing.json").string() + ": No such file or directory (os error 2)"},
      {{good[0], {"VERSION", VersionFormat::version_file, "1.2.0"}},
       "1.3.0",
       "VERSION no longer says version 1.2.0. Detect the product again, then retry."},
      {{{"../outside/VERSION", VersionFormat::version_file, "1.2.0"}},
       "1.3.0",
       "cannot read " + (t / "../outside/VERSION").string() +
           ": ../outside/VERSION is not a path inside the project folder"},
  };
  // Uses set_version and not plan_version, as only the call that writes can show that nothing was
  // written.
  for (const auto& c : bad) {
    auto r = set_version(t.path(), c.files, c.version);
    ASSERT_FALSE(r) << c.error;
    EXPECT_EQ(r.error().display(), c.error);
  }
  // Still the text from the start, after one plan and all the failed runs.
  EXPECT_EQ(read_file(t / "package.json"), "{\"version\": \"1.2.0\"}");
}

// A file that says another number than the one being replaced (the first
// file's) belongs to something else: it is named and left alone.
TEST(VersionPlan, LeavesFilesOfAnotherVersionUnchanged) {
  testkit::TempDir t;
  write_file(t / "Cargo.toml", "[package]\nname = \"app\"\nversion = \"15.2.0\"\n");
  write_file(t / "crates/log/Cargo.toml", "[package]\nname = \"log\"\nversion = \"0.4.20\"\n");
  write_file(t / "app/pubspec.yaml", "version: 15.2.0+9\n");
  // The first entry sets the version being replaced, 15.2.0, so the order of this list matters.
  // The pubspec says 15.2.0+9 and still belongs, as its build part does not count in the
  // comparison. The crate at 0.4.20 does not belong.
  const std::vector<VersionFile> files = {{"Cargo.toml", VersionFormat::cargo_toml, "15.2.0"},
                                          {"crates/log/Cargo.toml", VersionFormat::cargo_toml, "0.4.20"},
                                          {"app/pubspec.yaml", VersionFormat::pubspec, "15.2.0+9"}};
  auto plan = plan_version(t.path(), files, "15.3.0");
  ASSERT_TRUE(plan) << plan.error().display();
  // Three files but two edits: the file left alone takes no place in the list, which is why the
  // pubspec is at index 1.
  ASSERT_EQ(plan->edits.size(), 2u);
  EXPECT_EQ(plan->edits[1].path, t / "app/pubspec.yaml");
  // Build numbers are reported first and files left alone after them, even though the crate comes
  // before the pubspec in the list.
  EXPECT_EQ(plan->notes(), (std::vector<std::string>{
                               "Build number goes from 9 to 10 (the number after + in the version in app/pubspec.yaml).",
                               "crates/log/Cargo.toml says version 0.4.20, not 15.2.0, so it is left unchanged."}));
  // The same list works again because planning wrote nothing. Had it done so, the files would no
  // longer say what is recorded for them.
  auto written = set_version(t.path(), files, "15.3.0");
  ASSERT_TRUE(written) << written.error().display();
  // The untouched file comes back exactly as it was passed in, with its own recorded version, and
  // is no error.
  EXPECT_EQ(written->kept, std::vector<VersionFile>{files[1]});
  EXPECT_EQ(read_file(t / "crates/log/Cargo.toml"), "[package]\nname = \"log\"\nversion = \"0.4.20\"\n");
  EXPECT_EQ(read_file(t / "Cargo.toml"), "[package]\nname = \"app\"\nversion = \"15.3.0\"\n");
}

// An Xcode project with several build settings and a Cargo.toml whose
// dependency also says the version: every marketing version and build number
// of the project, the package's version only.
TEST(VersionSet, XcodeProjectAndCargoWithTheirNotes) {
  testkit::TempDir t;
  // The third block has a build number but no marketing version. Its 9 must go to 10 all the same,
  // and the two blocks at 7 must move together.
  const std::string pbxproj =
      "// !$*UTF8*$!\n{\n\t\tbuildSettings = {\n\t\t\t\tCURRENT_PROJECT_VERSION = 7;\n\t\t\t\tMARKETING_VERSION = 1.0;\n"
      "\t\t\t};\n\t\tbuildSettings = {\n\t\t\t\tCURRENT_PROJECT_VERSION = 7;\n\t\t\t\tMARKETING_VERSION = 1.0;\n"
      "\t\t\t};\n\t\tbuildSettings = {\n\t\t\t\tCURRENT_PROJECT_VERSION = 9;\n\t\t\t};\n}\n";
  const std::string cargo =
      "[package]\nname = \"app\" # the app\nversion = \"1.0\"\n\n[dependencies.foo]\nversion = \"1.0\"\n";
  write_file(t / "App.xcodeproj/project.pbxproj", pbxproj);
  write_file(t / "Cargo.toml", cargo);
  const std::vector<VersionFile> files = {{"App.xcodeproj/project.pbxproj", VersionFormat::xcode_project, "1.0"},
                                          {"Cargo.toml", VersionFormat::cargo_toml, "1.0"}};
  auto r = set_version(t.path(), files, "1.1.0");
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(r->paths, (std::vector<fs::path>{t / "App.xcodeproj/project.pbxproj", t / "Cargo.toml"}));
  // The result of a write carries the raised numbers but not the sentences, so an otherwise empty
  // plan is filled with them to get the notes. With no kept files in it, only build number notes
  // can come out.
  VersionPlan bumps;
  bumps.builds = r->builds;
  EXPECT_EQ(bumps.notes(),
            (std::vector<std::string>{
                "Build number goes from 7 to 8 (CURRENT_PROJECT_VERSION in App.xcodeproj/project.pbxproj).",
                "Build number goes from 9 to 10 (CURRENT_PROJECT_VERSION in App.xcodeproj/project.pbxproj)."}));
  // The pairs below work on the first match that is left, so each stands once per occurrence. A
  // pair whose text is not there would make replace throw, since find then gives a position past
  // the end.
  std::string want = pbxproj;
  // The project's two-field marketing version stays in two fields.
  for (auto [from, to] : {std::pair{"= 7;", "= 8;"}, {"= 7;", "= 8;"}, {"= 9;", "= 10;"}, {"= 1.0;", "= 1.1;"},
                          {"= 1.0;", "= 1.1;"}})
    want.replace(want.find(from), std::string_view(from).size(), to);
  EXPECT_EQ(read_file(t / "App.xcodeproj/project.pbxproj"), want);
  std::string cargo_want = cargo;
  // Only the first 1.0 changes, the package's. A Cargo.toml gets the new version whole, with all
  // three fields, even though it had two before.
  cargo_want.replace(cargo.find("1.0"), 3, "1.1.0");
  EXPECT_EQ(read_file(t / "Cargo.toml"), cargo_want);

  // The files no longer say what was recorded: nothing is written.
  auto again = set_version(t.path(), files, "1.2.0");
  // `files` still records 1.0 for both, which neither says after the write above. The error names
  // the first one in the list.
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().display(),
            "App.xcodeproj/project.pbxproj no longer says version 1.0. Detect the product again, then retry.");
  EXPECT_EQ(read_file(t / "Cargo.toml"), cargo_want);
}

// With no recorded file there is nothing to check or replace, so a VERSION file is created at the
// top of the folder, with a newline at its end and no build number.
TEST(VersionSet, NoVersionFilesWritesVersion) {
  testkit::TempDir t;
  auto r = set_version(t.path(), {}, "1.0.0");
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(r->paths, std::vector<fs::path>{t / "VERSION"});
  EXPECT_TRUE(r->builds.empty());
  EXPECT_EQ(read_file(t / "VERSION"), "1.0.0\n");
}

TEST(VersionSet, WritesEveryFileKeepingItsMode) {
  testkit::TempDir t;
  write_file(t / "package.json", "{\"version\": \"1.2.0\"}\n");
  write_file(t / "android/app/build.gradle", "versionCode 41\nversionName \"1.2.0\"\n");
  ::chmod((t / "package.json").c_str(), 0600);
  // The mode set above, 0600, is narrower than what a new file usually gets, so a rewrite that
  // lost the mode would show in the last check.
  const std::vector<VersionFile> files = {{"package.json", VersionFormat::package_json, "1.2.0"},
                                          {"android/app/build.gradle", VersionFormat::gradle, "1.2.0"}};
  auto r = set_version(t.path(), files, "1.3.0");
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(r->paths, (std::vector<fs::path>{t / "package.json", t / "android/app/build.gradle"}));
  // A bump names its file first and then the setting, where the Raised values of the rule tables
  // have only the setting and the two numbers.
  EXPECT_EQ(r->builds, (std::vector<BuildBump>{{"android/app/build.gradle", "versionCode", 41, 42}}));
  EXPECT_EQ(read_file(t / "package.json"), "{\"version\": \"1.3.0\"}\n");
  EXPECT_EQ(read_file(t / "android/app/build.gradle"), "versionCode 42\nversionName \"1.3.0\"\n");
  struct stat st {};
  ASSERT_EQ(::stat((t / "package.json").c_str(), &st), 0);
  // The mask drops the bits for the file type and keeps the permissions together with the set-id
  // and sticky bits.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

// The third write fails: the second file is put back, then the first; a file
// that cannot be put back is named in the error.
TEST(VersionSet, FailedWriteRestoresNewestFirst) {
  testkit::TempDir t;
  const std::vector<VersionFile> files = {{"a/VERSION", VersionFormat::version_file, "1.0.0"},
                                          {"b/VERSION", VersionFormat::version_file, "1.0.0"},
                                          {"c/VERSION", VersionFormat::version_file, "1.0.0"}};
  // The second newline is there on purpose: a new VERSION text ends in one, so only a restore of
  // the exact old bytes brings both back.
  for (const auto& f : files) write_file(t / f.path, "1.0.0\n\n");

  // In the first round all restores work; in the second the restore of b fails as well.
  for (bool restore_fails : {false, true}) {
    std::vector<std::pair<std::string, std::string>> log;
    // Counts new texts and restores alike. Calls 1 to 3 write a, b and c, call 4 puts b back and
    // call 5 puts a back.
    int calls = 0;
    // Stands in for the writer that set_version uses for both the new texts and the restores. A
    // call is logged before its outcome is decided, so failed calls show up in the log too.
    auto write = [&](const fs::path& p, std::string_view bytes) -> pl::Status {
      ++calls;
      log.emplace_back(fs::relative(p, t.path()).string(), std::string(bytes));
      // Returns before anything reaches the disk, so c keeps its old text and needs no restore.
      if (calls == 3) return std::unexpected(pl::io_message("disk full"));
      if (restore_fails && calls == 4) return std::unexpected(pl::io_message("gone"));
      return pl::store::write_atomic(p, bytes);
    };
    auto r = set_version(t.path(), files, "1.1.0", write);
    ASSERT_FALSE(r);
    std::string expected = "cannot write " + (t / "c/VERSION").string() + ": disk full";
    // The first failure stays in front, and the file that could not be put back is added to it
    // with its own reason.
    if (restore_fails) expected += ". Could not put back " + (t / "b/VERSION").string() + ": gone";
    EXPECT_EQ(r.error().display(), expected);
    // The same five calls are expected in both rounds: when b cannot be put back, a must still get
    // its turn.
    const std::vector<std::pair<std::string, std::string>> order = {{"a/VERSION", "1.1.0\n"},
                                                                    {"b/VERSION", "1.1.0\n"},
                                                                    {"c/VERSION", "1.1.0\n"},
                                                                    {"b/VERSION", "1.0.0\n\n"},
                                                                    {"a/VERSION", "1.0.0\n\n"}};
    EXPECT_EQ(log, order);
    EXPECT_EQ(read_file(t / "a/VERSION"), "1.0.0\n\n");
    EXPECT_EQ(read_file(t / "b/VERSION"), restore_fails ? "1.1.0\n" : "1.0.0\n\n");
    EXPECT_EQ(read_file(t / "c/VERSION"), "1.0.0\n\n");
    // Gives b its starting text again, since a failed restore leaves it at 1.1.0 and a round after
    // that would not find 1.0.0.
    write_file(t / "b/VERSION", "1.0.0\n\n");
  }
}

// A short marketing version is written back in its own field count when the
// fields it lacks are 0, and whole when the new version needs them.
TEST(VersionSet, ShortMarketingVersionsKeepTheirFieldCount) {
  struct Row {
    VersionFile file;
    const char* version;
    const char* written;
  };
  // Trailing fields are dropped only if all of them are 0 and only down to the old count: 0.99 to
  // 1.0.0 gives 1.0, and 3 to 4.0.0 gives 4. Otherwise the version is written whole, so 3 to 3.1.0
  // stays 3.1.0 and is not cut to 3.1. A pre-release such as 2.0.0-beta.1 is never shortened, and
  // package.json gets all three fields whatever it had before.
  const Row rows[] = {
      {{"A.xcodeproj/project.pbxproj", VersionFormat::xcode_project, "0.99"}, "1.0.0", "1.0"},
      {{"A.xcodeproj/project.pbxproj", VersionFormat::xcode_project, "0.99"}, "0.99.1", "0.99.1"},
      {{"A.xcodeproj/project.pbxproj", VersionFormat::xcode_project, "1.0"}, "1.10.0", "1.10"},
      {{"A.xcodeproj/project.pbxproj", VersionFormat::xcode_project, "1.0"}, "2.0.0-beta.1", "2.0.0-beta.1"},
      {{"A.xcodeproj/project.pbxproj", VersionFormat::xcode_project, "3"}, "4.0.0", "4"},
      {{"A.xcodeproj/project.pbxproj", VersionFormat::xcode_project, "3"}, "3.1.0", "3.1.0"},
      {{"Info.plist", VersionFormat::info_plist, "1.0"}, "1.1.0", "1.1"},
      {{"A.xcodeproj/project.pbxproj", VersionFormat::xcode_project, "1.0.0"}, "1.1.0", "1.1.0"},
      {{"package.json", VersionFormat::package_json, "1.0"}, "1.1.0", "1.1.0"},
  };
  for (const auto& r : rows) EXPECT_EQ(in_field_count(r.file, r.version), r.written) << r.file.version << " " << r.version;

  // An Info.plist at "1.0" beside a project at "1.0.0" says the same version.
  testkit::TempDir t;
  write_file(t / "A.xcodeproj/project.pbxproj", "MARKETING_VERSION = 1.0.0;\nCURRENT_PROJECT_VERSION = 3;\n");
  write_file(t / "Info.plist", "<key>CFBundleShortVersionString</key>\n<string>1.0</string>\n");
  // The version being replaced is the first entry's 1.0.0. For the comparison the plist's 1.0
  // counts as equal, or the file would be left alone as one of another version.
  const std::vector<VersionFile> files = {{"A.xcodeproj/project.pbxproj", VersionFormat::xcode_project, "1.0.0"},
                                          {"Info.plist", VersionFormat::info_plist, "1.0"}};
  auto written = set_version(t.path(), files, "1.1.0");
  ASSERT_TRUE(written) << written.error().display();
  EXPECT_TRUE(written->kept.empty());
  // Each file keeps its own form for the same new version: three fields here, two in the plist
  // below.
  EXPECT_EQ(read_file(t / "A.xcodeproj/project.pbxproj"), "MARKETING_VERSION = 1.1.0;\nCURRENT_PROJECT_VERSION = 4;\n");
  EXPECT_EQ(read_file(t / "Info.plist"), "<key>CFBundleShortVersionString</key>\n<string>1.1</string>\n");
}

// Expo's app.json is JSON5: a bare or single-quoted key and a single-quoted
// value are rewritten in place too; a key ending in "version" is not the version.
TEST(VersionSet, AppJsonInJson5) {
  struct Row {
    const char* before;
    const char* after;
  };
  // Each row pins a different risk. In the first, runtimeVersion has the same value and comes
  // earlier, so searching for the value alone would change the wrong key. The second mixes quote
  // styles for key and value. The third has a key that ends in lower-case "version", which a
  // pattern without a boundary at its start would accept.
  const Row rows[] = {
      {"{expo: {runtimeVersion: '1.0.0', version: '1.0.0',}}", "{expo: {runtimeVersion: '1.0.0', version: '1.1.0',}}"},
      {"{'expo': {'version': \"1.0.0\"}}", "{'expo': {'version': \"1.1.0\"}}"},
      {"{\"expo\": {\"sdkversion\": \"1.0.0\", \"version\": \"1.0.0\"}}",
       "{\"expo\": {\"sdkversion\": \"1.0.0\", \"version\": \"1.1.0\"}}"},
  };
  for (const auto& r : rows) {
    auto got = replace_with_builds(r.before, VersionFormat::app_json, "1.0.0", "1.1.0");
    ASSERT_TRUE(got) << r.before;
    EXPECT_EQ(got->text, r.after);
  }
}

}  // namespace
