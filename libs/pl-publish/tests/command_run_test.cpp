// The own-command run in this process: scripts of a product folder run for
// real with sh, secrets in memory, the run folder under a temporary store, and
// the address check against a loopback server.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include "pl/base/clock.hpp"
#include "pl/detect/artifact.hpp"
#include "pl/jobs/ctx.hpp"
#include "pl/jobs/log.hpp"
#include "pl/publish/kinds/command.hpp"
#include "pl/publish/registry.hpp"
#include "pl/runner/own_pins.hpp"
#include "pl/store/secrets.hpp"
#include "own_command_input.hpp"
#include "testkit/http_server.hpp"
#include "testkit/testkit.hpp"

namespace {

namespace fs = std::filesystem;
namespace command = pl::publish::command;
using pl::publish::PublishInput;
using namespace std::chrono_literals;

// Runs own-command publishes in this process and judges them by the error text, the job log and
// the files that small scripts leave in the product folder. A test writes its scripts, has filed()
// pin them and add a work folder if needed, may then change settings or files, and calls
// execute_with, mostly through run(). Secrets, log and cancel token belong to the fixture and are
// shared by the runs of one test. These zero waits keep the four tries of the address check
// without any delay.
constexpr command::Waits kNoWaits = {0ms, 0ms, 0ms, 0ms};

// Members are built in this order, and later ones use earlier ones: the paths need t, and job
// needs token and log. Keep job last.
struct OwnCommandRun : ::testing::Test {
  testkit::TempDir t;
  // The path is resolved because scripts report $PWD and errors quote full paths, which would
  // differ if the temporary folder were reached through a link. canonical needs an existing path,
  // so app is added after it.
  fs::path root = fs::canonical(t.path()) / "app";
  fs::path home = fs::canonical(t.path()) / "store";
  // A run folder is accepted only in the store's own place, under tmp/run of PORTLARK_HOME. The
  // staging test uses the same last name elsewhere and is refused.
  fs::path work = home / "tmp/run/ap-00112233aabb";
  std::optional<std::string> saved_home;
  pl::secrets::Secrets secrets = pl::secrets::Secrets::memory();
  pl::runner::CancelToken token;
  std::shared_ptr<pl::jobs::LogSink> log = *pl::jobs::LogSink::open(t / "job.log");
  // The job follows the fixture's token, so token.cancel() in a test, or on a copy of the token,
  // stops this job.
  pl::jobs::JobCtx job{"1700000000-0000abcd", token, log, nullptr};

