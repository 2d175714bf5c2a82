// The disk-image and app ZIP steps in a job: the stand-in builder run by the
// real /usr/bin/python3 with a faked `hdiutil`, and the app ZIP (written in
// process).
#include <gtest/gtest.h>

#include <regex>

#include "pl/json/json.hpp"
#include "pl/package/dmg/make.hpp"
#include "pl/package/vendor.hpp"
#include "pl/package/zip.hpp"
#include "fake_store_fixture.hpp"
#include "testkit/job.hpp"
#include "testkit/scoped_env.hpp"
#include "testkit/testkit.hpp"

namespace {

namespace fs = std::filesystem;
using testkit::lines;
using testkit::write_file;

// The volume name is three spaces, so the image has to take its name from the app. The tests
// change single values by replacing exact pieces of this text, so its spelling matters to them.
const std::string kLayout =
    R"({"volume_name":"   ","window":[660,400],"icon_size":128,"text_size":13,)"
    R"("background":{"kind":"template","value":"clean-light"},"app_pos":[180,190],"applications_pos":[480,190],)"
    R"("extras":[],"format":"ulfo","template":"clean-light"})";

// Replaces the first match only. The searched text must occur: otherwise the position is npos and
// replace throws std::out_of_range.
std::string replaced(std::string text, std::string_view from, std::string_view to) {
  return text.replace(text.find(from), from.size(), to);
}

// Hashes with a separate program, so the expected value does not come from the code under test.
// The output starts with the 64 hex digits, followed by the file name.
std::string sha256sum(const fs::path& file) {
  return testkit::run_program("/usr/bin/sha256sum", {file.string()}).out.substr(0, 64);
}

// A folder that does not exist gives the same empty list as an empty one. The names are sorted
// because a directory iterator has no fixed order.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  if (!fs::exists(dir)) return out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::ranges::sort(out);
  return out;
}

// Each test has its own copy of the builder, its own app and an output folder that is not created
// here, so a test can tell whether a step made it.
struct Steps : FakeStore {
  fs::path vendor = t / "vendor";
  fs::path app = t / "Notes.app";
  fs::path out = t / "out";

  void SetUp() override {
    // A copy, so a test may put FAIL beside the builder.
    fs::copy(fs::path(testkit::programs::source_dir) / "libs/pl-package/tests/fixtures/dmg-vendor", vendor,
             fs::copy_options::recursive);
    write_file(app / "Contents/Info.plist", "<plist/>");
    write_file(app / "Contents/MacOS/Notes", "bin");
    // The reply repeats the second argument, the image path in "verify <image>".
    tools.fake("hdiutil", R"({"rules":[{"stdout":"hdiutil: verify: checksum of \"{arg:2}\" is VALID\n"}]})");
    // The tool is there so that a test can show it was not called.
    tools.fake("ditto", R"({"rules":[{"zip":true}]})");
  }
  // A step's job lines, then its Artifact as JSON or its error's display text.
  struct Made {
    bool ok = false;
    std::string out;
    std::string last;
  };
  // Runs one step in a job of its own, with the environment of the fake tools set only for that
  // time. A template, so that each caller can pass its own lambda.
  template <class Step>
  Made in_job(const Step& step) const {
    testkit::ScopedEnv scoped(env());
    testkit::TestJob job;
    pl::Result<pl::model::Artifact> made = step(job.ctx());
    return {bool(made), job.printed(), made ? pl::json::to_compact(*made) : made.error().display()};
  }
  // An empty app or image argument stands for the one of the fixture. A layout that does not parse
  // is returned in the same form as a failed step, so callers compare the error text without
  // caring which stage refused it.
  Made make(const std::string& layout_text = kLayout, const std::string& app_arg = "",
            const fs::path& dmg = "") const {
    auto layout = pl::json::from_text<pl::package::DmgLayout>(layout_text);
    if (!layout) return {false, "", layout.error().display()};
    // The folder is set outside the job and cleared after it, so a later caller does not get the
    // path of a temporary copy that is gone by then.
    pl::package::set_vendor_dir_for_tests(vendor);
    auto made = in_job([&](const pl::jobs::JobCtx& job) {
      return pl::package::dmg::make_dmg(app_arg.empty() ? app : fs::path(app_arg), *layout,
                                        dmg.empty() ? out / "Notes 1.2.0.dmg" : dmg, job);
    });
    pl::package::set_vendor_dir_for_tests(std::nullopt);
    return made;
  }
  Made zip_app(const fs::path& input, const fs::path& zip) const {
    return in_job([&](const pl::jobs::JobCtx& job) { return pl::package::zip::make_app_zip(input, zip, job); });
  }
  // Nothing of a run left in the system's temporary folder.
  void expect_no_leftovers() const { EXPECT_EQ(names_in(tmp), std::vector<std::string>{}); }
};

