// portlark build end to end with real sh targets: the recipe gate before any
// job, approved requests run by pl-probe, live lines, the closing list, the
// JSON answers, refusals, and a build held by another process.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <regex>
#include <set>
#include <thread>

#include "pl/library/context.hpp"
#include "pl/json/json.hpp"
#include "pl/library/recipe.hpp"
#include "pl/store/store.hpp"
#include "testkit/approvals.hpp"
#include "testkit/testkit.hpp"
#include "pl/model/host.hpp"

namespace {

namespace fs = std::filesystem;
using pl::json::Value;
using pl::model::CommandSpec;
using testkit::run_portlark;
using testkit::run_probe;

// Runs the script through sh -c, so it may use redirection, && and loops. The platform is what the
// live output later prints as "for Web".
pl::model::Target sh_target(std::string id, std::string name, std::string script,
                            std::vector<std::string> outputs = {}) {
  pl::model::Target t;
  t.id = std::move(id);
  t.name = std::move(name);
  t.platform = pl::model::Platform::web;
  t.stack = pl::model::Stack::other_named("custom");
  t.build = {CommandSpec("sh", {"-c", std::move(script)})};
  t.outputs = std::move(outputs);
  return t;
}

// The directory must stay declared first: members are initialised in the order of their
// declaration, and store, root and bin are all built from its path.
struct Builds : ::testing::Test {
  testkit::TempDir dir;
  fs::path store = dir / "store";
  fs::path root = dir / "demo";
  testkit::FakeBin bin{dir / "home"};
  pl::model::Product product;

