// The version verbs of pl-probe, as an outsider runs them.
#include <gtest/gtest.h>

#include "pl/json/json.hpp"
#include "testkit/testkit.hpp"

namespace {

namespace fs = std::filesystem;
using testkit::read_file;
using testkit::run_probe;
using testkit::write_file;

// The exit status carries the verdict: a refused version gives 1 and one line on stderr, an
// accepted one gives 0 and leaves stdout empty. "1.2" lacks its third number, so the message
// offers 1.2.0, while 1.2.3-rc.1+7 passes with its pre-release and build parts.
TEST(VersionProbe, Check) {
  auto r = run_probe({"version", "check", "1.2"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "\"1.2\" is not a version Portlark can release. Use 1.2.0.\n");
  r = run_probe({"version", "check", "1.2.3-rc.1+7"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
}

TEST(VersionProbe, PubspecBuildNumber) {
  testkit::TempDir t;
  const std::string files = R"([{"path":"pubspec.yaml","format":"pubspec","version":"1.2.0+41"}])";
  const std::string note = "Build number goes from 41 to 42 (the number after + in the version in pubspec.yaml).\n";
  // `out` is what `set` prints: the path of the written file first, then any build number note.
  // The second row asks for the base the file already has, so 41 stays and no note follows, yet
  // the path is still listed. The third row brings its own build number, 7, which is taken as
  // given and not announced.
  struct {
    const char* version;
    std::string out;
    const char* after;
  } cases[] = {
      {"1.3.0", (t / "pubspec.yaml").string() + "\n" + note, "name: app\nversion: 1.3.0+42\n"},
      {"1.2.0", (t / "pubspec.yaml").string() + "\n", "name: app\nversion: 1.2.0+41\n"},
      {"1.3.0+7", (t / "pubspec.yaml").string() + "\n", "name: app\nversion: 1.3.0+7\n"},
  };
  for (const auto& c : cases) {
    // Each round needs the starting text again, because `set` in the round before changed the file
    // and it would no longer say the recorded 1.2.0+41.
    write_file(t / "pubspec.yaml", "name: app\nversion: 1.2.0+41\n");
    auto plan = run_probe({"version", "plan", t.str(), files, c.version});
    EXPECT_EQ(plan.status, 0) << plan.err;
    // `plan` prints the notes without the paths, so the first line of the expected text is cut
    // off. For 1.2.0 nothing is left, and the plan must print nothing.
    EXPECT_EQ(plan.out, c.out.substr(c.out.find('\n') + 1)) << c.version;
    // Planning only reads. This has to be checked before `set` runs, which does change the file.
    EXPECT_EQ(read_file(t / "pubspec.yaml"), "name: app\nversion: 1.2.0+41\n");
    auto set = run_probe({"version", "set", t.str(), files, c.version});
    EXPECT_EQ(set.status, 0) << set.err;
    EXPECT_EQ(set.out, c.out) << c.version;
    EXPECT_EQ(read_file(t / "pubspec.yaml"), c.after) << c.version;
  }
}

TEST(VersionProbe, XcodeAndCargo) {
  testkit::TempDir t;
  // Two blocks share build number 7 and the third has 9 with no marketing version beside it, which
  // shows that a build number is raised even in a block that holds no version.
  const std::string pbxproj =
      "// !$*UTF8*$!\n{\n\t\tbuildSettings = {\n\t\t\t\tCURRENT_PROJECT_VERSION = 7;\n\t\t\t\tMARKETING_VERSION = 1.0;\n"
      "\t\t\t};\n\t\tbuildSettings = {\n\t\t\t\tCURRENT_PROJECT_VERSION = 7;\n\t\t\t\tMARKETING_VERSION = 1.0;\n"
      "\t\t\t};\n\t\tbuildSettings = {\n\t\t\t\tCURRENT_PROJECT_VERSION = 9;\n\t\t\t};\n}\n";
  const std::string cargo =
      "[package]\nname = \"app\" # the app\nversion = \"1.0\"\n\n[dependencies.foo]\nversion = \"1.0\"\n";
  write_file(t / "App.xcodeproj/project.pbxproj", pbxproj);
  write_file(t / "Cargo.toml", cargo);
  const std::string files =
      R"([{"path":"App.xcodeproj/project.pbxproj","format":"xcode_project","version":"1.0"},)"
      R"({"path":"Cargo.toml","format":"cargo_toml","version":"1.0"}])";
  auto r = run_probe({"version", "set", t.str(), files, "1.1.0"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The paths come first, in the order of the request, and the notes after them. The two blocks at
  // 7 give a single note, as notes go by number and not by place.
  EXPECT_EQ(r.out, (t / "App.xcodeproj/project.pbxproj").string() + "\n" + (t / "Cargo.toml").string() + "\n" +
                       "Build number goes from 7 to 8 (CURRENT_PROJECT_VERSION in App.xcodeproj/project.pbxproj).\n"
                       "Build number goes from 9 to 10 (CURRENT_PROJECT_VERSION in App.xcodeproj/project.pbxproj).\n");
  // Each pair below rewrites the first match still left, so a pair is listed as often as its text
  // occurs: once the first "= 7;" has become "= 8;", the next search lands on the second one.
  std::string want = pbxproj;
  for (auto [from, to] : {std::pair{"= 7;", "= 8;"}, {"= 7;", "= 8;"}, {"= 9;", "= 10;"}, {"= 1.0;", "= 1.1.0;"},
                          {"= 1.0;", "= 1.1.0;"}})
    want.replace(want.find(from), std::string_view(from).size(), to);
  EXPECT_EQ(read_file(t / "App.xcodeproj/project.pbxproj"), want);
  std::string cargo_want = cargo;
  // The first "1.0" in the text is the package's own version. The dependency further down says 1.0
  // too and must keep it.
  cargo_want.replace(cargo.find("1.0"), 3, "1.1.0");
  EXPECT_EQ(read_file(t / "Cargo.toml"), cargo_want);

  // The files no longer say what was recorded: nothing is written.
  r = run_probe({"version", "set", t.str(), files, "1.2.0"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "App.xcodeproj/project.pbxproj no longer says version 1.0. Detect the product again, then retry.\n");
  // JSON that is cut short must end in status 1. The wording of the error is left open here.
  r = run_probe({"version", "plan", t.str(), "[{", "1.2.0"});
  EXPECT_EQ(r.status, 1);
}

TEST(VersionProbe, RefreshAndDisagreeing) {
  testkit::TempDir t;
  write_file(t / "demo/VERSION", "1.1.0\n");
  // The library has the product at 1.0.0 while its VERSION file says 1.1.0, so the first refresh
  // has a difference to find.
  pl::json::Value product = pl::json::Value::object(
      {{"id", "demo"}, {"name", "Demo"}, {"root", (t / "demo").string()}, {"source", pl::json::Value::object({{"kind", "local"}})},
       {"stacks", pl::json::Array()}, {"targets", pl::json::Array()}, {"version", "1.0.0"}, {"added", "2024-01-01T00:00:00Z"}});
  write_file(t / "store/library.json",
             pl::json::to_compact(pl::json::Value::object({{"products", pl::json::Value::array({product})}})));
  // Points the probe at the store in the temporary folder, so that "demo" is looked up in the
  // library written above.
  const testkit::Env env{{"PORTLARK_HOME", (t / "store").string()}};
  auto r = run_probe({"version", "refresh", "demo"}, env);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            R"({"version":"1.1.0","before":"1.0.0","note":"The project files say version 1.1.0, not 1.0.0 as Portlark had it. Using 1.1.0.",)"
            R"("files":[{"path":"VERSION","format":"version_file","version":"1.1.0"}],"ready_made":false})"
            "\n");
  // The new version must also reach the stored library. The text looked for has a space after the
  // colon, which the compact JSON written above has not, so it can only come from a library saved
  // again.
  EXPECT_NE(read_file(t / "store/library.json").find("\"version\": \"1.1.0\""), std::string::npos);
  // The same call again finds record and file in agreement, so `before` and `note` are null. This
  // also shows that the first refresh was kept between two runs of the probe.
  r = run_probe({"version", "refresh", "demo"}, env);
  EXPECT_EQ(r.out,
            R"({"version":"1.1.0","before":null,"note":null,)"
            R"("files":[{"path":"VERSION","format":"version_file","version":"1.1.0"}],"ready_made":false})"
            "\n");
  r = run_probe({"version", "refresh", "other"}, env);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "not found: product other\n");

  // This verb takes only the list of files, without a folder or a store. It exits with 0 whether
  // or not the versions differ, so a caller has to look at the output: one line naming each file
  // with its version, or nothing when a single file leaves nothing to disagree with.
  r = run_probe({"version", "disagreeing",
                 R"([{"path":"package.json","format":"package_json","version":"1.2.0"},)"
                 R"({"path":"src-tauri/Cargo.toml","format":"cargo_toml","version":"1.1.0"}])"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "package.json 1.2.0, src-tauri/Cargo.toml 1.1.0\n");
  r = run_probe({"version", "disagreeing", R"([{"path":"package.json","format":"package_json","version":"1.2.0"}])"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
}

}  // namespace
