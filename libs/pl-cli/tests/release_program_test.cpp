// portlark release end to end on a store made by this test: Atlas, package.json
// at 1.2.0 tagged v1.2.0 and one feature since, Ship steps build site,
// changelog and publish 0 to the own command Deploy, the build approved.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "pl/jobs/manager.hpp"
#include "pl/json/json.hpp"
#include "pl/library/context.hpp"
#include "pl/library/recipe.hpp"
#include "pl/release/history.hpp"
#include "pl/release/scenario.hpp"
#include "testkit/approvals.hpp"
#include "testkit/product.hpp"
#include "testkit/pty.hpp"
#include "testkit/testkit.hpp"

namespace {

namespace fs = std::filesystem;
namespace json = pl::json;
using S = pl::release::ScenarioStep;

// Used in two ways: the terminal runs wait for this text before they type the answer, and one test
// checks that it never appears. A change of wording in the program must be made here too.
constexpr std::string_view kPrompt = "Type yes to write the version, save the draft and run these steps: ";
constexpr std::string_view kNothing =
    "Nothing was changed. Run again with --yes to write the version, save the draft and run these steps.";

// Doubled braces are how fmt writes a single one. Tests compare the whole file with this text, so
// they also notice if a release changes the key order, the indentation or the final newline.
std::string package_json(std::string_view version) {
  return fmt::format("{{\n  \"name\": \"atlas\",\n  \"main\": \"index.js\",\n  \"version\": \"{}\"\n}}\n", version);
}

struct Release : ::testing::Test {
  testkit::TempDir dir;
  // This path and the two members below are built from dir, which must stay first.
  fs::path store_root = dir / "store";
  testkit::GitRepo repo{dir / "atlas"};
  testkit::FakeTools tools{dir / "home"};