  void SetUp() override {
    // The environment belongs to the whole process, so the old value is kept for TearDown. It is
    // copied into a string because setenv may invalidate the pointer that getenv returned.
    if (const char* h = std::getenv("PORTLARK_HOME")) saved_home = h;
    ::setenv("PORTLARK_HOME", home.c_str(), 1);
    testkit::write_file(root / "ok.sh", "echo ok\n");
    testkit::write_file(root / "fail.sh", "echo bad >&2\nexit 1\n");
    testkit::write_exec_script(root / "fail", "echo bad >&2\nexit 1");
    // Writes where it ran, its arguments and the secret it got.
    testkit::write_file(root / "deploy.sh", "printf '%s|%s|%s\\n' \"$PWD\" \"$*\" \"$API_KEY\" >> ran.txt\n");
    // After the cd, $OLDPWD is the product folder. The list is written there because the staged
    // folder is read-only and is gone after the run.
    testkit::write_file(root / "list.sh", "cd \"$1\" && find . -type f | sort > \"$OLDPWD/listed.txt\"\n");
  }
  void TearDown() override {
    // A variable that was not set before is removed, not left empty.
    if (saved_home)
      ::setenv("PORTLARK_HOME", saved_home->c_str(), 1);
    else
      ::unsetenv("PORTLARK_HOME");
  }
  PublishInput input(const std::string& commands) const { return own_command_input(root, commands); }
  // The input as filing leaves it: pinned, with a work folder when it needs one.
  PublishInput filed(const std::string& commands, std::vector<pl::model::Artifact> artifacts = {}) const {
    auto in = input(commands);
    in.artifacts = std::move(artifacts);
    auto kind = pl::publish::registry::destination("command");
    // Only commands that use {files} or {notes} get a work folder. For others work_dir stays
    // unset, and the run makes no folder.
    if (kind->uses_work_dir(in.config)) in.work_dir = work.string();
    kind->pin(in);
    return in;
  }
  pl::model::Artifact artifact(const fs::path& path) const {
    pl::model::Artifact a;
    a.path = path;
    a.kind = "zip";
    // The hash is taken now and stands for the approved content, so a later edit no longer
    // matches. The path must exist, because the result is used without a check.
    a.sha256 = fs::is_directory(path) ? *pl::detect::artifact::sha256_dir(path) : *pl::own_pins::sha256_file(path);
    return a;
  }
  // Success gives an empty string, so one comparison covers both the outcome and the message.
  std::string run(const PublishInput& in) {
    auto r = command::execute_with(in, secrets, job, kNoWaits);
    return r ? "" : r.error().display();
  }
  std::string log_text() {
    // Without the flush, recent lines might not be in the file yet.
    log->flush();
    return testkit::read_file(t / "job.log");
  }
};

TEST_F(OwnCommandRun, RunsEachCommandInTheProductFolderWithItsSecrets) {
  auto in = filed("sh deploy.sh {version}\nsh deploy.sh {tag} {product}");
  in.config.settings["env"] = "API_KEY";
  // The profile becomes a suffix of the account name, so the value is stored under
  // command:API_KEY#work. With no scope set, nothing comes before the variable.
  in.config.settings["account"] = "work";
  ASSERT_TRUE(secrets.set("command:API_KEY#work", "s3cret-value"));
  auto r = command::execute_with(in, secrets, job, kNoWaits);
  ASSERT_TRUE(r) << r.error().display();
  // There is no check_url, so the result carries no address and equals a default one.
  EXPECT_EQ(*r, pl::publish::PublishResult{});
  EXPECT_EQ(testkit::read_file(root / "ran.txt"),
            root.string() + "|1.2.0|s3cret-value\n" + root.string() + "|v1.2.0 App|s3cret-value\n");
  EXPECT_FALSE(fs::exists(home / "tmp/run"));  // neither {files} nor {notes}: no run folder
  const std::string lines = log_text();
  EXPECT_NE(lines.find("Command 2 of 2"), std::string::npos) << lines;
  EXPECT_EQ(lines.find("s3cret-value"), std::string::npos) << lines;
}

TEST_F(OwnCommandRun, FailuresSayWhatRanAndWhatDidNot) {
  const std::string failed = "`" + root.string() + "/fail` failed (exit 1): bad";
  struct Case {
    std::string commands, error;
  };
  // The cases cover the wording for counts. A command that ran and failed says how many did not
  // run, or leaves that out when it was the last; one that could not start says how many already
  // ran, with singular and plural forms. An unknown program is noticed only when its turn comes,
  // so the commands before it have run.
  for (const auto& c : std::vector<Case>{
           {"./fail\nsh ok.sh", "Command 1 of 2 failed, so the other 1 did not run. " + failed},
           {"true\ntrue\n./fail", "Command 3 of 3 failed. " + failed},
           {"true\nnosuchprog-4711", "Stopped at command 2 of 2; command 1 already ran. "},
           {"true\ntrue\nnosuchprog-4711 x\ntrue", "Stopped at command 3 of 4; commands 1 to 2 already ran. "},
       }) {
    auto r = run(filed(c.commands));
    EXPECT_TRUE(r.starts_with(c.error)) << r;
    EXPECT_GT(r.size(), c.error.size() - 1) << r;
  }
  // The token stays cancelled for the rest of this test, so this must come last. The run then ends
  // before its first command.
  token.cancel();
  EXPECT_EQ(run(filed("true")), "Stopped at command 1 of 1; no earlier command had run.");
}

TEST_F(OwnCommandRun, PinnedScriptsMustStayAsApproved) {
  // {notes} gives the input a work folder, so its absence after the refusal means something: the
  // pins are compared before it is created.
  auto in = filed("sh deploy.sh {notes}");
  testkit::write_file(root / "deploy.sh", "echo changed\n");
  EXPECT_EQ(run(in),
            "Deploy: deploy.sh changed after you approved this (its SHA-256 is not the approved one). Nothing ran. "
            "Prepare the publish again.");
  EXPECT_FALSE(fs::exists(work));

  // The first command edits what the second runs.
  testkit::write_file(root / "edit.sh", "echo 'echo edited' >> deploy.sh\n");
  in = filed("sh edit.sh\nsh deploy.sh");
  EXPECT_EQ(run(in),
            "Deploy: deploy.sh changed after you approved this (its SHA-256 is not the approved one). 1 command already "
            "ran, and this command and the rest did not. Prepare the publish again.");
}

TEST_F(OwnCommandRun, MissingSecretStopsBeforeTheRunFolder) {
  auto in = filed("sh deploy.sh {notes}");
  in.config.settings["env"] = "API_KEY";
  // With this scope the run reads command:app.a1b2c3d4e5f6.API_KEY and does not fall back to the
  // shared account.
  in.config.settings["scope"] = "app.a1b2c3d4e5f6";
  ASSERT_TRUE(secrets.set("command:API_KEY", "shared"));  // not read once scoped
  const std::string missing =
      "No value is saved for the variable API_KEY. Open the destination's setup in Portlark and enter it. Nothing ran.";
  EXPECT_EQ(run(in), missing);
  // Stored through the backend to put an empty value in place. An empty value counts as missing
  // and gives the same message.
  ASSERT_TRUE(secrets.backend().set("command:app.a1b2c3d4e5f6.API_KEY", ""));
  EXPECT_EQ(run(in), missing);
  EXPECT_FALSE(fs::exists(home / "tmp/run"));  // no run folder
  // A profile name that is not valid ends the run with an error under the destination's label.
  in.config.settings["account"] = "not a profile!";
  EXPECT_TRUE(run(in).starts_with("Deploy: ")) << run(in);
}

TEST_F(OwnCommandRun, NotesAndFilesReachTheCommandsAndGoAfterwards) {
  testkit::write_file(root / "notes.sh", "cp \"$1\" notes.out\n");
  testkit::write_file(t / "out/site/index.html", "hello");
  testkit::write_file(t / "out/site/css/a.css", "a{}");
  testkit::write_file(t / "out/a.zip", "zip");
  testkit::write_file(t / "out/b.dmg", "dmg");

  // A single folder is staged by its contents, so index.html lies directly in {files} with no site
  // level above it. The scripts copy what they see into the product folder, since the run folder
  // is removed at the end.
  auto in = filed("sh notes.sh {notes}\nsh list.sh {files}", {artifact(t / "out/site")});
  ASSERT_EQ(run(in), "");
  EXPECT_EQ(testkit::read_file(root / "notes.out"), in.notes);
  EXPECT_EQ(testkit::read_file(root / "listed.txt"), "./css/a.css\n./index.html\n");
  EXPECT_FALSE(fs::exists(work));

  in = filed("sh notes.sh {notes}\nsh list.sh {files}", {artifact(t / "out/a.zip"), artifact(t / "out/b.dmg")});
  ASSERT_EQ(run(in), "");
  EXPECT_EQ(testkit::read_file(root / "listed.txt"), "./a.zip\n./b.dmg\n");
  EXPECT_FALSE(fs::exists(work));

  // The copies are read-only while the commands run.
  testkit::write_file(root / "mode.sh", "stat -c %a \"$1/a.zip\" \"$1\" > mode.txt\n");
  in = filed("sh mode.sh {files}", in.artifacts);
  ASSERT_EQ(run(in), "");
  // 400 lets the owner read the file and nothing more; 500 lets the owner list and enter the
  // folder but add or remove nothing. The script reads them with the -c option of GNU stat.
  EXPECT_EQ(testkit::read_file(root / "mode.txt"), "400\n500\n");
}

TEST_F(OwnCommandRun, StagingRefusesWhatWasNotApproved) {
  testkit::write_file(t / "out/site/index.html", "hello");
  testkit::write_file(t / "out/other/x.txt", "x");
  testkit::write_file(t / "out/a.zip", "zip");
  testkit::write_file(t / "elsewhere/a.zip", "zap");
  const auto site = artifact(t / "out/site");
  const auto zip = artifact(t / "out/a.zip");
  auto unpinned = zip;
  unpinned.sha256.reset();
  auto wrong = site;
  // This has the length of a SHA-256 in hex, so it is refused for not matching the folder, not for
  // its form.
  wrong.sha256 = std::string(64, '0');
  const std::string out = fs::canonical(t.path()).string() + "/out";
  const std::string changed = " changed after approval; nothing ran. Prepare the publish again.";
  struct Case {
    std::vector<pl::model::Artifact> artifacts;
    std::string error;
  };
  // The first three cases cannot be laid out in one folder: a mix, two folders, and two files with
  // the same name. In the last two the layout is fine but the hash is missing or different, and a
  // missing hash is treated like a changed file.
  for (const auto& c : std::vector<Case>{
           {{zip, site}, "Deploy: {files} takes either one folder or plain files, not a mix or several folders."},
           {{site, artifact(t / "out/other")},
            "Deploy: {files} takes either one folder or plain files, not a mix or several folders."},
           {{zip, artifact(t / "elsewhere/a.zip")}, "Deploy: two files are both called a.zip, so {files} cannot hold both."},
           {{unpinned}, zip.path.string() + changed},
           {{wrong}, site.path.string() + changed},
       }) {
    auto in = filed("sh list.sh {files}", c.artifacts);
    EXPECT_EQ(run(in), c.error);
    EXPECT_FALSE(fs::exists(work));
    EXPECT_FALSE(fs::exists(root / "listed.txt"));
  }
  // A file changed after approval.
  auto in = filed("sh list.sh {files}", {zip});
  // zip still holds the hash of the old content, so the run must notice the edit by hashing the
  // file again.
  testkit::write_file(t / "out/a.zip", "zip2");
  EXPECT_EQ(run(in), zip.path.string() + changed);

  // A work folder that is not one of the store's runs nothing.
  in.artifacts = {artifact(t / "out/a.zip")};
  // The last part of the path has the usual form, but it does not lie under the store, so the name
  // alone is not enough.
  in.work_dir = (t / "elsewhere/ap-00112233aabb").string();
  EXPECT_EQ(run(in), *in.work_dir + " is not a work folder of Portlark, so it is not used. Ask for the publish again.");
}

TEST_F(OwnCommandRun, CopyTreeTakesPlainFilesAndFoldersOnly) {
  testkit::write_file(t / "src/a/b.txt", "b");
  fs::create_directories(t / "dst");
  // The contents of src go straight into the existing dst: src/a/b.txt becomes dst/a/b.txt.
  ASSERT_TRUE(command::copy_tree(t / "src", t / "dst"));
  EXPECT_EQ(testkit::read_file(t / "dst/a/b.txt"), "b");
  // The link points to a plain file inside the tree and is still refused, so links are not
  // followed. A new target folder keeps the first copy out of this attempt.
  fs::create_symlink(t / "src/a/b.txt", t / "src/a/link");
  fs::create_directories(t / "dst2");
  auto r = command::copy_tree(t / "src", t / "dst2");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), (t / "src/a/link").string() + " is not a plain file");
}

