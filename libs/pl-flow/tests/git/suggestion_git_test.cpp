// Destination suggestions through pl-probe on products whose folders have real
// git remotes (set, never contacted), with a fake gh standing in for GitHub's
// program through PORTLARK_GH.
#include <gtest/gtest.h>

#include "pl/json/json.hpp"
#include "pl/library/context.hpp"
#include "testkit/kinds.hpp"
#include "testkit/testkit.hpp"

namespace {

namespace fs = std::filesystem;
using testkit::write_file;

struct SuggestProbe : ::testing::Test {
  testkit::TempDir t;
  testkit::FakeBin bin{t / "home"};
  fs::path home = t / "store";
  fs::path folder = t / "app";

  void SetUp() override { bin.add("gh", "exit 1"); }
  // A product with a linux target in a git folder whose origin is `remote`.
  void product(std::optional<std::string> remote, bool with_target = true) {
    testkit::GitRepo repo(folder);
    if (remote) repo.git({"remote", "add", "origin", *remote});
    auto ctx = pl::Context::open_for_tests(home);
    ASSERT_TRUE(ctx);
    pl::model::Product p;
    p.id = "demo";
    p.name = "Demo";
    p.root = folder;
    p.added = "2024-01-01T00:00:00Z";
    if (with_target) {
      pl::model::Target linux;
      linux.id = linux.name = "linux";
      linux.platform = pl::model::Platform::linux;
      linux.stack = pl::model::Stack::other;
      p.targets.push_back(linux);
    }
    ASSERT_TRUE(ctx->store.save_product(p));
  }
  testkit::RunResult probe(std::vector<std::string> args) const {
    args.insert(args.begin(), "suggest");
    auto env = bin.env();
    env["PORTLARK_HOME"] = home.string();
    env["PORTLARK_SECRETS"] = "memory";
    env["PORTLARK_GH"] = (bin.bin_dir() / "gh").string();
    env["GIT_CONFIG_GLOBAL"] = "/dev/null";
    env["GIT_CONFIG_NOSYSTEM"] = "1";
    return testkit::run_probe(args, env);
  }
  pl::json::Value list(std::vector<std::string> more = {}) {
    std::vector<std::string> args = {"list", "demo"};
    args.insert(args.end(), more.begin(), more.end());
    auto r = probe(args);
    EXPECT_EQ(r.status, 0) << r.err;
    auto v = pl::json::parse_value(r.out);
    EXPECT_TRUE(v && v->as_array()) << r.out;
    return v ? *v : pl::json::Value(pl::json::Array{});
  }
  static std::string text(const pl::json::Value& v, std::string_view key) {
    const auto* m = v.find(key);
    return m && m->as_string() ? *m->as_string() : pl::json::to_compact(m ? *m : pl::json::Value());
  }
  size_t gh_calls() const { return bin.calls("gh").size(); }
};

TEST_F(SuggestProbe, NothingToGoOnGivesThisMacOnly) {
  product(std::nullopt, false);
  auto l = list({"--offline"});
  ASSERT_EQ(l.as_array()->size(), 1u);
  const auto& only = (*l.as_array())[0];
  EXPECT_EQ(text(only, "kind"), "this-mac");
  EXPECT_EQ(text(only, "label"), "This computer (test)");
  EXPECT_EQ(text(only, "why"), "Copies the files to a folder here. No account.");
  auto added = probe({"add", "demo", "this-mac", "{}"});
  ASSERT_EQ(added.status, 0) << added.err;
  EXPECT_EQ(added.out, "{\"index\":0,\"note\":null}\n");
  EXPECT_EQ(list({"--offline"}).as_array()->size(), 0u);
  auto needs = probe({"needs", "demo", "0"});
  ASSERT_EQ(needs.status, 0) << needs.err;
  EXPECT_EQ(needs.out, "[]\n");
  EXPECT_EQ(gh_calls(), 0u);
}

TEST_F(SuggestProbe, GitHubRemoteSignedOut) {
  product("git@github.com:owner/app.git");
  auto l = list();
  ASSERT_GE(l.as_array()->size(), 2u);
  const auto& gh = l.as_array()->front();
  EXPECT_EQ(text(gh, "kind"), "github-releases");
  EXPECT_EQ(text(gh, "label"), "GitHub Releases (owner/app)");
  EXPECT_EQ(text(gh, "why"), "Your code is on GitHub (owner/app).");
  EXPECT_EQ(pl::json::to_compact(*gh.at_path({"config", "settings"})), R"({"repo":"owner/app"})");
  EXPECT_EQ(pl::json::to_compact(*gh.find("settings")), R"({"repo":"owner/app"})");
  ASSERT_TRUE(gh.find("needs")->as_array());
  EXPECT_EQ(*gh.find("needs")->as_array()->back().as_string(), "GitHub sign in");
  EXPECT_EQ(text(l.as_array()->back(), "kind"), "this-mac");
  // Nothing found is not kept: the next list asks again.
  list();
  EXPECT_EQ(gh_calls(), 2u);
  EXPECT_FALSE(fs::exists(home / "tmp/gh-login.json"));

  auto answer = probe({"answer", "demo", "--agent"});
  ASSERT_EQ(answer.status, 0) << answer.err;
  auto v = pl::json::parse_value(answer.out);
  ASSERT_TRUE(v && v->as_array());
  EXPECT_EQ(text(v->as_array()->front(), "number"), "1");
  EXPECT_EQ(text(v->as_array()->front().find("needs")->as_array()->back(), "how"),
            "gh auth login, or add a token in the app: Accounts");
}

TEST_F(SuggestProbe, SignedInIsAskedOnceWithinFiveMinutes) {
  bin.add("gh", "echo octo-cat");
  product("https://github.com/owner/app.git");
  for (int i = 0; i < 2; ++i) {
    const auto needs = *list().as_array()->front().find("needs")->as_array();
    for (const auto& n : needs) EXPECT_NE(*n.as_string(), "GitHub sign in");
  }
  EXPECT_EQ(gh_calls(), 1u);
  // Offline, the login is not asked for.
  list({"--offline"});
  EXPECT_EQ(gh_calls(), 1u);
}

TEST_F(SuggestProbe, RemotesOfOtherHosts) {
  struct Case {
    std::string remote;
    std::string first_kind, label, why, settings;
    size_t gh_calls;
  };
  const std::vector<Case> cases = {
      {"https://me:pw@gitlab.example.com/group/app.git", "gitlab-releases", "GitLab Releases (group/app)",
       "Your code is on gitlab.example.com (group/app).", R"({"host":"gitlab.example.com","repo":"group/app"})", 0},
      {"git@gitlab.com:group/app.git", "gitlab-releases", "GitLab Releases (group/app)",
       "Your code is on gitlab.com (group/app).", R"({"repo":"group/app"})", 0},
      {"git@work-alias:owner/app.git", "github-releases", "GitHub Releases",
       "Your code is on work-alias; a release here needs a GitHub repository.", "{}", 0},
      {"https://me:pw@github.com/owner/app", "github-releases", "GitHub Releases (owner/app)",
       "Your code is on GitHub (owner/app).", R"({"repo":"owner/app"})", 1},
  };
  for (const Case& c : cases) {
    fs::remove_all(folder);
    fs::remove_all(home);
    product(c.remote);
    const size_t before = gh_calls();
    auto l = list();
    ASSERT_FALSE(l.as_array()->empty());
    const auto& first = l.as_array()->front();
    EXPECT_EQ(text(first, "kind"), c.first_kind) << c.remote;
    EXPECT_EQ(text(first, "label"), c.label) << c.remote;
    EXPECT_EQ(text(first, "why"), c.why) << c.remote;
    EXPECT_EQ(pl::json::to_compact(*first.at_path({"config", "settings"})), c.settings) << c.remote;
    EXPECT_EQ(gh_calls() - before, c.gh_calls) << c.remote;
  }
}

TEST_F(SuggestProbe, ReleaseFilesAndManifestsWithoutARemote) {
  product(std::nullopt);
  write_file(folder / ".goreleaser.yaml", "release:\n  github:\n    owner: acme\n    name: tool\n");
  auto l = list({"--offline"});
  EXPECT_EQ(text(l.as_array()->front(), "why"), "Releases go to acme/tool (from .goreleaser.yaml).");
  EXPECT_EQ(gh_calls(), 0u);
  // A manifest naming a GitHub repository makes the login worth asking for.
  fs::remove(folder / ".goreleaser.yaml");
  write_file(folder / "package.json", R"({"repository":"github:acme/tool"})");
  list();
  EXPECT_EQ(gh_calls(), 1u);
}

TEST_F(SuggestProbe, AFailingGitOrAMissingFolderOnlyShrinksTheFacts) {
  product("git@github.com:owner/app.git");
  bin.add("git", "exit 128");
  auto l = list();
  ASSERT_FALSE(l.as_array()->empty());
  EXPECT_EQ(text(l.as_array()->front(), "why"), "Needs a GitHub repository (owner/name).");
  EXPECT_EQ(gh_calls(), 0u);
  fs::remove_all(folder);
  EXPECT_EQ(text(list().as_array()->back(), "kind"), "this-mac");
  auto gone = probe({"list", "other"});
  EXPECT_EQ(gone.status, 1);
  EXPECT_EQ(gone.err, "not found: product other\n");
}

TEST_F(SuggestProbe, TextVerbs) {
  product(std::nullopt);
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;
  };
  const std::string needs =
      R"([{"kind":"secret","key":"github:token","label":"GitHub token"},{"kind":"setting","key":"repo","label":"Repository"}])";
  const std::vector<Case> cases = {
      {{"still-needs", needs, "demo", "1"},
       0,
       "Still needs: GitHub token (portlark accounts set github:token, or in the app: Accounts), Repository (--set "
       "repo=...). Set settings with `portlark destinations set demo 1 --set key=value`. Secrets are stored with "
       "`portlark accounts set <key>` or by the person in the Portlark app (Accounts).\n"},
      {{"still-needs", needs, "demo", "1", "--agent"},
       0,
       "Still needs: GitHub token (in the app: Accounts), Repository (settings: {repo: ...}). Set settings with "
       "add_destination with destination 1 and settings. Secrets are added by the person in the Portlark app "
       "(Accounts).\n"},
      {{"remote", "git@github.com:owner/app.git"}, 0, R"({"github":"owner/app","host":null,"path":null})" "\n"},
      {{"remote", "https://me:pw@gitlab.example.com/group/app.git"},
       0,
       R"({"github":null,"host":"gitlab.example.com","path":"group/app"})" "\n"},
      {{"add", "demo", "netlify", "{}"}, 0, R"({"index":0,"note":"Netlify was not suggested for this product; check it fits."})" "\n"},
      {{"add", "demo", "command", "{}", "--agent"}, 1, ""},
      {{"add", "demo", "nope", "{}"}, 1,
       "Portlark does not know the destination nope. Did you mean npm? Known kinds: " + testkit::destination_kinds() +
           ", test-kind.\n"},
  };
  for (const Case& c : cases) {
    auto r = probe(c.args);
    EXPECT_EQ(r.status, c.status) << c.args[0] << r.err;
    if (!c.out.empty()) {
      EXPECT_EQ(c.status == 0 ? r.out : r.err, c.out) << c.args[0];
    }
  }
}

}  // namespace
