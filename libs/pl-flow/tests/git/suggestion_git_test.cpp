// Destination suggestions on products whose folders have real git remotes
// (set, never contacted), with a fake gh standing in for GitHub's program
// through PORTLARK_GH.
#include <gtest/gtest.h>

#include "pl/flow/suggestion.hpp"
#include "pl/json/json.hpp"
#include "pl/library/context.hpp"
#include "pl/publish/destination.hpp"
#include "testkit/kinds.hpp"
#include "testkit/scoped_env.hpp"
#include "testkit/testkit.hpp"

namespace {

namespace fs = std::filesystem;
namespace json = pl::json;
namespace dest = pl::flow::destinations;
using testkit::write_file;

// product() saves a product whose folder is a git repository, and list() or add() then gathers
// facts about it and asks for suggestions or adds a destination. Both set the fake environment for
// the length of one call, so gh and the git settings come from the fixture. The tests compare the
// answers as JSON and count the runs of gh, because when the login is asked for matters as much as
// what is suggested. The gh from SetUp exits 1, which stands for signed out; a test that needs
// another answer replaces it.
struct Suggest : ::testing::Test {
  testkit::TempDir t;
  testkit::FakeBin bin{t / "home"};
  fs::path home = t / "store";
  fs::path folder = t / "app";
  std::optional<pl::Context> ctx;

