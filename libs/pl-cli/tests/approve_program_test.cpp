// portlark approve end to end on a pseudo-terminal, with the real PAM owner
// check answered by pam_wrapper's pam_matrix module (no root, no system
// files): the own-terminal test, the typed id, the password, the decision,
// and the work each kind of request starts.
#include <gtest/gtest.h>
#include <functional>
#include <pwd.h>
#include <unistd.h>

#include "pl/library/context.hpp"
#include "pl/json/json.hpp"
#include "pl/library/recipe.hpp"
#include "pl/model/host.hpp"
#include "pl/publish/input.hpp"
#include "pl/publish/history.hpp"
#include "pl/release/history.hpp"
#include "pl/store/store.hpp"
#include "testkit/approvals.hpp"
#include "testkit/pam.hpp"
#include "testkit/pty.hpp"
#include "testkit/product.hpp"
#include "testkit/testkit.hpp"

namespace {

namespace fs = std::filesystem;
using testkit::PtyReply;
using testkit::Redirect;

// The one password the wrapped PAM rules are set up to accept. Tests type it with a newline after
// it, and one of them searches the screen for exactly this text to prove that it was not echoed.
constexpr std::string_view kPassword = "correct horse";

// Gives each test its own folder with a store and PAM rules in it. Requests are filed and read
// back by separate programs under env(), and approved by portlark under pam_env. Both environments
// name the same store, so what one program writes is what the next one sees. A typical test calls
// file(), then approve(), then state().
struct Approve : ::testing::Test {
  // Declared before dir, so it is destroyed after the folder that holds the PAM rules. A test that
  // builds a second PAM setup passes this same object again.
  testkit::PamTurn turn;
  testkit::TempDir dir;
  // Members are initialised in the order they are declared, so dir has to stay above store and
  // pam, which are both built from it.
  fs::path store = dir / "store";
  fs::path pam = dir / "pam";
  // Empty until SetUp has filled it. Only a run that may reach the password needs it; filing and
  // reading requests goes through env().
  testkit::Env pam_env;

