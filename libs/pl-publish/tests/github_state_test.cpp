// The GitHub helpers used outside a destination: the login publishing acts
// as and its cache, the git state of a folder against real repositories, and
// asset names.
#include <gtest/gtest.h>

#include "pl/base/clock.hpp"
#include "pl/json/in_order.hpp"
#include "pl/json/json.hpp"
#include "pl/library/context.hpp"
#include "pl/publish/kinds/github.hpp"
#include "testkit/scoped_env.hpp"
#include "testkit/testkit.hpp"

namespace {

namespace fs = std::filesystem;
namespace github = pl::publish::github;

// Each test starts with its own temporary folder, so no cached login carries over. The order of
// members matters, since bin is built from t. ctx is optional because opening the store can fail,
// and that is checked in SetUp.
struct OwnLogin : ::testing::Test {
  testkit::TempDir t;
  testkit::FakeBin bin{t / "home"};
  std::optional<pl::Context> ctx;
  std::string gh;

  void SetUp() override {
    auto opened = pl::Context::open_for_tests(t / "store");
    ASSERT_TRUE(opened) << opened.error().display();
    ctx.emplace(std::move(*opened));
    answer("echo octo-cat");
  }
  // Swaps the script but not its path, so a new answer leaves the cache key as it was. The call
  // count runs on across swaps.
  void answer(std::string_view body) {
    bin.add("gh", body);
    gh = (bin.bin_dir() / "gh").string();
  }
  fs::path cache() const { return t / "store/tmp/gh-login.json"; }
  size_t calls() const { return bin.calls("gh").size(); }
  int64_t now() const { return pl::clock::unix_seconds(); }
  // The cache key is the program path plus whether a token is stored: for /x/gh without one it is
  // "/x/gh|false".
  std::string key(bool token) const { return gh + (token ? "|true" : "|false"); }
};

// The runner's own waits move a fake clock, so these tests date the cache
// against the real one, well away from the edges.
TEST_F(OwnLogin, AsksOnceAndKeepsTheAnswer) {
  // Read before the first call, so the stored time cannot be earlier even if the second ticks over
  // in between.
  const int64_t before = now();
  EXPECT_EQ(github::own_login(*ctx, gh), "octo-cat");
  auto kept = pl::json::parse_in_order(testkit::read_file(cache()));
  ASSERT_TRUE(kept);
  EXPECT_EQ(pl::json::to_compact(*kept->find("key")), "\"" + key(false) + "\"");
  EXPECT_GE(*kept->find("at")->as_i64(), before);
  EXPECT_EQ(github::own_login(*ctx, gh), "octo-cat");
  EXPECT_EQ(calls(), 1u);

  // A stored token changes the key and goes to gh in its environment.
  answer(R"([ "$GH_TOKEN" = ghp_stored ] && echo token-owner || echo octo-cat)");
  // The key goes from "|false" to "|true", so the octo-cat entry no longer fits and gh is asked
  // again. The script says token-owner only if the token reached it.
  ASSERT_TRUE(ctx->secrets.set("github:token", "ghp_stored"));
  EXPECT_EQ(github::own_login(*ctx, gh), "token-owner");
  EXPECT_NE(testkit::read_file(cache()).find(key(true)), std::string::npos);
  EXPECT_EQ(github::own_login(*ctx, gh), "token-owner");
  // The file holds one entry, and the "|true" one replaced the first. Going back to "|false"
  // therefore finds nothing and costs a third call.
  ASSERT_TRUE(ctx->secrets.delete_("github:token"));
  EXPECT_EQ(github::own_login(*ctx, gh), "octo-cat");
  EXPECT_EQ(calls(), 3u);
}

TEST_F(OwnLogin, IgnoresACacheThatDoesNotFit) {
  const std::string k = key(false);
  const std::string at = std::to_string(now());
  // Each text spoils one thing: not JSON, not an object, another key, a time 60 seconds ahead, an
  // entry 310 seconds old, a time held as a string, a login that is a number, and no login.
  const std::string cases[] = {
      "not json",
      "[]",
      R"({"key":"other|false","at":)" + at + R"(,"login":"cached"})",
      R"({"key":")" + k + R"(","at":)" + std::to_string(now() + 60) + R"(,"login":"cached"})",
      R"({"key":")" + k + R"(","at":)" + std::to_string(now() - 310) + R"(,"login":"cached"})",
      R"({"key":")" + k + R"(","at":")" + at + R"(","login":"cached"})",
      R"({"key":")" + k + R"(","at":)" + at + R"(,"login":7})",
      R"({"key":")" + k + R"(","at":)" + at + "}",
  };
  size_t asked = 0;
  // The planted login is "cached" and gh says octo-cat, so an entry accepted by mistake shows in
  // the name as well as in the count.
  for (const auto& text : cases) {
    testkit::write_file(cache(), text);
    EXPECT_EQ(github::own_login(*ctx, gh), "octo-cat") << text;
    EXPECT_EQ(calls(), ++asked) << text;
  }
  // An entry 280 seconds old is still used while one of 310 is not, so the age limit lies between
  // the two.
  testkit::write_file(cache(), R"({"key":")" + k + R"(","at":)" + std::to_string(now() - 280) + R"(,"login":"cached"})");
  EXPECT_EQ(github::own_login(*ctx, gh), "cached");
  EXPECT_EQ(calls(), asked);
}

TEST_F(OwnLogin, BadAnswersGiveNoneAndAreNotKept) {
  // An underscore, a space, two lines, a good name with a failing exit status, and no output at
  // all.
  const std::string answers[] = {"echo octo_cat", "echo 'octo cat'", "echo 'error: not signed in'; echo x",
                                 "echo octo-cat; exit 1", "true"};
  for (const auto& body : answers) {
    answer(body);
    EXPECT_FALSE(github::own_login(*ctx, gh)) << body;
    // This holds because no good answer came earlier in the test; one would have left a file
    // behind.
    EXPECT_FALSE(fs::exists(cache())) << body;
  }
  // A program that cannot be started gives no login, just as a bad answer does.
  EXPECT_FALSE(github::own_login(*ctx, (t / "no-such-gh").string()));
  // A store whose "tmp" cannot be made still answers.
  testkit::write_file(t / "store/tmp", "a file");
  answer("echo octo-cat");
  EXPECT_EQ(github::own_login(*ctx, gh), "octo-cat");
}

// The gh that PORTLARK_GH names, found with the HOME and PATH this test sets.
TEST(OwnLoginGh, ThroughPortlarkGh) {
  testkit::TempDir t;
  testkit::FakeTools tools(t / "home");
  tools.fake("gh", R"({"rules":[{"when":{"args":["api","user","--jq",".login"]},"stdout":"octo_cat\n"}]})");
  auto env = tools.env();
  env["PORTLARK_GH"] = (tools.bin_dir() / "gh").string();
  // Has to be in place before gh_program() is called, which reads the variable.
  testkit::ScopedEnv scoped(env);
  auto ctx = pl::Context::open_for_tests(t / "store");
  ASSERT_TRUE(ctx);
  EXPECT_EQ(github::own_login(*ctx, github::gh_program()), std::nullopt);
  EXPECT_FALSE(fs::exists(t / "store/tmp/gh-login.json"));

  // The output ends in a newline and the expected login does not, so the line end is stripped
  // before the name is judged.
  tools.fake("gh", R"({"rules":[{"when":{"args":["api","user","--jq",".login"]},"stdout":"octo-cat\n"}]})");
  for (int i = 0; i < 2; ++i) EXPECT_EQ(github::own_login(*ctx, github::gh_program()), "octo-cat");
  EXPECT_EQ(tools.calls("gh").size(), 2u);  // the refused answer, then one for both
  auto cache = pl::json::parse_in_order(testkit::read_file(t / "store/tmp/gh-login.json"));
  ASSERT_TRUE(cache);
  std::vector<std::string> keys;
  // The in-order parser keeps members as written, so this pins their order in the file too.
  for (const auto& [k, v] : *cache->as_object()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"key", "at", "login"}));
  EXPECT_EQ(*cache->find("key")->as_string(), env["PORTLARK_GH"] + "|false");

  // The entry just kept is still fresh, but a stored token makes its "|false" key wrong, hence the
  // third call.
  ASSERT_TRUE(ctx->secrets.set("github:token", "ghp_x1234"));
  EXPECT_EQ(github::own_login(*ctx, github::gh_program()), "octo-cat");
  ASSERT_EQ(tools.calls("gh").size(), 3u);
}

