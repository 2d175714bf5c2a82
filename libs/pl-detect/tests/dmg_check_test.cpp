// The disk-image check with pl-fake standing in for hdiutil: the fake is found
// through the merged PATH, which follows the HOME this test sets for itself.
#include <gtest/gtest.h>

#include "pl/detect/dmg_check.hpp"
#include "testkit/scoped_env.hpp"
#include "testkit/testkit.hpp"

namespace {

namespace fs = std::filesystem;
using testkit::FakeTools;

struct DmgCheck : ::testing::Test {
  testkit::TempDir t;
  FakeTools tools{t / "home"};
  fs::path images = t / "images";

  void SetUp() override { fs::create_directories(images); }
  // The warning, or "", with the images folder as the working folder, so
  // relative paths are relative to it.
  std::string check(const std::string& path,
                    std::chrono::milliseconds limit = pl::detect::import::kDmgCheckLimit) const {
    testkit::ScopedEnv env(tools.env());
    const fs::path was = fs::current_path();
    fs::current_path(images);
    auto warning = pl::detect::import::check_dmg(path, limit);
    fs::current_path(was);
    return warning.value_or("");
  }
};

TEST_F(DmgCheck, FailureNamesTheLastErrorLine) {
  tools.fake("hdiutil", R"({"rules":[{"exit":1,"stdout":"out\n",
    "stderr":"first line\n  hdiutil: imageinfo failed - image not recognized  \n \n"}]})");
  if (auto why = tools.shadowed()) GTEST_SKIP() << *why;
  testkit::write_file(images / "App.dmg", "");
  EXPECT_EQ(check("App.dmg"),
            "App.dmg is not a disk image macOS can open (hdiutil: imageinfo failed - image not recognized). "
            "Rebuild it, or pick the file again.");
  auto calls = tools.calls("hdiutil");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].argv, (std::vector<std::string>{"imageinfo", (images / "App.dmg").string()}));
  EXPECT_EQ(calls[0].cwd, images.string());
}

TEST_F(DmgCheck, Outcomes) {
  tools.fake("hdiutil", R"({"rules":[
    {"when":{"contains":["IMAGES/good.dmg"]},"stderr":"noise\n","exit":0},
    {"when":{"contains":["IMAGES/quiet.dmg"]},"exit":2},
    {"when":{"contains":["IMAGES/killed.dmg"]},"signal":"KILL"},
    {"when":{"contains":["IMAGES/hang.dmg"]},"sleep_ms":30000}]})");
  if (auto why = tools.shadowed()) GTEST_SKIP() << *why;
  // The rules match on the absolute path the check hands over.
  auto scenario = testkit::read_file(tools.dir() / "hdiutil.json");
  for (size_t at; (at = scenario.find("IMAGES")) != std::string::npos;) scenario.replace(at, 6, images.string());
  testkit::write_file(tools.dir() / "hdiutil.json", scenario);
  for (auto name : {"good.dmg", "quiet.dmg", "killed.dmg", "hang.dmg"}) testkit::write_file(images / name, "x");
  fs::create_directories(images / "Folder.dmg");

  struct Case {
    std::string path;
    std::string out;
  };
  const Case cases[] = {
      {"good.dmg", ""},
      {(images / "quiet.dmg").string(), "quiet.dmg is not a disk image macOS can open. Rebuild it, or pick the file again."},
      {"killed.dmg", "killed.dmg is not a disk image macOS can open. Rebuild it, or pick the file again."},
      {"Folder.dmg", ""},
      {"missing.dmg", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(check(c.path), c.out) << c.path;
  EXPECT_EQ(tools.calls("hdiutil").size(), 3u);  // never for a folder or a missing file

  EXPECT_EQ(check("hang.dmg", std::chrono::milliseconds(300)),
            "hang.dmg did not answer in 20 seconds, so it could not be checked as a disk image.");
}

TEST_F(DmgCheck, NoWarningWhenHdiutilCannotStart) {
  if (auto why = tools.shadowed()) GTEST_SKIP() << *why;
  testkit::write_file(images / "App.dmg", "");
  EXPECT_EQ(check("App.dmg"), "");
}

}  // namespace