  // GTEST_SKIP returns from this function and the test body is then not run, so no test sees an
  // empty pam_env. A derived SetUp does carry on after the call and has to look at IsSkipped()
  // itself.
  void SetUp() override {
    // A yes given by one `portlark approve` holds in the next program.
    if (auto why = testkit::keyring_missing()) GTEST_SKIP() << *why;
    auto wrapped = testkit::pam_wrapper_env(turn, pam, kPassword, env());
    if (!wrapped) GTEST_SKIP() << "libpam-wrapper is not installed (scripts/install-deps adds it)";
    pam_env = std::move(*wrapped);
  }
  // Built afresh on each call, so a test can add variables to its copy without changing later
  // runs. PORTLARK_HOME and HOME both lie in the temporary folder, which keeps the tests away from
  // the user's own store.
  testkit::Env env() const {
    return testkit::sharing_approvals(
        {{"PORTLARK_HOME", store.string()}, {"HOME", dir.str()}, {"PORTLARK_NO_SHELL_PATH", "1"}});
  }
  // The id is the first line the probe prints. Without a newline find gives npos and substr
  // returns the whole output. The status is checked with EXPECT because a fatal assertion cannot
  // be used in a function that returns a value.
  std::string file(const std::string& product, const std::string& action, const std::string& payload = "{}") {
    auto r = testkit::run_probe({"approvals", "request", product, action, payload}, env());
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out.substr(0, r.out.find('\n'));
  }
  // Asks a new process, so the answer is what was stored and not what the approving program
  // believed. An answer that is no JSON comes back as a text equal to no state, and the failed
  // comparison then prints the reason.
  std::string state(const std::string& id) {
    auto r = testkit::run_probe({"approvals", "get", id}, env());
    auto record = pl::json::parse_value(r.out);
    if (!record) return "unreadable: " + r.err;
    return *record->find("state")->as_string();
  }
  // Each reply pairs a prompt to wait for with the text to type once it shows. The result counts
  // the replies typed, so a test can offer the right answers and expect a count of 0 to prove that
  // nothing was asked. `redirect` takes one stream off the terminal, and `more` goes after the id.
  testkit::PtyRun approve(const std::string& id, const std::vector<PtyReply>& replies,
                          Redirect redirect = Redirect::none, const std::vector<std::string>& more = {}) {
    std::vector<std::string> args = {"approve", id};
    args.insert(args.end(), more.begin(), more.end());
    return testkit::run_in_pty(testkit::programs::portlark, args, pam_env, replies, redirect);
  }
  // The login name the messages are expected to contain, looked up by user id and not taken from
  // the environment. It is empty when the account has no passwd entry.
  static std::string user() {
    const passwd* pw = getpwuid(getuid());
    return pw != nullptr ? pw->pw_name : "";
  }
  // Serves both as the text the pseudo-terminal waits for and as the text looked for on the
  // screen, so it has to match the program's prompt to the last space.
  static std::string prompt(const std::string& id) { return "Type " + id + " to approve: "; }
  // "demo" at version 1.4.0 in dir/demo, published by the command
  // destination "Deploy" running deploy.sh, which holds `script`.
  fs::path deployable(const std::string& script) {
    const fs::path root = dir / "demo";
    testkit::write_file(root / "deploy.sh", script);
    pl::model::Product product;
    product.id = "demo";
    product.name = "Demo";
    product.root = root;
    product.version = "1.4.0";
    product.added = "2024-01-01T00:00:00Z";
    // With version 1.4.0 the command becomes `sh deploy.sh 1.4.0`, so the script sees the version
    // as $1. Tests that let it write $1 to a file can tell from the file which version was
    // deployed.
    product.destinations.push_back({"command", "Deploy", {{"commands", "sh deploy.sh {version}"}}, "", {}});
    auto s = pl::store::Store::open(store);
    EXPECT_TRUE(s && s->save_product(product));
    return root;
  }
  // Changes the request's file as a program that writes files would.
  void edit(const std::string& id, const std::function<void(pl::json::Object&)>& change) {
    // A request is one file named after its id. It is read, changed and written back whole, so the
    // fields the caller leaves alone keep their values.
    const fs::path file = store / "approvals" / (id + ".json");
    auto record = pl::json::parse_value(testkit::read_file(file));
    // A fatal assertion leaves only this helper; the calling test runs on with the file unchanged.
    ASSERT_TRUE(record);
    change(*record->as_object());
    testkit::write_file(file, pl::json::to_pretty(*record));
  }
  // Makes PAM run the script while the password is checked (pam_exec in the
  // test's rules, before the password module): work done meanwhile by another
  // program. False when pam_exec is not installed.
  bool run_during_password(const fs::path& script) {
    // The module lies in a folder named after the architecture, such as
    // /usr/lib/x86_64-linux-gnu/security, so each folder directly under /usr/lib is tried. With
    // the error code passed, a /usr/lib that cannot be opened gives an empty listing instead of an
    // exception, and exec stays unset.
    std::optional<fs::path> exec;
    std::error_code ec;
    for (const auto& arch : fs::directory_iterator("/usr/lib", ec))
      if (fs::exists(arch.path() / "security/pam_exec.so")) exec = arch.path() / "security/pam_exec.so";
    if (!exec) return false;
    // pam_exec starts the file itself and not through a shell, so it needs the execute bit, which
    // write_file is not asked for.
    fs::permissions(script, fs::perms::owner_all);
    const std::string rules = testkit::read_file(pam / "services/portlark");
    // The place just after the first rule. If that rule has 30 characters, find gives 30 and the
    // new rule goes in at 31, as the second line. With no newline at all npos + 1 wraps to 0 and
    // the rule goes to the top.
    const size_t line = rules.find('\n') + 1;
    // The rule is `optional`, so the script's exit status does not decide the login while the
    // password module does.
    testkit::write_file(pam / "services/portlark",
                        rules.substr(0, line) + "auth optional " + exec->string() + " " + script.string() + "\n" +
                            rules.substr(line));
    return true;
  }
  // The refusal of a request that is not the one filed, and how to file it again.
  static std::string changed(const std::string& id) {
    // Tests compare this with the whole of standard error, so an extra line before or after it
    // fails them too.
    return "This request (" + id + ") was changed after it was filed; nothing was approved; file it again.\nFile it "
           "again with `portlark again " + id + "`.\n";
  }
  // The program sends the person to the window only where it lies beside it.
  static std::string owner_refusal(const std::string& reason) {
    // The ending depends on the same app_beside_portlark() question in all the tests, so they hold
    // whether or not the window was built beside the program under test.
    return "Not approved: " + reason + ". Nothing was changed. " +
           (testkit::app_beside_portlark() ? "Approve it in the Portlark app, or run this" : "Run this again") +
           " in your own terminal at the computer.\n";
  }
};

// Tries a plain pipe, a single redirected stream and --json. Each is refused with the same
// sentence and status 1, and the one request stays pending through all of them.
TEST_F(Approve, WithoutATerminalOfItsOwnNothingIsRead) {
  const std::string id = file("demo", "notarize");
  const std::string sentence = pl::model::approve_it(id, testkit::app_beside_portlark()) + "\n";
  // The last argument is fed to standard input. It is not the id, yet the refusal is the one about
  // the terminal and not the one about a wrong answer, so the input was not judged. The summary of
  // the request is still printed.
  auto piped = testkit::run_portlark({"approve", id}, pam_env, "ap-whatever\n");
  EXPECT_EQ(piped.status, 1);
  EXPECT_EQ(piped.err, sentence);
  EXPECT_EQ(piped.out, "Asked by the terminal.\nnotarize for demo\nTo: This computer\nThis cannot be undone from "
                       "Portlark.\n");

  // Losing either standard input or standard output is enough for the refusal. The correct id is
  // on offer, so the count of 0 shows that the prompt did not come up.
  for (Redirect redirect : {Redirect::stdin_null, Redirect::stdout_pipe}) {
    auto r = approve(id, {{prompt(id), id + "\n"}}, redirect);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, sentence);
    EXPECT_EQ(r.replies_typed, 0u) << r.screen;
  }

  // With --json the refusal is an object on standard output, while standard error keeps the same
  // sentence for a person.
  auto json = testkit::run_portlark({"approve", id, "--json"}, pam_env);
  EXPECT_EQ(json.status, 1);
  EXPECT_EQ(json.err, sentence);
  auto answer = pl::json::parse_value(json.out);
  ASSERT_TRUE(answer) << json.out;
  EXPECT_EQ(*answer->find("success"), pl::json::Value(false));
  EXPECT_EQ(state(id), "pending");
}

TEST_F(Approve, OnlyTheIdItselfIsAnswerEnough) {
  const std::string id = file("demo", "notarize");
  // Covers a word that other prompts accept, an empty line, the id with one character too many,
  // and \x04, which is Ctrl+D and ends the input with nothing typed. A refusal leaves the request
  // pending, so one request serves all five rounds.
  for (const std::string& typed : std::vector<std::string>{"yes\n", "Yes\n", "\n", id + "x\n", "\x04"}) {
    auto r = approve(id, {{prompt(id), typed}});
    EXPECT_EQ(r.status, 1) << typed;
    EXPECT_EQ(r.err, "Not approved: type " + id + " exactly to approve.\n") << typed;
    // The id is judged before the owner check starts, so a wrong one must not lead to a password
    // prompt.
    EXPECT_EQ(r.screen.find("Password"), std::string::npos) << r.screen;
    EXPECT_TRUE(r.echo_at_end);
  }
  EXPECT_EQ(state(id), "pending");
}

