// Filing publish requests in this process on a temporary store with memory
// secrets: a product folder that is a real git repository with a local bare
// repository as origin, build and CI records of the landed form, and gh faked.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "ci_record.hpp"
#include "pl/flow/publish.hpp"
#include "pl/json/json.hpp"
#include "pl/library/context.hpp"
#include "pl/release/history.hpp"
#include "pl/store/names.hpp"
#include "testkit/build_record.hpp"
#include "testkit/scoped_env.hpp"
#include "testkit/testkit.hpp"

namespace {

namespace fs = std::filesystem;
namespace json = pl::json;
namespace publish = pl::flow::publish;
using pl::approvals::Approval;
using pl::model::DestinationConfig;

// The braces fill the fields by position: kind, label, settings, an empty string, then the stable
// channel. A field put in between in DestinationConfig would shift the values here.
DestinationConfig dest(std::string kind, std::string label, std::map<std::string, std::string> settings) {
  return {std::move(kind), std::move(label), std::move(settings), "", pl::model::Channel::stable};
}

// Parentheses matter: with braces the 40 would become a character and the string would be two
// characters long. Forty characters is the length of a full commit id, and the first seven are the
// "aaaaaaa" the stale CI note shows.
const std::string kAway(40, 'a');

// Destinations by index.
enum : int { kDeploy, kAnnounce, kPages, kTestRepo, kPinned, kUnknown };

// The members are built from top to bottom and lean on the ones above them: dir gives the paths,
// tools gives the environment, scoped puts it in place, and ctx then opens the store under it.
// Destruction runs the other way, so dir outlives the store and the repository. Moving a member
// changes what the later ones see.
struct Filing : ::testing::Test {
  testkit::TempDir dir;
  fs::path store_root = dir / "store";
  fs::path folder = dir / "demo";
  testkit::FakeTools tools{dir / "home"};
  testkit::ScopedEnv scoped{tools.store_env(store_root)};
  testkit::GitRepo repo{folder};
  pl::Context ctx = std::move(*pl::Context::open_for_tests(store_root));
  std::string head;
  std::vector<pl::model::Artifact> build_files;

