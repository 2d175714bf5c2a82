// The CI workflow written into a real repository, the CI status, and the CI
// files job against a faked gh, as an outsider drives them: portlark add,
// then portlark ci on the same store (a download stopped midway in this
// process).
#include <gtest/gtest.h>

#include "pl/model/host.hpp"

#include <functional>
#include <tuple>

#include "pl/flow/ci/collect.hpp"
#include "pl/flow/ci/status.hpp"
#include "pl/jobs/manager.hpp"
#include "pl/json/json.hpp"
#include "pl/library/context.hpp"
#include "pl/store/store.hpp"
#include "testkit/scoped_env.hpp"
#include "testkit/testkit.hpp"

namespace {

namespace fs = std::filesystem;
namespace json = pl::json;

// Relative to the repository root: the tests join it to `root` for file access and also expect it
// word for word in the printed messages.
constexpr std::string_view kPath = ".github/workflows/portlark-other-systems.yml";
// Closing sentence shared by the "written" and "same" answers. It names main, so it fits only a
// workflow that builds on that branch, as the fixture's repository does until a test moves it.
constexpr std::string_view kNext =
    "Commit and push .github/workflows/portlark-other-systems.yml. GitHub builds the other systems on the next push to "
    "main.";

// Gives each test its own folder with a fake home, a store and a repository. Members are built in
// the order declared, and `tools`, `root` and `repo` are made from `dir` or `root`, so `dir` must
// stay first; it is also destroyed last. Commands share nothing in memory: what one leaves for the
// next is in the store or the repository.
struct Ci : ::testing::Test {
  testkit::TempDir dir;
  testkit::FakeTools tools{dir / "home"};
  fs::path root = dir / "atlas";
  testkit::GitRepo repo{root};
  // Full id of the fixture's one commit. `fake_gh` reports it as the run's headSha, so a test that
  // commits again would have to set it anew before faking a run for HEAD.
  std::string commit;

  // The version 1.0.0 written here is what later names the dist folder and the collected files,
  // and the remote gives the o/r seen in messages. A failed `add` is a fatal assertion, so the
  // test body does not run on a store without the product.
  void SetUp() override {
    repo.write("Cargo.toml", "[package]\nname = \"atlas\"\nversion = \"1.0.0\"\nedition = \"2021\"\n");
    repo.write("src/main.rs", "fn main() {}\n");
    commit = repo.commit("first");
    repo.git({"remote", "add", "origin", "git@github.com:o/r.git"});
    auto added = testkit::run_portlark({"add", root.string()}, env());
    ASSERT_EQ(added.status, 0) << added.err;
  }
  // Built afresh on each call but with the same store folder, so a later command sees what an
  // earlier one saved. The test that works in this process applies the same map through ScopedEnv
  // and so reaches the same store and fake tools.
  testkit::Env env() const {
    auto e = tools.env();
    e["PORTLARK_HOME"] = (dir / "store").string();
    e["PORTLARK_SECRETS"] = "memory";
    return e;
  }
  testkit::RunResult portlark(const std::vector<std::string>& args) const { return testkit::run_portlark(args, env()); }
  // The --json answer of a portlark command (exit 0 or 1 both answer).
  json::Value answer(std::vector<std::string> args) const {
    // Refusals exit with 1 and still print JSON, so both 0 and 1 pass here, while a usage error
    // (2) does not. Unreadable output is recorded as a failure and an empty value returned, so the
    // parse result is not dereferenced without a value.
    args.emplace_back("--json");
    auto r = portlark(args);
    EXPECT_TRUE(r.status == 0 || r.status == 1) << r.err;
    auto v = json::parse_value(r.out);
    EXPECT_TRUE(v) << r.out;
    return v ? *v : json::Value();
  }
  static std::string text(const json::Value& v, std::string_view key) {
    const json::Value* at = v.find(key);
    return at != nullptr && at->as_string() != nullptr ? *at->as_string() : std::string("<none>");
  }
  // Fakes one CI run, 42, for `commit`. The download holds a Windows zip, a Linux tarball and a
  // second tarball named for 2.0.0, and nothing for Linux arm64, so a collection has something to
  // take, something to leave out and something to report as missing.
  void fake_gh(const std::string& status, const std::string& conclusion) {
    // The listing is JSON inside JSON: it becomes the string value of a rule's "stdout". Passing
    // it through `to_compact` as a string adds the outer quotes and escapes the inner quotes and
    // the newline.
    const std::string runs = json::to_compact(json::Value(
        "[{\"databaseId\":42,\"status\":\"" + status + "\",\"conclusion\":\"" + conclusion +
        "\",\"url\":\"https://github.com/o/r/actions/runs/42\",\"headSha\":\"" + commit + "\"}]\n"));
    tools.fake("gh", R"({"rules":[{"when":{"prefix":["api","user"]},"stdout":"octo\n"},)"
                     R"({"when":{"prefix":["run","list"]},"stdout":)" + runs + "},"
                     R"({"when":{"prefix":["run","download"]},"write":[)"
                     R"(["{arg:-1}/portlark-cli-windows-x64/atlas-x86_64-pc-windows-msvc.zip","zip"],)"
                     R"(["{arg:-1}/portlark-cli-linux-x64/atlas-x86_64-unknown-linux-gnu.tar.gz","tgz"],)"
                     R"(["{arg:-1}/portlark-cli-linux-x64/atlas-2.0.0-x86_64-unknown-linux-gnu.tar.gz","old"]]}]})");
  }
  // The error_code form of the iterator does not throw when the folder is absent, so an empty list
  // means either no folder or nothing in it. A test that needs the folder itself to be absent must
  // check that separately.
  std::vector<std::string> ci_tmp() const {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir / "store/tmp/ci", ec)) names.push_back(e.path().filename().string());
    return names;
  }
};