  void SetUp() override {
    // Approvals given here and in the programs started hold across processes.
    if (auto why = testkit::keyring_missing()) GTEST_SKIP() << *why;
    fs::create_directories(root);
    product.id = "demo";
    product.name = "Demo";
    product.root = root;
    product.added = "2026-01-01T00:00:00Z";
    // The failing target stands first, so a later build of App shows that one failure does not
    // stop the rest. Tests also rely on this order through targets[0] and targets[1].
    product.targets = {sh_target("bad", "Bad", "exit 3"),
                       sh_target("app", "App", "mkdir -p dist && echo hi > dist/app.txt", {"dist/app.txt"})};
    save();
  }
  // The programs started by a test read the product from the store, not from this object, so each
  // change to product needs another save() before the next run. A failed ASSERT here leaves only
  // this function, not the test that called it.
  void save() {
    auto s = pl::store::Store::open(store);
    ASSERT_TRUE(s && s->save_product(product));
  }
  // Approves every target's recipe as the person would have.
  void approve_all() { testkit::approve_builds(store, product); }
  // Points the started programs at this test's own store, so that they and the test see the same
  // products, jobs and approvals.
  testkit::Env env() const {
    auto e = bin.env();
    e["PORTLARK_HOME"] = store.string();
    return testkit::sharing_approvals(e);
  }
  // This process's environment with env() on top, as "NAME=value" texts.
  std::vector<std::string> child_env() const {
    // Keyed by name, so a variable set by env() replaces the inherited one instead of appearing
    // twice in the result.
    std::map<std::string, std::string> all;
    for (char** at = environ; *at != nullptr; ++at) {
      std::string_view kv(*at);
      // Splits at the first "=" only: "A=b=c" has it at 1, so the name is "A" and the value, from
      // position 2, is "b=c".
      all[std::string(kv.substr(0, kv.find('=')))] = std::string(kv.substr(std::min(kv.size(), kv.find('=') + 1)));
    }
    for (const auto& [k, v] : env()) all[k] = v;
    std::vector<std::string> vars;
    for (const auto& [k, v] : all) vars.push_back(k + "=" + v);
    return vars;
  }
  // The result points into the strings of vars, so vars must outlive it and stay unchanged until
  // execve has run. The closing null pointer is how execve finds the end of the list.
  static std::vector<char*> pointers(std::vector<std::string>& vars) {
    std::vector<char*> envp;
    for (auto& v : vars) envp.push_back(v.data());
    envp.push_back(nullptr);
    return envp;
  }
  // A missing jobs directory counts as zero; without the check the iterator would throw, since a
  // store where nothing was built may not have one. Each comparison adds 0 or 1.
  size_t job_records() const {
    size_t n = 0;
    if (fs::exists(store / "jobs"))
      for (const auto& e : fs::directory_iterator(store / "jobs")) n += e.path().extension() == ".json";
    return n;
  }
};

// Finds the first request id in the text, or gives an empty string. Adding 8 skips "request ", and
// the 13 characters taken are "ap-" and ten more: "request ap-0123456789 waits" gives
// "ap-0123456789".
std::string request_id(const std::string& line) {
  auto at = line.find("request ap-");
  return at == std::string::npos ? std::string() : line.substr(at + 8, 13);
}

TEST_F(Builds, ApprovalsFirstThenEveryTargetWithTheClosingList) {
  // The requests filed are the answer, as help's exit codes say (0: a
  // request was filed); nothing is built yet.
  auto r = run_portlark({"build", "demo"}, env());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(job_records(), 0u);
  // There is one line per target in the product's order, so the first line holds the id for Bad
  // and the text after its newline the id for App.
  const std::string first = r.out.substr(0, r.out.find('\n'));
  const std::string bad = request_id(first), app = request_id(r.out.substr(first.size() + 1));
  ASSERT_FALSE(bad.empty()) << r.out;
  ASSERT_FALSE(app.empty()) << r.out;
  // Builds the expected sentence with approve_it, whose wording depends on whether the app sits
  // beside the program, so the check holds in both cases.
  const auto said = [](const std::string& target, const std::string& id) {
    return target + " needs your yes before its build command runs: request " + id + " waits. " +
           pl::model::approve_it(id, testkit::app_beside_portlark());
  };
  EXPECT_EQ(r.out, said("Bad", bad) + "\n" + said("App", app) + "\n");

  // Asking again files nothing new; with --json the requests are listed.
  EXPECT_EQ(run_portlark({"build", "demo"}, env()).out, r.out);
  auto j = run_portlark({"build", "demo", "--json"}, env());
  EXPECT_EQ(j.status, 0) << j.err;
  auto waiting = pl::json::parse_value(j.out);
  ASSERT_TRUE(waiting) << j.out;
  const auto* listed = waiting->find("approvals")->as_array();
  // Stops the test before at() when the list is missing or has another length.
  ASSERT_TRUE(listed && listed->size() == 2) << j.out;
  EXPECT_EQ(*listed->at(0).find("approval_id"), Value(bad));
  EXPECT_EQ(*listed->at(1).find("approval_id"), Value(app));
  EXPECT_EQ(*waiting->find("message"), Value(said("Bad", bad) + "\n" + said("App", app)));
  EXPECT_EQ(waiting->find("success"), nullptr) << "nothing was built, and nothing failed";

  // Each request runs once and is refused the second time. The pair for Bad shows that a yes is
  // used up even when its build fails.
  for (const auto& [id, state] : {std::pair{bad, "failed"}, std::pair{app, "succeeded"}}) {
    ASSERT_EQ(run_probe({"approvals", "decide", id, "yes"}, env()).status, 0);
    auto ran = run_probe({"build", "run-approved", id}, env());
    EXPECT_EQ(ran.out, std::string(state) + "\n") << ran.err;
    auto again = run_probe({"build", "run-approved", id}, env());
    EXPECT_EQ(again.status, 1);
    EXPECT_EQ(again.err, "only an approved build request can run\n");
  }
  // The approved run has already made dist/app.txt. Removing it means the file read at the end can
  // only come from the build that follows.
  fs::remove_all(root / "dist");

  // Both recipes are approved by now, so the same command that filed requests before builds at
  // once. It exits with 1 because Bad fails, though App is still built after it.
  r = run_portlark({"build", "demo"}, env());
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.out.find("> Building Bad for Web\n> $ sh -c 'exit 3'\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("> Building App for Web\n"), std::string::npos) << r.out;
  EXPECT_TRUE(r.out.ends_with("\nTargets:\n  Bad: failed\n  App: built\n")) << r.out;
  EXPECT_EQ(testkit::read_file(root / "dist/app.txt"), "hi\n");
}

// A new build command asked for at once by several commands files one
// request, and every one of them names it.
TEST_F(Builds, BuildsAskedAtOnceFileOneRequest) {
  // Sized before the threads start: each thread writes through a reference to its own element, so
  // the vector must not grow while they run, and the results are read only after the joins.
  std::vector<testkit::RunResult> runs(3);
  std::vector<std::thread> threads;
  for (auto& run : runs) threads.emplace_back([&] { run = run_portlark({"build", "demo", "--target", "app"}, env()); });
  for (auto& t : threads) t.join();
  std::set<std::string> ids;
  for (const auto& r : runs) {
    EXPECT_EQ(r.status, 0) << r.err;
    ids.insert(request_id(r.out));
  }
  // Equal ids collapse into one entry of the set. Counting the files on disk as well shows that no
  // second request was filed without being named.
  EXPECT_EQ(ids.size(), 1u);
  size_t filed = 0;
  for (const auto& e : fs::directory_iterator(store / "approvals")) filed += e.path().extension() == ".json";
  EXPECT_EQ(filed, 1u);
}

TEST_F(Builds, AnApprovalWrittenByHandRunsNothing) {
  // The real hash of App's recipe, so the entries written below name the right build and lack
  // nothing but a seal made by Portlark.
  const std::string hash = pl::recipe::recipe(product, product.targets[1], std::nullopt).hash;
  const fs::path yeses = store / "approved-recipes.json";
  // Two shapes of the file: the hash in a plain list with no seal at all, then the hash paired
  // with 64 letters that are no real seal. Both must lead to a new question, not to a build or an
  // error.
  for (const std::string& text :
       {R"({"demo": [")" + hash + R"("]})", R"({"demo": {")" + hash + R"(": ")" + std::string(64, 'a') + R"("}})"}) {
    SCOPED_TRACE(text);
    testkit::write_file(yeses, text);
    auto r = run_portlark({"build", "demo", "--target", "app"}, env());
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.out.starts_with("Portlark now seals each yes; approve this build once more. App needs your yes"))
        << r.out;
  }
  // The waiting request itself, set to approved in its file.
  const std::string id = request_id(run_portlark({"build", "demo", "--target", "app"}, env()).out);
  const fs::path file = store / "approvals" / (id + ".json");
  std::string record = testkit::read_file(file);
  // 18 is the length of "state": "pending" with its quotes, colon and space. Should the record
  // stop being written in exactly this form, find() gives npos and replace() throws, so the test
  // fails instead of going on with an unchanged record.
  record.replace(record.find(R"("state": "pending")"), 18, R"("state": "approved")");
  testkit::write_file(file, record);
  auto ran = run_probe({"build", "run-approved", id}, env());
  EXPECT_EQ(ran.status, 1);
  EXPECT_EQ(ran.err, file.string() +
                         " says approved, but carries no seal of a decision made in Portlark, so it is not taken as "
                         "approved: it waits for your yes again.\n");
  EXPECT_FALSE(fs::exists(root / "dist"));
  EXPECT_EQ(job_records(), 0u);
}

// A yes starts its work once: the approved record copied before its run and
// put back after it starts nothing again.
TEST_F(Builds, AnApprovedRecordPutBackAfterItsRunStartsNothing) {
  const std::string id = request_id(run_portlark({"build", "demo", "--target", "app"}, env()).out);
  ASSERT_FALSE(id.empty());
  ASSERT_EQ(run_probe({"approvals", "decide", id, "yes"}, env()).status, 0);
  const fs::path file = store / "approvals" / (id + ".json");
  // Taken after the yes and before the run, so this copy carries a genuine decision, unlike the
  // record edited by hand in the test above. What refuses it later is that its yes has been used.
  const std::string copy = testkit::read_file(file);
  auto ran = run_probe({"build", "run-approved", id}, env());
  ASSERT_EQ(ran.out, "succeeded\n") << ran.err;
  // Counted after the first run, and dist is removed next, so a second build would show both as an
  // extra job record and as a new dist directory.
  const size_t jobs = job_records();
  fs::remove_all(root / "dist");
  testkit::write_file(file, copy);
  auto again = run_probe({"build", "run-approved", id}, env());
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(again.err, file.string() +
                           " says approved, but its yes is not among those waiting for their work (a yes starts its "
                           "work once: this one was used already, or an earlier version of Portlark gave it), so it "
                           "is not taken as approved: it waits for your yes again.\n");
  EXPECT_FALSE(fs::exists(root / "dist"));
  EXPECT_EQ(job_records(), jobs);
  // The record put back goes on as a waiting request: it is listed as pending, not as approved or
  // lost.
  auto listed = run_portlark({"approvals"}, env());
  EXPECT_NE(listed.out.find(id + "  pending"), std::string::npos) << listed.out;
}

TEST_F(Builds, JsonAnswersOfOneTarget) {
  approve_all();
  // APP matches the name App without regard to case, while the answer and the job record below
  // give the id, app.
  auto r = run_portlark({"build", "demo", "--target", "APP", "--json"}, env());
  ASSERT_EQ(r.status, 0) << r.err;
  auto answer = pl::json::parse_value(r.out);
  ASSERT_TRUE(answer) << r.out;
  EXPECT_EQ(*answer->find("success"), Value(true));
  // The time varies from run to run, so only its form is checked: digits, a point and one decimal.
  // regex_match must cover the whole text.
  EXPECT_TRUE(std::regex_match(*answer->find("summary")->as_string(), std::regex(R"(Built 1 file in \d+\.\d s)")))
      << r.out;
  const std::string job = *answer->find("job_id")->as_string();
  EXPECT_EQ(pl::json::to_compact(*answer->find("targets")),
            R"([{"job_id":")" + job + R"(","success":true,"target":"app"}])");
  EXPECT_EQ(*answer->find("target_name"), Value("App"));
  EXPECT_EQ(answer->find("artifacts")->as_array()->size(), 1u);
  EXPECT_TRUE(answer->find("task")->is_null());
  // The job id from the answer is also the name of the record's file in the store, which lets the
  // test compare what was printed with what was kept.
  auto record = pl::json::parse_value(testkit::read_file(store / "jobs" / (job + ".json")));
  ASSERT_TRUE(record);
  const Value& data = *record->find("data");
  EXPECT_EQ(*data.find("target"), Value("app"));
  EXPECT_EQ(*data.find("target_id"), Value("app"));
  // env is present and null, while task, two lines below, is not there at all: a successful build
  // stores no task in its record, though the printed answer shows it as null.
  EXPECT_TRUE(data.find("env")->is_null());
  EXPECT_TRUE(data.find("millis")->as_u64().has_value());
  EXPECT_EQ(data.find("task"), nullptr);
  EXPECT_EQ(*record->find("title"), Value("Build Demo (App)"));

  r = run_portlark({"build", "demo", "--target", "bad", "--json"}, env());
  EXPECT_EQ(r.status, 1);
  answer = pl::json::parse_value(r.out);
  ASSERT_TRUE(answer) << r.out;
  EXPECT_EQ(*answer->find("success"), Value(false));
  EXPECT_EQ(*answer->find("state"), Value("failed"));
  EXPECT_EQ(*answer->find("error"), Value("Build failed: `sh -c 'exit 3'` failed (exit 3)"));
  EXPECT_TRUE(answer->find("task")->as_string()->starts_with("# Fix the Bad build of Demo\n")) << r.out;
  EXPECT_EQ(answer->find("diagnostics")->as_array()->size(), 1u);
  record = pl::json::parse_value(testkit::read_file(store / "jobs" / (*answer->find("job_id")->as_string() + ".json")));
  ASSERT_TRUE(record);
  // The task text is kept in the job record exactly as printed, so it can still be read after the
  // command has ended.
  EXPECT_EQ(*record->find("data")->find("task"), *answer->find("task"));
  EXPECT_EQ(*record->find("data")->find("target_id"), Value("bad"));
  // Keys sorted, and nothing but the answer on standard output.
  EXPECT_TRUE(r.out.starts_with("{\n  \"artifacts\": [],\n  \"diagnostics\": [")) << r.out;

  r = run_portlark({"build", "demo", "--target", "bad", "--task"}, env());
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("Agent task:\n\n# Fix the Bad build of Demo\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("Targets:"), std::string::npos);
}

TEST_F(Builds, RefusedTargetChoices) {
  auto r = run_portlark({"build", "demo", "--target", "zip"}, env());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "not found: target zip of Demo. Targets: bad, app\n");
  // Taken by reference so that the stored targets change, and saved afterwards because the program
  // reads the store.
  for (auto& t : product.targets) t.enabled = false;
  save();
  r = run_portlark({"build", "demo"}, env());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Every target of Demo is switched off. Switch one on: portlark target edit demo bad --enable.\n");
  // Named, a switched-off target is chosen and then refused with the build's own sentence.
  r = run_portlark({"build", "demo", "--target", "bad"}, env());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Bad is switched off for this product.\n");
  // Switched on, a target that runs a program only macOS has is refused off a
  // Mac, named or among all, before any request is filed or any yes asked.
  if (pl::model::this_host() != pl::model::Host::mac) {
    // All targets were switched off above, so the copy must be switched on again. That leaves
    // Icons as the sole target a build without --target can choose, and both commands below must
    // end in the same refusal.
    product.targets.push_back(pl::model::Target(product.targets[0]));
    product.targets.back().id = "icons";
    product.targets.back().name = "Icons";
    product.targets.back().enabled = true;
    product.targets.back().build = {CommandSpec("/usr/bin/iconutil", {"-c", "icns", "App.iconset"})};
    save();
    for (const std::vector<std::string>& args : {std::vector<std::string>{"build", "demo", "--target", "icons"},
                                                 std::vector<std::string>{"build", "demo"}}) {
      r = run_portlark(args, env());
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err,
                "Icons cannot be built on this Linux machine: /usr/bin/iconutil comes only with macOS. Needs macOS or "
                "a macOS CI runner.\n");
    }
    // The directory may be missing or empty. The order of the two checks matters, since is_empty
    // throws for a path that does not exist.
    EXPECT_FALSE(fs::exists(store / "approvals") && !fs::is_empty(store / "approvals"));
  }
  EXPECT_EQ(job_records(), 0u);
}