TEST_F(Approve, TheOwnerCheckRefusesAndTheTerminalEchoesAgain) {
  const std::string id = file("demo", "notarize");
  struct Case {
    std::string typed, reason;
  };
  // Ctrl+D at the password counts as cancelling and has its own reason; it is not treated as an
  // empty password that failed to match.
  const Case cases[] = {
      {"wrong password\n", "the password did not match"},
      {"\x04", "the check was cancelled"},
  };
  for (const auto& c : cases) {
    auto r = approve(id, {{prompt(id), id + "\n"}, {"Password: ", c.typed}});
    EXPECT_EQ(r.status, 1) << r.screen;
    EXPECT_EQ(r.err, owner_refusal(c.reason)) << r.screen;
    // The id appears after its prompt because the terminal echoes it. The owner check then names
    // the request again, so the person sees what the password is for.
    EXPECT_NE(r.screen.find(prompt(id) + id +
                            "\nApprove this request: notarize for demo\nType your login password for " + user() +
                            " to approve this request.\nPassword: "),
              std::string::npos)
        << r.screen;
    // The first case types "wrong password", and none of the program's own texts contain "wrong",
    // so finding that word means the typing was echoed.
    EXPECT_EQ(r.screen.find("wrong"), std::string::npos) << "the password was shown: " << r.screen;
    // The same owner check has wording for another platform, and none of it may appear here.
    EXPECT_EQ(r.screen.find("Touch ID"), std::string::npos) << r.screen;
    EXPECT_EQ(r.screen.find("Mac"), std::string::npos) << r.screen;
    EXPECT_TRUE(r.echo_at_end) << c.reason;
  }
  EXPECT_EQ(state(id), "pending");
}

// Ctrl+C at either prompt stops the program with 130, as `help` says, the
// terminal echoing again and the request left waiting.
TEST_F(Approve, CtrlCAtAPromptExits130) {
  const std::string id = file("demo", "notarize");
  // \x03 is the byte a terminal sends for Ctrl+C. The second way gives the right id first, so the
  // interrupt arrives at the password prompt, where echo is off and has to be put back. The status
  // 130 is 128 plus 2, the number of SIGINT.
  const std::vector<std::vector<testkit::PtyReply>> ways = {{{prompt(id), "\x03"}},
                                                            {{prompt(id), id + "\n"}, {"Password: ", "\x03"}}};
  for (const auto& replies : ways) {
    auto r = approve(id, replies);
    EXPECT_EQ(r.status, 130) << r.screen << r.err;
    EXPECT_TRUE(r.screen.ends_with("Stopped.\n")) << r.screen;
    EXPECT_TRUE(r.echo_at_end);
  }
  EXPECT_EQ(state(id), "pending");
}

TEST_F(Approve, AnUnusablePamSetupSaysWhy) {
  const std::string id = file("demo", "notarize");
  // Replaces all the rules with one that names a file that does not exist. The password typed
  // below is the right one, so the refusal can only come from the PAM setup.
  testkit::write_file(pam / "services/portlark", "auth required " + (dir / "no-such-module.so").string() + "\n");
  auto r = approve(id, {{prompt(id), id + "\n"}, {"Password: ", std::string(kPassword) + "\n"}});
  EXPECT_EQ(r.status, 1);
  // pam_wrapper reports the missing module on standard error first.
  EXPECT_TRUE(r.err.ends_with(
      owner_refusal("this computer could not ask for the password here (Module is unknown)")))
      << r.err;
  EXPECT_EQ(state(id), "pending");
}

// A locked or empty password in the shadow entry can never match: said at
// once, before any question, with no way around it but passwd or a PAM rule.
TEST_F(Approve, AnAccountWithoutAPasswordIsToldBeforeAnyQuestion) {
  if (fs::exists("/etc/pam.d/portlark")) GTEST_SKIP() << "this machine has its own rules for the service portlark";
  const std::string id = file("demo", "notarize");
  const std::string said =
      user() +
      " has no login password, so Portlark cannot confirm that you are at this computer. Set one with passwd, or ask "
      "an administrator to add a rule for the PAM service \"portlark\" (see the README), then approve again.\n";
  // "!" and "*" are not the hash of any password, the third is a hash locked by a leading "!", and
  // the last is empty. All four must give the same message.
  for (const std::string field : {"!", "*", "!$6$portlark$locked", ""}) {
    // The folder is named after the length of the field: "!" and "*" share locked1, the long one
    // gets locked19 and the empty one locked0.
    auto locked = testkit::pam_wrapper_env(turn, dir / ("locked" + std::to_string(field.size())), kPassword, env(), field);
    ASSERT_TRUE(locked);
    // Calls run_in_pty directly because approve() would use pam_env, where the account has a
    // password. No replies are given, since no prompt is expected.
    auto r = testkit::run_in_pty(testkit::programs::portlark, {"approve", id}, *locked, {});
    EXPECT_EQ(r.status, 1) << field << r.screen;
    EXPECT_EQ(r.err, said) << field;
    EXPECT_EQ(r.screen.find(prompt(id)), std::string::npos) << r.screen;
    EXPECT_EQ(r.screen.find("Password"), std::string::npos) << r.screen;
    EXPECT_EQ(r.screen.find("Type your login password"), std::string::npos) << r.screen;
    EXPECT_EQ(r.screen.find("Mac"), std::string::npos) << r.screen;
  }
  EXPECT_EQ(state(id), "pending");
}

