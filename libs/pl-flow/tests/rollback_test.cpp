// Rollback requests and the job of an approved one, in process: a store with
// secrets in memory, a product whose own rollback command is a shell script
// in the project, and its release history.
#include "pl/flow/rollback.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <thread>

#include "pl/base/clock.hpp"
#include "pl/base/text.hpp"
#include "pl/jobs/go.hpp"
#include "pl/json/json.hpp"
#include "pl/library/context.hpp"
#include "pl/publish/channel.hpp"
#include "pl/publish/history.hpp"
#include "pl/publish/hosts.hpp"
#include "pl/publish/request.hpp"
#include "pl/publish/run.hpp"
#include "pl/publish/standing.hpp"
#include "pl/release/history.hpp"
#include "testkit/http_server.hpp"
#include "testkit/job.hpp"
#include "testkit/scoped_env.hpp"
#include "testkit/ssh.hpp"
#include "testkit/testkit.hpp"

namespace {

namespace fs = std::filesystem;
namespace rollback = pl::flow::rollback;
using pl::approvals::ApprovalState;
using pl::approvals::Requester;
using pl::release::Release;
using pl::release::ReleaseState;

// Builds a release record with just version, state and creation date set; commit, artifacts and
// the rest keep their defaults. The default date lies a month before the one the Library fixture
// gives 1.2.0, so 1.1.0 is the older of the two by date as well as by version.
Release release(std::string version, ReleaseState state, std::string created = "2024-01-01T00:00:00Z") {
  Release r;
  r.version = std::move(version);
  r.state = state;
  r.created = std::move(created);
  return r;
}

TEST(Rollback, CurrentReleaseAndTypedVersions) {
  // current is the version expected back, or nullopt when there is no release to name.
  struct Case {
    std::vector<Release> list;
    std::optional<std::string> current;
  };
  // In the first case the draft 3.0.0 is passed over because 2.0.1 is published. In the second
  // nothing is published, so the draft 2.0.0 is chosen over the rolled back 1.0.0. The fifth case
  // lists 1.0.5 before 1.1.0 and still expects 1.1.0, so the choice can't simply be the first
  // published entry.
  const Case cases[] = {
      {{release("3.0.0", ReleaseState::draft), release("2.0.1", ReleaseState::published),
        release("2.0.0", ReleaseState::published)},
       "2.0.1"},
      {{release("2.0.0", ReleaseState::draft), release("1.0.0", ReleaseState::rolled_back)}, "2.0.0"},
      {{}, std::nullopt},
      // A beta out after the stable release is not its current one, whatever channel its record says.
      {{release("1.3.0-beta.1", ReleaseState::published), release("1.2.0", ReleaseState::published)}, "1.2.0"},
      // A fix on an older line out after the newer release leaves the newer one current.
      {{release("1.0.5", ReleaseState::published), release("1.1.0", ReleaseState::published),
        release("1.0.0", ReleaseState::superseded)},
       "1.1.0"},
      // Only prereleases out: the newest of them.
      {{release("2.0.0-beta.2", ReleaseState::published), release("2.0.0-beta.1", ReleaseState::published)},
       "2.0.0-beta.2"},
  };
  for (const auto& c : cases) {
    auto got = rollback::current_release(c.list);
    // The result is reduced to its version so that a found release and an empty list go through
    // one comparison: nullopt equals nullopt, and a value never equals nullopt.
    EXPECT_EQ(got ? std::optional(got->version) : std::nullopt, c.current);
  }
  // Go back is offered for every earlier release that went out: still
  // published, or replaced by a newer one since (the ordinary second release).
  const auto current = rollback::current_release({release("1.1.0", ReleaseState::published)});
  // With 1.1.0 current, state and version both matter. 1.1.0 is published but is the current
  // release itself, so it is refused; the draft never went out; rolled back and withdrawn releases
  // were taken back and are not offered again.
  const std::pair<Release, bool> offered[] = {
      {release("1.0.0", ReleaseState::superseded), true},  {release("0.9.0", ReleaseState::published), true},
      {release("1.1.0", ReleaseState::published), false},  {release("1.2.0", ReleaseState::draft), false},
      {release("0.8.0", ReleaseState::rolled_back), false}, {release("0.7.0", ReleaseState::withdrawn), false},
  };
  for (const auto& [r, go] : offered) EXPECT_EQ(rollback::can_go_back_to(r, current), go) << r.version;
  // Having no current release does not block going back: a superseded release is still offered.
  EXPECT_TRUE(rollback::can_go_back_to(release("1.0.0", ReleaseState::superseded), std::nullopt));
  // Outer whitespace goes first, then every leading lowercase v: " v2.0.1 " and "vv2.0.1" both
  // give 2.0.1, and a tab, v and newline leave an empty string. A capital V stays, so V2.0.1 is
  // later looked up under that exact name and not found.
  const std::pair<std::string, std::string> typed[] = {
      {" v2.0.1 ", "2.0.1"}, {"vv2.0.1", "2.0.1"}, {"V2.0.1", "V2.0.1"}, {"2.0.1", "2.0.1"}, {"\tv\n", ""}};
  for (const auto& [in, out] : typed) EXPECT_EQ(pl::publish::channel::bare_version(in), out) << in;
}

TEST(Rollback, ToolsAndStoppedAtTexts) {
  // The tool is recognised by the last part of the path, matched exactly and by case: /opt/bin/npm
  // gives npm, while bin/Docker and gh.exe give nothing. npx is not taken for npm.
  const std::pair<std::string, std::optional<std::string>> tools[] = {
      {"gh", "gh"},          {"/opt/bin/npm", "npm"}, {"cargo", "cargo"}, {"vercel", "vercel"},
      {"netlify", "netlify"}, {"docker", "docker"},   {"npx", std::nullopt}, {"gh.exe", std::nullopt},
      {"bin/Docker", std::nullopt}, {"", std::nullopt}};
  for (const auto& [program, tool] : tools) EXPECT_EQ(rollback::tool_of(program), tool) << program;

  // The third argument lists the steps that finished before the failure. An empty list changes the
  // last sentence, because the reader must know whether the destination was touched at all.
  EXPECT_EQ(rollback::stopped_at("Run it.", "boom", {}),
            "Rollback stopped at: Run it.\nboom\nNothing had been changed before this step.");
  // The last step's own full stop ends the list; a step without one gets it.
  EXPECT_EQ(rollback::stopped_at("Run it.", "boom", {"One.", "Two."}),
            "Rollback stopped at: Run it.\nboom\nAlready done: One.; Two.");
  // The full stop after the slash belongs to the step's own sentence, so it closes the message and
  // no second one is added.
  EXPECT_EQ(rollback::stopped_at("Run it.", "boom", {"Sent ~/www/site/."}),
            "Rollback stopped at: Run it.\nboom\nAlready done: Sent ~/www/site/.");
  EXPECT_EQ(rollback::stopped_at("Run it.", "boom", {"One"}), "Rollback stopped at: Run it.\nboom\nAlready done: One.");
}

// A store with the product Demo: Deploy (own rollback command) and Files (a
// kind Portlark cannot roll back), releases 1.2.0 and 1.1.0 published.
struct Library : ::testing::Test {
  // Order matters here: root is built from dir, so dir comes first, and ctx comes last so that it
  // is destroyed before the folder that holds its store.
  testkit::TempDir dir;
  fs::path root = dir / "demo";
  std::optional<pl::Context> ctx;