TEST_F(Steps, MakesTheDiskImageWithTheBuilderAndChecksIt) {
  auto r = make();
  ASSERT_TRUE(r.ok) << r.out << r.last;
  const fs::path dmg = out / "Notes 1.2.0.dmg";
  auto out_lines = lines(r.out);
  auto has = [&](const std::string& line) { return std::ranges::find(out_lines, line) != out_lines.end(); };
  EXPECT_TRUE(has("info Drawing the window background")) << r.out;
  EXPECT_TRUE(has("info Building Notes 1.2.0.dmg")) << r.out;
  // Size and hash are measured on the finished file, so the artifact must describe the image after
  // its last change.
  EXPECT_EQ(r.last, R"({"path":")" + dmg.string() + R"(","kind":"dmg","platform":"mac_o_s","size":)" +
                        std::to_string(fs::file_size(dmg)) + R"(,"sha256":")" + sha256sum(dmg) + "\"}");

  // What the builder was given and read from its settings.
  auto image = pl::json::parse_value(testkit::read_file(dmg));
  ASSERT_TRUE(image) << testkit::read_file(dmg);
  std::vector<std::string> args;
  for (const auto& a : *image->find("args")->as_array()) args.push_back(*a.as_string());
  // Stops the test here if the number differs, because the checks below index the list.
  ASSERT_EQ(args.size(), 4u);
  EXPECT_EQ(args[0], "-s");
  const std::string temp = (tmp / "portlark-dmg").string();
  // Each run has its own work folder with six random characters in its name, so runs at the same
  // time do not share settings.
  EXPECT_TRUE(std::regex_match(args[1], std::regex(temp + "[A-Za-z0-9]{6}/settings\\.py"))) << args[1];
  // The blank volume name of the layout was replaced by the app's name without its extension.
  EXPECT_EQ(args[2], "Notes");
  // The builder writes to a hidden partial name in the output folder, not to the final one. Being
  // in the same folder, the file can be renamed into place without crossing file systems.
  EXPECT_TRUE(std::regex_match(args[3], std::regex(out.string() + "/\\.Notes 1\\.2\\.0\\.[0-9a-f]{8}\\.partial\\.dmg")))
      << args[3];
  // Each entry pairs the source path with the name the item has inside the image.
  EXPECT_EQ(pl::json::to_compact(*image->find("files")), R"([[")" + app.string() + R"(","Notes.app"]])");
  EXPECT_EQ(pl::json::to_compact(*image->find("icon_locations")), R"({"Notes.app":[180,190],"Applications":[480,190]})");
  // A template background is drawn to a file first, in the same work folder as the settings.
  EXPECT_EQ(*image->find("background")->as_string(), (fs::path(args[1]).parent_path() / "background/background.png").string());

  // hdiutil checked the partial image in the temporary folder, before the rename.
  auto checks = tools.calls("hdiutil");
  ASSERT_EQ(checks.size(), 1u);
  // The image checked is the very file the builder wrote, under its partial name.
  EXPECT_EQ(checks[0].argv, (std::vector<std::string>{"verify", args[3]}));
  EXPECT_EQ(checks[0].cwd, fs::path(args[1]).parent_path().string());
  // With -I Python ignores its environment variables and the user's own packages, and with -B it
  // writes no bytecode files beside the builder.
  EXPECT_NE(r.out.find("info $ /usr/bin/python3 -I -B -c "), std::string::npos) << r.out;
  EXPECT_EQ(names_in(out), std::vector<std::string>{"Notes 1.2.0.dmg"});
  expect_no_leftovers();
}