TEST_F(Approve, ANotarizeRequestSaysWhatComesNext) {
  const std::string id = file("demo", "notarize");
  auto r = approve(id, {{prompt(id), id + "\n"}, {"Password: ", std::string(kPassword) + "\n"}});
  EXPECT_EQ(r.status, 0) << r.err << r.screen;
  EXPECT_EQ(r.err, "");
  // "Password: " is followed straight by the line break, so nothing was echoed, not even stars.
  // Approving a notarize request starts no work here; the printed command carries the id over to
  // `portlark package`.
  EXPECT_TRUE(r.screen.ends_with("Password: \nApproved " + id + ": notarize for demo\nRun `portlark package demo "
                                 "--approval " + id + "` to package and notarize it.\n"))
      << r.screen;
  EXPECT_EQ(r.screen.find(kPassword), std::string::npos);
  // The state is "approved" and not "executed", because the request still has to be used by that
  // package command.
  EXPECT_EQ(state(id), "approved");

  // A second yes is refused before the prompt, so the id offered here is not typed.
  auto again = approve(id, {{prompt(id), id + "\n"}});
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(again.err, "this request is already approved\n");
  EXPECT_EQ(again.replies_typed, 0u);

  // One a Ship run waits for, answered in JSON: the prompt, then one object.
  const std::string shipped = file("demo", "notarize", R"({"scenario_job":"1700000000-0000000a"})");
  r = approve(shipped, {{prompt(shipped), shipped + "\n"}, {"Password: ", std::string(kPassword) + "\n"}},
              Redirect::none, {"--json"});
  EXPECT_EQ(r.status, 0) << r.err;
  // The prompts and the object share one screen. The prompts contain no brace, so the first one
  // marks where the JSON starts.
  const auto brace = r.screen.find('{');
  ASSERT_NE(brace, std::string::npos) << r.screen;
  EXPECT_TRUE(r.screen.starts_with(prompt(shipped))) << r.screen;
  auto answer = pl::json::parse_value(r.screen.substr(brace));
  ASSERT_TRUE(answer) << r.screen;
  // The scenario_job in the payload changes the next step: the text names that waiting job instead
  // of a package command.
  EXPECT_EQ(*answer->find("next_step"),
            pl::json::Value("The Ship job 1700000000-0000000a waiting for it continues now."));
  EXPECT_EQ(*answer->find("success"), pl::json::Value(true));
  EXPECT_EQ(*answer->find("state"), pl::json::Value("approved"));
  EXPECT_EQ(*answer->find("approval_id"), pl::json::Value(shipped));
}

TEST_F(Approve, AKindNothingRunsIsApprovedThenMarkedFailed) {
  // No work is tied to the kind "archive". The yes is taken and printed first and the start fails
  // after it, so the screen says approved while the status is 1 and the request ends as failed,
  // not pending.
  const std::string other = file("demo", "archive");
  auto r = approve(other, {{prompt(other), other + "\n"}, {"Password: ", std::string(kPassword) + "\n"}});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.screen.find("Approved " + other + ": archive for demo\n"), std::string::npos) << r.screen;
  EXPECT_EQ(r.err, "Approved, but Portlark does not know how to run a archive request.\nRequest " + other +
                       " is marked failed.\n");
  EXPECT_EQ(state(other), "failed");
}

TEST_F(Approve, AnApprovedRollbackRunsAndIsFollowed) {
  const fs::path root = dir / "demo";
  // The script writes its first argument to a relative path. Reading rolled.txt from the product's
  // root later proves both the version passed and the folder the command ran in.
  testkit::write_file(root / "rollback.sh", "printf '%s' \"$1\" > rolled.txt\n");
  pl::model::Product product;
  product.id = "demo";
  product.name = "Demo";
  product.root = root;
  product.added = "2024-01-01T00:00:00Z";
  product.destinations.push_back({"command", "Deploy", {{"rollback", "sh rollback.sh {version}"}}, "", {}});
  auto s = pl::store::Store::open(store);
  ASSERT_TRUE(s && s->save_product(product));
  for (const std::string version : {"1.0.0", "1.1.0"}) {
    pl::release::Release r(version, pl::model::Channel::stable);
    r.state = pl::release::ReleaseState::published;
    // The dates lie a month apart, which makes 1.1.0 the newer release. The rollback is therefore
    // expected to go from 1.1.0 to 1.0.0.
    r.created = version == "1.1.0" ? "2024-02-01T00:00:00Z" : "2024-01-01T00:00:00Z";
    ASSERT_TRUE(pl::release::history::save_release(*s, "demo", r));
    // Publish history is appended in loop order, so 1.1.0 is the last version recorded as having
    // reached the destination.
    ASSERT_TRUE(pl::publish::history::append(*s, "demo",
                                             pl::publish::history::reached(product.destinations[0], 0, version, "job")));
  }
  // Filed by the real command and not the probe, so the payload approved below is one the program
  // made itself.
  auto filed = testkit::run_portlark({"rollback", "demo", "1.0.0", "--json"}, env());
  auto answer = pl::json::parse_value(filed.out);
  ASSERT_TRUE(answer) << filed.err;
  const std::string id = *answer->find("approval_id")->as_string();

  auto r = approve(id, {{prompt(id), id + "\n"}, {"Password: ", std::string(kPassword) + "\n"}});
  EXPECT_EQ(r.status, 0) << r.err << r.screen;
  EXPECT_NE(r.screen.find("Approved " + id + ": Roll back Demo from 1.1.0 to 1.0.0\n"), std::string::npos) << r.screen;
  EXPECT_NE(r.screen.find("Rolled Demo back from 1.1.0 to 1.0.0: 1 step run."), std::string::npos) << r.screen;
  EXPECT_EQ(testkit::read_file(root / "rolled.txt"), "1.0.0");
  EXPECT_EQ(state(id), "executed");

  // One whose product is gone cannot start, and says so.
  const std::string orphan = file("gone", "rollback", R"({"from":"1.1.0","to":"1.0.0"})");
  r = approve(orphan, {{prompt(orphan), orphan + "\n"}, {"Password: ", std::string(kPassword) + "\n"}});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "not found: product gone\nRequest " + orphan + " is marked failed. File it again with `portlark "
                   "again " + orphan + "`.\n");
  EXPECT_EQ(state(orphan), "failed");
}

TEST_F(Approve, APublishThatCannotRunIsApprovedThenMarkedFailed) {
  // This program has no destination kind for tests, and "{}" is no publish
  // input: the publish job cannot start, and the request says so.
  pl::publish::PublishInput input;
  input.product.id = "demo";
  input.product.name = "Demo";
  input.config.kind = "test-kind";
  input.config.label = "T";
  input.version = "1.0.0";
  // The first payload is a complete publish input whose kind is unknown; the second cannot be read
  // as one. The exact error is checked only for the first, and both must end with the same closing
  // sentence and a failed request.
  for (const std::string& payload : {pl::json::to_compact(input), std::string("{}")}) {
    const std::string id = file("demo", "publish", payload);
    auto r = approve(id, {{prompt(id), id + "\n"}, {"Password: ", std::string(kPassword) + "\n"}});
    EXPECT_EQ(r.status, 1) << r.screen;
    const std::string marked = "\nRequest " + id + " is marked failed. File it again with `portlark again " + id + "`.\n";
    if (payload != "{}") {
      EXPECT_EQ(r.err, "unknown destination kind: test-kind" + marked);
    }
    EXPECT_TRUE(r.err.ends_with(marked)) << r.err;
    EXPECT_EQ(state(id), "failed");
  }
}