  // Besides the framework's own call, two tests call this again inside a loop to put back the
  // script, the product and both releases. Every step must therefore work when the folders already
  // exist and ctx already holds a context.
  void SetUp() override {
    ::setenv("PORTLARK_NO_SHELL_PATH", "1", 1);
    fs::create_directories(root);
    // The script writes its first argument to a relative path without a newline. Finding exactly
    // 1.1.0 in rolled.txt under the project thus proves three things at once: the script ran, it
    // ran in the project folder, and {version} was replaced by the target version.
    testkit::write_file(root / "rollback.sh", "printf '%s' \"$1\" > rolled.txt\n");
    auto opened = pl::Context::open_for_tests(dir / "store");
    ASSERT_TRUE(opened) << opened.error().display();
    ctx.emplace(std::move(*opened));
    // The product has to be saved before the loop below, because reached() reads its destinations
    // back from the store.
    save_product({{"rollback", "sh rollback.sh {version}"}});
    // Saved as published and also recorded in the publish history: the release record says what is
    // current, the history says where it is. A rollback plans its destinations from the second.
    for (const auto& r : {release("1.2.0", ReleaseState::published, "2024-02-01T00:00:00Z"),
                          release("1.1.0", ReleaseState::published)}) {
      ASSERT_TRUE(pl::release::history::save_release(ctx->store, "demo", r));
      reached(r.version);
    }
  }
  // The publish history says the release reached every destination the product has now.
  void reached(std::string_view version) {
    // A test that replaces the destinations calls this again. Each history line is made from one
    // destination and its index, so the lines recorded for the old set do not speak for the new
    // one.
    const auto p = ctx->store.product("demo").value();
    for (size_t i = 0; i < p.destinations.size(); ++i)
      ASSERT_TRUE(pl::publish::history::append(ctx->store, "demo",
                                               pl::publish::history::reached(p.destinations[i], i, version, "job")));
  }
  // The map becomes the settings of Deploy. An empty map keeps both destinations but leaves Deploy
  // without a rollback command, so both end up as steps by hand; with_destinations false saves a
  // product that has none.
  void save_product(std::map<std::string, std::string> deploy, bool with_destinations = true) {
    pl::model::Product p;
    p.id = "demo";
    p.name = "Demo";
    p.root = root;
    p.added = "2024-01-01T00:00:00Z";
    if (with_destinations) {
      p.destinations.push_back({"command", "Deploy", std::move(deploy), "", pl::model::Channel::stable});
      p.destinations.push_back({"ftp", "Files", {}, "", pl::model::Channel::stable});
    }
    // A fatal assertion returns from the function it stands in and compiles only where that
    // returns void. Here it leaves this helper and the calling test goes on; approved() and run()
    // return values, so they use EXPECT.
    ASSERT_TRUE(ctx->store.save_product(p));
  }
  // Files a request and says yes to it, but starts no job. Tests use the gap between this and
  // run() to change the script or the product after approval.
  std::string approved(std::string_view version = "1.1.0") {
    auto filed = rollback::file_rollback(*ctx, "demo", version, Requester::cli);
    EXPECT_TRUE(filed) << filed.error().display();
    EXPECT_TRUE(ctx->approvals.decide(filed->first.id, true));
    return filed->first.id;
  }
  // Starts the approved request and blocks until its job has ended, so callers can check state,
  // log and files at once without polling.
  pl::jobs::JobRecord run(const std::string& id) {
    auto started = rollback::run_approved_rollback(*ctx, id);
    EXPECT_TRUE(started) << started.error().display();
    // A start that failed has no job to wait for.
    if (!started) return {};
    return *ctx->jobs->wait(started->id);
  }
  // Gives one line per entry as stream name, tab, text, so a test can look for a whole line such
  // as "info", a tab and "By hand: ...". The largest size_t as the limit asks for the log uncut.
  std::string log(const pl::jobs::JobRecord& job) {
    std::string out;
    for (const auto& l : ctx->jobs->log(job.id, std::numeric_limits<size_t>::max()))
      out += std::string(pl::runner::stream_name(l.stream)) + "\t" + l.text + "\n";
    return out;
  }
  ReleaseState state_of(std::string_view version) {
    for (const auto& r : pl::release::history::releases(ctx->store, "demo"))
      if (r.version == version) return r.state;
    // A version that is not in the store reads as draft. No caller expects draft, so a release
    // that went missing fails their checks instead of passing by chance.
    return ReleaseState::draft;
  }
};

TEST_F(Library, FilingFindsTheReleaseAndReusesAWaitingRequest) {
  // Typed with spaces and a leading v on purpose: filing has to reduce it to 1.1.0 before the
  // lookup, and the payload below shows the reduced form.
  auto first = rollback::file_rollback(*ctx, "demo", " v1.1.0 ", Requester::cli);
  ASSERT_TRUE(first) << first.error().display();
  // The flag beside the request tells whether a waiting one was handed back: false for a fresh
  // request, true when the same rollback is asked for again below.
  EXPECT_FALSE(first->second);
  EXPECT_EQ(first->first.action, "rollback");
  // The own command's step acts on the first destination: the run says so in the history afterwards.
  EXPECT_EQ(pl::json::to_compact(first->first.payload),
            R"({"from":"1.2.0","to":"1.1.0","points":[{"step":0,"index":0}]})");
  EXPECT_EQ(first->first.plan.title, "Roll back Demo from 1.2.0 to 1.1.0");

  // Spelled differently from the first time, yet the same request comes back, so the match is made
  // on the reduced version and not on what was typed. The single entry in the list shows that no
  // second request was filed.
  auto again = rollback::file_rollback(*ctx, "demo", "vv1.1.0", Requester::cli);
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->second);
  EXPECT_EQ(again->first.id, first->first.id);
  EXPECT_EQ(ctx->approvals.list(true).size(), 1u);

  // Only an agent's request says that it runs project code the agent can edit.
  auto agent = rollback::request_rollback(*ctx, "demo", "1.1.0", Requester::mcp);
  ASSERT_TRUE(agent);
  // The note is checked at the end of the list because that is where an mcp request gets it; the
  // cli request for the very same rollback ends with another note.
  EXPECT_EQ(agent->plan.notes.back(), rollback::kAgentNote);
  EXPECT_NE(first->first.plan.notes.back(), rollback::kAgentNote);
}

TEST_F(Library, FilingRefusals) {
  struct Case {
    std::string version;
    std::string file_error, request_error;
  };
  // Both entry points refuse the same input but word it differently: file_rollback adds the
  // command that lists the releases, request_rollback does not. V1.1.0 fails because a capital V
  // is kept, while v1.2.0 is reduced, found, and refused as the current release.
  const Case cases[] = {
      {"9.9.9", "not found: release 9.9.9 of Demo (portlark releases demo lists them)",
       "not found: release 9.9.9 of Demo"},
      {"V1.1.0", "not found: release V1.1.0 of Demo (portlark releases demo lists them)",
       "not found: release V1.1.0 of Demo"},
      {"v1.2.0", "", "1.2.0 is already the current release"},
  };
  for (const auto& c : cases) {
    auto filed = rollback::file_rollback(*ctx, "demo", c.version, Requester::cli);
    ASSERT_FALSE(filed) << c.version;
    // An empty file_error means that the refusal itself is checked above but its wording is not
    // compared.
    if (!c.file_error.empty()) {
      EXPECT_EQ(filed.error().display(), c.file_error);
    }
    auto requested = rollback::request_rollback(*ctx, "demo", c.version, Requester::cli);
    ASSERT_FALSE(requested);
    EXPECT_EQ(requested.error().display(), c.request_error);
  }
  // A product without destinations has nowhere to go back on, so even an existing older release
  // must be refused, with some text to show.
  save_product({}, false);
  auto bare = rollback::file_rollback(*ctx, "demo", "1.1.0", Requester::cli);
  ASSERT_FALSE(bare);
  EXPECT_FALSE(bare.error().display().empty());
  // Comes after every refusal for the product, so it covers them all: neither entry point may
  // leave a request behind when it returns an error.
  EXPECT_TRUE(ctx->approvals.list(false).empty()) << "nothing was filed";
  EXPECT_EQ(rollback::file_rollback(*ctx, "nope", "1.1.0", Requester::cli).error().display(),
            "not found: product nope");
}

