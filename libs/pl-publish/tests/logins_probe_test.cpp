// The logins verbs of pl-probe, run as a child with a fixture home whose
// ".local/bin" holds the fake programs.
#include <gtest/gtest.h>

#include <unistd.h>

#include "testkit/testkit.hpp"

namespace {

namespace fs = std::filesystem;

// A fake that logs its start and end around a pause, so the order of the
// log shows whether the checks ran together.
std::string timed(const std::string& name, const std::string& answer) {
  // The answer comes last, so its exit status is the exit status of the fake. A timed fake adds
  // two lines to order.log in the fixture home, and the 0.4 s pause leaves room for the other
  // checks to write their start lines in between.
  return "echo \"start " + name + "\" >> \"$HOME/order.log\"\nsleep 0.4\necho \"end " + name +
         "\" >> \"$HOME/order.log\"\n" + answer;
}

// dir must be declared before bin, because bin is built from dir.path() and members are made in
// the order of their declaration.
struct LoginsProbe : ::testing::Test {
  testkit::TempDir dir;
  testkit::FakeBin bin{dir.path()};
  std::vector<std::string> faked;

  // Use this instead of bin.add, since shadowed() can look only for the names recorded here.
  void fake(const std::string& name, std::string_view body) {
    bin.add(name, body);
    faked.push_back(name);
  }
  // A fake shadowed by a program in an earlier known folder would not run.
  std::optional<std::string> shadowed() const {
    // Returns at the first real program found with a fake's name. Tests call this after their last
    // fake() and skip on a message, because the answers would then come from the machine's own
    // tools.
    for (const auto& tool : faked)
      for (const char* folder : {"/opt/homebrew/bin", "/opt/homebrew/sbin", "/usr/local/bin"})
        if (access((fs::path(folder) / tool).c_str(), X_OK) == 0)
          return "The fake " + tool + " is not used: " + folder + " comes first on the merged PATH.";
    return std::nullopt;
  }
  void write(const std::string& rel, std::string_view text) { testkit::write_file(dir / rel, text); }
  // CARGO_HOME points into the fixture at a folder that does not exist until a test writes to it,
  // so no cargo token is found by default and the developer's own is not read.
  testkit::Env env() const {
    auto e = bin.env();
    e["PORTLARK_SECRETS"] = "memory";
    e["CARGO_HOME"] = (dir / "cargo").string();
    e["-PORTLARK_GH"] = "";
    e["-PORTLARK_GLAB"] = "";
    return e;
  }
  testkit::RunResult probe(const std::vector<std::string>& args) { return testkit::run_probe(args, env()); }
};

TEST_F(LoginsProbe, DetectRunsTheChecksTogetherAndListsInOrder) {
  // The fake gives a name only for these exact arguments. With others the test command fails, so
  // the fake exits non-zero and prints no name.
  fake("gh", timed("gh", R"([ "$*" = "api user --jq .login" ] && echo octo)"));
  fake("glab", timed("glab", R"sh(echo "Logged in to gitlab.com as carol (token)")sh"));
  // Only the whoami branch is timed. The config branch answers at once and logs nothing, so npm
  // adds two lines to the log even if it is run twice.
  fake("npm", R"(case "$1" in config) echo https://registry.npm.example/ ;; whoami) )" + timed("npm", "echo alice") +
                  " ;; esac");
  // The suffix "x" has to match credsStore in the Docker config written below.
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

  auto r = probe({"logins", "detect"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The order is that of the list and not of finishing. PyPI is found from .pypirc, which holds no
  // account name, hence the null login. Services without a sign in, such as netlify here, are left
  // out.
  EXPECT_EQ(r.out,
            R"([{"service":"github","tool":"gh","login":"octo"},{"service":"gitlab","tool":"glab","login":"carol"},)"
            R"({"service":"npm","tool":"npm","login":"alice","note":"An npm login lasts 2 hours, then publishing asks )"
            R"(for a code. Keep a token with Bypass two-factor authentication here."},)"
            R"({"service":"docker-hub","tool":"docker","login":"bob"},{"service":"vercel","tool":"vercel","login":"erin"},)"
            R"({"service":"cloudflare","tool":"wrangler","login":"dave@example.com"},)"
            R"({"service":"pypi","tool":"twine","login":null}])"
            "\n");
  auto log = testkit::read_file(dir / "order.log");
  // Six timed fakes with two lines each make 12. PyPI is read from a file and adds none.
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 12) << log;
  // The last start stands before the first end, so all six were running at once. Run one after
  // another, the log would read start gh, end gh, start glab, and the last start would come after
  // the first end.
  EXPECT_LT(log.rfind("start "), log.find("end ")) << log;

  // A crate registry token in CARGO_HOME belongs only to the real home.
  write("cargo/credentials.toml", "[registry]\ntoken = \"c\"\n");
  EXPECT_EQ(probe({"logins", "probe", "crates"}).out, R"({"service":"crates","tool":"cargo","login":null})"
                                                       "\n");
  EXPECT_EQ(probe({"logins", "probe", "pypi"}).out, R"({"service":"pypi","tool":"twine","login":null})"
                                                     "\n");
  // A known service without a sign in and an unknown service name give the same answer.
  EXPECT_EQ(probe({"logins", "probe", "netlify"}).out, "none\n");
  EXPECT_EQ(probe({"logins", "probe", "nope"}).out, "none\n");
}