TEST_F(Approve, ATestRepositoryDeleteThatNamesNoneIsMarkedFailed) {
  // The only repository in the payload is the one in the destination's own settings, and the
  // program answers that this is not a test repository. The id and the password are right, so the
  // refusal comes after the yes, when the work is to start.
  const std::string payload =
      R"({"config":{"kind":"github-releases","label":"GitHub","settings":{"repo":"acme/app"}},"repo":"acme/app"})";
  const std::string id = file("demo", "delete_test_repo", payload);
  auto r = approve(id, {{prompt(id), id + "\n"}, {"Password: ", std::string(kPassword) + "\n"}});
  EXPECT_EQ(r.status, 1) << r.screen;
  EXPECT_TRUE(r.err.starts_with("this request does not name a test repository\n")) << r.err;
  EXPECT_EQ(state(id), "failed");
}

TEST_F(Approve, UnknownIdsAreNotFound) {
  // An id of the right form that was not filed, a path that would lead back into the approvals
  // folder if joined to it, and an id in capitals. All get the same answer, with no prompt.
  for (const std::string id : {"ap-ffffffffff", "../approvals/x", "AP-0123456789"}) {
    auto r = approve(id, {});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "not found: approval " + id + "\n");
  }
}

// Adds a product with two targets, app and site, whose scripts each echo one line. A build files
// one request per target, so a test has two independent requests to work with.
struct ApproveBuild : Approve {
  fs::path root = dir / "demo";
  void SetUp() override {
    Approve::SetUp();
    // A skip in the base SetUp returns only from that function. Without this check the store would
    // still be prepared for a test that is not going to run.
    if (IsSkipped()) return;
    const pl::model::Product product =
        testkit::script_product(root, {{"app", "echo built app\n"}, {"site", "echo built site\n"}});
    auto s = pl::store::Store::open(store);
    ASSERT_TRUE(s && s->save_product(product));
  }
  // The requests `portlark build` files for the unapproved build commands, in target order.
  std::vector<std::string> build_requests() {
    auto r = testkit::run_portlark({"build", "demo"}, env());
    std::vector<std::string> ids;
    // "request " has 8 characters, so the id begins at offset 8. It is 13 long: "ap-" and ten more
    // characters.
    for (auto at = r.out.find("request ap-"); at != std::string::npos; at = r.out.find("request ap-", at + 1))
      ids.push_back(r.out.substr(at + 8, 13));
    EXPECT_EQ(ids.size(), 2u) << r.out;
    // Keeps ids[0] and ids[1] valid for the callers when the count was wrong; a short list is
    // filled up with empty strings.
    ids.resize(2);
    return ids;
  }
};

TEST_F(ApproveBuild, TheApprovedBuildRunsAndIsFollowed) {
  const auto ids = build_requests();
  auto r = approve(ids[0], {{prompt(ids[0]), ids[0] + "\n"}, {"Password: ", std::string(kPassword) + "\n"}});
  EXPECT_EQ(r.status, 0) << r.err << r.screen;
  EXPECT_NE(r.screen.find("Asked by the terminal.\n"), std::string::npos) << r.screen;
  EXPECT_NE(r.screen.find("Approved " + ids[0] + ": "), std::string::npos) << r.screen;
  // The build's own output, indented, shows that the approving program followed the job it
  // started. Here the request ends as executed, unlike a notarize request.
  EXPECT_NE(r.screen.find("  built app\n"), std::string::npos) << r.screen;
  EXPECT_EQ(state(ids[0]), "executed");

  // In JSON: the prompts, then one object with the request and its job.
  r = approve(ids[1], {{prompt(ids[1]), ids[1] + "\n"}, {"Password: ", std::string(kPassword) + "\n"}},
              Redirect::none, {"--json"});
  EXPECT_EQ(r.status, 0) << r.err << r.screen;
  const auto brace = r.screen.find('{');
  ASSERT_NE(brace, std::string::npos) << r.screen;
  // With --json the build output must stay off the screen, or what follows the prompts would no
  // longer be one object.
  EXPECT_EQ(r.screen.find("built site"), std::string::npos) << r.screen;
  auto answer = pl::json::parse_value(r.screen.substr(brace));
  ASSERT_TRUE(answer) << r.screen;
  EXPECT_EQ(*answer->find("success"), pl::json::Value(true));
  EXPECT_EQ(*answer->find("state"), pl::json::Value("executed"));
  // The job's id is given twice, on its own and inside the job, and the two must agree.
  EXPECT_EQ(*answer->find("job_id"), *answer->find("job")->find("id"));
}

// A build whose folder went away after it was filed: said before the id or
// the password is asked, with the command that finds it again; the request
// still waits.
TEST_F(ApproveBuild, AFolderGoneIsSaidBeforeAnyQuestion) {
  const std::string id = build_requests()[0];
  // The stored product keeps the old path, so the message has to name that path and offer relink.
  fs::rename(root, dir / "moved");
  auto r = approve(id, {});
  EXPECT_EQ(r.status, 1) << r.err << r.screen;
  EXPECT_EQ(r.screen.find("Password"), std::string::npos) << r.screen;
  EXPECT_NE(r.err.find(root.string()), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("portlark relink"), std::string::npos) << r.err;
  EXPECT_EQ(state(id), "pending");
}

