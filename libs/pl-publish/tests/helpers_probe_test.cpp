// pl-probe publish helper verbs, run as a child: accounts and secrets given
// with --secret, the private folder, the token's host from a real git
// repository, pins, and npm's public registry asked of a fake npm.
#include <gtest/gtest.h>

#include "pl/base/text.hpp"
#include "testkit/testkit.hpp"

namespace {

namespace fs = std::filesystem;

struct Probe {
  testkit::TempDir t;
  testkit::FakeTools tools{t / "home"};
  testkit::Env env(bool memory = true) const {
    auto e = tools.env();
    e["PORTLARK_HOME"] = (t / "store").string();
    e["TMPDIR"] = (t / "tmp").string();
    if (memory) e["PORTLARK_SECRETS"] = "memory";
    return e;
  }
  Probe() { fs::create_directories(t / "tmp"); }
  testkit::RunResult run(std::vector<std::string> args, bool memory = true) {
    return testkit::run_program(testkit::programs::probe, args, env(memory), std::nullopt, t.path());
  }
};

const std::string kGh = R"({"kind":"github-releases","label":"GH"})";

TEST(HelpersProbe, AccountsAndSecrets) {
  Probe p;
  auto bad = p.run({"publish", "profile", R"({"kind":"github-releases","label":"GH","settings":{"account":"my work"}})"});
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.err, "GH: \"my work\" is not an account name: use letters, digits, - and _ (up to 32).\n");

  const std::string work = R"({"kind":"github-releases","label":"GH","settings":{"account":"work"}})";
  EXPECT_EQ(p.run({"publish", "profile", work}).out, "work\n");
  EXPECT_EQ(p.run({"publish", "account-for", work, "github:token"}).out, "github:token#work\n");
  auto missing = p.run({"publish", "secret-for", work, "github:token"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err,
            "no secret stored for github:token in the GitHub account \"work\" (github:token#work): add it in "
            "Accounts, or pick another account for GH\n");

  auto found = p.run({"publish", "secret-for", work, "github:token", "--secret", "github:token#work=ghp_value123"});
  EXPECT_EQ(found.status, 0) << found.err;
  EXPECT_EQ(found.out, "found\n");
  EXPECT_EQ(found.out.find("ghp_value123"), std::string::npos);
  EXPECT_TRUE(fs::is_empty(p.t / "tmp")) << "the memory store leaves nothing behind";

  EXPECT_EQ(p.run({"publish", "login-secret-for", kGh, "github:token"}).out, "none\n");
  EXPECT_EQ(p.run({"publish", "login-secret-for", kGh, "github:token", "--secret", "github:token=t0ken-value"}).out,
            "found\n");

  auto keyring = p.run({"publish", "secret-for", work, "github:token", "--secret", "github:token#work=x"}, false);
  EXPECT_EQ(keyring.status, 1);
  EXPECT_EQ(keyring.err, "--secret needs PORTLARK_SECRETS=memory, so that no test value reaches the keyring.\n");
  EXPECT_EQ(p.run({"publish", "secret-for", work, "github:token", "--secret", "novalue"}).err,
            "--secret takes ACCOUNT=VALUE.\n");

  EXPECT_EQ(p.run({"publish", "service-name", "docker:ghcr.io#work"}).out, "ghcr.io\n");
  EXPECT_EQ(p.run({"publish", "account-label", work, "github:token"}).out, "GitHub (work)\n");
}

TEST(HelpersProbe, SecretDirAndSmallTexts) {
  Probe p;
  auto made = p.run({"publish", "secret-dir", "a/b.txt", "hello"});
  EXPECT_EQ(made.status, 0) << made.err;
  EXPECT_EQ(made.out, "700 600\ngone\n");
  EXPECT_TRUE(fs::is_empty(p.t / "tmp"));
  auto out = p.run({"publish", "secret-dir", "../x", "hello"});
  EXPECT_EQ(out.status, 1);
  EXPECT_EQ(out.err, "../x is not a file name inside a private folder\n");
  EXPECT_FALSE(fs::exists(p.t / "x"));
  EXPECT_TRUE(fs::is_empty(p.t / "tmp"));

  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"asset-name", "My App (x64).zip"}, "My.App.x64.zip\n"},
      {{"size", "999999"}, "1000.0 KB\n"},
      {{"host-of", "git@github.com:team/app.git"}, "github.com:team\n"},
      {{"test-base", R"({"kind":"x","label":"T","settings":{"api_base":"http://127.0.0.1:9"}})", "api_base"},
       "http://127.0.0.1:9\n"},
      {{"masked", R"({"program":"npm","args":["publish"]})", "NPM_TOKEN"},
       R"({"program":"npm","args":["publish"],"cwd":"","env":{"NPM_TOKEN":"••••"}})" "\n"},
      {{"docker-account", R"({"kind":"docker","label":"D","settings":{"image":"ghcr.io/me/app"}})"},
       "docker:ghcr.io\n"},
      {{"for-a-mac", "App-windows-x64.zip"}, "false\n"},
      {{"gitlab-host", "ftp://gitlab.example.com"}, "none\n"},
      {{"find-asset", R"({"assets":[{"name":"My.App.x64.zip"}]})", "My App (x64).zip"}, "My.App.x64.zip\n"},
  };
  for (const auto& [args, want] : cases) {
    std::vector<std::string> full = {"publish"};
    full.insert(full.end(), args.begin(), args.end());
    auto r = p.run(full);
    EXPECT_EQ(r.out, want) << args[0] << ": " << r.err;
  }
  auto refused = p.run({"publish", "test-base", R"({"kind":"x","label":"T","settings":{"token_url":"https://oauth.example.com/t"}})", "token_url"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err,
            "T: the test setting token_url may only point at this machine (localhost, 127.0.0.1 or [::1]), not at "
            "oauth.example.com. Remove it.\n");
}