// One file is taken through its states in order: absent, identical, foreign, replaced, too large,
// behind a link. Each step starts from what the one before left on disk, so the steps cannot be
// reordered freely.
TEST_F(Ci, InitWritesOnceThenRefusesOrReplaces) {
  auto first = answer({"ci", "init", "atlas"});
  EXPECT_EQ(text(first, "state"), "written");
  EXPECT_EQ(text(first, "message"), std::string("Wrote ") + std::string(kPath) + ". " + std::string(kNext));
  EXPECT_EQ(text(first, "branch"), "main");
  EXPECT_EQ(json::to_compact(*first.find("jobs")), R"j(["Windows (x64)","Linux (x64)","Linux (arm64)"])j");
  // Kept so the replacement further down can be compared byte for byte with the first write.
  const std::string written = testkit::read_file(root / kPath);

  auto again = answer({"ci", "init", "atlas"});
  EXPECT_EQ(text(again, "state"), "same");
  EXPECT_EQ(text(again, "message"),
            std::string(kPath) + " is already there and up to date. " + std::string(kNext));

  testkit::write_file(root / kPath, "name: mine\n");
  auto refused = answer({"ci", "init", "atlas"});
  EXPECT_EQ(text(refused, "state"), "refused");
  EXPECT_EQ(text(refused, "message"),
            std::string(kPath) + " is already there and differs from what Portlark would write (your own workflow). "
                                 "Nothing was written. Replace it with --replace; see the new one with --print.");
  auto replaced = answer({"ci", "init", "atlas", "--replace"});
  EXPECT_EQ(text(replaced, "state"), "replaced");
  // The path comes from the answer because only the folder and the "atlas-" beginning of the name
  // are fixed here. The backup goes into the store, so replacing a workflow adds no stray file to
  // the repository.
  const fs::path backup = text(replaced, "backup");
  EXPECT_EQ(backup.parent_path(), dir / "store/tmp/ci");
  EXPECT_TRUE(backup.filename().string().starts_with("atlas-")) << backup;
  EXPECT_EQ(testkit::read_file(backup), "name: mine\n");
  EXPECT_EQ(testkit::read_file(root / kPath), written);

  // Unreadable files are left alone, also with --replace.
  testkit::write_file(root / kPath, std::string(1048577, '#'));
  // The file is 1048577 bytes, one more than 1 MiB (1024 * 1024 = 1048576). The unchanged size
  // afterwards shows that the refusal came before anything was truncated or replaced.
  auto big = answer({"ci", "init", "atlas", "--replace"});
  EXPECT_EQ(text(big, "state"), "refused");
  EXPECT_TRUE(text(big, "message").ends_with(" Nothing was written.")) << text(big, "message");
  EXPECT_EQ(fs::file_size(root / kPath), 1048577u);

  // A linked folder would put the file outside the project.
  fs::remove_all(root / ".github");
  // The link's target already has a `workflows` folder, so a write that followed the link would
  // succeed and leave a file there. That is what the emptiness check below would catch.
  fs::create_directories(dir / "elsewhere/workflows");
  fs::create_directory_symlink(dir / "elsewhere", root / ".github");
  auto linked = answer({"ci", "init", "atlas"});
  EXPECT_EQ(text(linked, "state"), "refused");
  EXPECT_EQ(text(linked, "message"), ".github is a link, so the workflow was not written: replace it with a plain folder.");
  EXPECT_TRUE(fs::is_empty(dir / "elsewhere/workflows"));

  // `.github` is still a link at this point, yet the answer is about the remote: the remote is
  // judged before the path. This refusal is plain text on stderr, so the raw result is used
  // instead of `answer`.
  repo.git({"remote", "set-url", "origin", "https://gitlab.example/o/r.git"});
  auto other = portlark({"ci", "init", "atlas"});
  EXPECT_EQ(other.status, 1);
  EXPECT_EQ(other.err, "Files from other systems come from GitHub Actions; this project has no GitHub remote.\n");
}

