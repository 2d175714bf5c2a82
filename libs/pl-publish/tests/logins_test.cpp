// The sign-in finders in this process: the reading helpers, the service
// table, and the checks against fixture homes with fake programs named by path.
#include <gtest/gtest.h>

#include <unistd.h>

#include <mutex>

#include "pl/base/clock.hpp"
#include "pl/json/json.hpp"
#include "pl/publish/hosts.hpp"
#include "pl/publish/kinds/github.hpp"
#include "pl/publish/logins.hpp"
#include "pl/store/secrets.hpp"
#include "testkit/scoped_env.hpp"
#include "testkit/testkit.hpp"

namespace logins = pl::publish::logins;
using logins::ToolLogin;

namespace {

// Settings not given stay absent, which the tests use to reach the defaults, such as a docker
// destination without an image.
pl::model::DestinationConfig config(std::string kind, std::map<std::string, std::string> settings = {}) {
  pl::model::DestinationConfig c;
  c.kind = std::move(kind);
  c.label = "D";
  for (auto& [k, v] : settings) c.settings[k] = v;
  return c;
}

TEST(Logins, PlainName) {
  // The limit is 64 characters: 64 pass whole and 65 are refused, not cut short.
  const std::string sixty_four(64, 'a');
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"", std::nullopt},
      {"  alice \n", "alice"},
      {sixty_four, sixty_four},
      {std::string(65, 'a'), std::nullopt},
      {"a+b-c.d_e@f9", "a+b-c.d_e@f9"},
      {"al ice", std::nullopt},
      {"jürgen", std::nullopt},
      {"a/b", std::nullopt},
  };
  // Outer white space is trimmed before the check, while a space inside, a slash or a letter
  // outside ASCII refuses the whole name.
  for (const auto& [in, want] : cases) EXPECT_EQ(logins::plain_name(in), want) << in;
}

TEST(Logins, TomlAndPypirc) {
  EXPECT_TRUE(logins::toml_has_value("[registry]\n  token = \"abc\"\n", "token"));
  EXPECT_TRUE(logins::toml_has_value("token='x'", "token"));
  EXPECT_FALSE(logins::toml_has_value("token = \"\"\n", "token"));
  // The key must match whole. A key that merely starts with "token" does not count, and neither
  // does a section header of that name on the next line.
  EXPECT_FALSE(logins::toml_has_value("token_old = \"abc\"\n", "token"));
  EXPECT_FALSE(logins::toml_has_value("[token]\n", "token"));

  EXPECT_TRUE(logins::pypirc_has_password("[distutils]\nindex-servers = pypi\n[pypi]\npassword = pypi-x\n"));
  // The section decides: a password before any header or under [testpypi] is not one for PyPI.
  EXPECT_FALSE(logins::pypirc_has_password("password = x\n[testpypi]\npassword = pypi-x\n"));
  EXPECT_FALSE(logins::pypirc_has_password("[pypi]\npassword =\n"));
  // The password belongs to [other], so the [pypi] section ends at the next header and its user
  // name alone is not enough.
  EXPECT_FALSE(logins::pypirc_has_password("[pypi] \nusername = __token__\n[other]\npassword = y\n"));
}