  void SetUp() override {
    // Both release tools are faked before any request is filed, so the GitHub and GitLab
    // destinations find a program of that name without a real one being installed.
    tools.fake("gh");
    tools.fake("glab");
    repo.write("deploy.sh", "echo deploying \"$1\"\n");
    repo.write("dist/app.zip", "zip");
    repo.write("dist/app.tar", "tar");
    head = repo.commit("feat: first");
    ASSERT_EQ(testkit::run_program("git", {"init", "-q", "--bare", (dir / "origin.git").string()}).status, 0);
    repo.git({"remote", "add", "origin", (dir / "origin.git").string()});
    // This creates main on origin at the first commit. The release page test relies on it: head is
    // on origin from the start, and a later commit is not until it is pushed.
    repo.git({"push", "-q", "origin", "HEAD:main"});

    pl::model::Product p;
    p.id = "demo";
    p.name = "Demo";
    p.root = folder;
    p.version = "1.4.0";
    p.added = "2024-01-01T00:00:00Z";
    // The order must match the enum above, because file() passes the index on as the destination.
    // kPinned is 4, the GitLab entry with a target of its own, and kUnknown is 5, the kind that
    // publishing refuses.
    p.destinations = {dest("command", "Deploy", {{"commands", "sh deploy.sh {version}"}}),
                      dest("announce", "Launch", {{"service", "webhook"}}),
                      dest("github-releases", "Pages", {{"repo", "you/demo"}}),
                      dest("github-releases", "Trial", {{"repo", "you/trial"}, {"create_repo", "private"}}),
                      dest("gitlab-releases", "Lab", {{"repo", "you/demo"}, {"target", "main"}}),
                      dest("nosuch", "Odd", {})};
    ASSERT_TRUE(ctx.store.save_product(p));
    // The zip comes before the tar, and the build is recorded with exactly this list. The version
    // gate compares order too, so tests that want the gate must pass build_files unchanged.
    build_files = artifacts({"dist/app.zip", "dist/app.tar"});
    testkit::record_build(ctx, "demo", "app", true, build_files);
  }
  // Entries differ in their path alone, and the disk is not looked at, so a list may name a file
  // that was deleted or never written.
  std::vector<pl::model::Artifact> artifacts(const std::vector<std::string>& names) const {
    std::vector<pl::model::Artifact> list;
    for (const auto& name : names) list.push_back({folder / name, "zip", pl::model::Platform::web, 3, std::nullopt});
    return list;
  }
  // Read from the store on each call, so a request is filed for the product as saved. A failed
  // read gives an empty product instead of stopping the test.
  pl::model::Product product() const { return ctx.store.product("demo").value_or(pl::model::Product{}); }
  // A publish filed as the command line files it, with the secrets every
  // destination here needs, or without any.
  pl::Result<publish::Filed> file(std::string version, std::string notes, int index,
                                  std::vector<pl::model::Artifact> files, bool secrets = true) {
    // Each call sets or deletes the three secrets anew, so a call without secrets does not depend
    // on, or leak into, the calls around it.
    for (const auto& [account, value] : std::vector<std::pair<std::string, std::string>>{
             {"webhook:url", "https://127.0.0.1:9/hook"}, {"github:token", "ghp_test"}, {"gitlab:token", "glpat_test"}})
      EXPECT_TRUE(secrets ? ctx.secrets.set(account, value) : ctx.secrets.delete_(account));
    publish::FileAsk ask;
    // The index is passed on unchecked on purpose: 9, past the six destinations, has to reach
    // publish::file to be refused there.
    ask.to = size_t(index);
    ask.version = std::move(version);
    ask.notes = std::move(notes);
    ask.files = std::move(files);
    return publish::file(ctx, product(), std::move(ask));
  }
  // The filed request as stored.
  Approval stored(const pl::Result<publish::Filed>& filed) const {
    // EXPECT and an explicit return are used because a fatal ASSERT returns void and cannot stand
    // in a function that returns a value.
    EXPECT_TRUE(filed) << filed.error().display();
    if (!filed) return {};
    // Fetched again by its id, so the tests check what was saved and not the answer that file()
    // gave.
    auto r = ctx.approvals.get(filed->request.id);
    EXPECT_TRUE(r) << r.error().display();
    return r.value_or(Approval{});
  }
  // A string comes back bare and anything else as compact JSON, so a version reads 1.4.0 without
  // quotes while an empty artifact list reads [].
  static std::string payload(const Approval& request, std::string_view key) {
    const json::Value* v = request.payload.find(key);
    return v && v->as_string() ? *v->as_string() : json::to_compact(v ? *v : json::Value());
  }
  // Null means the request carries no target. The payload must hold config and settings, and the
  // pointer leads into the request, so keep the request in a variable for as long as the pointer
  // is used.
  static const json::Value* target_of(const Approval& request) {
    return request.payload.find("config")->find("settings")->find("target");
  }
  size_t filed_count() const { return ctx.approvals.list(false).size(); }
  // Asks the gate alone, without filing, and turns a pass into "ok" so that passes and refusals
  // can both be compared as text.
  std::string version_matches(std::string_view version) const {
    auto r = publish::ensure_version_matches(ctx, product(), version, true);
    return r ? "ok" : r.error().display();
  }
  // The prefix keeps an error text from being taken for release notes.
  std::string notes_for(std::string_view version) const {
    auto r = publish::notes_for(ctx, product(), version);
    return r ? *r : "error: " + r.error().display();
  }
  // The leading :: reaches the free function; without it the name would find this member, which
  // takes other arguments.
  void record_ci(const std::string& version, const std::string& commit, const std::string& name) {
    ::record_ci(ctx, "demo", version, commit, artifacts({name}));
  }
  static bool has(const std::vector<std::string>& notes, std::string_view start) {
    return std::ranges::any_of(notes, [&](const std::string& n) { return n.starts_with(start); });
  }
};

TEST_F(Filing, TheVersionGateOnlyForTheNewestFilesInTheirOrder) {
  // The files equal those of the newest build, so the asked 1.5.0 is held against 1.4.0 and
  // refused.
  auto r = file("1.5.0", "Fixes", kDeploy, build_files);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "The newest build is 1.4.0. Build 1.5.0 first, or publish 1.4.0.");
  EXPECT_EQ(version_matches("1.5.0"), r.error().display());
  // Spaces around the version and repeated v's in front are dropped before comparing: " vv1.4.0 "
  // becomes 1.4.0.
  EXPECT_EQ(version_matches(" vv1.4.0 "), "ok");
  EXPECT_EQ(filed_count(), 0u);