TEST(HelpersProbe, TokenHostFromTheGitRemote) {
  Probe p;
  testkit::GitRepo repo(p.t / "app");
  repo.write("README", "x");
  repo.commit("first");
  repo.git({"remote", "add", "origin", "git@git.company.example:team/app.git"});
  repo.git({"worktree", "add", (p.t / "wt").string()});
  const std::string refusal =
      "GH: this project's git remote is on git.company.example, but the token is for github.com, so nothing is "
      "sent. Set \"host\" in the destination settings to say where the release goes (github.com, or "
      "git.company.example if your token is for it).\n";
  for (const fs::path& folder : {p.t / "app", p.t / "wt"}) {
    auto r = p.run({"publish", "token-host", folder.string(), kGh, "github.com"});
    EXPECT_EQ(r.status, 1) << folder;
    EXPECT_EQ(r.err, refusal);
  }
  repo.git({"remote", "set-url", "origin", "https://github.com/team/app.git"});
  EXPECT_EQ(p.run({"publish", "token-host", (p.t / "wt").string(), kGh, "github.com"}).out, "github.com\n");
}

TEST(HelpersProbe, PinAndVerify) {
  Probe p;
  testkit::write_file(p.t / "App.zip", "zip bytes");
  testkit::write_file(p.t / "site" / "index.html", "<p>hi</p>");
  auto list = "[{\"path\":\"" + (p.t / "App.zip").string() + "\",\"kind\":\"zip\",\"platform\":\"mac_o_s\",\"size\":9}," +
              "{\"path\":\"" + (p.t / "site").string() + "\",\"kind\":\"site\",\"platform\":\"web\",\"size\":0}]";
  auto pinned = p.run({"publish", "pin", list});
  ASSERT_EQ(pinned.status, 0) << pinned.err;
  std::string approved(pl::text::trim_unicode(pinned.out));
  EXPECT_EQ(p.run({"publish", "verify", approved}).status, 0);

  testkit::write_file(p.t / "App.zip", "zip bytez");
  auto changed = p.run({"publish", "verify", approved});
  EXPECT_EQ(changed.status, 1);
  EXPECT_EQ(changed.err, (p.t / "App.zip").string() +
                             " changed after approval (its SHA-256 is not the approved one); nothing was uploaded, "
                             "prepare the publish again\n");
  testkit::write_file(p.t / "App.zip", "zip bytes");
  testkit::write_file(p.t / "site" / "new.css", "");
  EXPECT_EQ(p.run({"publish", "verify", approved}).err,
            (p.t / "site").string() +
                " changed after approval (what is in the folder is not what you approved); nothing was uploaded, "
                "prepare the publish again\n");
}

