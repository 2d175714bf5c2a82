// portlark's library commands end to end: opening failures, jobs, log, wait,
// cancel, approvals, reject and tools, on a store made by this test.
#include <gtest/gtest.h>

#include "pl/base/text.hpp"

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "pl/base/clock.hpp"
#include "pl/library/context.hpp"
#include "pl/tools/shell_record.hpp"
#include "pl/tools/user_path.hpp"
#include "pl/model/host.hpp"
#include "testkit/approvals.hpp"
#include "testkit/testkit.hpp"

namespace {

using testkit::run_portlark;

struct Store {
  testkit::TempDir dir;
  std::filesystem::path root = dir / "store";
  // Requests filed here are read by the programs, so the seal key lasts.
  testkit::Env env() const {
    return testkit::lasting_secrets({{"PORTLARK_HOME", root.string()}, {"HOME", dir.str()}}, dir / "config");
  }
  pl::Context context() const { return testkit::lasting_context(root, dir / "config"); }
};

pl::approvals::Plan plan(std::string title) {
  pl::approvals::Plan p;
  p.title = std::move(title);
  p.destination = "This Mac";
  return p;
}

TEST(LibraryCommands, AStoreRootThatIsAFileCannotBeOpened) {
  Store s;
  testkit::write_file(s.root, "not a folder");
  for (const char* cmd : {"list", "wait"}) {
    std::vector<std::string> args = {cmd};
    if (std::string_view(cmd) == "wait") args.push_back("x");
    args.push_back("--json");
    auto r = run_portlark(args, s.env());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.starts_with("Cannot open the Portlark library: ")) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
}

TEST(LibraryCommands, EmptyStoreAnswers) {
  Store s;
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out, err;
  };
  const Case cases[] = {
      {{"jobs"}, 0, "No jobs yet.\n", ""},
      {{"jobs", "--limit", "0", "--json"}, 0, "[]\n", ""},
      {{"approvals"}, 0, "No requests wait for approval.\n", ""},
      {{"approvals", "--json"}, 0, "[]\n", ""},
      {{"wait", "nosuch"}, 1, "", "not found: job or request nosuch (portlark jobs and portlark approvals list them)\n"},
      {{"wait", "../../etc/passwd"}, 1, "",
       "not found: job or request ../../etc/passwd (portlark jobs and portlark approvals list them)\n"},
      {{"reject", "ap-0123456789"}, 1, "", "not found: approval ap-0123456789\n"},
      {{"log", "../x"}, 1, "", "not found: job ../x (portlark jobs lists them)\n"},
      {{"cancel", "1700000000-0000000a"}, 1, "", "not found: job 1700000000-0000000a (portlark jobs lists them)\n"},
      {{"jobs", "--product", "nothing"}, 1, "", "not found: product nothing (portlark list shows the products)\n"},
  };
  for (const auto& c : cases) {
    auto r = run_portlark(c.args, s.env());
    EXPECT_EQ(r.status, c.status) << c.args[0] << r.err;
    EXPECT_EQ(r.out, c.out) << c.args[0];
    EXPECT_EQ(r.err, c.err) << c.args[0];
  }
}

TEST(LibraryCommands, JsonFailureAnswerOnlyForCommandsThatGiveOne) {
  Store s;
  auto wait = run_portlark({"wait", "nosuch", "--json"}, s.env());
  EXPECT_EQ(wait.status, 1);
  EXPECT_EQ(wait.out,
            "{\n  \"error\": \"not found: job or request nosuch (portlark jobs and portlark approvals list them)\",\n"
            "  \"job_id\": null,\n  \"success\": false\n}\n");
  auto log = run_portlark({"log", "nosuch"}, s.env());
  EXPECT_EQ(log.status, 1);
  EXPECT_EQ(log.out, "");
}

