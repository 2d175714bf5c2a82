/*
 * Checks that an artifact record keeps the path, kind and platform it is given and takes size and
 * digest from the file's contents, and that a folder or a missing path gives an error.
 */
#include "pl/package/artifact.hpp"

#include <gtest/gtest.h>

#include "testkit/testkit.hpp"

namespace {

namespace fs = std::filesystem;
using pl::model::Platform;

TEST(Artifact, RecordsSizeAndDigestUnderThePathAsGiven) {
  testkit::TempDir tmp;
  testkit::write_file(tmp / "Notes.zip", "hello");
  // The record for the link must keep the link's own path, yet show the size and digest of the
  // five bytes behind it.
  fs::create_symlink("Notes.zip", tmp / "latest.zip");
  for (const fs::path& p : {tmp / "Notes.zip", tmp / "latest.zip"}) {
    auto a = pl::package::artifact(p, "zip", Platform::mac_o_s);
    ASSERT_TRUE(a) << a.error().display();
    EXPECT_EQ(a->path, p);
    EXPECT_EQ(a->kind, "zip");
    EXPECT_EQ(a->platform, Platform::mac_o_s);
    EXPECT_EQ(a->size, 5u);
    EXPECT_EQ(a->sha256, "2cf24dba5fb0a30e26e83b2ac5b9e29e1b161e5c1fa7425e73043362938b9824");
  }
}

TEST(Artifact, AFolderOrAMissingPathIsAnError) {
  testkit::TempDir tmp;
  fs::create_directories(tmp / "Notes.app");
  auto folder = pl::package::artifact(tmp / "Notes.app", "app", Platform::mac_o_s);
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().display(), "cannot read " + (tmp / "Notes.app").string() + ": Is a directory (os error 21)");
  // The missing path fails with the plain system error, without the "cannot read" and path that
  // the folder's message has.
  auto missing = pl::package::artifact(tmp / "gone.dmg", "dmg", Platform::mac_o_s);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().is<pl::error::Io>());
  EXPECT_EQ(missing.error().display(), "No such file or directory (os error 2)");
}

}  // namespace