TEST(Logins, NpmrcNeedsThePublicRegistrysOwnKey) {
  // This override is shared by the whole process, so it has to be cleared again below or later
  // tests would see the example host as the public registry.
  pl::publish::hosts::set_npm_public_for_tests("https://registry.npm.example/");
  // Quotes around the token are allowed, but a ${...} reference is not taken as a token. The key
  // has to stand directly before the "=": one space there makes the line not count.
  const std::pair<std::string, bool> cases[] = {
      {"//registry.npm.example/:_authToken=npm_abc", true},
      {"  //registry.npm.example/:_authToken=\"npm_abc\"  ", true},
      {"//registry.npm.example/:_authToken='npm_abc'", true},
      {"//registry.npm.example/:_authToken=${NPM_TOKEN}", false},
      {"//registry.npm.example/:_authToken =npm_abc", false},
      {"//registry.npm.example/:_authToken=", false},
      {"//npm.other.example/:_authToken=npm_abc", false},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(logins::npmrc_has_token(text), want) << text;
  pl::publish::hosts::set_npm_public_for_tests(std::nullopt);
  // The same line that counted under the override no longer counts, which shows that the host is
  // compared and not just the key name.
  EXPECT_FALSE(logins::npmrc_has_token("//registry.npm.example/:_authToken=npm_abc"));
}

TEST(Logins, ProgramAnswers) {
  // The sentence ends in a full stop right after the address, and that stop must not become part
  // of the result.
  EXPECT_EQ(logins::wrangler_email("You are logged in with an OAuth Token, associated with the email dave@example.com."),
            "dave@example.com");
  EXPECT_EQ(logins::wrangler_email("not logged in"), std::nullopt);
  // The name ends at the space before "(token)", and the "\r" of the line ending does not disturb
  // it.
  EXPECT_EQ(logins::glab_login_name("gitlab.com\n  ✓ Logged in to gitlab.com as carol (token)\r\n"), "carol");
  // The name must be on the same line as "Logged in to", so the "as bob" on the following line is
  // not picked up.
  EXPECT_EQ(logins::glab_login_name("Logged in to gitlab.com\nas bob\n"), std::nullopt);
  EXPECT_TRUE(logins::json_has_string(R"({"token":"t"})", "token"));
  // An empty string counts as no token, and text that does not parse gives false instead of an
  // error.
  EXPECT_FALSE(logins::json_has_string(R"({"token":""})", "token"));
  EXPECT_FALSE(logins::json_has_string("{bad", "token"));
}

TEST(Logins, ServiceTableAndWording) {
  // Adding a service to the table means changing this count. It is an ASSERT, so a table of
  // another size stops the test before the lookups below dereference their results.
  ASSERT_EQ(logins::services().size(), 10u);
  EXPECT_EQ(logins::service("crates")->title, "crates.io sign in");
  EXPECT_EQ(logins::service("ghcr")->command, "docker login ghcr.io");
  EXPECT_EQ(logins::service("docker-hub")->account, "docker:docker.io");
  // Ids are matched exactly, so the display name "GitHub" finds nothing.
  EXPECT_FALSE(logins::service("GitHub"));

  // For docker the image picks the service: a ghcr.io host gives ghcr, no host or no image gives
  // docker-hub, and another registry has no known sign in. The spaces around the first image must
  // be trimmed for its host to be seen.
  const std::pair<pl::model::DestinationConfig, std::optional<std::string>> kinds[] = {
      {config("docker", {{"image", " ghcr.io/o/app "}}), "ghcr"},
      {config("docker", {{"image", "o/app"}}), "docker-hub"},
      {config("docker"), "docker-hub"},
      {config("docker", {{"image", "registry.example.com/app"}}), std::nullopt},
      {config("winget"), "github"},
      {config("crates-io"), "crates"},
      {config("gitlab-releases"), "gitlab"},
      {config("app-store"), std::nullopt},
  };
  for (const auto& [c, want] : kinds) {
    // The service is reduced to its id so that a missing one compares equal to nullopt.
    auto got = logins::login_service(c);
    EXPECT_EQ(got ? std::optional<std::string>(got->id) : std::nullopt, want) << c.kind;
  }

  auto req = logins::sign_in(*logins::service("pypi"));
  // Compared as text, which also pins the order of the JSON members.
  EXPECT_EQ(pl::json::to_compact(req),
            R"({"kind":"tool","key":"twine_login","label":"PyPI sign in","help":"put your token in ~/.pypirc",)"
            R"("optional":false,"more":false})");
  EXPECT_EQ(logins::sign_in_how_at_terminal(logins::github_sign_in()), "gh auth login, or portlark accounts set github:token");
  // The key "x" belongs to no service, so the requirement's own help text is handed back.
  auto other = pl::publish::Requirement::tool("x", "Something", "do this");
  EXPECT_EQ(logins::sign_in_how_at_terminal(other), "do this");

  // Without a name the login is written as null, while an unset note is left out of the JSON. npm
  // is checked next because its result carries a note.
  EXPECT_EQ(pl::json::to_compact(logins::found("pypi", "twine", std::nullopt)),
            R"({"service":"pypi","tool":"twine","login":null})");
  EXPECT_TRUE(logins::found("npm", "npm", "a").note);
}

TEST(Logins, ProbeForConfig) {
  auto p = logins::Probe::for_config(
      config("gitlab-releases", {{"tool_path.glab", " /opt/glab "}, {"tool_path.npm", "  "}, {"host", "https://git.example.org/"}}));
  EXPECT_EQ(p.glab, "/opt/glab");
  EXPECT_EQ(p.npm, "npm");
  EXPECT_EQ(p.gitlab_host, "git.example.org");
  EXPECT_EQ(p.docker_helper_prefix, "docker-credential-");
  // The host setting is taken over for a GitLab destination, not for an npm one that happens to
  // have the same key.
  EXPECT_FALSE(logins::Probe::for_config(config("npm", {{"host", "x.example"}})).gitlab_host);
}

// Checks run against a Probe whose home is the fixture, so these tests need no change to the
// environment. dir comes first because bin is built from its path.
struct LoginsHome : ::testing::Test {
  testkit::TempDir dir;
  testkit::FakeBin bin{dir.path()};
  // Starts from the real settings and replaces two of them. With a full path in the helper prefix,
  // "docker-credential-" plus "gh" names the fake directly, without a search on PATH.
  logins::Probe probe() {
    logins::Probe p = logins::Probe::real();
    p.home = dir.path();
    p.docker_helper_prefix = (bin.bin_dir() / "docker-credential-").string();
    return p;
  }
  void write(const std::string& rel, std::string_view text) { testkit::write_file(dir / rel, text); }
};

TEST_F(LoginsHome, DockerEntriesAuthAndHelpers) {
  // "bob:secret", a key under a "/" that the pointer must escape, and a helper that lists names.
  write(".docker/config.json", R"({"auths":{"https://index.docker.io/v1/":{"auth":"Ym9iOnNlY3JldA=="},"ghcr.io":{}},
    "credHelpers":{"ghcr.io":"gh"}})");
  bin.add("docker-credential-gh", R"(echo '{"ghcr.io":"octo"}')");
  // Docker Hub's name comes from the auth value in the file. The ghcr.io entry is empty, so its
  // name comes from the helper that credHelpers assigns to it. The result follows the order of the
  // ids asked for.
  auto got = logins::docker(probe(), {"docker-hub", "ghcr"});
  EXPECT_EQ(got, (std::vector<ToolLogin>{{"docker-hub", "docker", "bob", std::nullopt},
                                         {"ghcr", "docker", "octo", std::nullopt}}));

  // An auth value that yields no usable name still counts as a sign in without a name. An empty
  // entry counts only with a credentials store behind it: a store that cannot be run ("gone")
  // gives a nameless sign in, and a store name with a slash gives nothing.
  const std::pair<std::string, std::vector<ToolLogin>> cases[] = {
      {R"({"auths":{"docker.io":{"auth":"not base64!"}}})", {{"docker-hub", "docker", std::nullopt, std::nullopt}}},
      {R"({"auths":{"docker.io":{"auth":"/w=="}}})", {{"docker-hub", "docker", std::nullopt, std::nullopt}}},
      {R"({"auths":{"docker.io":{}}})", {}},
      {R"({"auths":{"docker.io":{}},"credsStore":"a/b"})", {}},
      {R"({"auths":{},"credsStore":"gh"})", {}},
      {R"({"auths":{"index.docker.io":{}},"credsStore":"gone"})", {{"docker-hub", "docker", std::nullopt, std::nullopt}}},
      {"not json", {}},
  };
  // The file is overwritten for each case, while the fake helper and its call log stay.
  for (const auto& [file, want] : cases) {
    write(".docker/config.json", file);
    EXPECT_EQ(logins::docker(probe(), {"docker-hub"}), want) << file;
  }
  // The one call is from the first check above. The case with credsStore "gh" has no auths entry,
  // so the helper is not asked there.
  EXPECT_EQ(bin.calls("docker-credential-gh").size(), 1u);
}