TEST_F(Library, TheApprovedRollbackRunsAndSettlesTheReleases) {
  const std::string id = approved();
  const auto job = run(id);
  ASSERT_EQ(job.state, pl::jobs::JobState::succeeded) << job.error.value_or("") << log(job);
  EXPECT_EQ(job.kind, pl::jobs::JobKind::release);
  // One destination was run and one was not, hence "Partly" and one step on each side of the
  // count. If nothing were left by hand the sentence would start with "Rolled Demo back".
  EXPECT_EQ(job.summary,
            "Partly rolled back Demo from 1.2.0 to 1.1.0: 1 step run, 1 step left to do by hand.");
  const std::string by_hand = "Files: Portlark does not know how to roll back a `ftp` destination.";
  EXPECT_NE(log(job).find("info\tBy hand: " + by_hand + "\n"), std::string::npos) << log(job);
  // The job's data repeats the summary in a form programs can read: both versions, the number of
  // steps run, the partly flag and the sentences left to do by hand.
  EXPECT_EQ(*job.data.find("from"), pl::json::Value("1.2.0"));
  EXPECT_EQ(*job.data.find("to"), pl::json::Value("1.1.0"));
  EXPECT_EQ(job.data.find("ran")->as_u64(), 1u);
  EXPECT_EQ(*job.data.find("partly"), pl::json::Value(true));
  EXPECT_EQ(pl::json::to_compact(*job.data.find("manual")), pl::json::to_compact(pl::json::to_value(std::vector{by_hand})));
  EXPECT_EQ(testkit::read_file(root / "rolled.txt"), "1.1.0");
  auto list = pl::release::history::releases(ctx->store, "demo");
  ASSERT_EQ(list.size(), 2u);
  // The steps left by hand are stored on the release that was rolled back, 1.2.0, not on the one
  // gone back to, which simply stays published.
  EXPECT_EQ(list[0].state, ReleaseState::partly_rolled_back);
  EXPECT_EQ(list[0].left_by_hand, std::vector<std::string>{by_hand});
  EXPECT_EQ(list[1].state, ReleaseState::published);
  // A partial rollback still uses up its request. Because the state is now executed, the second
  // start below is turned down.
  EXPECT_EQ(ctx->approvals.get(id)->state, ApprovalState::executed);

  // Running it again is refused before any job.
  auto twice = rollback::run_approved_rollback(*ctx, id);
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().display(), "request " + id + " is executed; only an approved request can run");
}

// A site on its own server goes back by its older files, sent as a publish
// sends them: here to an rsync that keeps what it was handed.
TEST_F(Library, ASiteGoesBackByItsOlderFiles) {
  testkit::FakeTools tools(dir / "home");
  const fs::path sent = tools.dir() / "sent";
  // The rule picks the source folder by its position among rsync's arguments and copies it to
  // sent. The test therefore depends on the order in which the rollback passes them; a new option
  // ahead of the source would shift it.
  tools.fake("rsync", R"({"rules":[{"copy":[["{arg:6}",")" + sent.string() + R"("]]}]})");
  // The server's answer for its folder, asked before anything is sent.
  tools.fake("ssh", R"({"rules":[{"stdout":"portlark-folder writable me /srv/x\n"}]})");
  // When the fakes would not be the programs found, the test skips and gives the reason, since it
  // would otherwise check something else.
  if (auto why = tools.shadowed()) GTEST_SKIP() << *why;
  auto vars = tools.env();
  // Keeps the machine's own git settings out of the commits, for example a forced signature or
  // hook that would make them fail or differ.
  vars["GIT_CONFIG_GLOBAL"] = "/dev/null";
  vars["GIT_CONFIG_NOSYSTEM"] = "1";
  testkit::ScopedEnv env(vars);
  testkit::GitRepo repo(root);
  // Each commit gets its own content, so the text that arrives tells which commit the files were
  // read from: "one" for 1.1.0, "two!" for 1.2.0.
  repo.write("index.html", "one");
  const std::string first = repo.commit("1.1.0");
  repo.write("index.html", "two!");
  const std::string second = repo.commit("1.2.0");
  // Written after the last commit, so it lies in the project folder while the rollback runs but
  // belongs to neither release. The check on sent/.env below fails if the folder itself were sent.
  repo.write(".env", "A=1");
  pl::model::Product p = *ctx->store.product("demo");
  // Replaces Deploy and Files by one server, so reached() has to record 1.2.0 for it; without that
  // line the rollback would find no destination holding the release.
  p.destinations = {{"server", "Web",
                     {{"host", "127.0.0.1"}, {"path", "/srv/x"}, {"known_hosts_file", (dir / "known").string()},
                      {"tool_path.rsync", (tools.bin_dir() / "rsync").string()},
                      {"tool_path.ssh", (tools.bin_dir() / "ssh").string()}},
                     "", pl::model::Channel::stable}};
  ASSERT_TRUE(ctx->store.save_product(p));
  reached("1.2.0");
  for (auto [version, commit] : {std::pair{"1.2.0", second}, std::pair{"1.1.0", first}}) {
    // The list needs a name of its own: std::ranges::find on a temporary container gives back a
    // dangling placeholder that can't be dereferenced. It is read again on each turn and the
    // changed copy is saved under the same version.
    const auto list = pl::release::history::releases(ctx->store, "demo");
    auto r = *std::ranges::find(list, std::string(version), &Release::version);
    r.commit = commit.substr(0, 7);
    // Both releases point at the same live folder, which now holds "two!". What separates them is
    // the commit, so the older files have to come from git and not from this path.
    r.artifacts = {{root, "web", pl::model::Platform::web, 0, std::nullopt}};
    ASSERT_TRUE(pl::release::history::save_release(ctx->store, "demo", r));
  }
  const std::string id = approved();
  const auto job = run(id);
  ASSERT_EQ(job.state, pl::jobs::JobState::succeeded) << job.error.value_or("") << log(job);
  // With a single destination that Portlark can handle, nothing is left by hand, so this is the
  // full wording and 1.2.0 ends as rolled_back instead of partly_rolled_back.
  EXPECT_EQ(job.summary, "Rolled Demo back from 1.2.0 to 1.1.0: 1 step run.");
  EXPECT_EQ(testkit::read_file(sent / "index.html"), "one");
  EXPECT_FALSE(fs::exists(sent / ".env"));
  EXPECT_EQ(state_of("1.2.0"), ReleaseState::rolled_back);
  EXPECT_EQ(log(job).find("update feed"), std::string::npos) << log(job);
}