TEST_F(Ci, StatusAndCollection) {
  ASSERT_EQ(text(answer({"ci", "init", "atlas"}), "state"), "written");
  // The raw text is kept because the layout is under test too: printing the parsed value again,
  // plus a newline, must give the same bytes.
  auto before = portlark({"ci", "status", "atlas", "--json"});
  EXPECT_EQ(before.status, 0);
  auto parsed = json::parse_value(before.out);
  ASSERT_TRUE(parsed) << before.out;
  EXPECT_EQ(json::to_pretty(*parsed) + "\n", before.out) << "pretty, two spaces";
  // The record's own key order, not byte order.
  std::string compact;
  // Whitespace is stripped from the printed text itself so the keys stay in the order they were
  // printed. The expected side is not stripped, so the temporary path must not contain spaces.
  for (char c : before.out)
    if (c != ' ' && c != '\n') compact += c;
  EXPECT_EQ(compact, R"({"workflow_path":)" + json::to_compact(json::Value((root / kPath).string())) +
                         R"(,"workflow_exists":true,"version":null,"commit":null,"run_id":null,"run_url":null,)"
                         R"("at":null,"files":[],"missing":[],"notes":[],"job_id":null})");

  // Messages show the first seven digits of the commit, while the status record further down holds
  // the full id.
  const std::string shrt = commit.substr(0, 7);
  // A run that has not ended has no conclusion yet. The answer is then neither a collection nor a
  // failure: state "building", with success false because no files were taken.
  fake_gh("in_progress", "");
  auto building = answer({"ci", "files", "atlas"});
  EXPECT_EQ(text(building, "state"), "building");
  EXPECT_EQ(*building.find("success"), json::Value(false));
  EXPECT_EQ(text(building, "message"), "CI is still building " + shrt +
                                           " (https://github.com/o/r/actions/runs/42). Run this again when it ends.");

  // Faking gh again puts a finished run in place of the unfinished one. Of its three files two are
  // taken; the tarball named 2.0.0 does not match version 1.0.0 and becomes a note, and the arm64
  // job, which has no file, is listed as missing.
  fake_gh("completed", "success");
  auto got = answer({"ci", "files", "atlas"});
  EXPECT_EQ(text(got, "state"), "collected");
  EXPECT_EQ(*got.find("success"), json::Value(true));
  EXPECT_EQ(json::to_compact(*got.find("missing")), R"j([{"label":"Linux (arm64)","leg":"linux-arm64"}])j");
  EXPECT_EQ(text(got, "message"),
            "2 files from CI run 42 (" + shrt + "): Linux x64, Windows x64. Missing: Linux (arm64).");
  EXPECT_EQ(json::to_compact(*got.find("notes")),
            R"(["Left out atlas-2.0.0-x86_64-unknown-linux-gnu.tar.gz: it is version 2.0.0, this is 1.0.0."])");
  // The downloaded names carry no version; it is put in on the way to dist, so
  // `atlas-x86_64-pc-windows-msvc.zip` becomes `atlas-1.0.0-x86_64-pc-windows-msvc.zip`. The
  // content "tgz" also proves that the 2.0.0 tarball, whose content is "old", did not land under
  // the same name.
  const fs::path out = root / "dist/portlark/1.0.0";
  EXPECT_EQ(testkit::read_file(out / "atlas-1.0.0-x86_64-pc-windows-msvc.zip"), "zip");
  EXPECT_EQ(testkit::read_file(out / "atlas-1.0.0-x86_64-unknown-linux-gnu.tar.gz"), "tgz");
  EXPECT_TRUE(ci_tmp().empty()) << "the download folder is gone";

  // This is a new command, so the version, commit, files and run id it prints come from what the
  // collection left on disk. The run id must be a JSON number, not text.
  auto status = answer({"ci", "status", "atlas"});
  EXPECT_EQ(text(status, "version"), "1.0.0");
  EXPECT_EQ(text(status, "commit"), commit);
  EXPECT_EQ(status.find("files")->as_array()->size(), 2u);
  EXPECT_EQ(*status.find("run_id"), json::Value(uint64_t{42}));

  // A given run of another commit is refused without data.
  auto r = portlark({"ci", "files", "atlas", "--run", "7", "--json"});
  // The faked listing knows run 42 alone, so 7 cannot be found. The raw result is used because
  // `answer` would accept exit status 0 as well.
  EXPECT_EQ(r.status, 1);
  auto other = json::parse_value(r.out);
  ASSERT_TRUE(other) << r.out << r.err;
  EXPECT_EQ(text(*other, "message"), "CI run 7 was not found in o/r.");
  EXPECT_EQ(text(*other, "state"), "none");
}

