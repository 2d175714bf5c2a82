// The readiness verbs of pl-probe, run as a child with a fixture home whose
// ".local/bin" holds the fake programs and with secrets in memory.
#include <gtest/gtest.h>

#include "testkit/testkit.hpp"

namespace {

// Fixture for running the probe. dir must stay declared before bin, because members are
// initialised in declaration order and bin is built from dir.path(). gtest makes a new fixture for
// each test, so files written by one test are not seen by the next.
struct ReadinessProbe : ::testing::Test {
  testkit::TempDir dir;
  testkit::FakeBin bin{dir.path()};

  // Starts from the FakeBin's variables and puts three of its own on top. PORTLARK_GH names a file
  // in dir that does not exist until a test writes it, so a test decides whether there is a gh at
  // all.
  testkit::Env env() const {
    auto e = bin.env();
    e["PORTLARK_SECRETS"] = "memory";
    e["PORTLARK_HOME"] = (dir / "store").string();
    e["PORTLARK_GH"] = (dir / "gh").string();
    return e;
  }
  // Takes the arguments by value because it puts "publish" in front of them, so callers name only
  // the verb and what follows. A test that needs a stored key passes it with --secret in the same
  // call.
  testkit::RunResult probe(std::vector<std::string> args) {
    args.insert(args.begin(), "publish");
    return testkit::run_probe(args, env());
  }
};

// test_needs is a JSON array carried as a string inside the outer JSON, hence the escaped quotes.
// The needs name the plain key npm:token, and the account setting is what turns it into
// npm:token#work in the answer.
constexpr std::string_view kNpmAndTool =
    R"({"kind":"test-kind","label":"N","settings":{"account":"work","test_needs":"[{\"kind\":\"secret\",)"
    R"(\"key\":\"npm:token\",\"label\":\"npm token\"},{\"kind\":\"tool\",\"key\":\"pl-nosuch-tool\",)"
    R"(\"label\":\"No tool\",\"help\":\"Install it\"}]"}})";
// The tool need as it is printed back. optional and more are written out as false although the
// input above leaves them out.
constexpr std::string_view kToolEntry =
    R"({"kind":"tool","key":"pl-nosuch-tool","label":"No tool","help":"Install it","optional":false,"more":false})";

TEST_F(ReadinessProbe, SetupStatusOfTheTestKind) {
  auto none = probe({"setup-status", std::string(kNpmAndTool)});
  EXPECT_EQ(none.out,
            R"({"ready":false,"missing":[{"kind":"secret","key":"npm:token#work","label":"npm token for the work )"
            R"(account","help":"npm (work) has no such key yet: add it in Accounts under npm, or pick another )"
            R"(account","optional":false,"more":false},)" +
                std::string(kToolEntry) + "]}\n")
      << none.err;
  // With the account's key given, the secret drops out of the list and the tool stays, so ready is
  // still false: one open need is enough.
  auto stored = probe({"setup-status", std::string(kNpmAndTool), "--secret", "npm:token#work=x"});
  EXPECT_EQ(stored.out, R"({"ready":false,"missing":[)" + std::string(kToolEntry) + "]}\n") << stored.err;
  // A kind the registry does not know gives an empty list on standard output.
  EXPECT_EQ(probe({"requirements-for", R"({"kind":"pl-nope","label":"X"})"}).out, "[]\n");
}

// Takes one gh path through three states: absent, failing, answering. The steps build on each
// other, since each one overwrites the file the previous one left.
TEST_F(ReadinessProbe, CheckedSignInOfWinget) {
  // gh is the fixture's own file, so a gh the machine has installed plays no part.
  const std::string winget = R"({"kind":"winget","label":"W","settings":{"identifier":"A.B","repo":"a/b",)"
                             R"("license":"MIT","tool_path.gh":")" +
                             (dir / "gh").string() + R"("}})";
  // No gh at all: only the program is missing, its sign-in is moot.
  auto without = probe({"setup-status", winget, "--checked"});
  EXPECT_EQ(without.out,
            R"({"ready":false,"missing":[{"kind":"tool","key":"gh","label":"GitHub CLI","help":"sudo apt-get install gh, )"
            R"(then gh auth login. winget uses this sign in, not a saved GitHub token: it forks microsoft/winget-pkgs )"
            R"(under your account and opens a pull request there, which a fine-grained token cannot do.",)"
            R"("optional":false,"more":false}]})"
            "\n")
      << without.err;
  // gh is there but signed out.
  bin.add("gh", "exit 1");
  // The winget settings name this path, so the same config string picks up the new script without
  // being built again.
  testkit::write_exec_script(dir / "gh", "exit 1");
  auto signed_out = probe({"setup-status", winget, "--checked"});
  // The js delimiter is needed because the expected text contains a closing bracket followed by a
  // quote, which would end a plain raw string early.
  EXPECT_EQ(signed_out.out,
            R"js({"ready":false,"missing":[{"kind":"tool","key":"gh_login","label":"GitHub sign in","help":"gh )js"
            R"js(auth login (winget opens its pull request with gh's own login)","optional":false,"more":false}]})js"
            "\n")
      << signed_out.err;
  // Without --checked nothing is run.
  EXPECT_EQ(probe({"setup-status", winget}).out, R"({"ready":true,"missing":[]})"
                                                 "\n");
  // This gh succeeds only for exactly these arguments. With others the bracket test fails and the
  // script exits non-zero, so a ready answer also pins the question that is asked.
  testkit::write_exec_script(dir / "gh", R"([ "$*" = "api user --jq .login" ] && echo octo)");
  EXPECT_EQ(probe({"setup-status", winget, "--checked"}).out, R"({"ready":true,"missing":[]})"
                                                              "\n");
}