// The older files are chosen as their publish chose them, though the commit
// lacks what git ignored: a link to an ignored file stays behind and is
// listed. Where they truly cannot be sent again, the plan says why in the
// release's own terms and nothing is filed, so no yes is asked for.
TEST_F(Library, ASiteWhoseFilesCannotGoAgainFilesNothing) {
  testkit::ScopedEnv env({{"GIT_CONFIG_GLOBAL", "/dev/null"}, {"GIT_CONFIG_NOSYSTEM", "1"}});
  struct Case {
    std::string name, link, ignored;  // the link public.txt in the older commit, and .gitignore
    std::string site;                 // the release's site folder, under the project
    std::optional<std::string> refused;
  };
  // The first two cases both have a link whose target is missing from the commit, and .gitignore
  // alone separates them. private/ is ignored, so the link is known to point at a left-out file
  // and is dropped with a note; notes.md is not ignored, so the link is simply broken and the
  // rollback is refused.
  const Case cases[] = {
      {"ignored folder", "private/plan.txt", "private/\n", "", std::nullopt},
      {"untracked file", "notes.md", "", "",
       "Web: the files of 1.1.0 cannot be sent again as they were: public.txt is a link that leads nowhere. Nothing "
       "was filed: Portlark could not run any step of this rollback."},
      {"build output", "", "dist/\n", "dist",
       "Web: {root}/dist was not in the repository at {commit} (a build's output is not kept there), so its files "
       "cannot be sent again. Check out {commit}, build it and publish it again. Nothing was filed: Portlark could "
       "not run any step of this rollback."},
  };
  for (const auto& c : cases) {
    // The context is dropped before its store is deleted, then SetUp builds store, project and
    // releases from nothing. Without this the repository and any waiting request of the last case
    // would carry over.
    ctx.reset();
    fs::remove_all(dir / "store");
    fs::remove_all(root);
    SetUp();
    testkit::GitRepo repo(root);
    repo.write(".gitignore", c.ignored);
    repo.write("index.html", "one");
    // Neither target is ever written in this test. Git stores a link as its text, so the commit
    // can hold one that leads nowhere.
    if (!c.link.empty()) fs::create_symlink(c.link, root / "public.txt");
    // Seven characters are kept because this short form goes into the release record and is also
    // what the refusal text must show in place of {commit}.
    const std::string first = repo.commit("1.1.0").substr(0, 7);
    repo.write("index.html", "two!");
    const std::string second = repo.commit("1.2.0").substr(0, 7);
    pl::model::Product p = *ctx->store.product("demo");
    // No tool paths or known hosts are set, since this test stops at filing and starts no job.
    p.destinations = {{"server", "Web", {{"host", "127.0.0.1"}, {"path", "/srv/x"}}, "", pl::model::Channel::stable}};
    ASSERT_TRUE(ctx->store.save_product(p));
    reached("1.2.0");
    const fs::path site = c.site.empty() ? root : root / c.site;
    // Made after both commits, so in the build output case dist exists on disk but in neither
    // commit, which is what the refusal has to explain.
    fs::create_directories(site);
    for (auto [version, commit] : {std::pair{"1.2.0", second}, std::pair{"1.1.0", first}}) {
      const auto list = pl::release::history::releases(ctx->store, "demo");
      auto r = *std::ranges::find(list, std::string(version), &Release::version);
      r.commit = commit;
      r.artifacts = {{site, "web", pl::model::Platform::web, 0, std::nullopt}};
      ASSERT_TRUE(pl::release::history::save_release(ctx->store, "demo", r));
    }
    auto filed = rollback::file_rollback(*ctx, "demo", "1.1.0", Requester::cli);
    if (!c.refused) {
      ASSERT_TRUE(filed) << c.name << ": " << filed.error().display();
      // The whole plan is turned into text so that one search covers its title, steps and notes
      // alike.
      const std::string plan = pl::json::to_compact(pl::json::to_value(filed->first.plan));
      EXPECT_NE(plan.find("public.txt \u2192 " + c.link + " (a link to a left-out file)"), std::string::npos)
          << c.name << ": " << plan;
      // The plan names the release's files, never the private copy they were read from.
      EXPECT_EQ(plan.find("/portlark-"), std::string::npos) << plan;
      // The request filed here stays waiting; the next turn deletes the store and the request with
      // it.
      continue;
    }
    ASSERT_FALSE(filed) << c.name;
    std::string want = *c.refused;
    // The project path and the commit hash are known only at run time, so the table uses marks for
    // them. The inner loop repeats until no mark is left, because {commit} stands twice in one
    // sentence; it ends because neither replacement contains its own mark.
    for (const auto& [from, to] : {std::pair<std::string, std::string>{"{root}", root.string()}, {"{commit}", first}})
      for (size_t at; (at = want.find(from)) != std::string::npos;) want.replace(at, from.size(), to);
    EXPECT_EQ(filed.error().display(), want) << c.name;
    EXPECT_TRUE(ctx->approvals.list(true).empty()) << c.name;
  }
}

// A site's product over a real loopback sshd with real rsync: its store
// trusts the server, its folder is a git repository, and publishing is a
// request approved and run as the person's would be.
struct SiteOverSsh : ::testing::Test {
  // store is built from s, so s comes first. Members are destroyed in reverse order, so the
  // context and the repository go before the changed environment is put back and the server object
  // goes last.
  testkit::Sshd s;
  fs::path store = s.t / "store";
  std::optional<testkit::ScopedEnv> env;
  std::optional<testkit::GitRepo> repo;
  std::optional<pl::Context> ctx;
  pl::model::Product product;

  void SetUp() override {
    PL_NEEDS_SSHD(s);
    fs::create_directories(store);
    // Records the server's host key in the store's known_hosts, which is the file the destinations
    // rely on once server() has erased their own setting. The quotes allow for spaces in the path,
    // and the remarks ssh-keyscan writes to its error stream are dropped.
    ASSERT_EQ(testkit::run_program("/bin/sh", {"-c", "ssh-keyscan -p " + std::to_string(s.port) + " 127.0.0.1 > '" +
                                                         (store / "known_hosts").string() + "' 2>/dev/null"})
                  .status,
              0);
    auto vars = s.bin.env();
    vars["PORTLARK_HOME"] = store.string();
    vars["PORTLARK_SECRETS"] = "memory";
    vars["GIT_CONFIG_GLOBAL"] = "/dev/null";
    vars["GIT_CONFIG_NOSYSTEM"] = "1";
    vars["-SSH_AUTH_SOCK"] = "";
    // Has to be in force before the repository is made and the context is opened, so that git and
    // Portlark both start under these settings.
    env.emplace(vars);
    repo.emplace(s.t / "site");
    // Filled in memory only; the product reaches the store when a test calls save() with its
    // destinations.
    product.id = "site";
    product.name = "Site";
    product.root = s.t / "site";
    product.added = "2026-01-01T00:00:00Z";
    auto opened = pl::Context::open_for_tests(store);
    ASSERT_TRUE(opened) << opened.error().display();
    ctx.emplace(std::move(*opened));
  }
  // The server's destination, named `label`, uploading into `folder` under the test's own.
  pl::model::DestinationConfig server(const std::string& label, const std::string& folder) const {
    auto config = pl::json::from_text<pl::model::DestinationConfig>(s.config()).value();
    config.settings.erase("known_hosts_file");  // the store's own
    config.label = label;
    // Every destination uses the same sshd but a folder of its own, so one server process can play
    // several servers whose contents are compared separately.
    config.settings["path"] = (s.t / folder).string();
    return config;
  }
  void save(std::vector<pl::model::DestinationConfig> destinations) {
    // Updates the member as well as the store, because publish() passes the member while the
    // rollback works from the stored product. If they differed, an index could mean two different
    // destinations.
    product.destinations = std::move(destinations);
    ASSERT_TRUE(ctx->store.save_product(product));
  }
  // Goes the whole way of a real publish: request, approval, job, wait. It sends the project
  // folder as it is at that moment, so a test writes and commits its files first. The releases and
  // history lines the rollbacks rely on come from these runs, not from records saved by hand.
  void publish(size_t index, const std::string& version) {
    pl::model::Artifact folder;
    folder.path = product.root;
    folder.kind = "web";
    folder.platform = pl::model::Platform::web;
    auto filed = pl::publish::request_publish_with(*ctx, product, index, version, {folder}, "", Requester::cli, {},
                                                   std::nullopt);
    ASSERT_TRUE(filed) << filed.error().display();
    ASSERT_TRUE(ctx->approvals.decide(filed->request.id, true));
    auto started = pl::publish::run_approved(*ctx, filed->request.id);
    ASSERT_TRUE(started) << started.error().display();
    const auto done = ctx->jobs->wait(started->id);
    ASSERT_EQ(done->state, pl::jobs::JobState::succeeded) << done->error.value_or("");
  }
  // Takes a request that is already filed, so a test can examine its plan before anything on the
  // servers changes.
  pl::jobs::JobRecord roll_back(const pl::approvals::Approval& request) {
    EXPECT_TRUE(ctx->approvals.decide(request.id, true));
    auto started = rollback::run_approved_rollback(*ctx, request.id);
    EXPECT_TRUE(started) << started.error().display();
    if (!started) return {};
    return *ctx->jobs->wait(started->id);
  }
};

