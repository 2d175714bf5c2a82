/*
 * Checks comparison of paths by their components, containment in a folder, resolving of symlinks,
 * and reading whole files.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "pl/base/fsx.hpp"
#include "testkit/testkit.hpp"

namespace {

namespace fs = std::filesystem;
using namespace pl::fsx;

TEST(Fsx, SameComponents) {
  // std::filesystem::path equality alone would not do.
  EXPECT_NE(fs::path("/a/b/"), fs::path("/a/b"));
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  // Repeated slashes, inner dots and a trailing slash make no difference; a leading dot, a .. and
  // letter case do.
  const Case cases[] = {
      {"/a/b/", "/a/b", true},     {"/a//b", "/a/b", true},   {"/a/./b", "/a/b", true},
      {"a/b/.", "a/b", true},      {"./a", "a", false},       {"/a/../b", "/b", false},
      {"/a/b", "a/b", false},      {"/a/b", "/a/B", false},   {"", ".", false},
  };
  for (const auto& c : cases) EXPECT_EQ(same_components(c.a, c.b), c.same) << c.a << " vs " << c.b;
}

TEST(Fsx, InsideAndCanonical) {
  EXPECT_TRUE(inside("/store/tmp/run/x", "/store/tmp/run/"));
  EXPECT_TRUE(inside("/store", "/store"));
  // Whole components are compared, so sharing the first letters is not enough.
  EXPECT_FALSE(inside("/storeroom/x", "/store"));
  EXPECT_FALSE(inside("/store", "/store/tmp"));

  testkit::TempDir t;
  fs::create_directories(t / "real");
  fs::create_symlink(t / "real", t / "link");
  // The expected side is resolved too, as the temporary folder may itself lie behind a symlink.
  EXPECT_EQ(canonical_or_self(t / "link"), fs::canonical(t / "real"));
  EXPECT_EQ(canonical_or_self(t / "missing/x"), t / "missing/x");
}

TEST(Fsx, ReadWholeFiles) {
  testkit::TempDir t;
  // The length of 3 keeps the NUL and the b; without it the string would end after the a.
  testkit::write_file(t / "f", std::string("a\0b", 3));
  EXPECT_EQ(*read_all(t / "f"), std::string("a\0b", 3));
  EXPECT_EQ(read_if_exists(t / "missing")->has_value(), false);
  EXPECT_EQ(read_all(t / "missing").error().display(), "No such file or directory (os error 2)");
  EXPECT_FALSE(read_if_exists(t.path()).has_value());  // a folder is an error, not "missing"
  // The byte FF is not valid UTF-8 and becomes U+FFFD, whose three bytes are EF BF BD.
  EXPECT_EQ(file_name_text("/x/caf\xFF"), "caf\xEF\xBF\xBD");
  EXPECT_EQ(file_name_text("/"), "");
}

}  // namespace