  void SetUp() override {
    // The approved build below holds in the programs the tests start.
    if (auto why = testkit::keyring_missing()) GTEST_SKIP() << *why;
    repo.write("package.json", package_json("1.2.0"));
    // The tag sits between the two commits, so exactly one feat has come since v1.2.0. That is
    // what makes the expected next version 1.3.0, a minor step.
    repo.commit("chore: start");
    repo.tag("v1.2.0");
    repo.write("search.txt", "search");
    repo.commit("feat: add search");
    save_atlas("mkdir -p out && printf x > out/a.txt");
  }
  // Atlas with the target "site" running `script`, approved.
  void save_atlas(const std::string& script) const {
    // Can be called again with another script: it saves the product under the same id and approves
    // the new build, so a test can swap the build without meeting an approval request.
    auto ctx = testkit::approving_context(store_root);
    pl::model::Product p;
    p.id = "atlas";
    p.name = "Atlas";
    p.root = repo.dir();
    p.version = "1.2.0";
    p.added = "2024-01-01T00:00:00Z";
    pl::model::Target site;
    site.id = site.name = "site";
    site.platform = pl::model::Platform::web;
    site.stack = pl::model::Stack::other_named("custom");
    site.build = {pl::model::CommandSpec("sh", {"-c", script})};
    // The file the default script writes. A script that does not make it leaves the release
    // without its one artifact.
    site.outputs = {"out/a.txt"};
    p.targets = {site};
    // The one destination, at index 0, which is what Publish{0} in the scenario below refers to.
    // Adding another before it would change what the scenario publishes to.
    p.destinations = {{"command", "Deploy", {{"commands", "sh -c true"}}, "", pl::model::Channel::stable}};
    ASSERT_TRUE(ctx.store.save_product(p));
    ASSERT_TRUE(pl::release::save_scenario(ctx.store, "atlas", {"Ship", {S::Build{"site"}, S::Changelog{}, S::Publish{0}}}));
    testkit::approve_builds(store_root, p);
  }
  // The same environment for piped and terminal runs, with approvals shared so that the yes given
  // in SetUp counts in the started program.
  testkit::Env env() const { return testkit::sharing_approvals(tools.store_env(store_root)); }
  testkit::RunResult portlark(std::vector<std::string> args) const {
    args.insert(args.begin(), "release");
    return testkit::run_portlark(args, env());
  }
  // Runs the program in a pseudo terminal and types the answer once the prompt shows. It needs one
  // because --yes without a terminal is refused, as RefusalsChangeNothing shows. The newline is
  // added here, so callers pass just the words.
  testkit::PtyRun typed(std::vector<std::string> args, std::string answer) const {
    args.insert(args.begin(), "release");
    return testkit::run_in_pty(testkit::programs::portlark, args, env(), {{std::string(kPrompt), answer + "\n"}});
  }
  std::string package() const { return testkit::read_file(repo.dir() / "package.json"); }
  // A store that does not open gives 99, so a check for zero jobs fails instead of passing by
  // accident.
  size_t jobs() const {
    auto ctx = pl::Context::open_for_tests(store_root);
    return ctx ? (*ctx).jobs->list(std::nullopt, SIZE_MAX).size() : 99;
  }
};

TEST_F(Release, PreviewChangesNothing) {
  const auto r = portlark({"atlas"});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto lines = testkit::lines(r.out);
  // Guards the fixed indexes below.
  ASSERT_GE(lines.size(), 6u) << r.out;
  EXPECT_EQ(lines[0], "Atlas: 1.2.0 -> 1.3.0 (minor: 1 feature)");
  EXPECT_EQ(lines[1], "  writes version 1.3.0 in package.json");
  EXPECT_EQ(lines[2], "Then: build site, changelog, publish 0");
  EXPECT_EQ(lines[3], "");
  EXPECT_TRUE(lines[4].starts_with("## 1.3.0 (")) << r.out;
  EXPECT_EQ(lines.back(), kNothing);
  EXPECT_EQ(package(), package_json("1.2.0"));
  EXPECT_EQ(jobs(), 0u);
  // A second preview prints the same text, so the first left nothing behind that would alter the
  // plan.
  EXPECT_EQ(portlark({"atlas"}).out, r.out);

  const auto j = portlark({"atlas", "--json"});
  ASSERT_EQ(j.status, 0) << j.err;
  auto answer = json::parse_value(j.out);
  ASSERT_TRUE(answer && answer->as_object()) << j.out;
  std::vector<std::string> keys;
  for (const auto& [key, value] : *answer->as_object()) keys.push_back(key);
  // The full list in order, so a key added to or dropped from the answer fails here.
  EXPECT_EQ(keys, (std::vector<std::string>{"bump_reason", "changed_nothing", "channel", "files", "messages", "notes",
                                            "previous", "product", "reused_draft", "steps", "success", "tag",
                                            "version"}));
  EXPECT_EQ(*answer->find("changed_nothing"), json::Value(true));
  EXPECT_TRUE(answer->find("tag")->is_null()) << "the version goes into package.json, not a tag";
  EXPECT_EQ(*answer->find("version"), json::Value("1.3.0"));
  EXPECT_EQ(*answer->find("bump_reason"), json::Value("minor: 1 feature"));
  // Checked again because the --json run is a separate path to the same promise.
  EXPECT_EQ(package(), package_json("1.2.0"));
}

TEST_F(Release, VersionLines) {
  // The rows share one repository and run in order, so a tag made for one row is still there for
  // the later ones.
  struct Case {
    std::vector<std::string> args;
    std::string tag;  // made at HEAD first, when given
    std::string first_line;
  };
  // The reason in brackets appears where the program chose the step itself, with no flag or with
  // auto, and not for a step or version given by hand. --set takes a leading v and drops it, so
  // v2.0.0 gives 2.0.0.
  const Case cases[] = {
      {{"atlas", "--bump", "major"}, "", "Atlas: 1.2.0 -> 2.0.0"},
      // A beta of the minor the feature calls for.
      {{"atlas", "--bump", "beta"}, "", "Atlas: 1.2.0 -> 1.3.0-beta.1"},
      {{"atlas", "--set", "v2.0.0"}, "", "Atlas: 1.2.0 -> 2.0.0"},
      {{"atlas"}, "", "Atlas: 1.2.0 -> 1.3.0 (minor: 1 feature)"},
      // Nothing new since a release tagged by hand: the fall back to a patch says why.
      {{"atlas", "--bump", "auto"}, "v1.1.9", "Atlas: 1.2.0 -> 1.2.1 (patch: no commits since v1.1.9)"},
      {{"atlas"}, "", "Atlas: 1.2.0 -> 1.2.1 (patch: no commits since v1.1.9)"},
  };
  for (const auto& c : cases) {
    // Made at HEAD, after the feature commit, so no commit is left to count since v1.1.9 and the
    // last two rows fall back to 1.2.1.
    if (!c.tag.empty()) repo.tag(c.tag);
    const auto r = portlark(c.args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(testkit::lines(r.out).at(0), c.first_line) << fmt::format("{}", fmt::join(c.args, " "));
  }
  // A tag above the files' version that no release made is passed over: the
  // feature counts again, and a plan below that tag names it.
  repo.git({"tag", "-d", "v1.1.9"});
  // Also at HEAD: if it were counted from, there would be no new commits and the plan would be a
  // patch. Getting 1.3.0 shows that it was passed over.
  repo.tag("v1.2.5");
  EXPECT_EQ(testkit::lines(portlark({"atlas"}).out).at(0), "Atlas: 1.2.0 -> 1.3.0 (minor: 1 feature)");
  // 1.2.1 is below v1.2.5, so the warning takes the first line, ahead of the plan. The 1.3.0 plan
  // above is higher than the tag and starts with the plan itself.
  const auto below = portlark({"atlas", "--set", "1.2.1"});
  EXPECT_EQ(testkit::lines(below.out).at(0),
            "The tag v1.2.5 is above 1.2.1, and no release Portlark made or recorded carries it, so the notes pass "
            "over it and count from the release before. Delete it if it was made by mistake (git tag -d v1.2.5), or "
            "give this release a version above it.")
      << below.out;
  // No tag and no release recorded: the current version is the first release.
  repo.git({"tag", "-d", "v1.2.0"});
  // With every tag gone there is no release to step up from, so 1.2.0 is kept as it is, though the
  // plan still lists the write to package.json.
  repo.git({"tag", "-d", "v1.2.5"});
  const auto first = portlark({"atlas"});
  EXPECT_EQ(testkit::lines(first.out).at(0), "Atlas: First release: 1.2.0") << first.err;
  EXPECT_EQ(testkit::lines(first.out).at(1), "  writes version 1.2.0 in package.json");
}

TEST_F(Release, RefusalsChangeNothing) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {
      {{"atlas", "--set", "0.0.0"},
       "0.0.0 is a placeholder, not a release. Give a real first version, for example 0.1.0 or 1.0.0."},
      {{"atlas", "--resume"},
       "Atlas has no empty draft to continue. Run `portlark release atlas --bump patch` (or minor, major) for a new "
       "version."},
      // The program sends the person to the window only where it lies beside it.
      {{"atlas", "--yes"},
       testkit::app_beside_portlark() ? "Approve it in the Portlark app, or run the same command in your own terminal."
                                      : "Run the same command in your own terminal."},
      {{"nobody"}, "not found: product nobody (portlark list shows the products)"},
  };
  // These run without a terminal, which is the whole reason the --yes row is refused; the same
  // command through typed() gets as far as the prompt.
  for (const auto& c : cases) {
    const auto r = portlark(c.args);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_EQ(r.err, c.err + "\n");
  }
  const auto j = portlark({"atlas", "--set", "0.0.0", "--json"});
  EXPECT_EQ(j.status, 1);
  auto answer = json::parse_value(j.out);
  ASSERT_TRUE(answer) << j.out;
  // The exit status stays 1, and the answer on stdout is still valid JSON.
  EXPECT_EQ(*answer->find("success"), json::Value(false));

  // An answer other than yes ends the run with status 1 before anything is written.
  const auto no = typed({"atlas", "--yes"}, " no ");
  EXPECT_EQ(no.status, 1);
  EXPECT_EQ(no.err, "Not approved: type yes exactly to approve.\n");
  // One check for all the refusals above: the file, the jobs and the recorded releases are as
  // SetUp left them.
  EXPECT_EQ(package(), package_json("1.2.0"));
  EXPECT_EQ(jobs(), 0u);
  EXPECT_TRUE(pl::release::history::releases(*pl::store::Store::open(store_root), "atlas").empty());
}

TEST_F(Release, ConfirmedRunFilesTheRequest) {
  // The spaces around the word show that the answer is trimmed before it is compared.
  const auto r = typed({"atlas", "--yes"}, " yes ");
  // Success, although the publish step still waits: its approval request has been filed, and that
  // is as far as this run can go.
  EXPECT_EQ(r.status, 0) << r.err << r.screen;
  EXPECT_EQ(package(), package_json("1.3.0"));
  // The wording depends on whether the app lies beside the program, so the test asks the same
  // question. Ending at ap- leaves out the id, which differs from run to run.
  const auto header = r.screen.find(testkit::app_beside_portlark()
                                        ? "\nWaiting for your approval in the Portlark app (or `portlark approve <id>` "
                                          "here):\n  ap-"
                                        : "\nWaiting for your approval (`portlark approve <id>` here):\n  ap-");
  EXPECT_NE(header, std::string::npos) << r.screen;
  // What the release changed in the project, and how to commit it alone.
  EXPECT_NE(r.screen.find("The release wrote 1.3.0 into package.json; it is not committed."), std::string::npos)
      << r.screen;
  EXPECT_NE(r.screen.find("git commit package.json -m 'chore(release): 1.3.0'"), std::string::npos) << r.screen;
  // Opened after the run, so it reads what the other process saved.
  auto store = pl::store::Store::open(store_root);
  EXPECT_EQ(store->product("atlas")->version, "1.3.0");
  const auto saved = pl::release::history::releases(*store, "atlas");
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0].version, "1.3.0");
  // The one output of the target site, out/a.txt.
  EXPECT_EQ(saved[0].artifacts.size(), 1u);
}