// As a person meets it: a site published twice from its repository, with a
// committed link to the .env git ignores, goes back to its first release;
// the server has the older files again and never the secret.
TEST_F(SiteOverSsh, ASiteWithALinkToAnIgnoredEnvGoesBackAsItWasPublished) {
  repo->write(".gitignore", ".env\n");
  repo->write("index.html", "one");
  // Created and committed while .env does not exist yet. Once the secret is written below, the
  // link in the project folder leads to it, and following the link during a publish or a rollback
  // would send the secret under the name public.txt.
  fs::create_symlink(".env", s.t / "site/public.txt");
  repo->commit("1.0.0");
  repo->write(".env", "API_KEY=sk-live-abcdefghijkl");
  save({server("Web", "remote")});
  publish(0, "1.0.0");
  repo->write("index.html", "two");
  repo->commit("1.1.0");
  publish(0, "1.1.0");
  const fs::path remote = s.t / "remote";
  // Makes sure the second release really arrived, so that finding "one" later is the work of the
  // rollback and not a leftover from the first publish.
  ASSERT_EQ(testkit::read_file(remote / "index.html"), "two");

  auto filed = rollback::file_rollback(*ctx, "site", "1.0.0", Requester::cli);
  ASSERT_TRUE(filed) << filed.error().display();
  const auto& notes = filed->first.plan.notes;
  EXPECT_NE(std::find(notes.begin(), notes.end(),
                      "Web: Left out: .git, .gitignore, public.txt \u2192 .env (a link to a left-out file)."),
            notes.end())
      << pl::json::to_compact(pl::json::to_value(notes));
  EXPECT_EQ(pl::json::to_compact(pl::json::to_value(filed->first.plan)).find("/portlark-"), std::string::npos);
  const auto job = roll_back(filed->first);
  ASSERT_EQ(job.state, pl::jobs::JobState::succeeded) << job.error.value_or("");
  EXPECT_EQ(job.summary, "Rolled Site back from 1.1.0 to 1.0.0: 1 step run.");
  EXPECT_EQ(testkit::read_file(remote / "index.html"), "one");
  // symlink_status looks at the entry itself. fs::exists on the plain path would follow
  // public.txt, find no .env behind it and report it as absent even if the link had been sent.
  for (const char* never : {".env", "public.txt", ".git", ".gitignore"})
    EXPECT_FALSE(fs::exists(fs::symlink_status(remote / never))) << never;
}

// Every file of a folder with its bytes, to tell that nothing there changed.
std::map<std::string, std::string> snapshot(const fs::path& folder) {
  std::map<std::string, std::string> out;
  // Keys are paths relative to the folder, so two snapshots compare directly and a file that was
  // added, removed or altered makes them unequal. Empty folders do not show up.
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    if (entry.is_regular_file()) out[fs::relative(entry.path(), folder).string()] = testkit::read_file(entry.path());
  return out;
}

// The second time: a staging and a production server both get 1.0.0, then
// 1.1.0 (which adds a page) goes to staging alone. Going back to 1.0.0 sends
// the older files to staging only; production, which never had 1.1.0 and
// was edited by hand since, keeps every byte, and is named once in a note.
// Going back again from 1.0.0 finds staging holding it as the rollback left it.
TEST_F(SiteOverSsh, ARollbackActsOnlyWhereTheReleaseIs) {
  repo->write("index.html", "one");
  repo->commit("1.0.0");
  save({server("Staging", "staging"), server("Production", "production")});
  publish(0, "1.0.0");
  publish(1, "1.0.0");
  // After this edit the page matches neither release, so sending 1.0.0 or 1.1.0 to production by
  // mistake would show in the snapshot taken below.
  testkit::write_file(s.t / "production/index.html", "one, fixed by hand on the server");
  repo->write("index.html", "two");
  // Absent from 1.0.0, so sending the older files does not overwrite it; the plan has to mention
  // that it stays on the server.
  repo->write("news.html", "new");
  repo->commit("1.1.0");
  publish(0, "1.1.0");
  const auto production = snapshot(s.t / "production");

  auto filed = rollback::file_rollback(*ctx, "site", "1.0.0", Requester::cli);
  ASSERT_TRUE(filed) << filed.error().display();
  const auto& plan = filed->first.plan;
  // Two destinations but one step: the history has no line for 1.1.0 on Production, so it gets a
  // note in place of a step.
  ASSERT_EQ(plan.steps.size(), 1u) << pl::json::to_compact(pl::json::to_value(plan));
  EXPECT_EQ(plan.destination, "Staging");
  EXPECT_TRUE(plan.steps[0].description.find(" again on Staging: ") != std::string::npos) << plan.steps[0].description;
  const std::string notes = pl::json::to_compact(pl::json::to_value(plan.notes));
  EXPECT_NE(notes.find("\"Production never had 1.1.0, so it is left as it is.\""), std::string::npos) << notes;
  EXPECT_NE(notes.find("Staging: 1 file that 1.1.0 added stays on the server (news.html)"), std::string::npos) << notes;
  // Notes about a destination that is acted on begin with its label and a colon, as with
  // "Staging:" above. Production must appear in its one sentence alone, with no list of left-out
  // or remaining files.
  EXPECT_EQ(notes.find("Production:"), std::string::npos) << notes;

  const auto job = roll_back(filed->first);
  ASSERT_EQ(job.state, pl::jobs::JobState::succeeded) << job.error.value_or("");
  EXPECT_EQ(testkit::read_file(s.t / "staging/index.html"), "one");
  EXPECT_EQ(snapshot(s.t / "production"), production);

  // 1.0.0 is current again; a rollback from it to an older release plans both
  // servers, each holding 1.0.0 as the records say, the rollback's own included.
  pl::release::Release older("0.9.0", pl::model::Channel::stable);
  older.state = ReleaseState::superseded;
  older.created = "2020-01-01T00:00:00Z";
  ASSERT_TRUE(pl::release::history::save_release(ctx->store, "site", older));
  const auto lines = pl::publish::history::history(ctx->store, "site");
  ASSERT_FALSE(lines.empty());
  // The newest line comes first, and it was written by the rollback: it carries that job's id, so
  // a rollback leaves the same kind of trace as a publish and the next one can build on it.
  EXPECT_EQ(lines.front().destination, "Staging");
  EXPECT_EQ(lines.front().version, "1.0.0");
  EXPECT_EQ(lines.front().index, 0u);
  EXPECT_EQ(lines.front().job_id, job.id);
  const auto current = rollback::current_release(pl::release::history::releases(ctx->store, "site"));
  ASSERT_TRUE(current && current->version == "1.0.0");
  const auto reach = rollback::reach_of(ctx->store, *ctx->store.product("site"), *current);
  // One flag per destination in the product's order. Staging counts because of the rollback's
  // line, Production because of its own publish of 1.0.0, which nothing has replaced there.
  EXPECT_EQ(reach.planned, (std::vector<bool>{true, true}));
  // The message calls front() on the notes, which is fine because a streamed message is evaluated
  // only when the check fails, and then there is at least one note.
  EXPECT_TRUE(reach.notes.empty()) << reach.notes.front();
}