TEST_F(Ci, BranchEditsAndTheBuildCommandGate) {
  // origin's HEAD names the branch; without it a detached HEAD builds on main.
  repo.git({"update-ref", "refs/remotes/origin/dev", "HEAD"});
  // Nothing was ever fetched from origin, so the test creates both the remote branch and the
  // symbolic HEAD by hand.
  repo.git({"symbolic-ref", "refs/remotes/origin/HEAD", "refs/remotes/origin/dev"});
  auto dev = answer({"ci", "init", "atlas", "--print"});
  EXPECT_EQ(text(dev, "branch"), "dev");
  EXPECT_FALSE(fs::exists(root / kPath)) << "a dry run writes nothing";
  repo.git({"symbolic-ref", "--delete", "refs/remotes/origin/HEAD"});
  // With origin's HEAD deleted and no branch checked out, no name is left to take, and main is the
  // fallback. Detaching at HEAD keeps the same commit.
  repo.git({"checkout", "-q", "--detach", "HEAD"});
  EXPECT_EQ(text(answer({"ci", "init", "atlas", "--print"}), "branch"), "main");

  // A generated file the person edited keeps its marker.
  ASSERT_EQ(text(answer({"ci", "init", "atlas"}), "state"), "written");
  // One added line is enough to differ from the generated text, but the marker is still there, so
  // the message speaks of edits. A file without the marker, such as "name: mine", is called the
  // person's own workflow instead.
  testkit::write_file(root / kPath, testkit::read_file(root / kPath) + "# mine\n");
  EXPECT_NE(text(answer({"ci", "init", "atlas"}), "message").find("(your edits, or an older Portlark)"),
            std::string::npos);

  // A build command the person changed must be approved before GitHub runs it.
  {
    // The braces end this store object's life before the next command opens the same folder. The
    // targets are checked for being non-empty before the first one is indexed.
    auto store = pl::store::Store::open(dir / "store");
    ASSERT_TRUE(store);
    auto product = store->product("atlas");
    ASSERT_TRUE(product && !product->targets.empty());
    product->targets[0].build = {pl::model::CommandSpec("cargo", {"build", "--locked"})};
    ASSERT_TRUE(store->save_product(*product));
  }
  // The workflow from the earlier step has to go first; otherwise the file's existence would say
  // nothing about whether the gated command wrote it.
  fs::remove(root / kPath);
  auto gated = portlark({"ci", "init", "atlas"});
  EXPECT_EQ(gated.status, 1);
  EXPECT_NE(gated.err.find("ap-"), std::string::npos) << gated.err;
  EXPECT_FALSE(fs::exists(root / kPath));
  // A dry run passes the gate: it reports "written" for the unapproved command, and the check
  // below shows that no file appeared.
  EXPECT_EQ(text(answer({"ci", "init", "atlas", "--print"}), "state"), "written");
  EXPECT_FALSE(fs::exists(root / kPath));
}