TEST_F(Steps, AFailedBuildOrCheckLeavesTheOlderImageAndNothingElse) {
  // An image from an earlier run. The three failures below must leave it untouched.
  write_file(out / "Notes 1.2.0.dmg", "older");
  std::string noise;
  // The doubled backslash leaves \n as two characters, which the JSON of the fake's rule turns
  // into a line break.
  for (int i = 1; i <= 20; ++i) noise += "line " + std::to_string(i) + "\\n";
  std::string tail;
  for (int i = 6; i <= 20; ++i) tail += (i > 6 ? "\n" : "") + std::string("line ") + std::to_string(i);

  tools.fake("hdiutil", R"({"rules":[{"stderr":")" + noise + R"(","exit":1}]})");
  auto check = make();
  EXPECT_FALSE(check.ok);
  // The path holds a space, so the command in the message puts it in single quotes.
  EXPECT_TRUE(check.last.starts_with("`hdiutil verify '" + out.string() + "/.Notes 1.2.0.")) << check.last;
  EXPECT_TRUE(check.last.ends_with(".partial.dmg'` failed (exit 1): " + tail)) << check.last;

  write_file(vendor / "FAIL", "");
  auto build = make();
  EXPECT_FALSE(build.ok);
  EXPECT_TRUE(build.last.starts_with("`/usr/bin/python3 -I -B -c ")) << build.last;
  EXPECT_TRUE(build.last.ends_with("` failed (exit 2): dmgbuild: the stand-in was told to fail")) << build.last;

  // No builder at all: Python's own words.
  fs::remove_all(vendor / "dmgbuild");
  auto none = make();
  EXPECT_FALSE(none.ok);
  EXPECT_NE(none.last.find("No module named dmgbuild"), std::string::npos) << none.last;

  // Three runs but one check: the other two ended in the builder.
  EXPECT_EQ(tools.calls("hdiutil").size(), 1u);
  EXPECT_EQ(names_in(out), std::vector<std::string>{"Notes 1.2.0.dmg"});
  EXPECT_EQ(testkit::read_file(out / "Notes 1.2.0.dmg"), "older");
  expect_no_leftovers();
}

TEST_F(Steps, ABuilderThatWritesNothingIsCaught) {
  // This builder exits with 0 and makes no file, so the exit status alone would pass for success.
  write_file(vendor / "dmgbuild/__main__.py", "print('done')\n");
  auto r = make();
  EXPECT_FALSE(r.ok);
  // The message gives the path the caller asked for, not the partial name.
  EXPECT_EQ(r.last, (out / "Notes 1.2.0.dmg").string() + " was not written");
  EXPECT_EQ(names_in(out), std::vector<std::string>{});
  expect_no_leftovers();
}

TEST_F(Steps, BadInputStopsTheImageBeforeAnythingIsMade) {
  write_file(t / "README.txt", "read me");
  write_file(t / "file.app", "not a folder");
  // Two extras in a fixed order, so the cases can show which of them an error names.
  auto extras = [](const std::string& a, const std::string& b) {
    return replaced(kLayout, R"("extras":[])",
                    R"("extras":[{"path":")" + a + R"(","pos":[1,2]},{"path":")" + b + R"(","pos":[3,4]}])");
  };
  // An empty app stands for the valid one of the fixture. The width 319 is one below the smallest
  // allowed, while 200 is just allowed. When one extra is missing it is the one named, and when
  // both are, the first in the list is: "gone2" comes before "gone1" there.
  struct Case {
    std::string layout;
    std::string app;
    std::string error;
  } cases[] = {
      {replaced(kLayout, "[660,400]", "[319,200]"), "", "window size 319x200 is outside 320x200 to 3000x2000"},
      {kLayout, (t / "None.app").string(), "not found: app " + (t / "None.app").string()},
      {kLayout, (t / "file.app").string(), "not found: app " + (t / "file.app").string()},
      {extras((t / "README.txt").string(), (t / "gone1").string()), "", "not found: extra file " + (t / "gone1").string()},
      {extras((t / "gone2").string(), (t / "gone1").string()), "", "not found: extra file " + (t / "gone2").string()},
  };
  for (const auto& c : cases) {
    auto r = make(c.layout, c.app);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.last, c.error);
    // The background is the first thing drawn, so without this line the run stopped before that
    // step.
    EXPECT_EQ(r.out.find("Drawing"), std::string::npos) << r.out;
  }
  // Even the output folder was not made.
  EXPECT_FALSE(fs::exists(out));
  expect_no_leftovers();
}

