// The glob matcher: its syntax on path texts, and its walk over real folders.
#include <gtest/gtest.h>

#include "pl/build/glob.hpp"
#include "pl/detect/stacks/helpers.hpp"
#include "testkit/testkit.hpp"

namespace fs = std::filesystem;
namespace glob = pl::build::glob;

namespace {

bool matches(std::string_view pattern, std::string_view path) {
  auto p = glob::compile(pattern);
  EXPECT_TRUE(p) << pattern;
  return p && p->matches(path);
}

// The matches below root, relative to it, in the matcher's order.
std::vector<std::string> found(const testkit::TempDir& root, std::string_view pattern) {
  std::vector<std::string> out;
  for (const auto& p : glob::glob(root.str() + "/" + std::string(pattern)))
    out.push_back(p.lexically_relative(root.path()).string());
  return out;
}

}  // namespace

TEST(Glob, Syntax) {
  struct Case {
    std::string_view pattern, path;
    bool match;
  };
  const Case cases[] = {
      {"*.zip", "app.zip", true},
      {"*.zip", ".zip", true},  // a leading "." is matched too
      {"*.zip", "dist/app.zip", false},
      {"*.ZIP", "app.zip", false},
      {"a?c", "abc", true},
      {"a?c", "ac", false},
      {"a?c", "a\xC3\xA9" "c", true},  // one character of two bytes
      {"[a-c]x", "bx", true},
      {"[a-c]x", "dx", false},
      {"[!a-c]x", "dx", true},
      {"[!a-c]x", "ax", false},
      {"[*]", "*", true},
      {"[*]", "a", false},
      {"[?]", "?", true},
      {"[[]x[]]", "[x]", true},
      {"[]a]", "]", true},
      {"[a-]", "-", true},
      {"*a*b*", "xaybz", true},
      {"*a*b*", "xbya", false},
      {"out/**/*.dmg", "out/a.dmg", true},
      {"out/**/*.dmg", "out/x/y/a.dmg", true},
      {"out/**/*.dmg", "other/x/a.dmg", false},
      {"**", "a/b/c", true},
      {"a/**", "a", true},
      {"a//./b", "a/b", true},
      {"/abs/*", "abs/x", false},
  };
  for (const auto& c : cases) EXPECT_EQ(matches(c.pattern, c.path), c.match) << c.pattern << " ~ " << c.path;
}

TEST(Glob, InvalidPatternsSayWhyAndMatchNothing) {
  testkit::TempDir dir;
  testkit::write_file(dir / "a[b", "x");
  for (std::string_view bad : {"a[b", "[]", "[!]", "dist/a**", "**b/x", "[z-a]"}) {
    auto p = glob::compile(bad);
    ASSERT_FALSE(p) << bad;
    EXPECT_NE(p.error().display().find(bad), std::string::npos) << p.error().display();
    EXPECT_TRUE(found(dir, bad).empty());
  }
  EXPECT_EQ(glob::compile("a[b").error().display(), "The pattern a[b has a \"[\" without its \"]\".");
}

TEST(Glob, WalksInByteOrderWithoutEnteringLinkedFolders) {
  testkit::TempDir dir;
  for (auto f : {"out/make/a.dmg", "out/make/zip/x/B.dmg", "out/make/.hidden.dmg", "out/make/c.zip",
                 "out/other/d.dmg", "elsewhere/e.dmg"})
    testkit::write_file(dir / f, "x");
  fs::create_directory_symlink(dir / "elsewhere", dir / "out/make/link");
  EXPECT_EQ(found(dir, "out/make/**/*.dmg"),
            (std::vector<std::string>{"out/make/.hidden.dmg", "out/make/a.dmg", "out/make/zip/x/B.dmg"}));
  // A named link is followed; "*" goes through links as well.
  EXPECT_EQ(found(dir, "out/make/link/*.dmg"), std::vector<std::string>{"out/make/link/e.dmg"});
  EXPECT_EQ(found(dir, "out/*/link/*"), std::vector<std::string>{"out/make/link/e.dmg"});
  EXPECT_EQ(found(dir, "out/*/"), (std::vector<std::string>{"out/make", "out/other"}));
  EXPECT_EQ(found(dir, "out/make/**"),
            (std::vector<std::string>{"out/make", "out/make/.hidden.dmg", "out/make/a.dmg", "out/make/c.zip",
                                      "out/make/link", "out/make/zip", "out/make/zip/x", "out/make/zip/x/B.dmg"}));
  EXPECT_TRUE(found(dir, "out/make/nothing.dmg").empty());
  EXPECT_TRUE(found(dir, "missing/**/*.dmg").empty());
}

TEST(Glob, EscapedFolderNamesAreLiteral) {
  testkit::TempDir dir;
  testkit::write_file(dir / "we[ir]d*/dist/app.zip", "x");
  testkit::write_file(dir / "weid-x/dist/other.zip", "x");  // what the unescaped name would also reach
  auto folder = pl::detect::stacks::glob_escape((dir / "we[ir]d*").string());
  auto hits = glob::glob(folder + "/dist/*.zip");
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0], dir / "we[ir]d*/dist/app.zip");
}