TEST_F(Ci, CollectionFailuresLeaveNothingBehind) {
  const std::string shrt = commit.substr(0, 7);
  // `arrange` sets up gh or the repository just before the command, and `args` follow "ci files
  // atlas". An empty `message` marks the case where only the beginning of the text is compared.
  struct Case {
    std::string name;
    std::function<void()> arrange;
    std::vector<std::string> args;
    std::string state, message;
  };
  // The cases share one repository and one fake gh, and nothing is reset between them. The "--run
  // 42" case relies on the listing left by the case before it, and the last case changes
  // Cargo.toml, so a case added after it would see version 1.0.1.
  const Case cases[] = {
      {"failed run", [&] { fake_gh("completed", "failure"); }, {}, "failed",
       "The CI run for " + shrt + " failed: https://github.com/o/r/actions/runs/42. gh run view 42 --log-failed "
                                  "shows why."},
      {"listing fails",
       [&] { tools.fake("gh", R"({"rules":[{"when":{"prefix":["api","user"]},"stdout":"octo\n"},{"exit":1}]})"); }, {},
       "none", ""},
      {"unreadable listing",
       [&] {
         // Valid JSON, but the entry has only a status, with no id, commit or address, so it must
         // be refused as unreadable rather than taken for a run.
         tools.fake("gh", R"({"rules":[{"when":{"prefix":["api","user"]},"stdout":"octo\n"},)"
                          R"({"stdout":"[{\"status\":\"completed\"}]"}]})");
       },
       {}, "none", "gh answered with something Portlark cannot read."},
      {"not signed in", [&] { tools.fake("gh", R"({"rules":[{"exit":1}]})"); }, {}, "none",
       "gh is not signed in: gh auth login."},
      {"download fails",
       [&] {
         // The ordinary rules are written first and read back, then an exit status is put in front
         // of the download rule's "write". The 7 is the length of `"write"` with its quotes.
         // Listing still succeeds, so only the download fails.
         fake_gh("completed", "success");
         tools.fake("gh", testkit::read_file(tools.dir() / "gh.json").replace(
                              testkit::read_file(tools.dir() / "gh.json").find(R"("write")"), 7, R"("exit":1,"write")"));
       },
       {}, "none",
       "The CI run for " + shrt + " has no files to download (they expire after 14 days). Run the workflow again: "
                                  "https://github.com/o/r/actions/runs/42"},
      {"a run of another commit only",
       [&] {
         // The listed commit is exchanged for forty f's, so there is a finished run but none for
         // HEAD. The next case sees the same id shortened to "fffffff".
         fake_gh("completed", "success");
         std::string rules = testkit::read_file(tools.dir() / "gh.json");
         rules.replace(rules.find(commit), commit.size(), std::string(40, 'f'));
         tools.fake("gh", rules);
       },
       {}, "none", "This commit is not on GitHub yet: push it first."},
      // The same listing as the case before, asked for run 42 by its id.
      {"the given run built another commit", [] {}, {"--run", "42"}, "none",
       "CI run 42 built fffffff, not " + shrt + ", which this folder is on. Push this commit and use its run."},
      {"version not committed",
       [&] {
         // The run for HEAD succeeded, but HEAD still says 1.0.0 while the folder now says 1.0.1.
         // Taking the files would label a 1.0.0 build as 1.0.1, so the uncommitted version stops
         // it.
         fake_gh("completed", "success");
         repo.write("Cargo.toml", "[package]\nname = \"atlas\"\nversion = \"1.0.1\"\nedition = \"2021\"\n");
       },
       {}, "none", "The version in Cargo.toml is not committed, so CI has not built 1.0.1. Commit and push it first."},
  };
  for (const auto& c : cases) {
    c.arrange();
    std::vector<std::string> args = {"ci", "files", "atlas"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto got = answer(args);
    EXPECT_EQ(text(got, "state"), c.state) << c.name;
    if (!c.message.empty()) {
      EXPECT_EQ(text(got, "message"), c.message) << c.name;
    } else {
      EXPECT_TRUE(text(got, "message").starts_with("gh could not list the CI runs: ")) << text(got, "message");
    }
    EXPECT_EQ(*got.find("success"), json::Value(false));
    // Checked after every case, so a leftover is reported under the name of the case that caused
    // it.
    EXPECT_TRUE(ci_tmp().empty()) << c.name;
    EXPECT_FALSE(fs::exists(root / "dist/portlark/1.0.0/atlas-1.0.0-x86_64-pc-windows-msvc.zip")) << c.name;
  }
}

