// HEAD's commit read from the repository's files, compared with what git
// itself says in the same folder.
#include <gtest/gtest.h>

#include "pl/flow/ci/head.hpp"
#include "testkit/testkit.hpp"

namespace {

using pl::flow::ci::head_commit_sync;
namespace fs = std::filesystem;

std::string rev_parse(testkit::GitRepo& repo, const fs::path& in = {}) {
  auto r = testkit::run_program("git", {"rev-parse", "HEAD"}, {}, std::nullopt, in.empty() ? repo.dir() : in);
  EXPECT_EQ(r.status, 0) << r.err;
  return r.out.substr(0, r.out.find('\n'));
}

TEST(CiHead, FoundThroughParentsAndPackedRefs) {
  testkit::TempDir dir;
  testkit::GitRepo repo(dir / "repo");
  repo.write("a/b/c/file.txt", "x");
  repo.commit("first");
  EXPECT_EQ(head_commit_sync(dir / "repo/a/b/c"), rev_parse(repo, dir / "repo/a/b/c"));

  // A linked worktree on a branch that lives only in packed-refs.
  repo.git({"branch", "side"});
  repo.write("more.txt", "y");
  repo.commit("second");
  repo.git({"worktree", "add", (dir / "linked").string(), "side"});
  repo.git({"pack-refs", "--all"});
  ASSERT_FALSE(fs::exists(dir / "repo/.git/refs/heads/side"));
  testkit::write_file(dir / "linked/sub/f", "");
  EXPECT_EQ(head_commit_sync(dir / "linked/sub"), rev_parse(repo, dir / "linked"));
  EXPECT_NE(head_commit_sync(dir / "linked"), head_commit_sync(dir / "repo"));

  // A detached HEAD.
  repo.git({"checkout", "--detach", "HEAD~1"});
  EXPECT_EQ(head_commit_sync(dir / "repo"), rev_parse(repo));

  // A symbolic reference file is no id: the packed list still answers.
  testkit::write_file(dir / "repo/.git/HEAD", "ref: refs/heads/side\n");
  testkit::write_file(dir / "repo/.git/refs/heads/side", "ref: refs/heads/other\n");
  EXPECT_EQ(head_commit_sync(dir / "repo"), head_commit_sync(dir / "linked"));
}

TEST(CiHead, Sha256AndEdgeCases) {
  testkit::TempDir dir;
  auto init = testkit::run_program("git", {"init", "-q", "--object-format=sha256", (dir / "s").string()});
  ASSERT_EQ(init.status, 0) << init.err;
  // A branch without a commit has no id.
  EXPECT_EQ(head_commit_sync(dir / "s"), std::nullopt);
  testkit::GitRepo repo(dir / "s");
  repo.write("f", "x");
  repo.commit("first");
  const auto id = head_commit_sync(dir / "s");
  ASSERT_TRUE(id);
  EXPECT_EQ(id->size(), 64u);
  EXPECT_EQ(*id, rev_parse(repo));

  // Detached heads written by hand: 64 digits in upper case kept as written, 39 refused.
  testkit::write_file(dir / "h/.git/HEAD", std::string(64, 'A') + "\n");
  EXPECT_EQ(head_commit_sync(dir / "h"), std::string(64, 'A'));
  testkit::write_file(dir / "h/.git/HEAD", std::string(39, 'a'));
  EXPECT_EQ(head_commit_sync(dir / "h"), std::nullopt);
  testkit::write_file(dir / "h/.git/HEAD", std::string(70 * 1024, 'a'));
  EXPECT_EQ(head_commit_sync(dir / "h"), std::nullopt);

  // ".git" files that are not "gitdir:" lines, and comment or peeled lines of packed-refs.
  testkit::write_file(dir / "g/.git", "garbage");
  EXPECT_EQ(head_commit_sync(dir / "g"), std::nullopt);
  const std::string b(40, 'b');
  testkit::write_file(dir / "w/.git", "gitdir: ../gd\n");
  testkit::write_file(dir / "gd/HEAD", "ref: refs/heads/x\n");
  testkit::write_file(dir / "gd/packed-refs",
                      "# pack-refs with: peeled\n^" + b + "\n" + std::string(40, 'c') + " refs/heads/y\n" + b +
                          " refs/heads/x\r\n");
  EXPECT_EQ(head_commit_sync(dir / "w"), b);
}

TEST(CiHead, OutsideAnyRepository) {
  testkit::TempDir dir;
  // The temporary folder may itself sit inside a repository; only its own answer counts.
  if (head_commit_sync(dir.path().parent_path())) GTEST_SKIP() << "the temporary folder is inside a repository";
  EXPECT_EQ(head_commit_sync(dir.path()), std::nullopt);
}

}  // namespace