  r = file(" v1.4.0 ", "Fixes", kDeploy, build_files);
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_TRUE(r->request.id.starts_with("ap-")) << r->request.id;
  EXPECT_FALSE(r->already_waiting);
  // " v1.4.0 " and "1.4.0" come to the same version, so this request equals the waiting one and
  // gets its id back instead of a second entry.
  auto again = file("1.4.0", "Fixes", kDeploy, build_files);
  ASSERT_TRUE(again) << again.error().display();
  EXPECT_EQ(again->request.id, r->request.id);
  EXPECT_TRUE(again->already_waiting);
  const auto request = stored(r);
  EXPECT_EQ(payload(request, "version"), "1.4.0");
  EXPECT_EQ(payload(request, "notes"), "Fixes");
  EXPECT_EQ(request.requested_by, pl::approvals::Requester::cli);

  // Another order, a part or no files at all: no gate.
  for (const auto& files : {artifacts({"dist/app.tar", "dist/app.zip"}), artifacts({"dist/app.zip"})}) {
    r = file("1.5.0", "Fixes", kDeploy, files);
    EXPECT_TRUE(r) << files.size() << " " << r.error().display();
  }
  // One request for 1.4.0 and two from the loop. The refused one and the repeated one add nothing.
  EXPECT_EQ(filed_count(), 3u);

  // A newer packaging run words the refusal for a package, its version compared bare.
  {
    auto files = artifacts({"dist/app.zip"});
    // Finished after the build, this run is the newest maker of files. Its v2.0.0 is shown as
    // 2.0.0 in the refusal.
    auto job = ctx.jobs->spawn_with("demo", pl::jobs::JobKind::package, "Package", false, json::Value(), [=](auto) {
      return pl::Result<pl::jobs::JobOutput>(
          pl::jobs::JobOutput{std::nullopt, files, json::Value::object({{"version", "v2.0.0"}})});
    });
    ASSERT_TRUE(job);
    ASSERT_TRUE(ctx.jobs->wait(job->id));
  }
  EXPECT_EQ(version_matches("1.5.0"), "The newest package is 2.0.0. Package 1.5.0 first, or publish 2.0.0.");
}

TEST_F(Filing, RefusalsFileNothing) {
  // The build record still lists the tar, so what is missing is the file and not the record.
  fs::remove(folder / "dist/app.tar");
  const auto other = artifacts({"dist/app.zip"});
  const auto gone = artifacts({"dist/app.zip", "dist/app.tar"});
  struct Case {
    std::string version;
    int index;
    std::vector<pl::model::Artifact> files;
    std::string error;
  } cases[] = {
      {"1.4.0", 9, other, "not found: destination 9 of Demo"},
      {"1.4.0", kUnknown, other, "unknown destination kind: nosuch"},
      {"  ", kDeploy, other, "a version is needed to publish"},
      {"vv", kDeploy, other, "a version is needed to publish"},
      // Made by no package: a build makes it again.
      {"1.4.0", kDeploy, gone, (folder / "dist/app.tar").string() + " is gone (moved or deleted): build again."},
  };
  // The first four rows pass a file that exists, so the index, kind or version is the sole cause
  // of refusal. "  " and "vv" both leave nothing once spaces and v's are dropped.
  for (const auto& c : cases) {
    auto r = file(c.version, "Notes", c.index, c.files);
    ASSERT_FALSE(r) << c.version << " " << c.index;
    EXPECT_EQ(r.error().display(), c.error);
  }
  // One a package made is packaged again.
  auto job = ctx.jobs->spawn_with("demo", pl::jobs::JobKind::package, "Package", false, json::Value(), [=](auto) {
    // The package lists the same two paths as the build, so the advice at the end is what changes:
    // from "build again" to "package again".
    return pl::Result<pl::jobs::JobOutput>(pl::jobs::JobOutput{std::nullopt, gone, json::Value()});
  });
  ASSERT_TRUE(job);
  ASSERT_TRUE(ctx.jobs->wait(job->id));
  auto r = file("1.4.0", "Notes", kDeploy, gone);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), (folder / "dist/app.tar").string() + " is gone (moved or deleted): package again.");
  EXPECT_EQ(filed_count(), 0u);
}