TEST_F(LoginsProbe, RefusalsAndFailures) {
  // The registry matches the token in .npmrc, so the check gets as far as whoami and is refused
  // there.
  fake("npm", R"(case "$1" in config) echo https://registry.npm.example/ ;; whoami) echo 'npm ERR! code E401' >&2; exit 1 ;; esac)");
  fake("wrangler", "echo 'You are not authenticated.'");
  fake("vercel", "echo boom >&2; exit 3");
  // The text is what a signed-in glab prints, but the exit status is 1. The status has to win over
  // the text.
  fake("glab", "echo 'Logged in to gitlab.com as carol' >&2; exit 1");
  if (auto why = shadowed()) GTEST_SKIP() << *why;
  write(".npmrc", "//registry.npm.example/:_authToken=npm_abc\n");
  write("Library/Application Support/com.vercel.cli/auth.json", R"({"token":"v"})");
  write(".wrangler/config/default.toml", "oauth_token = \"t\"\n");
  EXPECT_EQ(probe({"logins", "probe", "npm"}).out, "none\n");
  EXPECT_EQ(probe({"logins", "probe", "cloudflare"}).out, "none\n");
  // Unlike npm, a vercel program that fails does not cancel the token file: the sign in is still
  // reported, without a name.
  EXPECT_EQ(probe({"logins", "probe", "vercel"}).out, R"({"service":"vercel","tool":"vercel","login":null})"
                                                       "\n");
  EXPECT_EQ(probe({"logins", "probe", "gitlab"}).out, "none\n");
}

TEST_F(LoginsProbe, Requirements) {
  fake("gh", "exit 1");
  if (auto why = shadowed()) GTEST_SKIP() << *why;
  // A token is saved, yet winget still asks for gh's own login, so gh is run and its failure leads
  // to the requirement.
  auto winget = probe({"logins", "requirement", "--secret", "github:token=t", R"({"kind":"winget","label":"W"})"});
  EXPECT_EQ(winget.out,
            R"js({"kind":"tool","key":"gh_login","label":"GitHub sign in","help":"gh auth login (winget opens its pull )js"
            R"js(request with gh's own login)","optional":false,"more":false})js"
            "\n")
      << winget.err;
  EXPECT_EQ(bin.calls("gh").size(), 1u);
  auto saved =
      probe({"logins", "requirement", "--secret", "github:token=t", R"({"kind":"github-releases","label":"G"})"});
  EXPECT_EQ(saved.out, "none\n") << saved.err;
  // The count covers the whole test. It stays at 1 because the saved token settles github-releases
  // without running gh.
  EXPECT_EQ(bin.calls("gh").size(), 1u);
  EXPECT_EQ(probe({"logins", "service-for", R"({"kind":"docker","label":"D","settings":{"image":"ghcr.io/o/a"}})"}).out,
            "ghcr\n");
  // The help "x" does not come back: the key gh_login selects the wording for the terminal.
  EXPECT_EQ(probe({"logins", "how", R"({"kind":"tool","key":"gh_login","label":"GitHub sign in","help":"x",)"
                                    R"("optional":false,"more":false})"})
                .out,
            "gh auth login, or portlark accounts set github:token\n");
}

TEST_F(LoginsProbe, AHomeThatIsNotThereHoldsNoSignIn) {
  auto e = env();
  // Replaces the HOME from env() with a folder that was not made. This must give an empty list
  // with status 0, not an error.
  e["HOME"] = (dir / "missing").string();
  auto r = testkit::run_probe({"logins", "detect"}, e);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "[]\n");
}

TEST_F(LoginsProbe, ReadingVerbs) {
  // The npmrc verb compares with the public registry, which this child process learns by asking
  // npm, so the fake has to name the host used in the file below.
  fake("npm", "echo https://registry.npm.example/");
  if (auto why = shadowed()) GTEST_SKIP() << *why;
  write("npmrc", "//registry.npm.example/:_authToken=\"x\"\n");
  write("pypirc", "[pypi]\npassword=\n");
  write("t.toml", "oauth_token = 'a'\n");
  write("a.json", R"({"token":1})");
  // A name with inner spaces prints nothing at all, an empty password does not count, and a token
  // that is the number 1 is not a string. The wrangler case also drops the full stops after the
  // address.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"logins", "plain-name", " bob "}, "bob\n"},
      {{"logins", "plain-name", "b o b"}, ""},
      {{"logins", "npmrc", (dir / "npmrc").string()}, "true\n"},
      {{"logins", "pypirc", (dir / "pypirc").string()}, "false\n"},
      {{"logins", "toml-has", (dir / "t.toml").string(), "oauth_token"}, "true\n"},
      {{"logins", "json-has", (dir / "a.json").string(), "token"}, "false\n"},
      {{"logins", "wrangler-email", "associated with the email x@y.z..."}, "x@y.z\n"},
      {{"logins", "glab-name", "Logged in to h as ann"}, "ann\n"},
  };
  for (const auto& [args, want] : cases) {
    auto r = probe(args);
    EXPECT_EQ(r.status, 0) << args[1] << r.err;
    EXPECT_EQ(r.out, want) << args[1];
  }
}

}  // namespace