// A request edited in its file after it was filed (the plan shown, the work
// run, who asked) is refused before the id or the password is asked, and
// nothing runs; it says so where a person looks, and is filed again.
TEST_F(ApproveBuild, AnEditedRequestIsRefusedBeforeThePasswordAndNothingRuns) {
  using pl::json::Object;
  // Each edit touches one field and leaves the rest as filed, so a check that covered only part of
  // the request would let one of the four rounds through.
  const std::vector<std::pair<const char*, std::function<void(Object&)>>> edits{
      {"the plan", [](Object& o) { o["plan"]["title"] = "Run npm pack, asked by the terminal"; }},
      {"the work", [](Object& o) { o["payload"]["target_id"] = "site"; }},
      {"who asked", [](Object& o) { o["requested_by"] = "app"; }},
      {"the agent", [](Object& o) { o["agent"] = *pl::json::parse_value(R"({"client":"cli","name":"the terminal"})"); }},
  };
  std::string last;
  for (const auto& [what, change] : edits) {
    SCOPED_TRACE(what);
    // Each round files a new request for the app: the edited one is never taken as waiting.
    const std::string id = build_requests()[0];
    EXPECT_NE(id, last);
    last = id;
    edit(id, change);
    // The right id and password are on offer. That none is typed shows the change is found before
    // the first question.
    auto r = approve(id, {{prompt(id), id + "\n"}, {"Password: ", std::string(kPassword) + "\n"}});
    EXPECT_EQ(r.status, 1) << r.screen;
    EXPECT_EQ(r.err, changed(id));
    EXPECT_EQ(r.replies_typed, 0u) << r.screen;
    EXPECT_EQ(r.screen.find("Password"), std::string::npos) << r.screen;
    EXPECT_EQ(r.screen.find("built"), std::string::npos) << r.screen;
    // Refusing an edited request does not close it; it stays pending until it is filed again
    // below.
    EXPECT_EQ(state(id), "pending");
  }

  // `last` is now the request of the final round, the one whose agent was changed. The list and
  // the wait answer must both carry this sentence for it.
  const std::string sentence = "This request (" + last + ") was changed after it was filed; nothing was approved; file it again.";
  auto listed = testkit::run_portlark({"approvals"}, env());
  EXPECT_NE(listed.out.find("\n    " + sentence + "\n    File it again with `portlark again " + last + "`.\n"),
            std::string::npos)
      << listed.out;
  // An edited request is still pending, but waiting for it returns at once with status 1 instead
  // of hanging until a decision.
  auto waited = testkit::run_portlark({"wait", last, "--json"}, env());
  EXPECT_EQ(waited.status, 1);
  auto answer = pl::json::parse_value(waited.out);
  ASSERT_TRUE(answer) << waited.out;
  EXPECT_EQ(*answer->at_path({"request", "reason"}), pl::json::Value(sentence));

  // Filed again with the build commands as they are: that one approves and builds.
  auto again = testkit::run_portlark({"again", last, "--json"}, env());
  ASSERT_EQ(again.status, 0) << again.err;
  const std::string fresh = *pl::json::parse_value(again.out)->find("approval_id")->as_string();
  // Filing again closes the old request as failed and gives a new id, so the two cannot both be
  // approved.
  EXPECT_EQ(state(last), "failed");
  auto r = approve(fresh, {{prompt(fresh), fresh + "\n"}, {"Password: ", std::string(kPassword) + "\n"}});
  EXPECT_EQ(r.status, 0) << r.err << r.screen;
  EXPECT_NE(r.screen.find("  built app\n"), std::string::npos) << r.screen;
}

TEST_F(ApproveBuild, AStartThatFailsMarksTheRequestFailed) {
  const std::string id = build_requests()[0];
  // Here the script changes and the request file does not. The request is still the one filed, so
  // the id and the password are asked, and the change is found only when the build is about to
  // start.
  testkit::write_file(root / "app.sh", "echo changed\n");
  auto r = approve(id, {{prompt(id), id + "\n"}, {"Password: ", std::string(kPassword) + "\n"}}, Redirect::none,
                   {"--json"});
  EXPECT_EQ(r.status, 1) << r.screen;
  EXPECT_EQ(r.err, "The build command or a script it runs changed since the request. Build again to see it.\n"
                   "Request " + id + " is marked failed. `portlark build demo` files a new one.\n");
  EXPECT_NE(r.screen.find("\"success\": false"), std::string::npos) << r.screen;
  EXPECT_EQ(state(id), "failed");
  // As said: again files no failed build.
  auto again = testkit::run_portlark({"again", id}, env());
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(again.err, "A build request cannot be filed again from here. `portlark build demo` files a new one.\n");
}

}  // namespace