TEST_F(ReadinessProbe, DockerRunning) {
  const auto fake = dir / "fake-docker";
  auto config = R"({"kind":"docker","label":"D","settings":{"tool_path.docker":")" + fake.string() + R"("}})";
  testkit::write_exec_script(fake,
                             "echo 'Cannot connect to the Docker daemon at unix:///var/run/docker.sock. Is the docker "
                             "daemon running?' >&2\nexit 1");
  auto down = probe({"docker-running", config});
  EXPECT_EQ(down.out,
            R"({"kind":"tool","key":"docker_running","label":"Docker is not running","help":"Open Docker Desktop )"
            R"((or start OrbStack or Colima), wait until it says it is running, then try again","optional":false,)"
            R"("more":false})"
            "\n")
      << down.err;
  // The same config with a docker that exits with 0: the verb then prints the word none in place
  // of a JSON object.
  testkit::write_exec_script(fake, "exit 0");
  EXPECT_EQ(probe({"docker-running", config}).out, "none\n");
}

TEST_F(ReadinessProbe, SentencesAndNotes) {
  // These needs carry no help text, so what stands in brackets after each label in the sentences
  // below comes from the kind of need, its key and who is asking.
  const std::string missing =
      R"([{"kind":"setting","key":"product_id","label":"Product ID"},{"kind":"secret","key":"edge:client_id",)"
      R"("label":"Client ID"},{"kind":"secret","key":"edge:api_key","label":"API key"}])";
  auto cli = probe({"not-ready", "p1", "0", "Edge", missing, "cli"});
  EXPECT_EQ(cli.out,
            "Edge is not ready to publish, so no request was filed. Still needs: Product ID (--set product_id=...), "
            "Client ID (portlark accounts set edge:client_id, or in the app: Accounts), API key (portlark accounts "
            "set edge:api_key, or in the app: Accounts). Set settings with `portlark destinations set p1 0 --set "
            "key=value` (an agent: add_destination with destination 0 and settings). Secrets are stored with "
            "`portlark accounts set <key>` or by the person in the Portlark app (Accounts).\n")
      << cli.err;
  EXPECT_EQ(probe({"not-ready", "p1", "0", "Edge", missing, "mcp"}).out,
            "Edge is not ready to publish, so no request was filed. Still needs: Product ID (settings: {product_id: "
            "...}), Client ID (in the app: Accounts), API key (in the app: Accounts). Set settings with "
            "add_destination with destination 0 and settings. Secrets are added by the person in the Portlark app "
            "(Accounts).\n");
  // A requester word other than the known ones is refused with a failing exit status.
  EXPECT_NE(probe({"not-ready", "p1", "0", "Edge", missing, "robot"}).status, 0);

  const std::string github =
      R"({"kind":"test-kind","label":"G","settings":{"test_needs":"[{\"kind\":\"secret\",\"key\":\"github:token\",)"
      R"(\"label\":\"Token\"}]"}})";
  EXPECT_EQ(probe({"account-note", github}).out, "Account: GitHub (default), the stored token or else the gh login.\n");
  // A destination without a secret need has no account to speak of, so nothing is printed, not
  // even a newline.
  EXPECT_EQ(probe({"account-note", R"({"kind":"test-kind","label":"T"})"}).out, "");
  EXPECT_EQ(probe({"secret-place", "command:deploy"}).out, "the destination's setup\n");
  EXPECT_EQ(probe({"secret-place", "npm:token"}).out, "Accounts\n");
}

}  // namespace