// A server added after the first release: the rollback sends the older files
// to it for the first time and says so in its step and a note, "again" only
// where they were; run twice, the second time across a third server added
// later still. Twins of one label are told apart everywhere by their folder.
TEST_F(SiteOverSsh, ARollbackAcrossServersAddedLaterSaysWhatItDoesToEach) {
  repo->write("index.html", "one");
  const std::string first = repo->commit("1.0.0").substr(0, 7);
  // Both servers are labelled Web in this test, so expected texts use the told-apart name instead
  // of the label.
  save({server("Web", "sa")});
  publish(0, "1.0.0");
  save({server("Web", "sa"), server("Web", "sb")});
  repo->write("index.html", "two");
  repo->commit("2.0.0");
  publish(0, "2.0.0");
  publish(1, "2.0.0");
  ASSERT_EQ(testkit::read_file(s.t / "sb/index.html"), "two");

  // Reads the product from the store on each call, so after a third server is saved the names
  // follow the new set of destinations.
  const auto name = [&](size_t i) { return pl::publish::told_apart_name(*ctx->store.product("site"), i); };
  const auto plan_of = [&](const pl::approvals::Approval& a) { return pl::json::to_compact(pl::json::to_value(a.plan)); };
  const auto find_note = [](const pl::approvals::Plan& plan, const std::string& note) {
    return std::ranges::find(plan.notes, note) != plan.notes.end();
  };
  // Works out from the publish history what each destination holds now, one line each, such as the
  // told-apart name followed by "latest 1.0.0".
  const auto holdings = [&] {
    std::vector<std::string> out;
    for (const auto& h : pl::publish::standing::held(*ctx->store.product("site"),
                                                     pl::publish::history::history(ctx->store, "site")))
      out.push_back(h.name + ": " + pl::publish::standing::tags_text(h));
    return out;
  };
  // Each pair is a destination's index and the release it had before; an empty text means 1.0.0
  // was already there once. The pairs must be in the order of the plan's steps, as entry i is
  // compared with step i.
  const auto roll_back_to = [&](const std::vector<std::pair<size_t, std::string>>& expected) {
    auto filed = rollback::file_rollback(*ctx, "site", "1.0.0", Requester::cli);
    // Returning the failure works in a function without a result, because the macro's whole
    // expression is void. It ends this helper before the missing request is used.
    if (!filed) return ADD_FAILURE() << filed.error().display();
    const auto& plan = filed->first.plan;
    if (plan.steps.size() != expected.size()) return ADD_FAILURE() << plan_of(filed->first);
    for (size_t i = 0; i < expected.size(); ++i) {
      const auto& [at, had] = expected[i];
      const std::string& step = plan.steps[i].description;
      if (had.empty()) {
        // Only the start of the step is compared, since its text goes on after the colon.
        EXPECT_TRUE(step.starts_with(fmt::format("Send the files of 1.0.0 (as {} holds them) again on {}: ", first,
                                                 name(at))))
            << step;
      } else {
        EXPECT_TRUE(step.starts_with(fmt::format("Send the files of 1.0.0 (as {} holds them) to {}, which sends "
                                                 "1.0.0 there for the first time (it had only {}): ",
                                                 first, name(at), had)))
            << step;
        EXPECT_TRUE(find_note(plan, fmt::format("{}: this sends 1.0.0 there for the first time (it had only {}).",
                                                name(at), had)))
            << plan_of(filed->first);
      }
    }
    const auto job = roll_back(filed->first);
    ASSERT_EQ(job.state, pl::jobs::JobState::succeeded) << job.error.value_or("");
    // The number of servers tells which round it is: two go back from 2.0.0, three from 2.1.0.
    EXPECT_EQ(job.summary, fmt::format("Rolled Site back from {} to 1.0.0: {} run.",
                                       expected.size() == 2 ? "2.0.0" : "2.1.0", pl::text::count(expected.size(), "step")));
  };

  // The first server had 1.0.0 before 2.0.0, so it gets the files "again". The second was added
  // later and has had only 2.0.0, so both its step and a note must say that this is the first
  // time.
  roll_back_to({{0, ""}, {1, "2.0.0"}});
  for (const char* folder : {"sa", "sb"}) EXPECT_EQ(testkit::read_file(s.t / folder / "index.html"), "one") << folder;
  EXPECT_EQ(holdings(), (std::vector<std::string>{name(0) + ": latest 1.0.0", name(1) + ": latest 1.0.0"}));
  EXPECT_EQ(rollback::current_release(pl::release::history::releases(ctx->store, "site"))->version, "1.0.0");

  // The second time: 2.1.0 everywhere, a third server added for it.
  repo->write("index.html", "three");
  repo->commit("2.1.0");
  save({server("Web", "sa"), server("Web", "sb"), server("Web", "sc")});
  for (size_t i = 0; i < 3; ++i) publish(i, "2.1.0");
  // sb had 1.0.0 from the rollback: again there; sc never had it.
  roll_back_to({{0, ""}, {1, ""}, {2, "2.1.0"}});
  for (const char* folder : {"sa", "sb", "sc"})
    EXPECT_EQ(testkit::read_file(s.t / folder / "index.html"), "one") << folder;
  EXPECT_EQ(holdings(), (std::vector<std::string>{name(0) + ": latest 1.0.0", name(1) + ": latest 1.0.0",
                                                  name(2) + ": latest 1.0.0"}));
  // 2.0.0 was rolled back in the first round and must stay so: publishing 2.1.0 and rolling that
  // back may not touch its state. 1.0.0 is published after having been the target twice.
  for (const auto& r : pl::release::history::releases(ctx->store, "site")) {
    if (r.version == "1.0.0") EXPECT_EQ(r.state, ReleaseState::published);
    if (r.version == "2.1.0") EXPECT_EQ(r.state, ReleaseState::rolled_back);
    if (r.version == "2.0.0") EXPECT_EQ(r.state, ReleaseState::rolled_back);
  }
}

TEST_F(Library, ChangesAfterApprovalStopTheJobBeforeAnythingRuns) {
  struct Case {
    // Applied after approval and before the start, the moment at which what was approved and what
    // would run can drift apart.
    std::function<void()> change;
    std::string starts, ends;
  };
  // In the first case the command is word for word the same and just the script behind it differs,
  // so comparing commands would not notice it. In the second the saved command itself differs from
  // the approved one.
  const Case cases[] = {
      {[&] { testkit::write_file(root / "rollback.sh", "echo changed > rolled.txt\n"); }, "Deploy: ",
       "Nothing ran. Ask for the rollback again."},
      {[&] { save_product({{"rollback", "sh rollback.sh {version} again"}}); },
       "The rollback commands of Deploy were changed after you approved this", "Ask for the rollback again."},
  };
  for (const auto& c : cases) {
    // Undoes the change made by the previous case, so each one starts from the original script,
    // product and releases. The store is the same one, which is why the waiting request is removed
    // at the end of the turn.
    SetUp();
    const std::string id = approved();
    c.change();
    const auto job = run(id);
    EXPECT_EQ(job.state, pl::jobs::JobState::failed);
    const std::string error = job.error.value_or("");
    EXPECT_TRUE(error.starts_with(c.starts) && error.ends_with(c.ends)) << error;
    // Neither the old nor the changed script may have run: both write this file, the changed one
    // with the word "changed".
    EXPECT_FALSE(fs::exists(root / "rolled.txt"));
    EXPECT_EQ(ctx->approvals.get(id)->state, ApprovalState::failed);
    EXPECT_EQ(state_of("1.2.0"), ReleaseState::published);
    auto again = rollback::file_rollback(*ctx, "demo", "1.1.0", Requester::cli);
    ASSERT_TRUE(again);
    EXPECT_FALSE(again->second) << "a failed request is not waiting";
    // Left waiting, this request would be handed back by approved() in the next turn instead of a
    // fresh one.
    ASSERT_TRUE(ctx->approvals.remove(again->first.id));
  }
}

TEST_F(Library, RefusedBeforeAnyJob) {
  auto pending = rollback::file_rollback(*ctx, "demo", "1.1.0", Requester::cli);
  ASSERT_TRUE(pending);
  // A request of another kind for the same product, and not decided either. The expected text
  // names its kind and not its state, so the kind is checked first.
  auto build = ctx->approvals.request("demo", "build", pl::json::Value::object({}), {}, Requester::cli);
  ASSERT_TRUE(build);
  const std::pair<std::string, std::string> cases[] = {
      {pending->first.id, "request " + pending->first.id + " is pending; only an approved request can run"},
      {build->id, "request " + build->id + " is a build request, not a rollback"},
      {"ap-ffffffffff", "not found: approval ap-ffffffffff"},
  };
  for (const auto& [id, error] : cases) {
    auto r = rollback::run_approved_rollback(*ctx, id);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), error);
  }
  // All three refusals come before a job is created, so not even a failed one may be listed.
  EXPECT_TRUE(ctx->jobs->list(std::nullopt, 10).empty());
}