// The lock file its build rewrote is in the commit --json advises too, as on
// the screen: the advice is asked after the run, never before it.
TEST_F(Release, TheJsonAnswerAdvisesTheCommitOfWhatTheBuildChanged) {
  // Written with the same layout before and after, so comparing the whole file shows that sed
  // changed the version and nothing else.
  const auto lock = [](std::string_view v) {
    return fmt::format("{{\n  \"name\": \"atlas\",\n  \"version\": \"{}\",\n  \"lockfileVersion\": 3\n}}\n", v);
  };
  repo.write("package-lock.json", lock("1.2.0"));
  // Committed before the release, so that the build's edit shows up as a change in the project. A
  // chore commit does not raise the step, and the version is still 1.3.0.
  repo.commit("chore: lock");
  // Replaces the build with one that also edits the lock file, and approves it in the same call.
  save_atlas("mkdir -p out && printf x > out/a.txt && sed -i 's/1.2.0/1.3.0/' package-lock.json");
  const auto r = typed({"atlas", "--yes", "--json"}, "yes");
  EXPECT_EQ(r.status, 0) << r.err << r.screen;
  EXPECT_EQ(testkit::read_file(repo.dir() / "package-lock.json"), lock("1.3.0"));
  // The prompt is on the same screen ahead of the answer, so the JSON is taken from the first
  // brace that ends a line.
  const auto open = r.screen.find("{\n");
  ASSERT_NE(open, std::string::npos) << r.screen;
  auto answer = json::parse_value(r.screen.substr(open));
  ASSERT_TRUE(answer) << r.screen;
  const std::string messages = json::to_compact(*answer->find("messages"));
  EXPECT_NE(messages.find("git commit package.json package-lock.json -m 'chore(release): 1.3.0'"), std::string::npos)
      << messages;
  // The shorter command would be the advice worked out before the build had touched the lock file.
  EXPECT_EQ(messages.find("git commit package.json -m"), std::string::npos) << messages;
}

