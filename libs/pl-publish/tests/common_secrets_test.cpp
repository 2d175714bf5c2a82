#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "pl/base/text.hpp"
#include "pl/publish/common.hpp"
#include "pl/publish/hosts.hpp"
#include "pl/store/secrets.hpp"
#include "testkit/testkit.hpp"

namespace {

namespace common = pl::publish::common;
namespace fs = std::filesystem;
using pl::model::DestinationConfig;

DestinationConfig config(std::map<std::string, std::string> settings, std::string label = "GH") {
  DestinationConfig c;
  c.kind = "github-releases";
  c.label = std::move(label);
  c.settings = std::move(settings);
  return c;
}

unsigned mode_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

TEST(CommonSecrets, ProfileAndAccountName) {
  struct Case {
    std::optional<std::string> account;
    std::string want;  // account_for "github:token", or the error
  };
  const std::string bad = "GH: \"{}\" is not an account name: use letters, digits, - and _ (up to 32).";
  auto refusal = [&](std::string_view v) { return "GH: \"" + std::string(v) + "\"" + bad.substr(8); };
  const Case cases[] = {
      {std::nullopt, "github:token"},
      {"", "github:token"},
      {"default", "github:token"},
      {"DEFAULT", "github:token"},
      {"work", "github:token#work"},
      {" work ", "github:token#work"},
      {"my work", refusal("my work")},
      {std::string(33, 'a'), refusal(std::string(33, 'a'))},
      {"a#b", refusal("a#b")},
  };
  for (const auto& c : cases) {
    std::map<std::string, std::string> settings;
    if (c.account) settings["account"] = *c.account;
    auto r = common::account_for(config(settings), "github:token");
    EXPECT_EQ(r ? *r : r.error().display(), c.want) << c.account.value_or("(absent)");
  }
  EXPECT_EQ(common::profile(config({{"account", std::string(32, 'z')}})).value(), std::string(32, 'z'));
}

TEST(CommonSecrets, SecretsAreReadUnderTheAccount) {
  auto secrets = pl::secrets::Secrets::memory();
  ASSERT_TRUE(secrets.backend().set("github:token", "  tok en  "));
  ASSERT_TRUE(secrets.backend().set("github:token#blank", "   "));
  ASSERT_TRUE(secrets.backend().set("gitlab:token", " \t\n"));

  EXPECT_EQ(common::secret_for(secrets, config({}), "github:token").value(), "  tok en  ");
  EXPECT_EQ(common::secret_for(secrets, config({}), "gitlab:token").error().display(),
            "no secret stored for gitlab:token: add it in Accounts");
  EXPECT_EQ(common::secret_for(secrets, config({{"account", "blank"}}), "github:token").error().display(),
            "no secret stored for github:token in the GitHub account \"blank\" (github:token#blank): add it in "
            "Accounts, or pick another account for GH");
  EXPECT_EQ(common::secret_for(secrets, config({{"account", "work"}}), "github:token").error().display(),
            "no secret stored for github:token in the GitHub account \"work\" (github:token#work): add it in "
            "Accounts, or pick another account for GH");
  EXPECT_EQ(common::secret_for(secrets, config({{"account", "x y"}}), "github:token").error().display(),
            "GH: \"x y\" is not an account name: use letters, digits, - and _ (up to 32).");

  // Without an account the program's own sign-in is used.
  EXPECT_EQ(common::login_secret_for(secrets, config({}), "npm:token").value(), std::nullopt);
  EXPECT_EQ(common::login_secret_for(secrets, config({}), "gitlab:token").value(), std::nullopt);
  EXPECT_EQ(common::login_secret_for(secrets, config({}), "github:token").value(), "  tok en  ");
  auto named = common::login_secret_for(secrets, config({{"account", "work"}}, "Docs"), "chrome:refresh_token");
  EXPECT_EQ(named.error().display(),
            "no secret stored for chrome:refresh_token in the Chrome Web Store account \"work\" "
            "(chrome:refresh_token#work): add it in Accounts, or pick another account for Docs");
}

TEST(CommonSecrets, StoreErrorsPassThrough) {
  auto backend = std::make_unique<pl::secrets::ScriptedBackend>();
  backend->fail_next(pl::secrets::ScriptedBackend::Op::get, pl::msg("Keychain: locked"));
  testkit::TempDir t;
  pl::secrets::Secrets secrets(t / "index.json", std::move(backend));
  EXPECT_EQ(common::secret_for(secrets, config({}), "github:token").error().display(), "Keychain: locked");
}

TEST(CommonSecrets, ServiceNamesAndLabels) {
  const std::pair<std::string, std::string> cases[] = {
      {"github:token", "GitHub"},
      {"chrome:refresh_token#work", "Chrome Web Store"},
      {"asc", "App Store Connect"},
      {"crates:token", "crates.io"},
      {"s3:secret_key", "Bucket"},
      {"command:deploy:TOKEN", "Your own command"},
      {"docker:docker.io", "Docker Hub"},
      {"docker:ghcr.io#work", "ghcr.io"},
      {"docker:", "docker"},
      {"docker", "docker"},
      {"mystery:key", "mystery"},
      {"", ""},
  };
  for (const auto& [account, name] : cases) EXPECT_EQ(common::service_name(account), name) << account;

  EXPECT_EQ(common::account_label(config({{"account", "work"}}), "github:token"), "GitHub (work)");
  EXPECT_EQ(common::account_label(config({}), "github:token"), "GitHub (default)");
  EXPECT_EQ(common::account_label(config({{"account", "no good"}}), "npm:token"), "npm (default)");
}

TEST(CommonSecrets, SecretDirIsPrivateAndGoesWhenDropped) {
  testkit::TempDir tmp;
  ::setenv("TMPDIR", tmp.str().c_str(), 1);
  fs::path folder, file;
  {
    auto dir = common::SecretDir::create();
    ASSERT_TRUE(dir) << dir.error().display();
    folder = dir->path();
    EXPECT_EQ(folder.parent_path(), tmp.path());
    EXPECT_TRUE(folder.filename().string().starts_with("portlark-"));
    EXPECT_EQ(folder.filename().string().size(), 15u);
    EXPECT_EQ(mode_of(folder), 0700u);

    auto written = dir->write("keys/AuthKey_ABC.p8", "-----BEGIN PRIVATE KEY-----");
    ASSERT_TRUE(written) << written.error().display();
    file = *written;
    EXPECT_EQ(file, folder / "keys" / "AuthKey_ABC.p8");
    EXPECT_EQ(testkit::read_file(file), "-----BEGIN PRIVATE KEY-----");
    EXPECT_EQ(mode_of(file.parent_path()), 0700u);
    EXPECT_EQ(mode_of(file), 0600u);

    // Written again: emptied first and private again.
    ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
    ASSERT_TRUE(dir->write("keys/AuthKey_ABC.p8", "short"));
    EXPECT_EQ(testkit::read_file(file), "short");
    EXPECT_EQ(mode_of(file), 0600u);

    // Moving hands the folder over without removing it.
    common::SecretDir moved = std::move(*dir);
    EXPECT_TRUE(fs::exists(folder));
  }
  EXPECT_FALSE(fs::exists(folder));
  ::unsetenv("TMPDIR");
}

TEST(CommonSecrets, SecretDirWritesOnlyInsideItself) {
  auto dir = common::SecretDir::create();
  ASSERT_TRUE(dir);
  for (std::string name : {"", "/etc/x", "../x", "a/../../x", "a/./b", "a//b", "a/", ".", ".."}) {
    auto r = dir->write(name, "secret");
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error().display(), name + " is not a file name inside a private folder");
  }
  EXPECT_TRUE(fs::is_empty(dir->path()));
  // A link planted in the folder is never followed.
  testkit::TempDir elsewhere;
  fs::create_symlink(elsewhere / "target", dir->path() / "link");
  EXPECT_FALSE(dir->write("link", "secret"));
  EXPECT_FALSE(fs::exists(elsewhere / "target"));
}

