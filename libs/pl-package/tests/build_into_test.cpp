/*
 * Exercises build_into, which hands a partial path to a callback and renames the result to the
 * target once the callback has succeeded. The callbacks here stand for the packaging work: they
 * write a file, fail, or leave something that is no file. Most cases then list the target's folder
 * to see that no partial file stays and that the target is either complete or unchanged.
 */
#include "pl/package/build_into.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

#include "testkit/testkit.hpp"

namespace {

namespace package = pl::package;
namespace fs = std::filesystem;

// Sorted, because directory_iterator promises no order; hidden names are included, so a leftover
// partial file would show up.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::ranges::sort(out);
  return out;
}

TEST(BuildInto, WritesUnderAHiddenPartialNameThenRenames) {
  struct Case {
    // The pattern shows where the random part goes: ahead of the extension, so "Notes 1.2.0.dmg"
    // still ends in ".dmg". "image" and ".hidden" have no extension, and their names end in
    // ".partial".
    std::string target, pattern;
  };
  for (const auto& c : std::vector<Case>{{"Notes 1.2.0.dmg", R"(\.Notes 1\.2\.0\.[0-9a-f]{8}\.partial\.dmg)"},
                                         {"image", R"(\.image\.[0-9a-f]{8}\.partial)"},
                                         {".hidden", R"(\.\.hidden\.[0-9a-f]{8}\.partial)"}}) {
    testkit::TempDir tmp;
    const fs::path target = tmp / "out" / "deeper" / c.target;  // missing folders are made
    fs::path seen;
    auto r = package::build_into(target, [&](const fs::path& partial) -> pl::Result<int> {
      seen = partial;
      testkit::write_file(partial, "hello");
      return 7;
    });
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_EQ(*r, 7);
    // The partial file is in the target's own folder, so the rename stays within one file system.
    EXPECT_EQ(seen.parent_path(), target.parent_path());
    EXPECT_TRUE(std::regex_match(seen.filename().string(), std::regex(c.pattern))) << seen;
    // The target alone is left, so the partial file was renamed and not copied.
    EXPECT_EQ(names_in(target.parent_path()), std::vector<std::string>{c.target});
    EXPECT_EQ(testkit::read_file(target), "hello");
  }
}

TEST(BuildInto, ReplacesAnOlderTargetAndDrawsAFreshNameEachTime) {
  testkit::TempDir tmp;
  testkit::write_file(tmp / "Notes.zip", "old");
  std::vector<fs::path> partials;
  for (int i = 0; i < 2; ++i) {
    auto r = package::build_into(tmp / "Notes.zip", [&](const fs::path& partial) -> pl::Status {
      partials.push_back(partial);
      testkit::write_file(partial, "new");
      return pl::ok();
    });
    ASSERT_TRUE(r) << r.error().display();
  }
  // Two runs for the same target must not share a partial name.
  EXPECT_NE(partials[0], partials[1]);
  EXPECT_EQ(testkit::read_file(tmp / "Notes.zip"), "new");
  EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{"Notes.zip"});
}

TEST(BuildInto, AFailedWorkLeavesNoPartialFileAndTheTargetAsItWas) {
  testkit::TempDir tmp;
  testkit::write_file(tmp / "Notes.dmg", "old");
  auto r = package::build_into(tmp / "Notes.dmg", [&](const fs::path& partial) -> pl::Result<std::string> {
    // Half a file exists when the work fails, so there is something to clean up.
    testkit::write_file(partial, "half");
    return std::unexpected(pl::not_found("background picture x.png"));
  });
  ASSERT_FALSE(r);
  // The work's own error, unchanged.
  EXPECT_TRUE(r.error().is<pl::error::NotFound>());
  EXPECT_EQ(r.error().display(), "not found: background picture x.png");
  EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{"Notes.dmg"});
  EXPECT_EQ(testkit::read_file(tmp / "Notes.dmg"), "old");
}

TEST(BuildInto, AWorkThatWritesNothingOrNoFileFails) {
  testkit::TempDir tmp;
  testkit::write_file(tmp / "Notes.dmg", "old");
  // Success without a file is still an error, and the message names the target, not the partial
  // path.
  auto nothing = package::build_into(tmp / "Notes.dmg", [](const fs::path&) -> pl::Status { return pl::ok(); });
  ASSERT_FALSE(nothing);
  EXPECT_EQ(nothing.error().display(), (tmp / "Notes.dmg").string() + " was not written");
  // A folder made in its place never becomes the package.
  auto folder = package::build_into(tmp / "Notes.dmg", [](const fs::path& partial) -> pl::Status {
    // The folder isn't empty, so clearing it away takes a recursive removal.
    fs::create_directories(partial / "inside");
    return pl::ok();
  });
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().display(), (tmp / "Notes.dmg").string() + " was not written");
  EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{"Notes.dmg"});
  EXPECT_EQ(testkit::read_file(tmp / "Notes.dmg"), "old");
}

TEST(BuildInto, RefusesATargetWithoutFolderOrThatIsAFolder) {
  testkit::TempDir tmp;
  fs::create_directories(tmp / "Notes.app");
  // Stays false through all three refusals: the target is checked and its folder made before the
  // work is called.
  bool ran = false;
  auto work = [&](const fs::path&) -> pl::Status {
    ran = true;
    return pl::ok();
  };
  // A bare file name has no parent path, and the current folder is not assumed.
  auto bare = package::build_into("image", work);
  ASSERT_FALSE(bare);
  EXPECT_EQ(bare.error().display(), "no folder for image");
  auto folder = package::build_into(tmp / "Notes.app", work);
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().display(), (tmp / "Notes.app").string() + " is a folder, not a file name");
  EXPECT_FALSE(ran);
  // A folder that cannot be made is the file error.
  testkit::write_file(tmp / "file", "x");
  // "file" is a regular file, so no folder can be made at that path.
  auto blocked = package::build_into(tmp / "file" / "Notes.dmg", work);
  ASSERT_FALSE(blocked);
  EXPECT_TRUE(blocked.error().is<pl::error::Io>());
  EXPECT_FALSE(ran);
}

}  // namespace