TEST_F(Library, OnlyOneStartWins) {
  // Appends instead of overwriting, so a second run would leave a second line in the file and be
  // noticed at the end.
  testkit::write_file(root / "rollback.sh", "echo \"$1\" >> rolled.txt\n");
  const std::string id = approved();
  // Every slot starts as an error and the vector is never resized, so each thread writes to its
  // own element without a lock, and a start that did not happen can't count as a win.
  std::vector<pl::Result<pl::jobs::JobRecord>> starts(4, std::unexpected(pl::msg("")));
  {
    // The inner scope ends with the jthreads being joined, so all four results are written before
    // they are counted.
    std::vector<std::jthread> threads;
    for (auto& s : starts) threads.emplace_back([&] { s = rollback::run_approved_rollback(*ctx, id); });
  }
  EXPECT_EQ(std::ranges::count_if(starts, [](const auto& s) { return s.has_value(); }), 1);
  size_t won = 0;
  // A start that lost may still have left a job in the list. Each is waited for, because one that
  // is still running could yet write to rolled.txt.
  for (const auto& listed : ctx->jobs->list(std::nullopt, 10)) {
    const auto job = *ctx->jobs->wait(listed.id);
    if (job.state == pl::jobs::JobState::succeeded) {
      ++won;
    } else {
      // A job whose request another start won ends having run nothing.
      EXPECT_EQ(job.error.value_or(std::string(pl::jobs::kAlreadyStarted)), pl::jobs::kAlreadyStarted);
      // The losing job's log must not even mention the script, which shows that it ended before
      // its first command.
      EXPECT_EQ(log(job).find("rollback.sh"), std::string::npos) << log(job);
    }
  }
  EXPECT_EQ(won, 1u);
  EXPECT_EQ(testkit::read_file(root / "rolled.txt"), "1.1.0\n");
}

TEST_F(Library, SecretVariablesComeFromTheStore) {
  // The env setting names the variables this destination may receive. Their values are kept apart
  // under "command:" and the name, and are filled in when the step runs.
  save_product({{"rollback", "sh rollback.sh {version}"}, {"env", "TOKEN"}});
  testkit::write_file(root / "rollback.sh", "echo \"token $TOKEN\"; printf '%s' \"$1\" > rolled.txt\n");
  struct Case {
    std::string variable;     // the placeholder in the approved command
    std::optional<std::string> saved;
    std::string error;  // empty: it runs
  };
  // OTHER is refused although a value is saved for TOKEN: the name itself has to be one the
  // destination lists. The case that succeeds comes last, as it changes the state of 1.2.0, which
  // the refused ones expect to be published still.
  const Case cases[] = {
      {"OTHER", "s3cret-value", "OTHER is not one of the secret variables of Deploy. Nothing ran."},
      {"TOKEN", std::nullopt,
       "No value is saved for the variable TOKEN. Open the destination's setup in Portlark and enter it. Nothing ran."},
      {"TOKEN", "s3cret-value", ""},
  };
  for (const auto& c : cases) {
    fs::remove(root / "rolled.txt");
    (void)ctx->secrets.delete_("command:TOKEN");
    if (c.saved) {
      ASSERT_TRUE(ctx->secrets.set("command:TOKEN", *c.saved));
    }
    auto filed = rollback::request_rollback(*ctx, "demo", "1.1.0", Requester::cli);
    ASSERT_TRUE(filed);
    pl::approvals::Plan plan = filed->plan;
    // The plan that is shown and stored carries the mask in place of the value, so approving or
    // reading a request does not reveal the secret.
    ASSERT_EQ(plan.steps[0].command->env.at("TOKEN"), pl::approvals::kSecretMask);
    plan.steps[0].command->env = {{c.variable, std::string(pl::approvals::kSecretMask)}};
    // Files the altered plan as a request of its own with the original payload, which is how a
    // variable the planner would not have written gets as far as the job.
    auto crafted = ctx->approvals.request("demo", "rollback", filed->payload, plan, Requester::cli);
    ASSERT_TRUE(crafted && ctx->approvals.decide(crafted->id, true));
    const auto job = run(crafted->id);
    if (c.error.empty()) {
      EXPECT_EQ(job.state, pl::jobs::JobState::succeeded) << job.error.value_or("");
      // The script prints the real value, so the masked line proves both that the variable reached
      // it and that the log hides it.
      EXPECT_NE(log(job).find("stdout\ttoken ••••\n"), std::string::npos) << log(job);
      EXPECT_EQ(log(job).find("s3cret"), std::string::npos);
    } else {
      EXPECT_EQ(job.error, rollback::stopped_at(plan.steps[0].description, c.error, {}));
      EXPECT_FALSE(fs::exists(root / "rolled.txt"));
      EXPECT_EQ(state_of("1.2.0"), ReleaseState::published);
    }
  }
}

TEST_F(Library, NpmRollbackWritesTheDestinationsRegistryForItsAccount) {
  // Set for the whole process, so it is put back to nullopt at the end of the test and later tests
  // see the usual registry.
  pl::publish::hosts::set_npm_public_for_tests("https://registry.npm.example/");
  // npm as a script: it keeps its private configuration, whether it got the token, and its words.
  const fs::path npm = dir / "bin/npm";
  // The script copies the file named after --userconfig while it runs, then shifts one argument at
  // a time, so args.txt lists every word including that path. It writes to its working folder,
  // which is the project, where the checks look for it.
  testkit::write_file(npm,
                      "#!/bin/sh\nwhile [ $# -gt 0 ]; do [ \"$1\" = --userconfig ] && cp \"$2\" \"$PWD/npmrc.txt\"; "
                      "printf '%s ' \"$1\" >> \"$PWD/args.txt\"; shift; done\nprintf '%s' \"$NPM_TOKEN\" > \"$PWD/token.txt\"\n");
  fs::permissions(npm, fs::perms::owner_all);
  struct Case {
    std::map<std::string, std::string> settings;
    std::string npmrc, token;
  };
  // With an account the token is looked up as npm:token#work, without one as npm:token. The
  // registry address gains a closing slash, and the file keeps the text ${NPM_TOKEN} for npm to
  // fill in, so the token itself is not written to disk.
  const Case cases[] = {
      {{{"registry", "http://127.0.0.1:4873"}, {"account", "work"}},
       "registry=http://127.0.0.1:4873/\n//127.0.0.1:4873/:_authToken=${NPM_TOKEN}\n", "work-token"},
      {{}, "registry=https://registry.npm.example/\n//registry.npm.example/:_authToken=${NPM_TOKEN}\n", "public-token"},
      // The token saved for the public registry never goes to another one.
      {{{"registry", "http://127.0.0.1:4873"}}, "", ""},
  };
  ASSERT_TRUE(ctx->secrets.set("npm:token#work", "work-token"));
  ASSERT_TRUE(ctx->secrets.set("npm:token", "public-token"));
  for (const auto& c : cases) {
    // args.txt is appended to and a case may write no npmrc.txt, so leftovers from the last case
    // would give wrong results.
    for (auto name : {"npmrc.txt", "args.txt", "token.txt"}) fs::remove(root / name);
    auto settings = c.settings;
    settings["tool_path.npm"] = npm.string();
    settings["package"] = "demo";
    pl::model::Product p = ctx->store.product("demo").value();
    p.destinations = {{"npm", "npm", settings, "", pl::model::Channel::stable}};
    ASSERT_TRUE(ctx->store.save_product(p));
    reached("1.2.0");
    const auto job = run(approved());
    ASSERT_EQ(job.state, pl::jobs::JobState::succeeded) << job.error.value_or("") << log(job);
    EXPECT_TRUE(testkit::read_file(root / "args.txt").starts_with("dist-tag add demo@1.1.0 latest "))
        << testkit::read_file(root / "args.txt");
    // A missing file is read as empty text, which lets the same comparison cover the case where no
    // private configuration was passed to npm.
    EXPECT_EQ(fs::exists(root / "npmrc.txt") ? testkit::read_file(root / "npmrc.txt") : "", c.npmrc);
    EXPECT_EQ(testkit::read_file(root / "token.txt"), c.token);
    // The rollback that just succeeded changed the state of 1.2.0; writing it back as published
    // gives the next case a current release to go back from.
    ASSERT_TRUE(pl::release::history::save_release(ctx->store, "demo",
                                                   release("1.2.0", ReleaseState::published, "2024-02-01T00:00:00Z")));
  }
  pl::publish::hosts::set_npm_public_for_tests(std::nullopt);
}