TEST_F(Filing, NotesFromTheReleaseElseTheChangeLog) {
  {
    pl::release::Release blank("1.4.0", pl::model::Channel::stable);
    // Whitespace counts as no notes, so 1.4.0 falls through to the change log although it has a
    // release. 1.3.0 has real notes, which come back untouched, final newline included.
    blank.notes = " \n ";
    pl::release::Release real("1.3.0", pl::model::Channel::stable);
    real.notes = "Real notes\n";
    ASSERT_TRUE(pl::release::history::save_release(ctx.store, "demo", blank));
    ASSERT_TRUE(pl::release::history::save_release(ctx.store, "demo", real));
  }
  const std::string dated = "## 1.4.0 (" + pl::store::local_date() + ")";
  EXPECT_EQ(notes_for("v1.3.0"), "Real notes\n");
  for (const char* version : {"1.4.0", " v1.4.0"}) {
    auto notes = notes_for(version);
    EXPECT_TRUE(notes.starts_with(dated)) << notes;
    // The entry comes from the commit "feat: first", with its type removed and its first letter
    // raised.
    EXPECT_NE(notes.find("First"), std::string::npos) << notes;
  }
  // A version with no saved release still gets a heading of its own.
  EXPECT_TRUE(notes_for("2.0.0").starts_with("## 2.0.0")) << notes_for("2.0.0");

  // Blank notes are filled in; given ones are kept.
  auto r = file("1.4.0", " ", kDeploy, build_files);
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_TRUE(payload(stored(r), "notes").starts_with(dated));
  r = file("1.4.0", "Given", kPages, build_files);
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(payload(stored(r), "notes"), "Given");
}

TEST_F(Filing, AnAnnouncementCarriesNoFilesAndKeepsBlankNotes) {
  {
    pl::release::Release published("1.4.0", pl::model::Channel::stable);
    published.state = pl::release::ReleaseState::published;
    ASSERT_TRUE(pl::release::history::save_release(ctx.store, "demo", published));
  }
  // The build files are passed in on purpose: the request must drop them, and must not fill the
  // blank notes from the change log as other destinations do.
  auto r = file("1.4.0", "", kAnnounce, build_files);
  ASSERT_TRUE(r) << r.error().display();
  const auto request = stored(r);
  EXPECT_EQ(payload(request, "artifacts"), "[]");
  EXPECT_FALSE(payload(request, "notes").starts_with("## ")) << payload(request, "notes");
  EXPECT_EQ(payload(request, "version"), "1.4.0");
  // Without its address the announcement is not ready, and nothing is filed.
  r = file("1.4.0", "", kAnnounce, {}, false);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().display().starts_with("Launch is not ready to publish, so no request was filed."))
      << r.error().display();
  // The one request is the announcement filed above; the refused one left nothing.
  EXPECT_EQ(filed_count(), 1u);
}