TEST_F(Release, AFailedRunIsResumed) {
  // The build prints a word and exits with 3, so the run stops at its first step.
  save_atlas("echo broken; exit 3");
  const auto r = typed({"atlas", "--yes", "--json"}, "yes");
  EXPECT_EQ(r.status, 1) << r.err << r.screen;
  const auto open = r.screen.find("{\n");
  ASSERT_NE(open, std::string::npos) << r.screen;
  auto answer = json::parse_value(r.screen.substr(open));
  ASSERT_TRUE(answer) << r.screen;
  EXPECT_EQ(*answer->find("success"), json::Value(false));
  // The version was already written when the build failed, and the answer names it so the person
  // knows what to continue.
  EXPECT_EQ(*answer->find("version"), json::Value("1.3.0"));
  // The build comes before the publish step, so no publish request was filed.
  EXPECT_EQ(*answer->find("approvals"), json::Value(json::Array{}));
  EXPECT_TRUE(answer->find("job_id")->as_string() != nullptr);

  // The build is still broken, so this run fails too. What counts is that it goes on with 1.3.0
  // and does not step up again from the version now in the file.
  const auto again = typed({"atlas", "--resume", "--yes"}, "yes");
  EXPECT_EQ(again.status, 1) << again.err;
  EXPECT_NE(again.screen.find("Atlas: continuing 1.3.0 (the files already say it)\n"), std::string::npos)
      << again.screen;
  // The files already hold the version, so the plan must not promise to write it.
  EXPECT_EQ(again.screen.find("writes version"), std::string::npos) << again.screen;
  EXPECT_NE(again.screen.find("\nDraft 1.3.0 has no files yet. Fix the step above, then run `portlark release atlas "
                              "--resume` to continue it without a new version number.\n"),
            std::string::npos)
      << again.screen;
  // Two failed runs, and still one step up from 1.2.0.
  EXPECT_EQ(package(), package_json("1.3.0"));
}