TEST_F(Steps, RelativePathsAndExtrasReachTheBuilderWhole) {
  write_file(t / "docs/README.txt", "read me");
  // The inner call swaps the background for a colour and the outer one adds an extra with a
  // relative path, a name of its own and a negative position.
  const std::string layout = replaced(
      replaced(kLayout, R"({"kind":"template","value":"clean-light"})", R"({"kind":"color","value":"#3a6b9c"})"),
      R"("extras":[])", R"("extras":[{"path":"docs/README.txt","name":"Read Me","pos":[-20,40]}])");
  auto r = [&] {
    // The relative paths below are meant from this folder, so it has to be the current one while
    // the step runs.
    InFolder in(t.path());
    return make(replaced(layout, R"("   ")", R"("Notes Installer")"), "Notes.app", "out/Notes.dmg");
  }();
  ASSERT_TRUE(r.ok) << r.last;
  // The artifact keeps the path as the caller wrote it.
  EXPECT_TRUE(r.last.starts_with(R"({"path":"out/Notes.dmg","kind":"dmg",)")) << r.last;
  auto image = pl::json::parse_value(testkit::read_file(out / "Notes.dmg"));
  ASSERT_TRUE(image);
  EXPECT_EQ(*(*image->find("args")->as_array())[2].as_string(), "Notes Installer");
  // The builder gets absolute paths all the same, and the extra goes by its given name instead of
  // its file name.
  EXPECT_EQ(pl::json::to_compact(*image->find("files")),
            R"([[")" + app.string() + R"(","Notes.app"],[")" + (t / "docs/README.txt").string() + R"(","Read Me"]])");
  // The negative position reaches the builder unchanged. Positions are keyed by the name inside
  // the image, so that name must match the one in the list of files.
  EXPECT_EQ(pl::json::to_compact(*image->find("icon_locations")),
            R"({"Notes.app":[180,190],"Applications":[480,190],"Read Me":[-20,40]})");
  // A colour is passed on as it is, without drawing a picture.
  EXPECT_EQ(*image->find("background")->as_string(), "#3a6b9c");
  expect_no_leftovers();
}

// Off macOS the archive is written in process: the faked ditto is never run.
TEST_F(Steps, ZipsTheBuiltInputAsDittoWould) {
  write_file(t / "tool", "#!/bin/sh\n");
  // A plain file gives an archive for the platform "package", and an app one for "mac_o_s". The
  // entries of an app start with its own folder, so unpacking yields the bundle and not its loose
  // contents.
  struct Case {
    std::string input;
    std::string zip;
    std::string platform;
    std::vector<std::string> entries;
  } cases[] = {
      {"tool", "out/tool.zip", "package", {"tool"}},
      {"Notes.app", "out/Notes 1.2.0.zip", "mac_o_s",
       {"Notes.app/", "Notes.app/Contents/", "Notes.app/Contents/Info.plist", "Notes.app/Contents/MacOS/",
        "Notes.app/Contents/MacOS/Notes"}},
  };
  InFolder in(t.path());
  for (const auto& c : cases) {
    // Absolute paths, then the same from the folder above.
    for (bool relative : {false, true}) {
      // Both passes write to the same archive, so the second one also shows that an existing file
      // is replaced.
      const std::string input = relative ? c.input : (t / c.input).string();
      const std::string zip = relative ? c.zip : (t / c.zip).string();
      auto r = zip_app(input, zip);
      ASSERT_TRUE(r.ok) << r.last;
      const fs::path made = t / c.zip;
      // The result repeats the path as it was given, relative or absolute, while size and hash are
      // read from the file itself.
      EXPECT_EQ(r.last, R"({"path":")" + zip + R"(","kind":"zip","platform":")" + c.platform + R"(","size":)" +
                            std::to_string(fs::file_size(made)) + R"(,"sha256":")" + sha256sum(made) + "\"}");
      // The option -Z1 lists just the names, one on each line, in the order they have in the
      // archive.
      auto listing = testkit::run_program("/usr/bin/unzip", {"-Z1", made.string()});
      EXPECT_EQ(lines(listing.out), c.entries) << listing.out;
    }
  }
  EXPECT_EQ(names_in(out), (std::vector<std::string>{"Notes 1.2.0.zip", "tool.zip"}));
  EXPECT_TRUE(tools.calls("ditto").empty());

  // The extension's package is found from the folder above as well.
  write_file(t / "ext/manifest.json", "{}");
  {
    testkit::ScopedEnv scoped(env());
    testkit::TestJob job;
    auto extension = pl::package::zip::make_extension_zip("ext", "out/ext.zip", job.ctx());
    ASSERT_TRUE(extension) << extension.error().display();
  }
  auto listing = testkit::run_program("/usr/bin/unzip", {"-Z1", (out / "ext.zip").string()});
  // Unlike an app, an extension is packed without its folder: the manifest is at the top of the
  // archive.
  EXPECT_EQ(lines(listing.out), std::vector<std::string>{"manifest.json"});
  // Removed so that the last check sees only the two archives of the loop, plus anything a failed
  // run might leave.
  fs::remove(out / "ext.zip");

  auto missing = zip_app(t / "none", t / "out/none.zip");
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.last, "not found: " + (t / "none").string());
  EXPECT_EQ(names_in(out), (std::vector<std::string>{"Notes 1.2.0.zip", "tool.zip"}));
}

}  // namespace
