// The rules around cloning: branch names, same repositories, free folders and
// the sentences made of git's last error line.
#include <gtest/gtest.h>

#include "pl/detect/clone.hpp"
#include "testkit/testkit.hpp"

namespace {

namespace fs = std::filesystem;
namespace import = pl::detect::import;
using import::CloneRoute;

TEST(Clone, BranchNames) {
  for (const char* yes : {"main", "release/1.2_rc-1", "feature/x.y", "A9"}) EXPECT_TRUE(import::check_branch(yes)) << yes;
  for (const char* no : {"-x", "/x", "a..b", "feature x", "", "ümlaut", "a;b", "a~1", "x@{1}"}) {
    auto r = import::check_branch(no);
    ASSERT_FALSE(r) << no;
    EXPECT_EQ(r.error().display(), "\"" + std::string(no) + "\" is not a branch name.");
  }
}

TEST(Clone, SameRepository) {
  EXPECT_TRUE(import::same_git_url("  https://Host/Group/Project.git// ", "https://host/group/project"));
  EXPECT_TRUE(import::same_git_url("git@host:g/p.git", "git@host:g/p"));
  EXPECT_FALSE(import::same_git_url("https://host/g/p.git.git", "https://host/g/p.git"));
  EXPECT_FALSE(import::same_git_url("http://host/g/p", "https://host/g/p"));
  EXPECT_FALSE(import::same_git_url("git@host:g/p", "https://host/g/p"));
}

TEST(Clone, FreeFolder) {
  testkit::TempDir t;
  EXPECT_EQ(import::free_dir(t.path(), "owner-app"), t / "owner-app");
  fs::create_directories(t / "owner-app");
  fs::create_directories(t / "owner-app-2");
  EXPECT_EQ(import::free_dir(t.path(), "owner-app"), t / "owner-app-3");
  fs::create_symlink(t / "nowhere", t / "owner-app-3");  // a dangling link takes the name too
  EXPECT_EQ(import::free_dir(t.path(), "owner-app"), t / "owner-app-4");
}

TEST(Clone, GitReason) {
  EXPECT_EQ(import::git_reason("fatal: repository 'x' not found."), "repository 'x' not found");
  EXPECT_EQ(import::git_reason("  error: pathspec 'y' did not match ... "), "pathspec 'y' did not match");
  EXPECT_EQ(import::git_reason("fatal: error: both"), "both");
  EXPECT_EQ(import::git_reason("error: fatal: only one"), "fatal: only one");
  EXPECT_EQ(import::git_reason("  "), "");
}

TEST(Clone, FailureSentences) {
  const std::string gh_hint = " If it is private, sign in with `gh auth login` first.";
  const std::string other_hint = " If it is private, check that git has your credentials or SSH key.";
  struct Case {
    const char* line;
    CloneRoute route;
    std::string want;
  };
  const Case cases[] = {
      {"fatal: repository 'https://github.com/o/n.git/' not found", CloneRoute::github_git,
       "Could not clone o/n: repository 'https://github.com/o/n.git/' not found." + gh_hint},
      {"fatal: repository 'https://github.com/o/n.git/' not found", CloneRoute::github_gh,
       "Could not clone o/n: repository 'https://github.com/o/n.git/' not found."},
      {"fatal: could not read Username for 'https://h': terminal prompts disabled", CloneRoute::other_git,
       "Could not clone o/n: could not read Username for 'https://h': terminal prompts disabled." + other_hint},
      {"remote: HTTP Basic: Access denied", CloneRoute::other_git,
       "Could not clone o/n: remote: HTTP Basic: Access denied." + other_hint},
      {"GraphQL: Could not resolve to a Repository with the name 'o/n'. (repository)", CloneRoute::github_git,
       "Could not clone o/n: GraphQL: Could not resolve to a Repository with the name 'o/n'. (repository)." + gh_hint},
      {"fatal: Remote branch x not found in upstream origin", CloneRoute::github_git,
       "Could not clone o/n: Remote branch x not found in upstream origin."},
      {"fatal: unable to access: Could not resolve host: h", CloneRoute::other_git,
       "Could not clone o/n: unable to access: Could not resolve host: h."},
      {"   ", CloneRoute::github_git, "Could not clone o/n: git gave no reason (the log has the details)."},
      {"", CloneRoute::other_git, "Could not clone o/n: git gave no reason (the log has the details)."},
  };
  for (const auto& c : cases) EXPECT_EQ(import::clone_failure("o/n", c.line, c.route).display(), c.want) << c.line;
}

// Refusals come before anything is created or run.
TEST(Clone, RefusalsTouchNothing) {
  testkit::TempDir t;
  const fs::path base = t / "repos";
  std::vector<pl::runner::LogLine> lines;
  auto sink = [&](const pl::runner::LogLine& l) { lines.push_back(l); };
  auto r = import::clone_github("owner/name", std::string("a..b"), base, {}, sink);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "\"a..b\" is not a branch name.");
  r = import::clone_github("owner/name/extra", std::nullopt, base, {}, sink);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(),
            "\"owner/name/extra\" is not a GitHub repository. Use https://github.com/owner/repo, "
            "git@github.com:owner/repo.git or owner/repo.");
  r = import::clone_git("-c foo", std::nullopt, base, {}, sink);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(),
            "\"-c foo\" is not a git address. Use a folder (~/Projects/app), a ready-made file (App.dmg, site.zip), a "
            "GitHub repository (https://github.com/owner/repo, git@github.com:owner/repo.git or owner/repo) or the "
            "git address of another host (https://gitlab.com/group/project.git).");
  for (const char* secret : {"https://me:hunter2@gitlab.com/g/p.git", "me:hunter2@gitlab.com:g/p.git"}) {
    r = import::clone_git(secret, std::nullopt, base, {}, sink);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display().find("hunter2"), std::string::npos);
    EXPECT_NE(r.error().display().find("holds a password"), std::string::npos);
  }
  r = import::clone_github("https://me:hunter2@github.com/o/r", std::nullopt, base, {}, sink);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display().find("hunter2"), std::string::npos);
  auto s = import::switch_branch(t.path(), "-x", {}, sink);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().display(), "\"-x\" is not a branch name.");
  EXPECT_FALSE(fs::exists(base));
  EXPECT_TRUE(lines.empty());
}

}  // namespace