TEST_F(Ci, AStopDuringTheDownload) {
  fake_gh("completed", "success");
  std::string rules = testkit::read_file(tools.dir() / "gh.json");
  // The fake now sleeps for 60000 ms, one minute, in its download rule. That leaves time for the
  // stop to arrive while the download is still running.
  rules.replace(rules.find(R"("write")"), 7, R"("sleep_ms":60000,"write")");
  tools.fake("gh", rules);
  // Run in this process, so the job can be stopped when its download starts.
  testkit::ScopedEnv scoped(env());
  auto ctx = pl::Context::open_for_tests(dir / "store");
  ASSERT_TRUE(ctx);
  // Subscribed before the job starts, so the line that announces the download cannot pass unseen.
  auto events = ctx->jobs->subscribe();
  auto started = pl::flow::ci::start_ci_files(*ctx, "atlas", std::nullopt);
  ASSERT_TRUE(started) << started.error().display();
  // Waits for the job's own log line about the download. The loop also ends if the event stream
  // yields something other than an event or the job reaches a final state first; without those
  // checks a job that ends early could leave the test waiting for a line that does not come.
  for (bool stopped = false; !stopped;) {
    auto item = events.recv();
    const auto* e = std::get_if<std::shared_ptr<const pl::jobs::JobEvent>>(&item);
    ASSERT_NE(e, nullptr) << "the job ended without downloading";
    if (const auto* state = (*e)->as_state(); state && state->job.id == started->id) {
      ASSERT_FALSE(pl::jobs::is_final(state->job.state)) << "the job ended without downloading";
    }
    // An event is a state, a line or something else, so the pointer is tested before use.
    // Comparing the job id keeps output of other jobs from triggering the stop.
    const auto* line = (*e)->as_line();
    if (line && line->job_id == started->id && line->line.text.find("gh run download") != std::string::npos) {
      ctx->jobs->cancel(started->id);
      stopped = true;
    }
  }
  // Cancelling is a request; the final state and the emptied download folder are looked at only
  // once the job has ended.
  auto done = ctx->jobs->wait(started->id);
  ASSERT_TRUE(done);
  EXPECT_EQ(done->state, pl::jobs::JobState::cancelled);
  // The finished record is turned into the answer without going through the command line. A
  // cancelled job gives state "none" and no success.
  auto got = pl::flow::ci::files_answer(*done);
  EXPECT_EQ(text(got, "state"), "none");
  EXPECT_EQ(*got.find("success"), json::Value(false));
  EXPECT_TRUE(ci_tmp().empty());
}

TEST_F(Ci, AFileThisMacPackagedIsKept) {
  fake_gh("completed", "success");
  const fs::path out = root / "dist/portlark/1.0.0";
  // This is the name the downloaded Windows zip would get once the version is added, so the two
  // collide. The contents differ, "made here" against "zip", which shows whose file survived; its
  // nine bytes match the size in the job record below.
  testkit::write_file(out / "atlas-1.0.0-x86_64-pc-windows-msvc.zip", "made here");
  // The newest packaging job of this Mac made that very file.
  testkit::write_file(
      dir / "store/jobs/1700000000-0000000a.json",
      R"({"id":"1700000000-0000000a","product_id":"atlas","kind":"package","title":"Package","state":"succeeded",)"
      R"("created":"2026-01-01T00:00:00Z","started":null,"finished":"2026-01-01T00:00:01Z","summary":null,"error":null,)"
      R"("artifacts":[{"path":)" + json::to_compact(json::Value((out / "atlas-1.0.0-x86_64-pc-windows-msvc.zip").string())) +
      R"(,"kind":"zip","platform":"windows","size":9}],"data":null,"pid":null,"pid_started":null,"agent":null})");
  // Keeping the local file does not fail the collection: the state is still "collected", and the
  // kept file is explained in a note.
  auto got = answer({"ci", "files", "atlas"});
  EXPECT_EQ(text(got, "state"), "collected");
  EXPECT_EQ(testkit::read_file(out / "atlas-1.0.0-x86_64-pc-windows-msvc.zip"), "made here");
  EXPECT_NE(json::to_compact(*got.find("notes")).find("Kept atlas-1.0.0-x86_64-pc-windows-msvc.zip made on this computer."),
            std::string::npos)
      << json::to_compact(got);
}