TEST(CommonSecrets, MaskedShowsNoSecret) {
  pl::model::CommandSpec c("npm", {"publish"});
  c.env["NPM_TOKEN"] = "npm_abcdef";
  c.env["CI"] = "true";
  auto m = common::masked(c, {"NPM_TOKEN", "OTHER"});
  EXPECT_EQ(m.env, (std::map<std::string, std::string>{{"CI", "true"}, {"NPM_TOKEN", "••••"}, {"OTHER", "••••"}}));
  EXPECT_EQ(m.args, c.args);
  EXPECT_EQ(common::masked(pl::model::CommandSpec("gh", {}), {"A", "B"}).env,
            (std::map<std::string, std::string>{{"A", "••••"}, {"B", "••••"}}));
}

TEST(CommonSecrets, HostOf) {
  const std::pair<std::string, std::string> cases[] = {
      {"https://api.example.com/v1", "api.example.com"},
      {" https://api.example.com:8443/x ", "api.example.com:8443"},
      {"https://api.example.com:443/x", "api.example.com"},
      {"http://127.0.0.1:5000", "127.0.0.1:5000"},
      {"https://user:pw@host.example/", "host.example"},
      {"ssh://git@git.company.example:2222/team/app.git", "git.company.example:2222"},
      {"git@github.com:team/app.git", "github.com:team"},
      {"gitlab.example.com", "gitlab.example.com"},
      {"//a@b.example/x?y", "b.example"},
      {"", ""},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(common::host_of(in), want) << in;
}

TEST(CommonSecrets, TestBasePointsOnlyAtThisMachine) {
  struct Case {
    std::optional<std::string> value;
    std::string want;  // the value, "none", or the refusal
  };
  const std::string refusal =
      "GH: the test setting api_base may only point at this machine (localhost, 127.0.0.1 or [::1]), not at {}. "
      "Remove it.";
  auto refused = [&](std::string host) { return refusal.substr(0, refusal.find("{}")) + host + ". Remove it."; };
  const Case cases[] = {
      {std::nullopt, "none"},
      {" ", "none"},
      {"http://127.0.0.1:8080", "http://127.0.0.1:8080"},
      {"https://127.9.9.9/api", "https://127.9.9.9/api"},
      {"http://LOCALHOST:1", "http://LOCALHOST:1"},
      {"http://[::1]:9/", "http://[::1]:9/"},
      {"https://api.example.com", refused("api.example.com")},
      {"https://127.0.0.1.example.com", refused("127.0.0.1.example.com")},
      {"http://localhost.evil.example", refused("localhost.evil.example")},
      {"ftp://127.0.0.1/", refused("127.0.0.1")},
      {"not an address", refused("not an address")},
  };
  for (const auto& c : cases) {
    std::map<std::string, std::string> settings;
    if (c.value) settings["api_base"] = *c.value;
    auto r = common::test_base(config(settings), "api_base");
    EXPECT_EQ(r ? r->value_or("none") : r.error().display(), c.want) << c.value.value_or("");
  }
}

// ---- token_host ----

struct Remote : ::testing::Test {
  testkit::TempDir t;
  DestinationConfig gh = config({});

  void git_config(const fs::path& git_dir, std::string_view text) { testkit::write_file(git_dir / "config", text); }
  std::string host(const fs::path& folder, std::string_view def = "github.com") {
    auto r = common::token_host(folder, gh, def);
    return r ? *r : r.error().display();
  }
};

std::string refusal(std::string_view remote, std::string_view def = "github.com") {
  return fmt::format(
      "GH: this project's git remote is on {0}, but the token is for {1}, so nothing is sent. Set \"host\" in the "
      "destination settings to say where the release goes ({1}, or {0} if your token is for it).",
      remote, def);
}

TEST_F(Remote, RemoteHostsDecide) {
  struct Case {
    std::string config;
    std::string def;
    std::string want;
  };
  const Case cases[] = {
      {"[remote \"origin\"]\n\turl = git@github.com:team/app.git\n", "github.com", "github.com"},
      {"[remote \"origin\"]\n\turl = https://GitHub.com/team/app\n", "github.com", "github.com"},
      {"[remote \"origin\"]\n\turl = git@git.company.example:team/app.git\n", "github.com",
       refusal("git.company.example")},
      {"[remote \"origin\"]\n\tURL = \"https://me@Git.Company.Example:8443/team/app\"\n", "github.com",
       refusal("git.company.example")},
      {"[remote \"origin\"]\n\turl = git@codeberg.org:team/app.git\n", "github.com", "github.com"},
      {"[remote \"origin\"]\n\turl = ssh://git@altssh.gitlab.com:443/team/app.git\n", "gitlab.com", "gitlab.com"},
      {"[remote \"origin\"]\n\turl = gitlab-work:team/app.git\n", "gitlab.com", "gitlab.com"},
      {"[remote \"origin\"]\n\turl = work:team/app.git\n", "gitlab.com", refusal("work", "gitlab.com")},
      {"[remote \"origin\"]\n\turl = /srv/git/app.git\n", "github.com", "github.com"},
      {"[core]\n\turl = git@evil.example:x\n", "github.com", "github.com"},
      // origin wins over earlier remotes, with its last url line.
      {"[remote \"fork\"]\n\turl = git@evil.example:x\n[remote \"origin\"]\n\turl = git@evil2.example:x\n\turl = "
       "git@github.com:team/app\n",
       "github.com", "github.com"},
      // Without origin the first remote address counts.
      {"[remote \"upstream\"]\n\turl = git@git.company.example:x\n[remote \"b\"]\n\turl = git@github.com:x\n",
       "github.com", refusal("git.company.example")},
  };
  for (const auto& c : cases) {
    git_config(t / ".git", c.config);
    EXPECT_EQ(host(t.path(), c.def), c.want) << c.config;
  }
  // Found from a folder further down, too.
  fs::create_directories(t / "apps" / "web");
  EXPECT_EQ(host(t / "apps" / "web"), refusal("git.company.example"));
}

TEST_F(Remote, NothingReadableMeansTheDefault) {
  EXPECT_EQ(host(t / "no-git-here"), "github.com");
  testkit::write_file(t / "other" / ".git", "something else\n");
  EXPECT_EQ(host(t / "other"), "github.com");
  testkit::write_file(t / "bare" / ".git" / "HEAD", "ref: refs/heads/main\n");
  EXPECT_EQ(host(t / "bare"), "github.com") << "no config";
}

TEST_F(Remote, WorktreesReadTheMainRepository) {
  testkit::GitRepo repo(t / "main");
  repo.write("README", "x");
  repo.commit("first");
  repo.git({"remote", "add", "origin", "git@git.company.example:team/app.git"});
  repo.git({"worktree", "add", (t / "wt").string()});
  ASSERT_TRUE(fs::is_regular_file(t / "wt" / ".git"));
  EXPECT_EQ(host(t / "main"), refusal("git.company.example"));
  EXPECT_EQ(host(t / "wt"), refusal("git.company.example"));

  // An unreadable commondir is not followed: the worktree's own folder has no config.
  auto gitdir = std::string(pl::text::trim_unicode(testkit::read_file(t / "wt" / ".git")).substr(7));
  fs::path own = fs::path(std::string(pl::text::trim_unicode(gitdir)));
  fs::remove(own / "commondir");
  fs::create_directory(own / "commondir");
  EXPECT_EQ(host(t / "wt"), "github.com");
}

TEST_F(Remote, HostSettingWins) {
  git_config(t / ".git", "[remote \"origin\"]\n\turl = git@git.company.example:x\n");
  gh.settings["host"] = "HTTPS://git.company.example:8443/";
  EXPECT_EQ(host(t.path()), "git.company.example:8443");
  for (std::string bad : {"https://git.company.example/team", "ftp://git.company.example", "git company"}) {
    gh.settings["host"] = bad;
    EXPECT_EQ(host(t.path()), "GH: \"" + bad + "\" is not a host name, like gitlab.example.com");
  }
}

}  // namespace
