// The source and clone text verbs of pl-probe, as an outsider runs them.
#include <gtest/gtest.h>

#include "testkit/testkit.hpp"

namespace {

namespace fs = std::filesystem;
using testkit::run_probe;

const std::string kList =
    "a folder (~/Projects/app), a ready-made file (App.dmg, site.zip), a GitHub repository "
    "(https://github.com/owner/repo, git@github.com:owner/repo.git or owner/repo) or the git address of another "
    "host (https://gitlab.com/group/project.git)";

TEST(SourceProbe, GitHubAndAddresses) {
  for (const char* text :
       {"https://github.com/owner/repo/tree/main", "git@github.com:owner/repo.git", "github.com/owner/repo?tab=readme"}) {
    auto r = run_probe({"source", "github", text});
    EXPECT_EQ(r.status, 0) << text << r.err;
    EXPECT_EQ(r.out, "owner/repo\n");
  }
  auto r = run_probe({"source", "github", "owner/repo/extra"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "\"owner/repo/extra\" is not a GitHub repository. Use https://github.com/owner/repo, "
            "git@github.com:owner/repo.git or owner/repo.\n");
  EXPECT_EQ(run_probe({"source", "git-url", "git@host:group/project.git/"}).out, "git@host:group/project.git\n");
  r = run_probe({"source", "git-url", "ssh://-oProxyCommand=x/y"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(run_probe({"source", "repo-name", "https://host/"}).out, "host\n");
  EXPECT_EQ(run_probe({"source", "read", R"({"kind":"local"})"}).status, 0);  // the area's other verbs stay
}

TEST(SourceProbe, ParseWithHomeAndCurrentFolder) {
  testkit::TempDir t;
  const fs::path home = t / "home";
  fs::create_directories(home / "Projects/app");
  fs::create_directories(home / "Projects/App.app");
  fs::create_directories(t / "owner");
  const testkit::Env env{{"HOME", home.string()}};
  auto parse = [&](std::vector<std::string> args) {
    args.insert(args.begin(), {"source", "parse"});
    return testkit::run_program(testkit::programs::probe, args, env, std::nullopt, t.path());
  };
  auto r = parse({"  ~/Projects/app/ ", "--branch", "dev"});
  EXPECT_EQ(r.out, R"({"kind":"local","path":")" + home.string() + "/Projects/app/\"}\n") << r.err;
  r = parse({"~/Projects/App.app"});
  EXPECT_EQ(r.out, R"({"kind":"artifact","path":")" + home.string() + "/Projects/App.app\"}\n") << r.err;
  r = parse({"~/Projects/missing"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "There is no folder or file at " + home.string() + "/Projects/missing. To add it, use " + kList +
                       ".\n");
  // A folder "owner" here makes owner/repo a mistyped path.
  r = parse({"owner/repo"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "There is no folder or file at owner/repo. To add it, use " + kList + ".\n");
  r = parse({"github.com/owner/repo", "--branch", "dev"});
  EXPECT_EQ(r.out, R"({"kind":"git_hub","url":"https://github.com/owner/repo","branch":"dev"})"
                   "\n");
  r = parse({"https://gitlab.com/group/project.git"});
  EXPECT_EQ(r.out, R"({"kind":"git","url":"https://gitlab.com/group/project.git","branch":null})"
                   "\n");
}

TEST(CloneProbe, TextVerbs) {
  auto r = run_probe({"clone", "check-branch", "a..b"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "\"a..b\" is not a branch name.\n");
  r = run_probe({"clone", "check-branch", "release/1.2_rc-1"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out + r.err, "");
  EXPECT_EQ(run_probe({"clone", "check-branch", "-x"}).err, "\"-x\" is not a branch name.\n");
  EXPECT_EQ(run_probe({"clone", "same-url", " https://H/g/p.git/ ", "https://h/g/p"}).out, "true\n");
  EXPECT_EQ(run_probe({"clone", "same-url", "https://h/g/p.git.git", "https://h/g/p.git"}).out, "false\n");
  testkit::TempDir t;
  fs::create_directories(t / "owner-app");
  EXPECT_EQ(run_probe({"clone", "free-dir", t.str(), "owner-app"}).out, (t / "owner-app-2").string() + "\n");
}

}  // namespace