TEST_F(Ci, TextAnswersAndExitStatus) {
  // The plan names the target it leaves out: the universal Mac tool a Mac builds.
  const std::string note =
      "Note: The Linux arm64 job needs GitHub's arm runners: free for public repositories, and for private ones it "
      "depends on the plan.\nNote: atlas (command line, Apple silicon and Intel) is not in the workflow: " +
      std::string(pl::model::this_host() == pl::model::Host::mac
                      ? "this Mac builds, signs and notarizes it."
                      : "a Mac builds, signs and notarizes it itself; the workflow has no macOS job.") +
      "\n";
  // The notes follow the message on stdout when the file is written, when it is already the same,
  // and when the write is refused.
  const std::string wrote = "Wrote " + std::string(kPath) + ". " + std::string(kNext) + "\n" + note;
  const std::string same = std::string(kPath) + " is already there and up to date. " + std::string(kNext) + "\n" + note;
  auto status = portlark({"ci", "status", "atlas"});
  EXPECT_EQ(status.out, "Workflow: not written yet (portlark ci init atlas)\n"
                        "No files taken from CI yet (portlark ci files atlas)\n");
  EXPECT_EQ(status.status, 0);

  // Printed before the file exists, then compared byte for byte with what the real run writes. So
  // `--print` must put the workflow alone on stdout, without the notes.
  auto printed = portlark({"ci", "init", "atlas", "--print"});
  EXPECT_EQ(printed.status, 0);
  EXPECT_FALSE(fs::exists(root / kPath)) << "--print writes nothing";
  auto first = portlark({"ci", "init", "atlas"});
  EXPECT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(first.out, wrote);
  EXPECT_EQ(testkit::read_file(root / kPath), printed.out) << "--print shows exactly what is written";
  auto again = portlark({"ci", "init", "atlas"});
  EXPECT_EQ(again.status, 0);
  EXPECT_EQ(again.out, same);
  EXPECT_EQ(portlark({"ci", "status", "atlas"}).out, "Workflow: " + (root / kPath).string() +
                                                        "\nNo files taken from CI yet (portlark ci files atlas)\n");

  testkit::write_file(root / kPath, "name: mine\n");
  auto refused = portlark({"ci", "init", "atlas"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.out, std::string(kPath) +
                             " is already there and differs from what Portlark would write (your own workflow). "
                             "Nothing was written. Replace it with --replace; see the new one with --print.\n" +
                             note);
  // A dry run judges the existing file like a real one: it is refused and exits with 1, both as
  // JSON and as text, even though it would not have written anything.
  auto both = portlark({"ci", "init", "atlas", "--json", "--print"});
  EXPECT_EQ(both.status, 1);
  EXPECT_NE(both.out.find(R"("state": "refused")"), std::string::npos) << both.out;
  EXPECT_NE(both.out.find(R"("success": false)"), std::string::npos) << both.out;
  EXPECT_EQ(portlark({"ci", "init", "atlas", "--print"}).status, 1);
  EXPECT_EQ(testkit::read_file(root / kPath), "name: mine\n");
  EXPECT_FALSE(fs::exists(dir / "store/tmp/ci")) << "no backup without a write";

  // A link where the file would be cannot be read as a plain file.
  fs::remove(root / kPath);
  // The link points to a real file, so a write or a replacement that followed it would change
  // `target.yml`. Its content is checked afterwards for that reason.
  testkit::write_file(dir / "target.yml", "name: theirs\n");
  fs::create_symlink(dir / "target.yml", root / kPath);
  auto linked = portlark({"ci", "init", "atlas", "--replace"});
  EXPECT_EQ(linked.status, 1);
  EXPECT_TRUE(linked.out.starts_with(std::string(kPath) + " was left alone: ")) << linked.out;
  EXPECT_TRUE(linked.out.ends_with(" Nothing was written.\n" + note)) << linked.out;
  EXPECT_EQ(testkit::read_file(dir / "target.yml"), "name: theirs\n");
  fs::remove(root / kPath);

  // --only narrows the legs; a word that names no job is the plan's refusal.
  auto linux_only = answer({"ci", "init", "atlas", "--print", "--only", " Linux ,,"});
  // Spaces, a capital letter and empty pieces between commas are tolerated: " Linux ,," comes down
  // to the one word linux. That word selects the x64 job only; Linux arm64 is not included.
  EXPECT_EQ(json::to_compact(*linux_only.find("jobs")), R"j(["Linux (x64)"])j");
  auto bad = portlark({"ci", "init", "atlas", "--only", "beos"});
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.out, "");
  EXPECT_NE(bad.err.find("beos"), std::string::npos) << bad.err;

  // Wrong usage exits with 2, an unknown product with 1. The third entry is a fragment looked for
  // in stderr, and it doubles as the label when the status is wrong.
  for (const auto& [args, code, err] : std::vector<std::tuple<std::vector<std::string>, int, std::string>>{
           {{"ci", "files", "atlas", "--run", "x"}, 2, "invalid value 'x'"},
           {{"ci", "status", "nobody"}, 1, "nobody"},
           {{"ci"}, 2, "subcommand"},
       }) {
    auto r = portlark(args);
    EXPECT_EQ(r.status, code) << err;
    EXPECT_NE(r.err.find(err), std::string::npos) << r.err;
  }

  // Having no remote gives the same refusal as a remote outside GitHub. It comes last because the
  // `ci init` steps above need the remote.
  repo.git({"remote", "remove", "origin"});
  auto none = portlark({"ci", "init", "atlas"});
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.err, "Files from other systems come from GitHub Actions; this project has no GitHub remote.\n");
}