TEST_F(LoginsHome, DockerHelperKeyWithSlashIsEscaped) {
  write(".docker/config.json",
        R"({"auths":{"https://index.docker.io/v1/":{}},"credHelpers":{"https://index.docker.io/v1/":"hub"}})");
  bin.add("docker-credential-hub", R"(echo '{"https://index.docker.io/v1/":"ann"}')");
  // The registry key holds several slashes. If they were not escaped, the lookup in credHelpers
  // would go down into members that do not exist, and the helper and the name "ann" would not be
  // found.
  EXPECT_EQ(logins::probe_service(probe(), "docker-hub"), (ToolLogin{"docker-hub", "docker", "ann", std::nullopt}));
}

TEST_F(LoginsHome, NetlifyCratesPypi) {
  // The id goes into the pointer as it is, so "/" in it splits the step.
  write(".config/netlify/config.json", R"({"userId":"u/1","users":{"u/1":{"name":"nina","auth":{"token":"t"}}}})");
  // With userId "u/1" the lookup goes to member "u" and then "1", finds neither, and reports no
  // sign in although the token is there.
  EXPECT_FALSE(logins::netlify(dir.path()));
  write(".config/netlify/config.json",
        R"({"userId":"u1","users":{"u1":{"email":"a b@x","name":"nina","auth":{"token":"t"}}}})");
  // The email is tried before the name. As "a b@x" is not a plain name, the result has no login,
  // and "nina" is not used in its place.
  EXPECT_EQ(logins::netlify(dir.path()), (ToolLogin{"netlify", "netlify", std::nullopt, std::nullopt}));
  write("Library/Preferences/netlify/config.json",
        R"({"userId":"u1","users":{"u1":{"name":"nina","auth":{"token":"t"}}}})");
  // Both files exist now, and the one under Library/Preferences wins: it gives "nina" where the
  // .config file gave no name.
  EXPECT_EQ(logins::netlify(dir.path()), (ToolLogin{"netlify", "netlify", "nina", std::nullopt}));
  write("Library/Preferences/netlify/config.json", R"({"userId":"u1","users":{"u1":{"auth":{"token":""}}}})");
  // With an empty token in the Library file, the result is the one the .config file gave on its
  // own.
  EXPECT_EQ(logins::netlify(dir.path()), (ToolLogin{"netlify", "netlify", std::nullopt, std::nullopt}));

  EXPECT_FALSE(logins::crates(dir.path()));
  // The file name without ".toml" is accepted too. A cargo token carries no account name, so the
  // login stays empty.
  write(".cargo/credentials", "[registry]\ntoken = \"c\"\n");
  EXPECT_EQ(logins::crates(dir.path()), (ToolLogin{"crates", "cargo", std::nullopt, std::nullopt}));

  EXPECT_FALSE(logins::pypi(dir.path()));
  // A home folder that does not exist is treated like one without a .pypirc.
  EXPECT_FALSE(logins::pypi(dir / "missing"));
}

TEST_F(LoginsHome, HangingProgramsAreStoppedAtTheLimit) {
  bin.add("slow", "echo partial\nsleep 30");
  // The program would run for 30 s and is cut off after 300 ms. The caller still gets a result:
  // what was printed so far, success false and some text on the error side.
  auto out = logins::ask((bin.bin_dir() / "slow").string(), {}, dir.path(), std::chrono::milliseconds(300));
  ASSERT_TRUE(out);
  EXPECT_FALSE(out->success);
  EXPECT_EQ(out->stdout_text, "partial\n");
  EXPECT_FALSE(out->stderr_text.empty());
  // No result at all means that the program could not be started, here for want of the program and
  // next for want of the folder. A program stopped at its limit does give a result, so callers
  // must tell the two apart.
  EXPECT_FALSE(logins::ask("no-such-program-here", {}, dir.path()));
  EXPECT_FALSE(logins::ask((bin.bin_dir() / "slow").string(), {}, dir / "missing"));
  // The GitHub check turns the stopped program into "no login", not into the partial output.
  EXPECT_FALSE(pl::publish::github::login_with(std::nullopt, (bin.bin_dir() / "slow").string(),
                                               std::chrono::milliseconds(300)));
}

// The steady clock leaps a minute at each look, so a limit passes at once
// without the test waiting it out.
struct LeapingClock final : pl::clock::Clock {
  // Guards at, because steady() changes it on each call and may be called from several threads.
  std::mutex mutex;
  pl::clock::SteadyTime at = std::chrono::steady_clock::now();
  pl::clock::SystemTime now() override { return std::chrono::system_clock::now(); }
  // The minute is added before the time is returned. Two looks are therefore at least a minute
  // apart, and a limit shorter than that has passed by the second look.
  pl::clock::SteadyTime steady() override {
    std::lock_guard lock(mutex);
    return at += std::chrono::minutes(1);
  }
  // Returns at once, so a loop that sleeps between looks at the clock goes straight on to its next
  // look.
  void sleep_for(std::chrono::nanoseconds) override {}
};

TEST_F(LoginsHome, TheGithubSignInCheckStopsAHangingGhAtItsLimit) {
  // gh that answers only after a long wait: the check must not wait for it.
  bin.add("gh", "sleep 30\necho late-cat");
  // The clock has to be declared before the scope that installs it, so that it is destroyed after
  // the scope has ended.
  LeapingClock leaping;
  pl::clock::ScopedClock scoped(leaping);
  // No limit is passed, so this tests the default one, where the test above gave its own.
  EXPECT_EQ(pl::publish::github::login_with(std::nullopt, (bin.bin_dir() / "gh").string()), std::nullopt);
}

TEST_F(LoginsHome, GithubLoginHandsTheTokenInTheEnvironment) {
  // The fake prints the name only if both variables are set as expected. A missing GH_HOST would
  // therefore show up as no login.
  bin.add("gh", R"([ "$GH_TOKEN" = tok-1234 ] && [ "$GH_HOST" = github.com ] && echo octo-cat)");
  const std::string gh = (bin.bin_dir() / "gh").string();
  EXPECT_EQ(pl::publish::github::login_with("tok-1234", gh), "octo-cat");
  // Without a token the fake's comparison fails, it exits non-zero, and no login is returned.
  EXPECT_FALSE(pl::publish::github::login_with(std::nullopt, gh));
  // The arguments are compared whole, which shows that the token is not passed on the command
  // line.
  EXPECT_EQ(bin.calls("gh").front(), (std::vector<std::string>{"api", "user", "--jq", ".login"}));
}

// ---- The person's own programs, found on the merged PATH from HOME ---------

// A fake that logs its start and end around a pause, so the order of the
// log shows whether the checks ran together.
std::string timed(const std::string& name, const std::string& answer) {
  // HOME is the fixture home while the test's ScopedEnv holds, so the fakes append to one shared
  // log there. The answer is the last command and gives the fake its exit status.
  return "echo \"start " + name + "\" >> \"$HOME/order.log\"\nsleep 0.4\necho \"end " + name +
         "\" >> \"$HOME/order.log\"\n" + answer;
}

// Here the checks find programs through this process's own environment. A test has to add its
// fakes, stop if one is shadowed, and install env() with ScopedEnv before it calls a finder.
struct LoginsOnPath : ::testing::Test {
  testkit::TempDir dir;
  testkit::FakeBin bin{dir.path()};
  std::vector<std::string> faked;

  // npm's public registry is asked once per process; the fake npm would name this one.
  void SetUp() override { pl::publish::hosts::set_npm_public_for_tests("https://registry.npm.example/"); }
  // Clears the process-wide override so that it does not reach tests outside this fixture.
  void TearDown() override { pl::publish::hosts::set_npm_public_for_tests(std::nullopt); }

  void fake(const std::string& name, std::string_view body) {
    bin.add(name, body);
    faked.push_back(name);
  }
  // A fake shadowed by a program in an earlier known folder would not run.
  std::optional<std::string> shadowed() const {
    // Looks only at the folders that come before the fixture's on the merged PATH. A match means
    // that a fake would be passed over, so the caller skips instead of failing on a real tool's
    // answer.
    for (const auto& tool : faked)
      for (const char* folder : {"/opt/homebrew/bin", "/opt/homebrew/sbin", "/usr/local/bin"})
        if (access((std::filesystem::path(folder) / tool).c_str(), X_OK) == 0)
          return "The fake " + tool + " is not used: " + folder + " comes first on the merged PATH.";
    return std::nullopt;
  }
  void write(const std::string& rel, std::string_view text) { testkit::write_file(dir / rel, text); }
  // Only builds the environment. Nothing changes in this process until a test hands the result to
  // ScopedEnv.
  testkit::Env env() const {
    auto e = bin.env();
    e["CARGO_HOME"] = (dir / "cargo").string();
    e["-PORTLARK_GH"] = "";
    e["-PORTLARK_GLAB"] = "";
    return e;
  }
  // Builds the real Probe anew on each call, so it sees the environment in force at that moment.
  // Call it only while a ScopedEnv is alive.
  static std::string probed(std::string_view service) {
    auto one = logins::probe_service(logins::Probe::real(), service);
    return one ? pl::json::to_compact(*one) : "none";
  }
};

TEST_F(LoginsOnPath, DetectRunsTheChecksTogetherAndListsInOrder) {
  fake("gh", timed("gh", R"([ "$*" = "api user --jq .login" ] && echo octo)"));
  fake("glab", timed("glab", R"sh(echo "Logged in to gitlab.com as carol (token)")sh"));
  // The config branch stays outside the timed part, so npm adds its two log lines only for whoami.
  fake("npm", R"(case "$1" in config) echo https://registry.npm.example/ ;; whoami) )" + timed("npm", "echo alice") +
                  " ;; esac");
  fake("docker-credential-x", timed("docker", R"(echo '{"https://index.docker.io/v1/":"bob"}')"));
  fake("vercel", timed("vercel", "echo erin"));
  fake("wrangler",
       timed("wrangler", "echo 'You are logged in with an OAuth Token, associated with the email dave@example.com.'"));
  if (auto why = shadowed()) GTEST_SKIP() << *why;
  write(".npmrc", "//registry.npm.example/:_authToken=npm_abc\n");
  write(".docker/config.json", R"({"auths":{"https://index.docker.io/v1/":{}},"credsStore":"x"})");
  write(".local/share/com.vercel.cli/auth.json", R"({"token":"v"})");
  write(".config/.wrangler/config/default.toml", "oauth_token = \"t\"\n");
  write(".pypirc", "[pypi]\npassword = pypi-x\n");
  // Installed after the skip check and kept to the end of the test, since both detect() and the
  // later probed() calls depend on it.
  testkit::ScopedEnv scoped(env());

  EXPECT_EQ(pl::json::to_compact(logins::detect()),
            R"([{"service":"github","tool":"gh","login":"octo"},{"service":"gitlab","tool":"glab","login":"carol"},)"
            R"({"service":"npm","tool":"npm","login":"alice","note":"An npm login lasts 2 hours, then publishing asks )"
            R"(for a code. Keep a token with Bypass two-factor authentication here."},)"
            R"({"service":"docker-hub","tool":"docker","login":"bob"},{"service":"vercel","tool":"vercel","login":"erin"},)"
            R"({"service":"cloudflare","tool":"wrangler","login":"dave@example.com"},)"
            R"({"service":"pypi","tool":"twine","login":null}])");
  auto log = testkit::read_file(dir / "order.log");
  // Six fakes write a start and an end line. A different count means that a check did not run or
  // ran twice.
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 12) << log;
  // Holds only if the last check started before the first one ended, which a sequential run cannot
  // do with a pause in each fake.
  EXPECT_LT(log.rfind("start "), log.find("end ")) << log;

  // A crate registry token in CARGO_HOME belongs only to the real home.
  write("cargo/credentials.toml", "[registry]\ntoken = \"c\"\n");
  // The token file was written after detect(), whose list has no crates entry, so this also shows
  // that the file is read afresh.
  EXPECT_EQ(probed("crates"), R"({"service":"crates","tool":"cargo","login":null})");
  EXPECT_EQ(probed("pypi"), R"({"service":"pypi","tool":"twine","login":null})");
  EXPECT_EQ(probed("netlify"), "none");
  EXPECT_EQ(probed("nope"), "none");
}

TEST_F(LoginsOnPath, RefusalsAndFailures) {
  fake("npm", R"(case "$1" in config) echo https://registry.npm.example/ ;; whoami) echo 'npm ERR! code E401' >&2; exit 1 ;; esac)");
  fake("wrangler", "echo 'You are not authenticated.'");
  fake("vercel", "echo boom >&2; exit 3");
  fake("glab", "echo 'Logged in to gitlab.com as carol' >&2; exit 1");
  if (auto why = shadowed()) GTEST_SKIP() << *why;
  write(".npmrc", "//registry.npm.example/:_authToken=npm_abc\n");
  write("Library/Application Support/com.vercel.cli/auth.json", R"({"token":"v"})");
  write(".wrangler/config/default.toml", "oauth_token = \"t\"\n");
  testkit::ScopedEnv scoped(env());
  // The token in .npmrc is not enough, because npm's own refusal with E401 overrides it.
  EXPECT_EQ(probed("npm"), "none");
  EXPECT_EQ(probed("cloudflare"), "none");
  // For vercel the token file is enough: the failing program costs only the name.
  EXPECT_EQ(probed("vercel"), R"({"service":"vercel","tool":"vercel","login":null})");
  // The right sentence on the error side does not help when glab exits with 1.
  EXPECT_EQ(probed("gitlab"), "none");
}

TEST_F(LoginsOnPath, Requirements) {
  fake("gh", "exit 1");
  if (auto why = shadowed()) GTEST_SKIP() << *why;
  testkit::ScopedEnv scoped(env());
  // An in-memory store, so the test does not touch the machine's own stored secrets.
  auto secrets = pl::secrets::Secrets::memory();
  ASSERT_TRUE(secrets.set("github:token", "t"));
  // winget is asked first on purpose: it ignores the saved token and runs gh, which sets the call
  // count that the next check builds on.
  auto winget = logins::login_requirement(config("winget"), secrets);
  ASSERT_TRUE(winget);
  EXPECT_EQ(pl::json::to_compact(*winget),
            R"js({"kind":"tool","key":"gh_login","label":"GitHub sign in","help":"gh auth login (winget opens its pull )js"
            R"js(request with gh's own login)","optional":false,"more":false})js");
  EXPECT_EQ(bin.calls("gh").size(), 1u);
  EXPECT_EQ(logins::login_requirement(config("github-releases"), secrets), std::nullopt);
  // Still 1: with a saved token the answer for github-releases is "nothing needed", and gh is not
  // started.
  EXPECT_EQ(bin.calls("gh").size(), 1u);
}

TEST_F(LoginsOnPath, AHomeThatIsNotThereHoldsNoSignIn) {
  auto e = env();
  // The fakes stay on PATH, but with no home folder detect() finds nothing and must not fail.
  e["HOME"] = (dir / "missing").string();
  testkit::ScopedEnv scoped(e);
  EXPECT_EQ(pl::json::to_compact(logins::detect()), "[]");
}

}  // namespace
