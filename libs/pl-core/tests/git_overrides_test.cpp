/*
 * Checks the environment variables that override chosen settings of a repository's own git
 * configuration. A listing of scopes and key names becomes numbered GIT_CONFIG_KEY and
 * GIT_CONFIG_VALUE entries, with their count in front and a fixed protocol pair first. Keys from
 * the local and worktree scopes are overridden, while global ones are left alone. The first test
 * feeds in written listings; later ones let a real git or a script make the listing.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pl/runner/git_overrides.hpp"
#include "pl/tools/known.hpp"
#include "testkit/scoped_env.hpp"
#include "testkit/testkit.hpp"

namespace {

using pl::runner::EnvPairs;
using namespace std::string_literals;

// The overrides as (key, value) pairs after the fixed protocol one.
std::vector<std::pair<std::string, std::string>> overrides(const EnvPairs& env) {
  // Entry 0 holds the count, and pair i sits at 1 + 2i and 2 + 2i, so a count of 2 means 5
  // entries. Using at makes a list that is too short throw instead of reading past its end.
  std::vector<std::pair<std::string, std::string>> out;
  EXPECT_EQ(env.at(0).first, "GIT_CONFIG_COUNT");
  size_t count = std::stoul(env.at(0).second);
  EXPECT_EQ(env.size(), 1 + 2 * count);
  for (size_t i = 0; i < count; ++i) {
    EXPECT_EQ(env.at(1 + 2 * i).first, "GIT_CONFIG_KEY_" + std::to_string(i));
    EXPECT_EQ(env.at(2 + 2 * i).first, "GIT_CONFIG_VALUE_" + std::to_string(i));
    out.emplace_back(env.at(1 + 2 * i).second, env.at(2 + 2 * i).second);
  }
  EXPECT_EQ(out.at(0), std::make_pair("protocol.ext.allow"s, "never"s));
  // The fixed pair has been checked above, so callers compare only what the configuration added.
  out.erase(out.begin());
  return out;
}

using Pairs = std::vector<std::pair<std::string, std::string>>;

TEST(GitOverrides, FromListing) {
  struct Case {
    std::string listing;
    Pairs want;
  };
  // Each item is a scope, a NUL, a name and a NUL, and the s suffix keeps those NULs in the
  // string. A single filter key, such as filter.lfs.required, brings overrides for four keys of
  // that filter; names like remote.origin.url or core.bare bring none.
  const Case cases[] = {
      {"", {}},
      {"local\0credential.https://example.com.helper\0"s, {{"credential.https://example.com.helper", ""}}},
      {"global\0credential.helper\0system\0gpg.program\0command\0core.sshcommand\0"s, {}},
      {"worktree\0gpg.program\0local\0log.showsignature\0local\0core.sshcommand\0"s,
       {{"gpg.program", "false"}, {"log.showsignature", "false"}, {"core.sshcommand", "ssh"}}},
      {"local\0remote.origin.receivepack\0local\0remote.origin.uploadpack\0local\0remote.origin.url\0"s,
       {{"remote.origin.receivepack", "git-receive-pack"}, {"remote.origin.uploadpack", "git-upload-pack"}}},
      {"local\0core.askpass\0local\0core.gitproxy\0local\0core.alternaterefscommand\0local\0core.bare\0"s,
       {{"core.askpass", ""}, {"core.gitproxy", ""}, {"core.alternaterefscommand", ""}}},
      {"local\0diff.command\0local\0diff.external\0local\0diff.md.textconv\0local\0diff.renames\0"s,
       {{"diff.command", ""}, {"diff.external", ""}, {"diff.md.textconv", ""}}},
      {"local\0filter.lfs.required\0"s,
       {{"filter.lfs.clean", ""}, {"filter.lfs.smudge", ""}, {"filter.lfs.process", ""},
        {"filter.lfs.required", "false"}}},
      // A name without a dot is skipped; a last name without its NUL still counts;
      // a scope without a name ends the listing.
      {"local\0nodot\0local\0gpg.program"s, {{"gpg.program", "false"}}},
      {"local\0gpg.program\0local"s, {{"gpg.program", "false"}}},
      {"local\0gpg.program\0local\0"s, {{"gpg.program", "false"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(overrides(pl::runner::git_overrides_from(c.listing)), c.want) << c.listing;
}

TEST(GitOverrides, RecognisesGitCommands) {
  using V = std::vector<std::string>;
  // Both -c pairs stand in front here; with only the first, the list is not taken for a git
  // command.
  EXPECT_TRUE(pl::runner::is_git_command(V{"-c", "core.fsmonitor=false", "-c", "core.hooksPath=/dev/null", "status"}));
  EXPECT_FALSE(pl::runner::is_git_command(V{"-c", "core.fsmonitor=false", "status"}));
  EXPECT_FALSE(pl::runner::is_git_command(V{"-c", "core.fsmonitor=false", "-c", "core.hookspath=/dev/null"}));
}

TEST(GitOverrides, OutsideARepositoryOnlyTheFixedOne) {
  testkit::TempDir t;
  auto env = pl::runner::git_overrides(*pl::tools::find_on("git", "/usr/bin:/bin"), t.path());
  EXPECT_EQ(env, (EnvPairs{{"GIT_CONFIG_COUNT", "1"}, {"GIT_CONFIG_KEY_0", "protocol.ext.allow"},
                           {"GIT_CONFIG_VALUE_0", "never"}}));
  // A git that cannot be started, or a missing folder, gives the same.
  EXPECT_EQ(pl::runner::git_overrides(t / "no-git", t.path()), env);
  EXPECT_EQ(pl::runner::git_overrides(*pl::tools::find_on("git", "/usr/bin:/bin"), t / "missing"), env);
}

TEST(GitOverrides, AListingThatHangsIsStoppedAtTheDeadline) {
  testkit::TempDir t;
  // The script prints something first, so the test shows that a partial listing is not used. exec
  // puts sleep in the script's own process, so stopping that process ends the sleep too.
  testkit::write_exec_script(t / "hangs", "echo partial\nexec sleep 60\n");
  const auto git = *pl::tools::find_on("git", "/usr/bin:/bin");
  const auto soon = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
  // The empty optional sets a missed deadline apart from a listing with nothing to override, which
  // still gives the fixed pair.
  EXPECT_EQ(pl::runner::git_overrides_until(t / "hangs", t.path(), soon), std::nullopt);
  EXPECT_LT(std::chrono::steady_clock::now(), soon + std::chrono::seconds(30)) << "not the minute the script sleeps";
  EXPECT_EQ(pl::runner::git_overrides_until(git, t.path(), std::chrono::steady_clock::now() + std::chrono::minutes(1)),
            pl::runner::git_overrides(git, t.path()));
}

TEST(GitOverrides, RepositoryConfiguration) {
  testkit::TempDir t;
  testkit::GitRepo repo(t / "repo");
  repo.git({"config", "credential.https://example.com.helper", "store"});
  for (const char* k : {"clean", "smudge", "required"}) repo.git({"config", "filter.lfs."s + k, "x"});
  // Git lists the last part of a key in lower case, so this comes back as core.sshcommand.
  repo.git({"config", "core.sshCommand", "ssh -i key"});
  auto got = overrides(pl::runner::git_overrides(*pl::tools::find_on("git", "/usr/bin:/bin"), repo.dir()));
  Pairs filter = {{"filter.lfs.clean", ""}, {"filter.lfs.smudge", ""}, {"filter.lfs.process", ""},
                  {"filter.lfs.required", "false"}};
  // In the order of the file: git init wrote the core section first.
  Pairs want = {{"core.sshcommand", "ssh"}, {"credential.https://example.com.helper", ""}};
  // Each of the three filter keys set above brings the full group of four, and repeats are kept,
  // so twelve pairs follow.
  for (int i = 0; i < 3; ++i) want.insert(want.end(), filter.begin(), filter.end());
  EXPECT_EQ(got, want);
}

TEST(GitOverrides, GlobalConfigurationLeftAlone) {
  testkit::TempDir t;
  testkit::GitRepo repo(t / "repo");
  testkit::write_file(t / "home/.gitconfig", "[credential]\n\thelper = store\n[gpg]\n\tprogram = gpg2\n");
  repo.git({"config", "gpg.program", "mygpg"});
  // HOME points at the folder with the .gitconfig written above, so git reads those global
  // settings; the object has to live until git_overrides has run.
  testkit::ScopedEnv env({{"HOME", (t / "home").string()},
                           {"XDG_CONFIG_HOME", (t / "xdg").string()},
                           {"PORTLARK_NO_SHELL_PATH", "1"},
                           {"-GIT_CONFIG_GLOBAL", ""},
                           {"-GIT_CONFIG_SYSTEM", ""}});
  auto git = pl::tools::find("git");
  ASSERT_TRUE(git);
  // gpg.program is set in both places, but only the repository's own setting brings an override;
  // the global credential.helper brings none.
  EXPECT_EQ(overrides(pl::runner::git_overrides(*git, repo.dir())),
            (std::vector<std::pair<std::string, std::string>>{{"gpg.program", "false"}}));
}

}  // namespace