TEST_F(Ci, FilesFollowsTheJobAndSaysWhatWasTaken) {
  const std::string shrt = commit.substr(0, 7);
  fake_gh("completed", "failure");
  auto failed = portlark({"ci", "files", "atlas"});
  EXPECT_EQ(failed.status, 1);
  // The job's lines come first and are not fixed here, so only the end of the output is compared;
  // the leading newline shows that the message starts its own line.
  EXPECT_TRUE(failed.out.ends_with("\nThe CI run for " + shrt + " failed: https://github.com/o/r/actions/runs/42. gh "
                                   "run view 42 --log-failed shows why.\n"))
      << failed.out;
  EXPECT_EQ(failed.out.find("Failed: "), std::string::npos) << "the job's own closing line is left out";

  // The same commit is collected again after a failed run, so an earlier failure must not block a
  // later success.
  fake_gh("completed", "success");
  auto got = portlark({"ci", "files", "atlas"});
  EXPECT_EQ(got.status, 0) << got.err;
  EXPECT_TRUE(got.out.starts_with("> ")) << got.out;
  const fs::path out = root / "dist/portlark/1.0.0";
  // After the job's lines come a blank line, the summary, the taken paths indented by two spaces
  // with Linux before Windows as in the summary, and then the notes.
  EXPECT_TRUE(got.out.ends_with(
      "\n\n2 files from CI run 42 (" + shrt + "): Linux x64, Windows x64. Missing: Linux (arm64).\n  " +
      (out / "atlas-1.0.0-x86_64-unknown-linux-gnu.tar.gz").string() + "\n  " +
      (out / "atlas-1.0.0-x86_64-pc-windows-msvc.zip").string() +
      "\nNote: Left out atlas-2.0.0-x86_64-unknown-linux-gnu.tar.gz: it is version 2.0.0, this is 1.0.0.\n"))
      << got.out;

  auto status = portlark({"ci", "status", "atlas"});
  EXPECT_EQ(status.status, 0);
  EXPECT_NE(status.out.find("\nFiles from CI for 1.0.0 (" + shrt + "), run https://github.com/o/r/actions/runs/42\n"),
            std::string::npos)
      << status.out;
  // The missing job is remembered with the collected files, so a later status still reports it
  // without a new download.
  EXPECT_TRUE(status.out.ends_with("  Missing: Linux (arm64)\n")) << status.out;
}

}  // namespace