TEST(LibraryCommands, JobsLogWaitAndApprovalsOnARealStore) {
  Store s;
  std::string done_id, failed_id, request_id;
  {
    auto opened = s.context();
    auto* ctx = &opened;
    auto done = ctx->jobs->spawn(std::nullopt, pl::jobs::JobKind::other, "Build web", false, [](pl::jobs::JobCtx job) {
      job.info("Building");
      job.line({pl::runner::Stream::out, "compiled"});
      job.info("Failed: not shown");
      return pl::Result<pl::jobs::JobOutput>(pl::jobs::JobOutput{"built 3 files", {}, {}});
    });
    ASSERT_TRUE(done);
    done_id = done->id;
    ASSERT_TRUE(ctx->jobs->wait(done_id));
    auto failed = ctx->jobs->spawn(std::nullopt, pl::jobs::JobKind::other, "Package", false, [](pl::jobs::JobCtx) {
      return pl::Result<pl::jobs::JobOutput>(std::unexpected(pl::msg("disk full")));
    });
    ASSERT_TRUE(failed);
    failed_id = failed->id;
    ASSERT_TRUE(ctx->jobs->wait(failed_id));
    auto filed = ctx->approvals.request("p1", "notarize", {}, plan("Notarize App 1.0"), pl::approvals::Requester::mcp);
    ASSERT_TRUE(filed);
    request_id = filed->id;
  }
  auto jobs = run_portlark({"jobs"}, s.env());
  EXPECT_EQ(jobs.status, 0);
  EXPECT_NE(jobs.out.find(done_id + "  succeeded Build web: built 3 files\n"), std::string::npos) << jobs.out;
  EXPECT_NE(jobs.out.find(failed_id + "  failed    Package: disk full\n"), std::string::npos) << jobs.out;

  auto log = run_portlark({"log", done_id}, s.env());
  EXPECT_EQ(log.status, 0);
  EXPECT_EQ(log.out.find("Failed: "), std::string::npos) << log.out;
  EXPECT_NE(log.out.find("> Building\n  compiled\n"), std::string::npos) << log.out;

  auto ok = run_portlark({"wait", " " + done_id + " "}, s.env());
  EXPECT_EQ(ok.status, 0);
  EXPECT_EQ(ok.out, "Build web: built 3 files\n");
  auto bad = run_portlark({"wait", failed_id, "--json"}, s.env());
  EXPECT_EQ(bad.status, 1);
  EXPECT_NE(bad.out.find("\"kind\": \"job\""), std::string::npos) << bad.out;
  EXPECT_NE(bad.out.find("\"timed_out\": false"), std::string::npos) << bad.out;

  auto pending = run_portlark({"approvals"}, s.env());
  EXPECT_EQ(pending.out, request_id + "  pending   notarize Notarize App 1.0  (asked by an agent over MCP)\n");
  auto gave_up = run_portlark({"wait", request_id, "--timeout", "0"}, s.env());
  EXPECT_EQ(gave_up.status, 2);
  EXPECT_EQ(gave_up.out, "Waiting for the person to approve " + request_id + ": Notarize App 1.0\n");
  EXPECT_EQ(gave_up.err, "Gave up waiting for " + request_id + " after 0 s.\n");
  auto gave_up_json = run_portlark({"wait", request_id, "--timeout", "0", "--json"}, s.env());
  EXPECT_EQ(gave_up_json.status, 2);
  EXPECT_NE(gave_up_json.out.find("\"timed_out\": true"), std::string::npos);
  EXPECT_NE(gave_up_json.out.find("Nothing was sent to Apple"), std::string::npos) << gave_up_json.out;

  auto rejected = run_portlark({"reject", request_id}, s.env());
  EXPECT_EQ(rejected.status, 0);
  EXPECT_EQ(rejected.out, "Rejected " + request_id + ": Notarize App 1.0\n");
  auto again = run_portlark({"reject", request_id, "--json"}, s.env());
  EXPECT_EQ(again.status, 1);
  EXPECT_NE(again.out.find("\"success\": false"), std::string::npos);
  EXPECT_EQ(again.err, "this request is already rejected\n");
  EXPECT_EQ(run_portlark({"approvals"}, s.env()).out, "No requests wait for approval.\n");
  EXPECT_EQ(run_portlark({"approvals", "--all"}, s.env()).out,
            request_id + "  rejected  notarize Notarize App 1.0  (asked by an agent over MCP)\n");
  EXPECT_EQ(run_portlark({"wait", request_id}, s.env()).status, 1);
  // A request file that does not read is named, with no way to file it again.
  const auto file = s.root / "approvals/ap-00000000dd.json";
  testkit::write_file(file, "{\"id\":");
  EXPECT_EQ(run_portlark({"approvals"}, s.env()).out,
            "ap-00000000dd  pending              (cannot be read)\n    Request ap-00000000dd cannot be read; nothing "
            "will run from it (" + file.string() + ": EOF while parsing a value at line 1 column 6).\n");
  // Named by it, it is the same sentence, not the reader's words alone.
  for (const char* word : {"reject", "wait"}) {
    auto named = run_portlark({word, "ap-00000000dd"}, s.env());
    EXPECT_EQ(named.status, 1) << word;
    EXPECT_EQ(named.err, "Request ap-00000000dd cannot be read; nothing will run from it (" + file.string() +
                             ": EOF while parsing a value at line 1 column 6).\n")
        << word;
  }

  auto cancel = run_portlark({"cancel", done_id}, s.env());
  EXPECT_EQ(cancel.status, 0);
  EXPECT_EQ(cancel.out, "Job " + done_id + " has already ended (Succeeded).\n");
}