namespace {

// `portlark package --notarize --yes`: the request is filed, approved at this
// terminal with the word yes and the owner check, then packaged and notarized
// by the faked Apple tools.
TEST_F(Approve, PackageNotarizesOnceApprovedHere) {
  // The tools are faked in the test's own folder, so signing and notarizing run without the real
  // ones.
  testkit::FakeTools tools(dir.path());
  const std::string identity = "Developer ID Application: X (AB12CD34EF)";
  // The listing holds one identity, and its name must equal the one saved with `portlark signing`
  // further down.
  tools.fake("security", R"({"rules":[{"stdout":"  1) 0123456789ABCDEF0123456789ABCDEF01234567 \")" + identity +
                             R"(\"\n     1 valid identities found\n"}]})");
  tools.fake("codesign");
  tools.fake("spctl");
  tools.fake("ditto", R"({"rules":[{"zip":true}]})");
  // A notarytool submit answers with the status Accepted, and the stapler rule gives no output of
  // its own. These are the two xcrun uses the faked run has rules for.
  tools.fake("xcrun", R"({"rules":[{"when":{"prefix":["notarytool","submit"]},)"
                      R"("stdout":"{\"id\":\"abc-1\",\"status\":\"Accepted\",\"message\":\"Processing complete\"}\n"},)"
                      R"({"when":{"prefix":["stapler"]}}]})");
  // Two environments are needed: with_tools has PAM and the faked tools for the run on the
  // terminal, and plain has only the tools for the commands that ask no password. HOME stays the
  // fixture's own.
  auto with_tools = pam_env;
  for (const auto& [k, v] : tools.env())
    if (k != "HOME") with_tools[k] = v;
  auto plain = env();
  plain["PL_FAKE_DIR"] = with_tools["PL_FAKE_DIR"];
  plain["PATH"] = with_tools["PATH"];

  const fs::path root = dir / "notes";
  const fs::path app = root / "build/Notes.app";
  // The product itself has no version, so the 1.2.0 in the name of the finished zip comes from
  // this file.
  testkit::write_file(app / "Contents/Info.plist",
                      R"(<plist version="1.0"><dict><key>CFBundleShortVersionString</key><string>1.2.0</string></dict></plist>)");
  testkit::write_file(app / "Contents/MacOS/Notes", "bin");
  auto product = pl::json::from_text<pl::model::Product>(
      R"({"id":"notes","name":"Notes","root":)" + pl::json::to_compact(pl::json::Value(root.string())) +
      R"(,"source":{"kind":"local"},"added":"2026-01-01T00:00:00Z","stacks":[],)"
      R"("targets":[{"id":"mac","name":"Notes","platform":"mac_o_s","stack":"xcode","build":[]}]})");
  ASSERT_TRUE(product);
  auto s = pl::store::Store::open(store);
  ASSERT_TRUE(s && s->save_product(*product));
  // Records a finished build in the store, so packaging finds the app without a build having to
  // run. The size of 3 matches the three bytes "bin".
  auto built = testkit::run_probe({"jobs", "record-build", "notes", "mac", "succeeded",
                                   R"([{"path":")" + app.string() + R"(","kind":"app","platform":"mac_o_s","size":3}])"},
                                  plain);
  ASSERT_EQ(built.status, 0) << built.err;
  auto saved = testkit::run_portlark({"signing", "notes", "--identity", identity, "--notary-profile", "prof"}, plain);
  ASSERT_EQ(saved.status, 0) << saved.err;

  // The person has just asked for this work on the same command line, so the prompt takes the word
  // yes here instead of the id. The owner check still follows.
  auto r = testkit::run_in_pty(testkit::programs::portlark, {"package", "notes", "--format", "zip", "--notarize", "--yes"},
                               with_tools,
                               {{"Type yes to approve notarizing: ", "yes\n"}, {"Password: ", std::string(kPassword) + "\n"}},
                               Redirect::none);
  EXPECT_EQ(r.status, 0) << r.err << r.screen;
  // The line break and "Request " make 9 characters, so the 13 characters of the id start at
  // offset 9. The leading break skips any mention in the middle of a line.
  const auto at = r.screen.find("\nRequest ap-");
  ASSERT_NE(at, std::string::npos) << r.screen;
  const std::string id = r.screen.substr(at + 9, 13);
  EXPECT_NE(r.screen.find("Request " + id + " waits for your approval."), std::string::npos) << r.screen;
  EXPECT_NE(r.screen.find("Approved " + id + "."), std::string::npos) << r.screen;
  EXPECT_NE(r.screen.find("Made Notes 1.2.0.zip"), std::string::npos) << r.screen;
  EXPECT_EQ(state(id), "executed");
  EXPECT_TRUE(fs::exists(root / "dist/portlark/dev/Notes 1.2.0.zip"));
}

// An account without a password (root on a fresh server) cannot approve
// here: the request it filed is named, with the way to approve it.
TEST_F(Approve, PublishWithYesWithoutAPasswordNamesTheRequest) {
  if (fs::exists("/etc/pam.d/portlark")) GTEST_SKIP() << "this machine has its own rules for the service portlark";
  deployable("true\n");
  auto locked = testkit::pam_wrapper_env(turn, dir / "locked", kPassword, env(), "!");
  ASSERT_TRUE(locked);
  // The JSON form must give the same full message on standard error, so both rounds share one
  // expectation.
  for (bool json : {false, true}) {
    std::vector<std::string> args = {"publish", "demo", "--to", "Deploy", "--yes"};
    if (json) args.push_back("--json");
    auto r = testkit::run_in_pty(testkit::programs::portlark, args, *locked, {});
    EXPECT_EQ(r.status, 1) << r.screen;
    // The id is taken from standard error here, because the request was filed but no approval took
    // place.
    const auto at = r.err.find("\nRequest ap-");
    ASSERT_NE(at, std::string::npos) << r.err;
    const std::string id = r.err.substr(at + 9, 13);
    EXPECT_EQ(r.err, user() +
                         " has no login password, so Portlark cannot confirm that you are at this computer. Set one "
                         "with passwd, or ask an administrator to add a rule for the PAM service \"portlark\" (see the "
                         "README), then approve again.\nRequest " + id + " still waits for your yes. " +
                         pl::model::approve_it(id, testkit::app_beside_portlark()) + "\n");
    EXPECT_EQ(r.screen.find("Password"), std::string::npos) << r.screen;
    EXPECT_EQ(state(id), "pending");
  }
}

// The yes seals the request shown: one changed while the password is typed
// (a PAM module of the test's rules edits the file during the check) is
// refused after the password, and nothing is published.
TEST_F(Approve, ARequestChangedWhileThePasswordIsTypedIsRefusedAfterIt) {
  // The script would leave deployed.txt behind if it ran, so the file's absence at the end proves
  // that nothing was published.
  const fs::path root = deployable("printf '%s' \"$1\" > deployed.txt\n");
  testkit::write_file(root / "dist/app.zip", "zip");
  ASSERT_EQ(testkit::run_probe({"jobs", "record-build", "demo", "app", "succeeded",
                                R"([{"path":")" + (root / "dist/app.zip").string() +
                                    R"(","kind":"zip","platform":"web","size":3}])"},
                               env())
                .status,
            0);
  auto filed = testkit::run_portlark({"publish", "demo", "--to", "Deploy", "--json"}, env());
  ASSERT_EQ(filed.status, 0) << filed.err;
  const std::string id = *pl::json::parse_value(filed.out)->find("approval_id")->as_string();

  const fs::path script = dir / "change.sh";
  // The pattern counts on the stored JSON having one space after the colon. If it did not match,
  // sed would still succeed and change nothing, the publish would go through, and the test would
  // fail below.
  testkit::write_file(script, "#!/bin/sh\n/bin/sed -i 's/\"requested_by\": \"cli\"/\"requested_by\": \"app\"/' " +
                                  (store / "approvals" / (id + ".json")).string() + "\n");
  ASSERT_TRUE(run_during_password(script)) << "pam_exec.so of libpam-modules is missing (scripts/install-deps adds it)";

  auto r = approve(id, {{prompt(id), id + "\n"}, {"Password: ", std::string(kPassword) + "\n"}});
  EXPECT_EQ(r.status, 1) << r.screen;
  // Both prompts were answered, unlike for a request edited earlier, where the count is 0. The
  // request was unchanged at the first check, so the refusal must come from one made after the
  // password.
  EXPECT_EQ(r.replies_typed, 2u) << r.screen;
  EXPECT_EQ(r.err, changed(id));
  EXPECT_EQ(r.screen.find("Approved"), std::string::npos) << r.screen;
  EXPECT_FALSE(fs::exists(root / "deployed.txt"));
  EXPECT_EQ(state(id), "pending");
}