// A Go tool versioned by its tags, v1.2.0 and one fix since, whose build is
// not approved yet: the release stops at that yes before it writes anything,
// says how to go on, and once approved makes its tag only after its steps,
// with notes counted from v1.2.0.
struct TagRelease : ::testing::Test {
  testkit::TempDir dir;
  fs::path store_root = dir / "store";
  testkit::GitRepo repo{dir / "gotool"};
  testkit::FakeTools tools{dir / "home"};
  // Kept as a member because the test approves its build later, halfway through.
  pl::model::Product product;

  void SetUp() override {
    if (auto why = testkit::keyring_missing()) GTEST_SKIP() << *why;
    repo.write("go.mod", "module example.com/gotool\n\ngo 1.19\n");
    repo.write("main.go", "package main\n\nfunc main() {}\n");
    repo.commit("feat: first");
    // Tagged before the fix is committed, so one change lies between v1.2.0 and HEAD.
    repo.tag("v1.2.0");
    repo.write("fix.txt", "x");
    repo.commit("fix: the flag");
    auto ctx = testkit::approving_context(store_root);
    // What the build sees of the release's tag.
    product = testkit::script_product(repo.dir(), {{"cli", "mkdir -p out && git tag --list v1.2.1 > out/tags.txt\n"}});
    // The script lists the tag v1.2.1 into its output file, so the file records whether the tag
    // existed while the build ran: empty means it did not.
    product.version = "1.2.0";
    product.targets[0].outputs = {"out/tags.txt"};
    ASSERT_TRUE(ctx.store.save_product(product));
    // No approve_builds follows, unlike in the fixture above. The first half of the test depends
    // on that.
    ASSERT_TRUE(pl::release::save_scenario(ctx.store, "demo", {"Ship", {S::Build{"cli"}, S::Changelog{}}}));
  }
  // Offers yes if the prompt appears. In the first run it must not appear, and the answer stays
  // unused.
  testkit::PtyRun typed(std::vector<std::string> args) const {
    args.insert(args.begin(), "release");
    return testkit::run_in_pty(testkit::programs::portlark, args, testkit::sharing_approvals(tools.store_env(store_root)),
                               {{std::string(kPrompt), "yes\n"}});
  }
};

