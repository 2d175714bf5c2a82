#include "pl/package/project_files.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>

#include "testkit/testkit.hpp"
#include "testkit/unprivileged.hpp"

namespace {

namespace package = pl::package;
namespace fs = std::filesystem;

// The paths below root, as text relative to it.
std::vector<std::string> rel(const fs::path& root, const std::vector<fs::path>& paths) {
  std::vector<std::string> out;
  for (const auto& p : paths) {
    EXPECT_EQ(p.string().rfind(root.string() + "/", 0), 0u) << p;
    out.push_back(p.string().substr(root.string().size() + 1));
  }
  return out;
}

struct Tree {
  testkit::TempDir tmp;
  fs::path root = tmp / "build";  // a root named like a pruned folder is still walked

  Tree() {
    for (const char* f : {"package.json", "node_modules/x/package.json", "build/package.json",
                          "Build/package.json", "a/package.json", "a-b/package.json", "a/z.json",
                          "Pods/package.json", ".git/package.json", "target/package.json",
                          "\xff/package.json", "one/two/three/package.json", "one/two/three/four/package.json"})
      testkit::write_file(root / f, "{}");
    testkit::write_file(tmp / "outside" / "package.json", "{}");
    testkit::write_file(root / "\xff.json", "{}");
    fs::create_symlink(tmp / "outside", root / "linked");                   // a link to a folder
    fs::create_directories(root / "c");
    fs::create_symlink(root / "a" / "package.json", root / "c" / "package.json");  // to a file
    EXPECT_EQ(::mkfifo((root / "one" / "package.json").c_str(), 0600), 0);
  }
};

TEST(ProjectFiles, WalksPastDependencyAndBuildFoldersInPathOrder) {
  Tree t;
  EXPECT_EQ(rel(t.root, package::project_files(t.root, {"package.json"}, 4)),
            (std::vector<std::string>{"Build/package.json", "a/package.json", "a-b/package.json",
                                      "one/two/three/package.json", "package.json", "\xff/package.json"}));
  // A file exactly at the limit is listed, one a level deeper is not.
  EXPECT_EQ(rel(t.root, package::project_files(t.root, {"package.json"}, 3)).size(), 5u);
  EXPECT_EQ(rel(t.root, package::project_files(t.root, {"package.json"}, 1)),
            std::vector<std::string>{"package.json"});
  EXPECT_TRUE(package::project_files(t.root, {"package.json"}, 0).empty());
}

TEST(ProjectFiles, MatchesWholeNamesThatAreUtf8) {
  Tree t;
  EXPECT_EQ(rel(t.root, package::project_files(t.root, {"z.json", "\xff.json", "package"}, 4)),
            std::vector<std::string>{"a/z.json"});
  EXPECT_TRUE(package::project_files(t.tmp / "missing", {"package.json"}, 4).empty());
  // A root that is a link is followed.
  fs::create_symlink(t.root, t.tmp / "root-link");
  EXPECT_EQ(package::project_files(t.tmp / "root-link", {"package.json"}, 4).size(), 6u);
}

TEST(ProjectFiles, WhereSeesEachRegularFilesPathAndName) {
  Tree t;
  std::vector<std::string> seen;
  auto found = package::project_files_where(t.root, 2, [&](const fs::path& path, std::string_view name) {
    EXPECT_EQ(path.filename().native(), name);
    seen.emplace_back(name);
    return name.ends_with(".json") && name != "package.json";
  });
  EXPECT_EQ(rel(t.root, found), (std::vector<std::string>{"a/z.json", "\xff.json"}));
  EXPECT_EQ(std::ranges::count(seen, "package.json"), 5);  // never the link, the pipe or pruned ones
}

TEST(ProjectFiles, LeavesOutFoldersItCannotRead) {
  Tree t;
  PL_AS_UNPRIVILEGED({t.tmp.path()}, [&] {
    fs::permissions(t.root / "a", fs::perms::none);
    auto found = rel(t.root, package::project_files(t.root, {"package.json"}, 4));
    fs::permissions(t.root / "a", fs::perms::owner_all);
    EXPECT_EQ(std::ranges::count(found, "a/package.json"), 0);
    EXPECT_EQ(std::ranges::count(found, "a-b/package.json"), 1);
  });
}

}  // namespace