  void SetUp() override {
    bin.add("gh", "exit 1");
    auto opened = pl::Context::open_for_tests(home);
    ASSERT_TRUE(opened) << opened.error().display();
    ctx.emplace(std::move(*opened));
  }
  // A product with a linux target in a git folder whose origin is `remote`.
  void product(std::optional<std::string> remote, bool with_target = true) {
    testkit::GitRepo repo(folder);
    // Without a remote the folder is still a repository, just one with no origin.
    if (remote) repo.git({"remote", "add", "origin", *remote});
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
  // The fake programs found from the fixture's home; none of the person's git settings.
  testkit::Env env() const {
    auto env = bin.env();
    env["PORTLARK_GH"] = (bin.bin_dir() / "gh").string();
    // A person's own git configuration could rewrite remote addresses, for example with
    // url.insteadOf, and change the hosts the tests expect.
    env["GIT_CONFIG_GLOBAL"] = "/dev/null";
    env["GIT_CONFIG_NOSYSTEM"] = "1";
    return env;
  }
  dest::Facts facts(const pl::model::Product& p, bool offline) {
    // The offline way is not handed the context, only the product.
    return offline ? dest::gather_facts_offline(p) : dest::gather_facts(*ctx, p);
  }
  // Each suggestion with its prepared settings also beside it, as the answers show them.
  json::Value list(bool offline = false) {
    // Set before the facts are gathered, since that is when the programs are run, and undone when
    // the function returns.
    testkit::ScopedEnv scoped(env());
    const auto p = ctx->store.product("demo");
    EXPECT_TRUE(p) << p.error().display();
    json::Array out;
    // A product that could not be read gives an empty list, as EXPECT_TRUE does not stop the
    // function.
    if (!p) return json::Value(std::move(out));
    for (const auto& s : dest::suggest_with(*ctx, *p, facts(*p, offline))) {
      json::Value v = json::to_value(s);
      // The unchecked push does not look for an existing key, so it relies on the suggestion's own
      // JSON having no "settings" at its top level; there they sit under "config".
      v.as_object()->push_back_unchecked("settings", json::to_value(s.config.settings));
      out.push_back(std::move(v));
    }
    return json::Value(std::move(out));
  }
  // The destination added, as "index note", or the refusal.
  std::string add(std::string_view kind, bool agent = false) {
    testkit::ScopedEnv scoped(env());
    // Facts are gathered the online way here, so add() may run gh where list(true) would not.
    const auto added = dest::add_kind_with(*ctx, "demo", kind, {}, facts(*ctx->store.product("demo"), false), agent);
    if (!added) return "error: " + added.error().display();
    return std::to_string(added->index) + " " + added->note.value_or("-");
  }
  static std::string text(const pl::json::Value& v, std::string_view key) {
    const auto* m = v.find(key);
    // A string comes back without quotes, anything else as compact JSON, and a missing key as
    // "null". A number 1 and a string "1" therefore read the same.
    return m && m->as_string() ? *m->as_string() : pl::json::to_compact(m ? *m : pl::json::Value());
  }
  size_t gh_calls() const { return bin.calls("gh").size(); }
};

TEST_F(Suggest, NothingToGoOnGivesThisMacOnly) {
  product(std::nullopt, false);
  auto l = list(true);
  ASSERT_EQ(l.as_array()->size(), 1u);
  const auto& only = (*l.as_array())[0];
  EXPECT_EQ(text(only, "kind"), "this-mac");
  EXPECT_EQ(text(only, "label"), "This computer (test)");
  EXPECT_EQ(text(only, "why"), "Copies the files to a folder here. No account.");
  // Index 0 is the product's first destination, and "-" means that it was added without a note.
  EXPECT_EQ(add("this-mac"), "0 -");
  // Once the product has the destination it is not suggested again, which leaves the list empty.
  EXPECT_EQ(list(true).as_array()->size(), 0u);
  {
    testkit::ScopedEnv scoped(env());
    EXPECT_EQ(json::to_compact(dest::needs_for(*ctx, ctx->store.product("demo")->destinations.at(0), false)), "[]");
  }
  // This holds even though add() gathered its facts online: with no GitHub remote there is no
  // login worth asking about.
  EXPECT_EQ(gh_calls(), 0u);
}

TEST_F(Suggest, GitHubRemoteSignedOut) {
  product("git@github.com:owner/app.git");
  auto l = list();
  // At least two, because the checks look at the front and the back: GitHub Releases leads and
  // this computer comes last.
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
  // One call for each of the two lists: a failed login is asked about again, unlike the successful
  // one in the next test.
  EXPECT_EQ(gh_calls(), 2u);
  EXPECT_FALSE(fs::exists(home / "tmp/gh-login.json"));

  std::optional<json::Value> v;
  {
    // suggest_with and facts are called directly here, without list(), so the environment has to
    // be set by hand.
    testkit::ScopedEnv scoped(env());
    const auto p = *ctx->store.product("demo");
    v = dest::suggestions_answer(*ctx, dest::suggest_with(*ctx, p, facts(p, false)), true);
  }
  ASSERT_TRUE(v->as_array());
  EXPECT_EQ(text(v->as_array()->front(), "number"), "1");
  EXPECT_EQ(text(v->as_array()->front().find("needs")->as_array()->back(), "how"),
            "gh auth login");
}

TEST_F(Suggest, SignedInIsAskedOnceWithinFiveMinutes) {
  bin.add("gh", "echo octo-cat");
  product("https://github.com/owner/app.git");
  for (int i = 0; i < 2; ++i) {
    // Copied out by value, because the list it is read from is a temporary that is gone after this
    // statement.
    const auto needs = *list().as_array()->front().find("needs")->as_array();
    for (const auto& n : needs) EXPECT_NE(*n.as_string(), "GitHub sign in");
  }
  // The first round runs gh and the second uses the login kept from it, so two lists cost one
  // call.
  EXPECT_EQ(gh_calls(), 1u);
  // Offline, the login is not asked for.
  list(true);
  EXPECT_EQ(gh_calls(), 1u);
}

TEST_F(Suggest, RemotesOfOtherHosts) {
  struct Case {
    std::string remote;
    std::string first_kind, label, why, settings;
    size_t gh_calls;
  };
  // The user name and password in the https remotes must not show up in a label, reason or
  // setting. gitlab.com needs no host setting while another GitLab host does. An SSH alias hides
  // the real host, so work-alias gets GitHub Releases with empty settings and no call to gh; only
  // the remote on github.com itself makes one.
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
    fs::remove_all(folder);  // the store stays open; the product is saved again
    product(c.remote);
    // The calls add up over the loop, so each case is measured by the difference from here.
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

TEST_F(Suggest, ReleaseFilesAndManifestsWithoutARemote) {
  product(std::nullopt);
  // The owner and name from this file make up acme/tool in the reason below, with no remote
  // needed.
  write_file(folder / ".goreleaser.yaml", "release:\n  github:\n    owner: acme\n    name: tool\n");
  auto l = list(true);
  EXPECT_EQ(text(l.as_array()->front(), "why"), "Releases go to acme/tool (from .goreleaser.yaml).");
  EXPECT_EQ(gh_calls(), 0u);
  // A manifest naming a GitHub repository makes the login worth asking for.
  fs::remove(folder / ".goreleaser.yaml");
  write_file(folder / "package.json", R"({"repository":"github:acme/tool"})");
  list();
  EXPECT_EQ(gh_calls(), 1u);
}

TEST_F(Suggest, AFailingGitOrAMissingFolderOnlyShrinksTheFacts) {
  product("git@github.com:owner/app.git");
  // 128 is the status git itself ends with on a fatal error. The origin set by product() can then
  // not be read, so the reason falls back to the general wording and gh is not run.
  bin.add("git", "exit 128");
  auto l = list();
  ASSERT_FALSE(l.as_array()->empty());
  EXPECT_EQ(text(l.as_array()->front(), "why"), "Needs a GitHub repository (owner/name).");
  EXPECT_EQ(gh_calls(), 0u);
  // The product stays in the store while its folder is gone, and the list still ends with this
  // computer.
  fs::remove_all(folder);
  EXPECT_EQ(text(list().as_array()->back(), "kind"), "this-mac");
  EXPECT_EQ(ctx->store.product("other").error().display(), "not found: product other");
}

TEST_F(Suggest, AddingByKind) {
  product(std::nullopt);
  // Adding by kind is not limited to the suggested ones: netlify is added at index 0, and the note
  // tells the person to check it.
  EXPECT_EQ(add("netlify"), "0 Netlify was not suggested for this product; check it fits.");
  EXPECT_TRUE(add("command", true).starts_with("error: ")) << "an agent may not add its own commands";
  // A refused kind names the closest known one and lists them all; the list comes from the test
  // kit, so this text follows it when a kind is added.
  EXPECT_EQ(add("nope"), "error: Portlark does not know the destination nope. Did you mean npm? Known kinds: " +
                             testkit::destination_kinds() + ".");
}

}  // namespace