TEST_F(TagRelease, StopsAtTheBuildsYesBeforeAnythingAndTagsOnlyWhenTheStepsHaveRun) {
  // A filed request is an answer, as the help's table says: exit 0, with the way on.
  const auto stopped = typed({"demo", "--bump", "patch", "--yes"});
  EXPECT_EQ(stopped.status, 0) << stopped.screen;
  EXPECT_EQ(stopped.err, "");
  EXPECT_EQ(stopped.screen.find(kPrompt), std::string::npos) << "no yes asked for a run that cannot start";
  // The text stops at ap- because the id is new in each run.
  const auto at = stopped.screen.find("Ship cannot start yet, and nothing was changed. It needs:\n  - cli needs your "
                                      "yes before its build command runs: request ap-");
  EXPECT_NE(at, std::string::npos) << stopped.screen;
  EXPECT_TRUE(stopped.screen.ends_with("\nThen run `portlark release demo --bump patch --yes` again.\n"))
      << stopped.screen;
  // Runs without a terminal and still exits 0: the missing approval is found before the program
  // gets to asking for a yes.
  const auto json = testkit::run_portlark({"release", "demo", "--bump", "patch", "--yes", "--json"},
                                          testkit::sharing_approvals(tools.store_env(store_root)));
  EXPECT_EQ(json.status, 0) << json.err;
  auto answer = pl::json::parse_value(json.out);
  ASSERT_TRUE(answer) << json.out;
  EXPECT_EQ(*answer->find("changed_nothing"), pl::json::Value(true));
  // Must be an ASSERT, as the next check takes the first element.
  ASSERT_EQ(answer->find("approvals")->as_array()->size(), 1u) << json.out;
  // A position below the screen's size means found, as npos is larger. The id in the JSON is the
  // one shown on screen, so the second run did not file another request.
  EXPECT_TRUE(stopped.screen.find(*answer->find("approvals")->as_array()->front().find("approval_id")->as_string()) <
              stopped.screen.size())
      << "the same request, found waiting";
  // After two stopped runs there is no tag, no new version and no recorded release.
  EXPECT_EQ(repo.git({"tag", "--list", "v1.2.1"}), "");
  auto store = pl::store::Store::open(store_root);
  EXPECT_EQ(store->product("demo")->version, "1.2.0");
  EXPECT_TRUE(pl::release::history::releases(*store, "demo").empty());

  // Gives the yes that both earlier runs stopped for; the command that follows is the same as the
  // first.
  testkit::approve_builds(store_root, product);
  const auto ran = typed({"demo", "--bump", "patch", "--yes"});
  ASSERT_EQ(ran.status, 0) << ran.err << ran.screen;
  EXPECT_NE(ran.screen.find("  tags the release's commit v1.2.1 (annotated) once these steps have run\n"),
            std::string::npos)
      << ran.screen;
  // The notes count from the release before, not from the new tag.
  EXPECT_NE(ran.screen.find("> Done: 1 change since v1.2.0\n"), std::string::npos) << ran.screen;
  EXPECT_NE(ran.screen.find("> Tagged the release's commit v1.2.1 (annotated).\n"), std::string::npos)
      << ran.screen;
  EXPECT_EQ(testkit::read_file(repo.dir() / "out/tags.txt"), "") << "the build ran before the tag was made";
  // An annotated tag is an object of its own, so git answers tag; a lightweight one would answer
  // commit.
  EXPECT_EQ(repo.git({"cat-file", "-t", "v1.2.1"}), "tag");
  // rev-list follows the tag to its commit. rev-parse on the tag would give the id of the tag
  // object, which never equals HEAD.
  EXPECT_EQ(repo.git({"rev-list", "-n", "1", "v1.2.1"}), repo.git({"rev-parse", "HEAD"}));
  // The store was opened before this run and still sees the release another process saved.
  const auto saved = pl::release::history::releases(*store, "demo");
  ASSERT_EQ(saved.size(), 1u);
  // The commit "fix: the flag" appears in the notes without its prefix and with a capital letter.
  EXPECT_NE(saved[0].notes.find("The flag"), std::string::npos) << saved[0].notes;
}

}  // namespace