TEST_F(Library, NothingToRunFailsTheRequest) {
  // Only steps by hand: nothing is filed, and the sentence lists them.
  save_product({}, true);
  const auto product = ctx->store.product("demo").value();
  const auto list = pl::release::history::releases(ctx->store, "demo");
  // The plan is made directly, because requesting it is refused. Its step texts are then used to
  // build the expected sentences, so the wording of each step is not repeated here.
  pl::approvals::Plan plan = rollback::plan(product, list[0], list[1], rollback::reach_of(ctx->store, product, list[0]));
  ASSERT_EQ(plan.steps.size(), 2u);
  const std::string refused = "Nothing was filed: no step of this rollback is one Portlark runs, so there is nothing to "
                              "approve.\nBy hand: " + plan.steps[0].description + "\nBy hand: " +
                              plan.steps[1].description;
  // All three ways of asking must give the same text, so a caller that checks first with
  // nothing_to_roll_back shows what filing would have said.
  EXPECT_EQ(rollback::request_rollback(*ctx, "demo", "1.1.0", Requester::cli).error().display(), refused);
  EXPECT_EQ(rollback::file_rollback(*ctx, "demo", "1.1.0", Requester::cli).error().display(), refused);
  EXPECT_EQ(rollback::nothing_to_roll_back(*ctx, "demo", "1.1.0").value(), refused);
  EXPECT_TRUE(ctx->approvals.list(false).empty());

  // A request of that plan filed all the same (by an earlier Portlark) runs nothing and changes nothing.
  const auto payload = pl::json::Value::object({{"from", "1.2.0"}, {"to", "1.1.0"}});
  // The first round keeps the two steps by hand, the second has no steps at all. Both must end as
  // a failed job and a failed request, differing only in the last sentence.
  for (bool empty : {false, true}) {
    if (empty) plan.steps.clear();
    auto crafted = ctx->approvals.request("demo", "rollback", payload, plan, Requester::cli);
    ASSERT_TRUE(crafted && ctx->approvals.decide(crafted->id, true));
    const auto job = run(crafted->id);
    const std::string head =
        "Portlark cannot roll back Demo from 1.2.0 to 1.1.0: nothing was changed, 1.2.0 stays current. ";
    EXPECT_EQ(job.error, head + (empty ? "There was nothing for Portlark to run."
                                       : "To do by hand: " + plan.steps[0].description + "; " +
                                             plan.steps[1].description));
    EXPECT_EQ(ctx->approvals.get(crafted->id)->state, ApprovalState::failed);
    // Nothing ran, so 1.2.0 must not be marked as rolled back, not even partly.
    EXPECT_EQ(state_of("1.2.0"), ReleaseState::published);
  }
}

TEST(RollbackRun, CommandFailuresAndLimits) {
  ::setenv("PORTLARK_NO_SHELL_PATH", "1", 1);
  testkit::TestJob job;
  const fs::path here = job.dir().path();
  struct Case {
    pl::model::CommandSpec command;
    std::chrono::milliseconds limit;
    std::string error;
  };
  const Case cases[] = {
      {{"sh", {"-c", "for i in $(seq 1 20); do echo line $i; echo; done; exit 3"}}, std::chrono::minutes(1),
       "`sh -c` failed (exit 3): line 6\nline 7\nline 8\nline 9\nline 10\nline 11\nline 12\nline 13\nline "
       "14\nline 15\nline 16\nline 17\nline 18\nline 19\nline 20"},
      {{"sleep", {"5"}}, std::chrono::milliseconds(1),
       "sleep took longer than 0 minutes and was stopped. It may have finished, so check the destination before "
       "trying again."},
      {{"no-such-program-here", {}}, std::chrono::minutes(1), "no-such-program-here is not installed (or not on PATH)"},
      {pl::model::CommandSpec("sh", {"-c", "true"}).in_dir("missing"), std::chrono::minutes(1),
       "folder not found: " + (here / "missing").string()},
  };
  for (const auto& c : cases) {
    // The map holds the secret variables added to the command's environment, and the last argument
    // is the folder that a relative one is resolved against, which gives the full path in the
    // "folder not found" text.
    auto r = rollback::run_and_wait({{"PASS", "hunter2-value"}}, c.limit, c.command, c.command.program, job.ctx(),
                                    here);
    ASSERT_FALSE(r) << c.error;
    EXPECT_EQ(r.error().display(), c.error);
  }
  // The shell expands the variable itself, so the mask in the log shows that the real value was
  // passed on and then hidden in the output.
  auto masked = rollback::run_and_wait({{"PASS", "hunter2-value"}}, std::chrono::minutes(1),
                                       {"sh", {"-c", "echo \"$PASS\""}}, "sh", job.ctx(), here);
  EXPECT_TRUE(masked);
  EXPECT_NE(job.log_text().find("••••"), std::string::npos);
  EXPECT_EQ(job.log_text().find("hunter2"), std::string::npos);
}

TEST(RollbackRun, ServiceChecksTryFourTimes) {
  // Waits between tries run on this clock, so the test takes no real seconds and can measure the
  // waiting exactly.
  pl::clock::FakeClock fake;
  pl::clock::ScopedClock scoped(fake);
  testkit::HttpServer server;
  // HEAD answers well on the third try. GET on the same path answers 503 throughout, so success
  // can come from the HEAD sequence alone.
  server.on_sequence("HEAD", "/up", {{503}, {503}, {200}});
  server.on("GET", "/up", {503});
  server.on("/down", {503});
  testkit::TestJob job;
  ASSERT_TRUE(rollback::check_service(server.url("/up"), job.ctx()));
  std::vector<std::string> lines;
  for (const auto& l : job.lines()) lines.push_back(l.text);
  // Two failed tries and the success make three lines; the fourth try is not used once the service
  // has answered.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], server.url("/up") + " is not up yet (status 503), try 1 of 4.");
  EXPECT_EQ(lines[1], server.url("/up") + " is not up yet (status 503), try 2 of 4.");
  EXPECT_TRUE(lines[2].starts_with(server.url("/up") + " answered 200 in ")) << lines[2];

  // The first check has already moved the clock, so the second is measured as a difference.
  const auto before = fake.steady();
  auto down = rollback::check_service(server.url("/down"), job.ctx());
  ASSERT_FALSE(down);
  EXPECT_EQ(down.error().display(), "The commands finished, but " + server.url("/down") +
                                        " did not answer well: status 503. They may have gone through, so look at "
                                        "your service before trying again.");
  // All four tries fail, and the waits between them add up to 17 seconds.
  EXPECT_EQ(fake.steady() - before, std::chrono::seconds(17));

  // Once the job is cancelled the check must return "stopped" and not a verdict on the service, or
  // a stopped job would read like a failed deployment.
  job.ctx().token().cancel();
  auto stopped = rollback::check_service(server.url("/up"), job.ctx());
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().display(), "stopped");
}

}  // namespace