TEST(HelpersProbe, NpmPublicRegistryIsAskedOfNpm) {
  Probe p;
  p.tools.fake("npm", R"({"rules":[{"when":{"prefix":["config","get","registry"]},)"
                      R"("stdout":" https://registry.npm.example \n"}],"record_env":["npm_config_registry","NPM_CONFIG_REGISTRY"]})");
  auto env = p.env();
  env["npm_config_registry"] = "https://private.example/";
  env["NPM_CONFIG_REGISTRY"] = "https://private.example/";
  auto r = testkit::run_program(testkit::programs::probe, {"publish", "npm-public"}, env, std::nullopt, p.t.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "https://registry.npm.example/\nhttps://npm.example\n");
  auto calls = p.tools.calls("npm");
  ASSERT_EQ(calls.size(), 1u);
  const auto& argv = calls[0].argv;
  ASSERT_EQ(argv.size(), 7u);
  EXPECT_EQ(std::vector<std::string>(argv.begin(), argv.begin() + 3),
            (std::vector<std::string>{"config", "get", "registry"}));
  EXPECT_EQ(argv[3], "--userconfig");
  EXPECT_EQ(argv[5], "--globalconfig");
  EXPECT_EQ(fs::path(argv[4]), fs::path(calls[0].cwd) / "u");
  EXPECT_EQ(fs::path(argv[6]), fs::path(calls[0].cwd) / "g");
  EXPECT_FALSE(calls[0].env.contains("npm_config_registry")) << "npm's own settings in the environment are left out";
  EXPECT_FALSE(calls[0].env.contains("NPM_CONFIG_REGISTRY"));
  EXPECT_FALSE(fs::exists(calls[0].cwd)) << "the private folder is gone";

  EXPECT_EQ(p.run({"expiry", "life", "npm:token"}).out,
            R"({"account":"npm:token","service":"npm","days":90,)"
            R"("page":"https://npm.example/creating-and-viewing-access-tokens"})" "\n");
  // The help of the npm "registry" setting names the address.
  EXPECT_EQ(p.run({"publish", "settings", "declared", "npm", "registry"}).out,
            R"({"kind":"setting","key":"registry","label":"Registry","help":"Another npm registry address. )"
            R"(https://registry.npm.example/ when empty.","optional":true,"more":true})" "\n");
}

TEST(HelpersProbe, NpmPublicRegistryAbsent) {
  Probe p;
  p.tools.fake("npm", R"({"rules":[{"stdout":"http://registry.npm.example/\n"}]})");
  EXPECT_EQ(p.run({"publish", "npm-public"}).out, "none\n");
  p.tools.fake("npm", R"({"rules":[{"stdout":"https://registry.npm.example/\n","exit":1}]})");
  EXPECT_EQ(p.run({"publish", "npm-public"}).out, "none\n");
  EXPECT_EQ(p.run({"publish", "settings", "declared", "npm", "registry"}).out,
            R"({"kind":"setting","key":"registry","label":"Registry","help":"Another npm registry address. )"
            R"(npm's default when empty.","optional":true,"more":true})" "\n");
}

}  // namespace