// A clock whose waits pass at once and stop the job during the given one.
struct StopDuringWait : pl::clock::Clock {
  pl::clock::FakeClock fake;
  pl::runner::CancelToken token;
  int waits_left;
  StopDuringWait(pl::runner::CancelToken t, int n) : token(std::move(t)), waits_left(n) {}
  pl::clock::SystemTime now() override { return fake.now(); }
  pl::clock::SteadyTime steady() override { return fake.steady(); }
  void sleep_for(std::chrono::nanoseconds d) override {
    fake.sleep_for(d);
    // The count reaches zero once: with 2, the first wait passes and the second cancels. The token
    // is a copy, but it cancels the fixture's job as well.
    if (--waits_left == 0) token.cancel();
  }
};

TEST_F(OwnCommandRun, AddressCheckTriesFourTimes) {
  testkit::HttpServer server;
  server.on_sequence("HEAD", "/up", {{503}, {503}, {200}});
  // Only the HEAD list holds a 200, so the success expected below comes from the third HEAD
  // request.
  server.on_sequence("GET", "/up", {{503}});
  const std::string url = server.url("/up");
  auto in = filed("true");
  // The spaces around the address are removed before use, so the result and the log show it
  // without them.
  in.config.settings["check_url"] = " " + url + " ";
  auto r = command::execute_with(in, secrets, job, kNoWaits);
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(r->url, url);
  const std::string lines = log_text();
  EXPECT_NE(lines.find(url + " is not up yet (status 503), try 2 of 4."), std::string::npos) << lines;
  EXPECT_NE(lines.find(url + " answered 200 in "), std::string::npos) << lines;

  // This answer does not change, so all four tries fail and the last status ends up in the error.
  server.on("/down", {503});
  EXPECT_EQ(command::check_address_with(job, server.url("/down"), kNoWaits).error().display(),
            "The commands finished, but " + server.url("/down") +
                " did not answer well: status 503. They may have gone through, so look at your service before "
                "trying again.");

  // Stopped during the second wait: no attempt after it.
  StopDuringWait clock(token, 2);
  pl::clock::ScopedClock scoped(clock);
  const size_t before = server.count("HEAD", "/down");
  // No waits are passed, so the built-in ones apply, and the clock above lets them pass at once. A
  // wait comes before each try: the first wait, one request, then the second wait, which cancels.
  // The count is taken beforehand because the earlier call already asked for /down.
  EXPECT_EQ(command::check_address_with(job, server.url("/down")).error().display(), "stopped");
  EXPECT_EQ(server.count("HEAD", "/down"), before + 1);
}

}  // namespace