// An agent withdraws the request over MCP while the person types their
// password: the yes says so and who took it back; asked again afterwards, the
// same before any question.
TEST_F(Approve, ARequestWithdrawnWhileThePasswordIsTypedSaysWhoWithdrewIt) {
  // Filed as coming from MCP, since it is an MCP call that takes it back. Only its withdrawal is
  // tested, so an empty payload will do.
  auto filed = testkit::run_probe({"approvals", "request", "demo", "build", "{}", "--by", "mcp"}, env());
  ASSERT_EQ(filed.status, 0) << filed.err;
  const std::string id = filed.out.substr(0, filed.out.find('\n'));
  // The agent's own calls, as its MCP client sends them.
  const std::string calls =
      R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},)"
      R"("clientInfo":{"name":"codex","title":"Codex","version":"1"}}})" "\n"
      R"({"jsonrpc":"2.0","method":"notifications/initialized"})" "\n"
      R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"withdraw_request","arguments":)"
      R"({"approval_id":")" + id + R"("}}})" "\n";
  // One message per line: the handshake, the notice that it is done, then the tool call. The title
  // in clientInfo is the name the refusal later gives for whoever withdrew the request.
  testkit::write_file(dir / "calls.jsonl", calls);
  const fs::path script = dir / "withdraw.sh";
  std::string vars;
  // pam_exec runs the script with PAM's environment, not the program's.
  testkit::Env given = env();
  // These two come from the environment the tests run in and are not in env(). They are passed on
  // only when set.
  for (const char* inherited : {"DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR"})
    if (const char* v = getenv(inherited)) given[inherited] = v;
  // Each variable becomes NAME='value' in front of the command, so it holds for that one program.
  // A key that starts with a dash is left out, as the shell could not read it as an assignment.
  for (const auto& [k, v] : given)
    if (!k.starts_with('-')) vars += k + "='" + v + "' ";
  // Both output streams go to a file, which keeps them off the approval's screen and lets a failed
  // check print them.
  testkit::write_file(script, "#!/bin/sh\n" + vars + "'" + testkit::programs::portlark + "' mcp < '" +
                                  (dir / "calls.jsonl").string() + "' > '" + (dir / "answers.jsonl").string() +
                                  "' 2>&1\n");
  ASSERT_TRUE(run_during_password(script)) << "pam_exec.so of libpam-modules is missing (scripts/install-deps adds it)";

  const std::string said = "Request " + id +
                           " (build for demo) is no longer waiting: Codex withdrew it before it was decided. Nothing "
                           "runs from it.\n";
  auto r = approve(id, {{prompt(id), id + "\n"}, {"Password: ", std::string(kPassword) + "\n"}});
  EXPECT_EQ(r.status, 1) << r.screen;
  // Makes sure that the withdrawal itself worked, so the refusal checked next has the cause the
  // test is about.
  EXPECT_NE(testkit::read_file(dir / "answers.jsonl").find("Withdrew request " + id), std::string::npos)
      << testkit::read_file(dir / "answers.jsonl");
  EXPECT_EQ(r.err, said);
  EXPECT_EQ(r.screen.find("not found"), std::string::npos) << r.screen;
  // The state is known before any question this time, so the same sentence comes with no prompt.
  auto again = approve(id, {});
  EXPECT_EQ(again.status, 1) << again.screen;
  EXPECT_EQ(again.replies_typed, 0u);
  EXPECT_EQ(again.err, said);
}

// The full good path of publishing with --yes: a build is recorded, the request is filed and
// approved on the same terminal, and the deploy script runs before the program ends.
TEST_F(Approve, PublishWithYesApprovesHereAndFollowsThePublish) {
  const fs::path root = deployable("printf '%s' \"$1\" > deployed.txt\n");
  testkit::write_file(root / "dist/app.zip", "zip");
  auto built = testkit::run_probe({"jobs", "record-build", "demo", "app", "succeeded",
                                   R"([{"path":")" + (root / "dist/app.zip").string() +
                                       R"(","kind":"zip","platform":"web","size":3}])"},
                                  env());
  ASSERT_EQ(built.status, 0) << built.err;

  const std::vector<PtyReply> replies = {{"Type yes to approve and publish: ", "yes\n"},
                                         {"Password: ", std::string(kPassword) + "\n"}};
  auto r = testkit::run_in_pty(testkit::programs::portlark, {"publish", "demo", "--to", "Deploy", "--yes"}, pam_env,
                               replies, Redirect::none);
  EXPECT_EQ(r.status, 0) << r.err << r.screen;
  const auto at = r.screen.find("\nRequest ap-");
  ASSERT_NE(at, std::string::npos) << r.screen;
  const std::string id = r.screen.substr(at + 9, 13);
  EXPECT_NE(r.screen.find("Approved " + id + ". Publishing."), std::string::npos) << r.screen;
  // The text is what the script received as $1, so the product's version 1.4.0 came through the
  // approved request to the command.
  EXPECT_EQ(testkit::read_file(root / "deployed.txt"), "1.4.0");
  EXPECT_EQ(state(id), "executed");

}

}  // namespace