// PORTLARK_SECRETS names one of three places, trimmed and in any case; any
// other word is refused with the three before anything is opened, never
// taken for the keyring.
TEST(LibraryCommands, PortlarkSecretsNamesOneOfThreePlaces) {
  Store s;
  for (const std::string word : {" file", "FILE", "Memory "}) {
    auto env = s.env();
    env["PORTLARK_SECRETS"] = word;
    auto r = run_portlark({"approvals"}, env);
    EXPECT_EQ(r.status, 0) << word << r.err;
    EXPECT_EQ(r.out, "No requests wait for approval.\n") << word;
  }
  for (const std::string word : {"fiel", "keychain", "file memory", "\x1b[2J"}) {
    auto env = s.env();
    env["PORTLARK_SECRETS"] = word;
    auto r = run_portlark({"approvals"}, env);
    EXPECT_EQ(r.status, 1) << word;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Cannot open the Portlark library: PORTLARK_SECRETS is \"" + pl::text::terminal_safe(word) +
                         "\", which is no place for keys: set it to keyring, file or memory, or leave it unset for "
                         "the keyring.\n")
        << word;
  }
}

TEST(LibraryCommands, CancelAsksTheProcessThatRunsTheJob) {
  Store s;
  auto ctx = pl::Context::open_for_tests(s.root);
  ASSERT_TRUE(ctx);
  auto running = ctx->jobs->spawn(std::nullopt, pl::jobs::JobKind::other, "Long work", false, [](pl::jobs::JobCtx job) {
    while (!job.token().is_cancelled()) pl::clock::sleep_for(std::chrono::milliseconds(10));
    return pl::Result<pl::jobs::JobOutput>(std::unexpected(pl::msg("stopped")));
  });
  ASSERT_TRUE(running);
  ASSERT_TRUE(testkit::wait_until([&] { return ctx->jobs->get(running->id)->state == pl::jobs::JobState::running; }));
  auto waiting = run_portlark({"wait", running->id, "--timeout", "0"}, s.env());
  EXPECT_EQ(waiting.status, 2);
  EXPECT_EQ(waiting.out, "Long work: running.\n");
  auto r = run_portlark({"cancel", running->id, "--json"}, s.env());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find(std::string("\"message\": \"Asked the program that runs it (") +
                       (testkit::app_beside_portlark() ? "a terminal, the Portlark app or an agent" : "a terminal or an agent") +
                       ") to stop it. Stopped Long work.\""),
            std::string::npos)
      << r.out;
  EXPECT_TRUE(pl::jobs::is_final(ctx->jobs->wait(running->id)->state));
}

TEST(LibraryCommands, ToolsListsEveryKnownTool) {
  Store s;
  auto r = run_portlark({"tools"}, s.env());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 20) << r.out;
  // Off a Mac, a program only macOS has is not "missing": nothing to install brings it.
  if (pl::model::this_host() != pl::model::Host::mac)
    EXPECT_NE(r.out.find("\nxcodebuild     comes only with macOS (Xcode and Swift apps). Needs macOS or a macOS CI "
                         "runner.\n"),
              std::string::npos)
        << r.out;
  auto j = run_portlark({"tools", "--json"}, s.env());
  EXPECT_EQ(j.status, 0);
  EXPECT_NE(j.out.find("\"install_hint\""), std::string::npos);
}

TEST(LibraryCommands, TheLoginShellIsReadOnceADay) {
  Store s;
  const auto starts = s.dir / "starts";
  const auto shell = s.dir / "fake-shell";
  testkit::write_exec_script(shell, "echo started >> '" + starts.string() + "'; printf '__PLPATH__/fake/bin__PLPATH__'");
  testkit::Env env = s.env();
  env["SHELL"] = shell.string();
  env["-PORTLARK_NO_SHELL_PATH"] = "";
  for (int i = 0; i < 2; ++i) EXPECT_EQ(run_portlark({"tools", "--json"}, env).status, 0) << i;
  EXPECT_EQ(testkit::read_file(starts), "started\n");  // the second run used the record
  const auto kept = pl::tools::read_shell_record(s.root / "tmp" / pl::tools::kShellRecordFile);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->path, "/fake/bin");
  EXPECT_EQ(kept->shell, shell.string());
}

TEST(LibraryCommands, AClosedOutputPipeEndsQuietly) {
  Store s;
  ASSERT_EQ(run_portlark({"jobs"}, s.env()).status, 0);  // the store exists before the pipe test
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  close(fds[0]);
  int err[2];
  ASSERT_EQ(pipe(err), 0);
  std::vector<std::string> env_text;
  for (const auto& [k, v] : s.env()) env_text.push_back(k + "=" + v);
  env_text.push_back(std::string("PATH=") + (getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin"));
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string program = testkit::programs::portlark, word = "tools";
  char* argv[] = {program.data(), word.data(), nullptr};
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], 1);
    dup2(err[1], 2);
    signal(SIGPIPE, SIG_DFL);  // the program must not rely on what it inherits
    execve(program.c_str(), argv, envp.data());
    _exit(127);
  }
  close(fds[1]);
  close(err[1]);
  std::string errors;
  char buf[256];
  for (ssize_t n; (n = read(err[0], buf, sizeof buf)) > 0;) errors.append(buf, static_cast<size_t>(n));
  close(err[0]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 128 + SIGPIPE);
  EXPECT_EQ(errors, "");
}

}  // namespace