TEST_F(Builds, ATargetBuildingInAnotherProcessIsNotStartedTwice) {
  // The script writes its process id before exec, and exec keeps that id, so the file names the
  // sleep itself and the cleanup at the end can stop it directly.
  product.targets.push_back(sh_target("slow", "Slow", "echo $$ > " + (dir / "slow.pid").string() + "; exec sleep 60"));
  save();
  approve_all();
  // The whole environment is made before the fork: the child only execs.
  std::vector<std::string> vars = child_env();
  // Both vectors stay alive in this scope, so the pointers handed to execve remain valid in the
  // child.
  std::vector<char*> envp = pointers(vars);
  const char* argv[] = {"pl-probe", "build", "target", "demo", "slow", nullptr};
  pid_t holder = ::fork();
  if (holder == 0) {
    int fd = ::open("/dev/null", O_WRONLY);
    ::dup2(fd, 1);
    ::execve(testkit::programs::probe, const_cast<char* const*>(argv), envp.data());
    ::_exit(127);
  }
  // Once the pid file exists the build command is running, so the other process already holds the
  // target when the commands below ask for it.
  ASSERT_TRUE(testkit::wait_until([&] { return fs::exists(dir / "slow.pid"); }));
  std::string job;
  for (const auto& entry : fs::directory_iterator(store / "jobs"))
    if (entry.path().extension() == ".json") job = entry.path().stem().string();

  auto r = run_portlark({"build", "demo", "--target", "slow"}, env());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "already building: " + job + "\n");
  // The refusal is for the one target and not for the whole product: App builds while Slow is
  // still running.
  r = run_portlark({"build", "demo", "--target", "app"}, env());
  EXPECT_EQ(r.status, 0) << r.err;

  ::kill(holder, SIGKILL);
  ::waitpid(holder, nullptr, 0);
  // SIGKILL gives the holder no chance to stop its own child, so the sleep has to be ended
  // separately. stoi stops at the newline that echo wrote.
  const std::string pid = testkit::read_file(dir / "slow.pid");
  ::kill(std::stoi(pid), SIGKILL);
}