TEST_F(Filing, StaleCiNoteOnlyForFilesBuiltForAnotherCommit) {
  // Both commits are cut to seven characters, here and in the expected note.
  const std::string note = fmt::format(
      "Left out the files from CI: they were built for aaaaaaa, this folder is on {}. Get the files for this commit "
      "with portlark ci files demo.",
      head.substr(0, 7));
  // Written but not committed, so HEAD stays at head and the second row below is a true match.
  repo.write("dist/ci.zip", "ci");
  struct Case {
    std::string version, commit, file;
    bool noted;
  } cases[] = {
      {"1.4.0", kAway, "dist/ci.zip", true},
      {"1.4.0", head, "dist/ci.zip", false},
      {"1.3.0", kAway, "dist/ci.zip", false},
      {"1.4.0", kAway, "dist/deleted.zip", false},
  };
  // Each later row changes one thing from the first: the commit is HEAD, the version is another,
  // or the file is not on disk. Any one of these is enough to drop the note.
  for (const auto& c : cases) {
    record_ci(c.version, c.commit, c.file);
    auto r = file("1.4.0", "Notes " + c.version + c.commit + c.file, kDeploy, build_files);
    ASSERT_TRUE(r) << r.error().display();
    const auto notes = stored(r).plan.notes;
    EXPECT_EQ(std::ranges::count(notes, note), c.noted ? 1 : 0) << c.version << " " << c.commit << " " << c.file;
    // The newest record with a file still there is the one read, and an equal
    // request would be found waiting: start over.
    ASSERT_TRUE(ctx.approvals.decide(r->request.id, false));
    ctx.jobs->clear_finished();
    // Recorded again after the clearing, so each case starts with the build that SetUp left.
    testkit::record_build(ctx, "demo", "app", true, build_files);
  }
  // A deleted newest collection falls back to an older one with a file.
  record_ci("1.4.0", kAway, "dist/ci.zip");
  // The newest collection matches HEAD but its file does not exist, so it is passed over. The
  // older one, built for another commit, is read and brings the note.
  record_ci("1.4.0", head, "dist/deleted.zip");
  auto r = file("1.4.0", "Fallback", kDeploy, build_files);
  EXPECT_EQ(std::ranges::count(stored(r).plan.notes, note), 1);
}

TEST_F(Filing, ReleasePagesAndTheCommitTheirTagPointsAt) {
  const std::string unpushed =
      "This commit is not on origin yet: the tag will point at origin/main instead. Push first.";
  // Pushed: the tag is pinned to HEAD and nothing is said.
  auto r = file("1.4.0", "Pushed", kPages, build_files);
  ASSERT_TRUE(r) << r.error().display();
  auto request = stored(r);
  ASSERT_NE(target_of(request), nullptr);
  EXPECT_EQ(*target_of(request), json::Value(head));
  EXPECT_FALSE(has(request.plan.notes, "This commit"));

  // Nothing is pushed from here on, so origin/main stays one commit behind HEAD for the whole
  // table.
  const std::string local = repo.commit("fix: not pushed");
  struct Case {
    int index;
    bool noted;
    std::optional<std::string> target;
  } cases[] = {
      {kPages, true, std::nullopt},
      {kTestRepo, false, std::nullopt},
      {kPinned, true, "main"},
      {kDeploy, false, std::nullopt},
  };
  // A release page without a target gets the note and stays without one, and one with its own
  // "main" keeps it and is warned too. The page whose repository may be created, and the command,
  // get neither.
  for (const auto& c : cases) {
    r = file("1.4.0", "Local", c.index, build_files);
    ASSERT_TRUE(r) << c.index << r.error().display();
    request = stored(r);
    EXPECT_EQ(std::ranges::count(request.plan.notes, unpushed), c.noted ? 1 : 0) << c.index;
    const json::Value* target = target_of(request);
    // A missing target and one that is not a string both become nullopt, to compare with the
    // table.
    EXPECT_EQ(target && target->as_string() ? std::optional(*target->as_string()) : std::nullopt, c.target);
  }
}

TEST_F(Filing, AFolderWithoutGitStillFiles) {
  fs::remove_all(folder / ".git");
  // With git this record would bring the stale note, as its version matches, its file exists and
  // its commit is another. Without a HEAD to compare with, nothing is said.
  record_ci("1.4.0", kAway, "dist/app.zip");
  auto r = file("1.4.0", "No git", kPages, build_files);
  ASSERT_TRUE(r) << r.error().display();
  auto request = stored(r);
  EXPECT_FALSE(has(request.plan.notes, "Left out"));
  EXPECT_FALSE(has(request.plan.notes, "This commit"));
  // There is no commit to pin the tag to, so the request carries no target.
  EXPECT_EQ(target_of(request), nullptr);
  // No history to read: the notes of an empty change log.
  EXPECT_EQ(notes_for("1.4.0").substr(0, 9), "## 1.4.0 ");
}

}  // namespace