TEST(HeadState, AgainstRealRepositories) {
  testkit::TempDir t;
  EXPECT_FALSE(github::head_state(t.path()));
  EXPECT_FALSE(github::head_state(t / "missing"));
  testkit::GitRepo work(t / "work");
  EXPECT_FALSE(github::head_state(work.dir())) << "no commit yet";
  const std::string commit = work.commit("one");
  EXPECT_FALSE(github::head_state(work.dir())) << "no remote";

  // An ASSERT inside a lambda leaves only the lambda: a failed git command marks the test as
  // failed, but the lines after the call still run.
  auto git = [](const std::vector<std::string>& args) {
    auto r = testkit::run_program("git", args);
    ASSERT_EQ(r.status, 0) << r.err;
  };
  git({"init", "--quiet", "--bare", "--initial-branch=trunk", (t / "remote.git").string()});
  work.git({"remote", "add", "origin", (t / "remote.git").string()});
  // The remote is known but nothing has been pushed or fetched, so the branch name is the fallback
  // origin/main and the commit counts as not there.
  EXPECT_EQ(github::head_state(work.dir()), (github::HeadState{commit, "origin/main", false}));

  work.git({"push", "--quiet", "origin", "HEAD:trunk"});
  // The push went to trunk and no origin/main exists, yet on_remote is true: it does not depend on
  // the branch named beside it.
  EXPECT_EQ(github::head_state(work.dir()), (github::HeadState{commit, "origin/main", true}));
  EXPECT_EQ(pl::json::to_compact(*github::head_state(work.dir())),
            R"({"commit":")" + commit + R"(","remote_branch":"origin/main","on_remote":true})");

  // Cloning records the remote's default branch as origin/HEAD, which is where origin/trunk comes
  // from. Deleting that record below brings back the fallback name.
  git({"clone", "--quiet", (t / "remote.git").string(), (t / "clone").string()});
  testkit::GitRepo clone(t / "clone");
  EXPECT_EQ(github::head_state(clone.dir()), (github::HeadState{commit, "origin/trunk", true}));
  clone.git({"remote", "set-head", "origin", "--delete"});
  EXPECT_EQ(github::head_state(clone.dir()), (github::HeadState{commit, "origin/main", true}));
  clone.write("f", "x");
  clone.commit("local only");
  EXPECT_FALSE(github::head_state(clone.dir())->on_remote);
  EXPECT_FALSE(github::head_state(t.path()));
}

TEST(AssetName, AsGitHubStoresIt) {
  // Characters outside the kept set turn into dots, runs of dots shrink to one, and dots at the
  // ends go. "(beta) tool" becomes ".beta..tool" and then "beta.tool"; a name of dots alone ends
  // up empty.
  const std::pair<std::string, std::string> cases[] = {
      {"My App 1.0.dmg", "My.App.1.0.dmg"}, {"a..b", "a.b"},       {"(beta) tool+x_64.zip", "beta.tool+x_64.zip"},
      {" .lead.dmg. ", "lead.dmg"},         {"caf\xc3\xa9.zip", "caf.zip"}, {"...", ""},
  };
  for (const auto& [name, want] : cases) EXPECT_EQ(github::asset_name(name), want) << name;
}

}  // namespace