// `portlark build demo | head -1`: when the reader goes, the build the
// command follows is stopped with its children before the program ends.
TEST_F(Builds, AClosedOutputPipeStopsTheFollowedBuild) {
  const fs::path pid_file = dir / "loop.pid";
  // The loop has no end of its own and keeps writing, so the program soon meets the closed pipe,
  // and the build can only finish by being stopped.
  product.targets.push_back(
      sh_target("loop", "Loop", "echo $$ > " + pid_file.string() + "; while :; do echo tick; sleep 0.05; done"));
  save();
  approve_all();
  std::vector<std::string> vars = child_env();
  std::vector<char*> envp = pointers(vars);
  // Close-on-exec: the program must hold only the write ends, as behind a shell's pipe.
  int out[2], err[2];
  ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(err, O_CLOEXEC), 0);
  const char* argv[] = {"portlark", "build", "demo", "--target", "loop", nullptr};
  // dup2 clears close-on-exec on the copies at 1 and 2, so those survive execve while the original
  // pipe ends are closed. The parent then closes its own write ends, as otherwise its reads would
  // never reach the end of the data.
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    ::execve(testkit::programs::portlark, const_cast<char* const*>(argv), envp.data());
    ::_exit(127);
  }
  ::close(out[1]);
  ::close(err[1]);
  // Read until the build's own output shows, then go away like `head` does.
  std::string seen;
  char buf[256];
  // A tick may be split between two reads, so the search covers everything gathered so far. End of
  // data or a read error leaves the loop, and the check after it then shows what had arrived.
  while (seen.find("  tick\n") == std::string::npos) {
    ssize_t n = ::read(out[0], buf, sizeof buf);
    if (n <= 0) break;
    seen.append(buf, static_cast<size_t>(n));
  }
  ASSERT_NE(seen.find("  tick\n"), std::string::npos) << seen;
  ::close(out[0]);
  int status = 0;
  // WNOHANG makes each try return at once, so a program that keeps running is reported as a
  // failure instead of blocking the test in waitpid.
  const bool ended = testkit::wait_until([&] { return ::waitpid(pid, &status, WNOHANG) == pid; });
  if (!ended) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
  }
  std::string errors;
  // Reads to the end of the data, which comes only when no process holds the write end any more;
  // this is why a program that did not end is killed first.
  for (ssize_t n; (n = ::read(err[0], buf, sizeof buf)) > 0;) errors.append(buf, static_cast<size_t>(n));
  ::close(err[0]);
  EXPECT_TRUE(ended) << "the program did not end after its reader went";
  // The program must exit by itself with 128 + 13 = 141, the status a shell shows for SIGPIPE, and
  // not be killed by that signal, which would leave it no time to stop the build.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + SIGPIPE) << "wait status " << status;
  EXPECT_EQ(errors, "");

  // The loop was stopped (and reaped) before the program ended; its job says so.
  const pid_t loop = std::stoi(testkit::read_file(pid_file));
  // Signal 0 delivers nothing and only asks whether the process exists. One that has ended but was
  // not reaped still exists, so ESRCH shows that the loop was both stopped and reaped.
  const bool gone = ::kill(loop, 0) != 0 && errno == ESRCH;
  EXPECT_TRUE(gone) << "the build's child outlived the program";
  // Keeps a loop that survived from running on after the test has failed.
  if (!gone) ::kill(loop, SIGKILL);
  auto ctx = pl::Context::open_for_tests(store);
  ASSERT_TRUE(ctx);
  auto jobs = ctx->jobs->list(std::nullopt, 10);
  // Exactly one job must be on record, and it must say cancelled: a reader going away is not a
  // failed build.
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0].state, pl::jobs::JobState::cancelled);
}

}  // namespace
