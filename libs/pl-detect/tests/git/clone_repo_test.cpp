// Cloning: real git against a local bare repository reached through
// url.insteadOf, and pl-fake standing in for gh or a failing git, found
// through the merged PATH of the HOME the test sets for itself.
#include <gtest/gtest.h>

#include <thread>

#include "pl/base/text.hpp"
#include "pl/detect/clone.hpp"
#include "testkit/scoped_env.hpp"
#include "testkit/testkit.hpp"

namespace {

namespace fs = std::filesystem;
using testkit::FakeTools;
namespace import = pl::detect::import;
using std::chrono::milliseconds;

const std::string kGitStart = "-c core.fsmonitor=false -c core.hooksPath=/dev/null clone --depth 50";

struct Clones : ::testing::Test {
  testkit::TempDir t;
  FakeTools tools{t / "home"};
  fs::path repos = t / "store/repos";

  testkit::Env env() const {
    auto e = tools.env();
    e["PORTLARK_HOME"] = (t / "store").string();
    e["GIT_CONFIG_GLOBAL"] = (t / "gitconfig").string();
    e["GIT_CONFIG_NOSYSTEM"] = "1";
    return e;
  }
  // A bare repository with README on main and DEV.txt on dev, reached from
  // GitHub's owner/name and from a group project on another host.
  void make_bare() {
    testkit::GitRepo src(t / "src");
    src.write("README", "hello\n");
    src.commit("first");
    src.git({"checkout", "-q", "-b", "dev"});
    src.write("DEV.txt", "dev\n");
    src.commit("dev work");
    src.git({"checkout", "-q", "main"});
    auto r = testkit::run_program("git", {"clone", "-q", "--bare", (t / "src").string(), (t / "bare.git").string()},
                                  {{"GIT_CONFIG_GLOBAL", "/dev/null"}});
    ASSERT_EQ(r.status, 0) << r.err;
    testkit::write_file(t / "gitconfig", "[url \"file://" + (t / "bare.git").string() +
                                             "\"]\n\tinsteadOf = https://github.com/owner/name.git\n"
                                             "\tinsteadOf = https://gitlab.com/group/project.git\n");
  }
  // VERB TEXT|FOLDER [BRANCH] [--branch B] [--limit-ms N] [--probe-limit-ms N]
  // [--cancel-after-ms N], VERB github, git or switch, run in this process:
  // the log lines as "<stream> <text>" and the folder on out, or the failure
  // on err with status 1.
  testkit::RunResult clone(const std::vector<std::string>& args) const {
    std::vector<std::string> pos;
    std::map<std::string, std::string> opt;
    for (size_t i = 1; i < args.size(); ++i)
      if (args[i].starts_with("--"))
        opt[args[i]] = args.at(i + 1), ++i;
      else
        pos.push_back(args[i]);
    auto ms = [&](const std::string& name, milliseconds fallback) {
      return opt.contains(name) ? milliseconds(std::stoull(opt[name])) : fallback;
    };
    testkit::ScopedEnv scoped(env());
    testkit::RunResult r;
    r.status = 0;
    auto sink = [&](const pl::runner::LogLine& l) {
      r.out += std::string(pl::runner::stream_name(l.stream)) + ' ' + l.text + '\n';
    };
    pl::runner::RunOptions opts;
    opts.timeout = ms("--limit-ms", milliseconds(import::kCloneLimit));
    std::jthread canceller;
    if (opt.contains("--cancel-after-ms"))
      canceller = std::jthread([token = opts.cancel, after = ms("--cancel-after-ms", {})] {
        std::this_thread::sleep_for(after);
        token.cancel();
      });
    const std::optional<std::string> branch =
        opt.contains("--branch") ? std::optional<std::string>(opt["--branch"]) : std::nullopt;
    pl::Result<fs::path> folder = fs::path();
    if (args.at(0) == "github")
      folder = import::clone_github(pos.at(0), branch, repos, std::move(opts), sink,
                                    ms("--probe-limit-ms", milliseconds(import::kGhProbeLimit)));
    else if (args.at(0) == "git")
      folder = import::clone_git(pos.at(0), branch, repos, std::move(opts), sink);
    else if (auto switched = import::switch_branch(pos.at(0), pos.at(1), opts, sink); !switched)
      folder = std::unexpected(switched.error());
    if (!folder) {
      r.status = 1;
      r.err = folder.error().display() + "\n";
    } else if (!folder->empty()) {
      r.out += pl::text::from_utf8_lossy(folder->native()) + "\n";
    }
    return r;
  }
  static std::string last_line(const std::string& out) {
    std::string s = out.substr(0, out.size() - (out.ends_with('\n') ? 1 : 0));
    return s.substr(s.rfind('\n') == std::string::npos ? 0 : s.rfind('\n') + 1);
  }
  std::optional<testkit::FakeCall> clone_call() const {
    for (auto& c : tools.calls("git"))
      if (std::find(c.argv.begin(), c.argv.end(), "clone") != c.argv.end()) return c;
    return std::nullopt;
  }
};

std::string joined(const std::vector<std::string>& words) {
  std::string s;
  for (const auto& w : words) s += (s.empty() ? "" : " ") + w;
  return s;
}

TEST_F(Clones, GitHubWithGitWhenGhIsNotSignedIn) {
  tools.fake("gh", R"({"rules":[{"when":{"prefix":["auth","status"]},"exit":1,"stderr":"not logged in\n"}]})");
  if (auto why = tools.shadowed()) GTEST_SKIP() << *why;
  make_bare();
  const fs::path dest = repos / "owner-name";

  auto r = clone({"github", "owner/name"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("info $ GIT_TERMINAL_PROMPT=0 git " + kGitStart + " https://github.com/owner/name.git " +
                       dest.string() + "\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("not logged in"), std::string::npos);  // nothing of the sign-in check reaches the log
  EXPECT_EQ(last_line(r.out), dest.string());
  EXPECT_EQ(testkit::read_file(dest / "README"), "hello\n");
  auto gh = tools.calls("gh");
  ASSERT_EQ(gh.size(), 1u);
  EXPECT_EQ(gh[0].argv, (std::vector<std::string>{"auth", "status", "--hostname", "github.com"}));
  EXPECT_EQ(gh[0].cwd, repos.string());

  r = clone({"github", "https://github.com/owner/name/tree/main"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(last_line(r.out), (repos / "owner-name-2").string());

  r = clone({"github", "owner/name", "--branch", "dev"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fs::exists(repos / "owner-name-3/DEV.txt"));

  // Switching the first clone to dev, then to a branch that does not exist.
  r = clone({"switch", dest.string(), "dev"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("info $ GIT_TERMINAL_PROMPT=0 git -c core.fsmonitor=false -c core.hooksPath=/dev/null fetch "
                       "--depth 50 origin +refs/heads/dev:refs/remotes/origin/dev\n"),
            std::string::npos)
      << r.out;
  EXPECT_TRUE(fs::exists(dest / "DEV.txt"));
  EXPECT_EQ(testkit::run_program("git", {"-C", dest.string(), "rev-parse", "--abbrev-ref", "HEAD"}).out, "dev\n");
  r = clone({"switch", dest.string(), "nope"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Could not switch to the branch nope: couldn't find remote ref refs/heads/nope.\n");
  EXPECT_TRUE(fs::exists(dest / "DEV.txt"));  // left as it was
}

TEST_F(Clones, OtherHostWithGit) {
  tools.fake("gh");
  if (auto why = tools.shadowed()) GTEST_SKIP() << *why;
  make_bare();
  auto r = clone({"git", " https://gitlab.com/group/project.git "});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(last_line(r.out), (repos / "project").string());
  EXPECT_TRUE(fs::exists(repos / "project/README"));
  EXPECT_TRUE(tools.calls("gh").empty());  // no sign-in probe off GitHub

  r = clone({"git", "https://me:hunter2@gitlab.com/group/project.git"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.find("hunter2"), std::string::npos) << r.err;
  EXPECT_EQ(r.out, "");
}

TEST_F(Clones, FailedCloneLeavesNoFolder) {
  tools.fake("gh", R"({"rules":[{"when":{"prefix":["auth"]},"exit":1}]})");
  tools.fake("git", R"({"rules":[{"when":{"contains":["clone"]},"mkdir":["{arg:-1}/.git"],
      "stderr":"Cloning into 'x'...\nfatal: repository 'https://github.com/owner/name.git/' not found\n\n","exit":128}]})");
  if (auto why = tools.shadowed()) GTEST_SKIP() << *why;
  auto r = clone({"github", "owner/name"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "Could not clone owner/name: repository 'https://github.com/owner/name.git/' not found. If it is private, "
            "sign in with `gh auth login` first.\n");
  EXPECT_FALSE(fs::exists(repos / "owner-name"));
  auto call = clone_call();
  ASSERT_TRUE(call);
  EXPECT_TRUE(joined(call->argv).starts_with(kGitStart)) << joined(call->argv);
  EXPECT_EQ(call->env.at("GIT_TERMINAL_PROMPT"), "0");

  // Off GitHub the hint speaks of git's own credentials.
  r = clone({"git", "git@gitlab.com:group/project.git"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "Could not clone git@gitlab.com:group/project.git: repository 'https://github.com/owner/name.git/' not "
            "found. If it is private, check that git has your credentials or SSH key.\n");
  EXPECT_FALSE(fs::exists(repos / "project"));
}

TEST_F(Clones, GhRouteWhenSignedIn) {
  tools.fake("gh", R"({"rules":[
      {"when":{"prefix":["auth","status"]},"exit":0},
      {"when":{"prefix":["repo","clone","owner/name"]},"mkdir":["{arg:4}"],"write":[["{arg:4}/README","via gh"]]},
      {"when":{"prefix":["repo","clone"]},"mkdir":["{arg:4}"],
       "stderr":"GraphQL: Could not resolve to a Repository with the name 'owner/gone'. (repository)\n","exit":1}]})");
  if (auto why = tools.shadowed()) GTEST_SKIP() << *why;
  auto r = clone({"github", "owner/name", "--branch", "release/1.2"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(last_line(r.out), (repos / "owner-name").string());
  EXPECT_EQ(testkit::read_file(repos / "owner-name/README"), "via gh");
  auto calls = tools.calls("gh");
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1].argv, (std::vector<std::string>{"repo", "clone", "owner/name", (repos / "owner-name").string(),
                                                     "--", "--depth", "50", "--branch", "release/1.2"}));
  EXPECT_EQ(calls[1].env.at("GIT_TERMINAL_PROMPT"), "0");

  r = clone({"github", "owner/gone"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "Could not clone owner/gone: GraphQL: Could not resolve to a Repository with the name 'owner/gone'. "
            "(repository).\n");  // no hint on the gh route
  EXPECT_FALSE(fs::exists(repos / "owner-gone"));
}

TEST_F(Clones, StoppedOrTooLongLeavesNoFolder) {
  tools.fake("gh", R"({"rules":[{"when":{"prefix":["auth"]},"exit":1}]})");
  tools.fake("git", R"({"rules":[{"when":{"contains":["clone"]},"mkdir":["{arg:-1}"],"sleep_ms":60000}]})");
  if (auto why = tools.shadowed()) GTEST_SKIP() << *why;
  auto r = clone({"github", "owner/name", "--cancel-after-ms", "1000"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Stopped.\n");
  EXPECT_NE(r.out.find("info Stopped.\n"), std::string::npos) << r.out;
  EXPECT_FALSE(fs::exists(repos / "owner-name"));

  r = clone({"github", "owner/name", "--limit-ms", "300"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "Could not clone owner/name: it took too long (15 minutes). Check the connection and try again.\n");
  EXPECT_FALSE(fs::exists(repos / "owner-name"));
}

// A sign-in probe that does not answer in time counts as signed out: git is used.
TEST_F(Clones, SlowGhProbeMeansGit) {
  tools.fake("gh", R"({"rules":[{"when":{"prefix":["auth"]},"sleep_ms":60000}]})");
  tools.fake("git", R"({"rules":[{"when":{"contains":["clone"]},"stderr":"fatal: repository 'x' not found\n","exit":128}]})");
  if (auto why = tools.shadowed()) GTEST_SKIP() << *why;
  auto r = clone({"github", "owner/name", "--probe-limit-ms", "200"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Could not clone owner/name: repository 'x' not found. If it is private, sign in with `gh auth login` first.\n");
  EXPECT_TRUE(clone_call());
}

}  // namespace
