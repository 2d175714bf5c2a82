// Filing publish requests through pl-probe on a temporary store with memory
// secrets: a product folder that is a real git repository with a local bare
// repository as origin, build and CI records made by pl-probe, and gh faked.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "pl/json/json.hpp"
#include "pl/library/context.hpp"
#include "pl/release/history.hpp"
#include "pl/store/names.hpp"
#include "pl/store/store.hpp"
#include "testkit/testkit.hpp"

namespace {

namespace fs = std::filesystem;
namespace json = pl::json;
using pl::model::DestinationConfig;

DestinationConfig dest(std::string kind, std::string label, std::map<std::string, std::string> settings) {
  return {std::move(kind), std::move(label), std::move(settings), "", pl::model::Channel::stable};
}

const std::string kAway(40, 'a');
constexpr std::string_view kWebhook = "webhook:url=https://127.0.0.1:9/hook";

// Destinations by index.
enum : int { kDeploy, kAnnounce, kPages, kTestRepo, kPinned, kUnknown };

struct Filing : ::testing::Test {
  testkit::TempDir dir;
  fs::path store_root = dir / "store";
  fs::path folder = dir / "demo";
  testkit::FakeTools tools{dir / "home"};
  testkit::GitRepo repo{folder};
  std::string head;
  std::string build_files;

  void SetUp() override {
    tools.fake("gh");
    tools.fake("glab");
    repo.write("deploy.sh", "echo deploying \"$1\"\n");
    repo.write("dist/app.zip", "zip");
    repo.write("dist/app.tar", "tar");
    head = repo.commit("feat: first");
    ASSERT_EQ(testkit::run_program("git", {"init", "-q", "--bare", (dir / "origin.git").string()}).status, 0);
    repo.git({"remote", "add", "origin", (dir / "origin.git").string()});
    repo.git({"push", "-q", "origin", "HEAD:main"});

    pl::model::Product p;
    p.id = "demo";
    p.name = "Demo";
    p.root = folder;
    p.version = "1.4.0";
    p.added = "2024-01-01T00:00:00Z";
    p.destinations = {dest("command", "Deploy", {{"commands", "sh deploy.sh {version}"}}),
                      dest("announce", "Launch", {{"service", "webhook"}}),
                      dest("github-releases", "Pages", {{"repo", "you/demo"}}),
                      dest("github-releases", "Trial", {{"repo", "you/trial"}, {"create_repo", "private"}}),
                      dest("gitlab-releases", "Lab", {{"repo", "you/demo"}, {"target", "main"}}),
                      dest("nosuch", "Odd", {})};
    auto store = pl::store::Store::open(store_root);
    ASSERT_TRUE(store);
    ASSERT_TRUE(store->save_product(p));
    build_files = artifacts({"dist/app.zip", "dist/app.tar"});
    auto built = probe({"jobs", "record-build", "demo", "app", "succeeded", build_files});
    ASSERT_EQ(built.status, 0) << built.err;
  }
  std::string artifacts(const std::vector<std::string>& names) const {
    json::Array list;
    for (const auto& name : names)
      list.push_back(json::Value::object({{"path", (folder / name).string()},
                                          {"kind", "zip"},
                                          {"platform", "web"},
                                          {"size", json::Value(uint64_t{3})}}));
    return json::to_compact(json::Value(std::move(list)));
  }
  testkit::Env env() const { return tools.store_env(store_root); }
  testkit::RunResult probe(const std::vector<std::string>& args) const { return testkit::run_probe(args, env()); }
  // pl-probe publish file with the secrets every destination here needs.
  testkit::RunResult file(std::string version, std::string notes, int index, std::string files) const {
    return probe({"publish", "file", "demo", std::move(version), std::move(notes), std::to_string(index),
                  std::move(files), "--secret", std::string(kWebhook), "--secret", "github:token=ghp_test",
                  "--secret", "gitlab:token=glpat_test"});
  }
  // The filed request as stored, read by its id at the start of `out`.
  json::Value stored(const std::string& out) const {
    auto r = probe({"approvals", "get", out.substr(0, out.find(' '))});
    EXPECT_EQ(r.status, 0) << r.err;
    return json::parse_value(r.out).value_or(json::Value());
  }
  static std::vector<std::string> plan_notes(const json::Value& request) {
    std::vector<std::string> out;
    for (const auto& note : *request.find("plan")->find("notes")->as_array()) out.push_back(*note.as_string());
    return out;
  }
  static std::string payload(const json::Value& request, std::string_view key) {
    const json::Value* v = request.find("payload")->find(key);
    return v && v->as_string() ? *v->as_string() : json::to_compact(v ? *v : json::Value());
  }
  size_t filed_count() const {
    auto r = testkit::run_portlark({"approvals", "--all", "--json"}, env());
    auto list = json::parse_value(r.out);
    return list && list->as_array() ? list->as_array()->size() : 0;
  }
  void record_ci(const std::string& version, const std::string& commit, const std::string& name) const {
    auto r = probe({"jobs", "record-ci", "demo", version, commit, artifacts({name})});
    ASSERT_EQ(r.status, 0) << r.err;
  }
  static bool has(const std::vector<std::string>& notes, std::string_view start) {
    return std::ranges::any_of(notes, [&](const std::string& n) { return n.starts_with(start); });
  }
};

TEST_F(Filing, TheVersionGateOnlyForTheNewestFilesInTheirOrder) {
  auto r = file("1.5.0", "Fixes", kDeploy, build_files);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "The newest build is 1.4.0. Build 1.5.0 first, or publish 1.4.0.\n");
  EXPECT_EQ(probe({"publish", "version-matches", "demo", "1.5.0"}).err, r.err);
  EXPECT_EQ(probe({"publish", "version-matches", "demo", " vv1.4.0 "}).out, "ok\n");
  EXPECT_EQ(filed_count(), 0u);

  r = file(" v1.4.0 ", "Fixes", kDeploy, build_files);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out.starts_with("ap-") && r.out.ends_with(" false\n")) << r.out;
  auto again = file("1.4.0", "Fixes", kDeploy, build_files);
  EXPECT_EQ(again.out, r.out.substr(0, 13) + " true\n");
  const auto request = stored(r.out);
  EXPECT_EQ(payload(request, "version"), "1.4.0");
  EXPECT_EQ(payload(request, "notes"), "Fixes");
  EXPECT_EQ(*request.find("requested_by")->as_string(), "cli");

  // Another order, a part or no files at all: no gate.
  for (const auto& files : {artifacts({"dist/app.tar", "dist/app.zip"}), artifacts({"dist/app.zip"})}) {
    r = file("1.5.0", "Fixes", kDeploy, files);
    EXPECT_EQ(r.status, 0) << files << r.err;
  }
  EXPECT_EQ(filed_count(), 3u);

  // A newer packaging run words the refusal for a package, its version compared bare.
  {
    auto ctx = pl::Context::open_for_tests(store_root);
    ASSERT_TRUE(ctx);
    auto files = *json::from_text<std::vector<pl::model::Artifact>>(artifacts({"dist/app.zip"}));
    auto job = ctx->jobs->spawn_with("demo", pl::jobs::JobKind::package, "Package", false, json::Value(), [=](auto) {
      return pl::Result<pl::jobs::JobOutput>(
          pl::jobs::JobOutput{std::nullopt, files, json::Value::object({{"version", "v2.0.0"}})});
    });
    ASSERT_TRUE(job);
    ASSERT_TRUE(ctx->jobs->wait(job->id));
  }
  EXPECT_EQ(probe({"publish", "version-matches", "demo", "1.5.0"}).err,
            "The newest package is 2.0.0. Package 1.5.0 first, or publish 2.0.0.\n");
}

TEST_F(Filing, RefusalsFileNothing) {
  fs::remove(folder / "dist/app.tar");
  const std::string other = artifacts({"dist/app.zip"});
  const std::string gone = artifacts({"dist/app.zip", "dist/app.tar"});
  struct Case {
    std::string version;
    int index;
    std::string files;
    std::string error;
  } cases[] = {
      {"1.4.0", 9, other, "not found: destination 9 of Demo"},
      {"1.4.0", kUnknown, other, "unknown destination kind: nosuch"},
      {"  ", kDeploy, other, "a version is needed to publish"},
      {"vv", kDeploy, other, "a version is needed to publish"},
      {"1.4.0", kDeploy, gone, (folder / "dist/app.tar").string() + " is gone (moved or deleted): package again."},
  };
  for (const auto& c : cases) {
    auto r = file(c.version, "Notes", c.index, c.files);
    EXPECT_EQ(r.status, 1) << c.version << " " << c.index;
    EXPECT_EQ(r.err, c.error + "\n");
  }
  EXPECT_EQ(filed_count(), 0u);
}

TEST_F(Filing, NotesFromTheReleaseElseTheChangeLog) {
  {
    auto store = pl::store::Store::open(store_root);
    pl::release::Release blank("1.4.0", pl::model::Channel::stable);
    blank.notes = " \n ";
    pl::release::Release real("1.3.0", pl::model::Channel::stable);
    real.notes = "Real notes\n";
    ASSERT_TRUE(pl::release::history::save_release(*store, "demo", blank));
    ASSERT_TRUE(pl::release::history::save_release(*store, "demo", real));
  }
  const std::string dated = "## 1.4.0 (" + pl::store::local_date() + ")";
  EXPECT_EQ(probe({"publish", "notes-for", "demo", "v1.3.0"}).out, "Real notes\n\n");
  for (const char* version : {"1.4.0", " v1.4.0"}) {
    auto r = probe({"publish", "notes-for", "demo", version});
    EXPECT_TRUE(r.out.starts_with(dated)) << r.out;
    EXPECT_NE(r.out.find("First"), std::string::npos) << r.out;
  }
  auto r = probe({"publish", "notes-for", "demo", "2.0.0"});
  EXPECT_TRUE(r.out.starts_with("## 2.0.0")) << r.out;

  // Blank notes are filled in; given ones are kept.
  r = file("1.4.0", " ", kDeploy, build_files);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(payload(stored(r.out), "notes").starts_with(dated));
  r = file("1.4.0", "Given", kPages, build_files);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(payload(stored(r.out), "notes"), "Given");
}

TEST_F(Filing, AnAnnouncementCarriesNoFilesAndKeepsBlankNotes) {
  {
    auto store = pl::store::Store::open(store_root);
    pl::release::Release published("1.4.0", pl::model::Channel::stable);
    published.state = pl::release::ReleaseState::published;
    ASSERT_TRUE(pl::release::history::save_release(*store, "demo", published));
  }
  auto r = file("1.4.0", "", kAnnounce, build_files);
  ASSERT_EQ(r.status, 0) << r.err;
  const auto request = stored(r.out);
  EXPECT_EQ(payload(request, "artifacts"), "[]");
  EXPECT_FALSE(payload(request, "notes").starts_with("## ")) << payload(request, "notes");
  EXPECT_EQ(payload(request, "version"), "1.4.0");
  // Without its address the announcement is not ready, and nothing is filed.
  r = probe({"publish", "file", "demo", "1.4.0", "", "1", "[]"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.starts_with("Launch is not ready to publish, so no request was filed.")) << r.err;
  EXPECT_EQ(filed_count(), 1u);
}

TEST_F(Filing, StaleCiNoteOnlyForFilesBuiltForAnotherCommit) {
  const std::string note = fmt::format(
      "Left out the files from CI: they were built for aaaaaaa, this folder is on {}. Get the files for this commit "
      "with portlark ci files demo.",
      head.substr(0, 7));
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
  for (const auto& c : cases) {
    record_ci(c.version, c.commit, c.file);
    auto r = file("1.4.0", "Notes " + c.version + c.commit + c.file, kDeploy, build_files);
    ASSERT_EQ(r.status, 0) << r.err;
    const auto notes = plan_notes(stored(r.out));
    EXPECT_EQ(std::ranges::count(notes, note), c.noted ? 1 : 0) << c.version << " " << c.commit << " " << c.file;
    // The newest record with a file still there is the one read, and an equal
    // request would be found waiting: start over.
    ASSERT_EQ(probe({"approvals", "decide", r.out.substr(0, 13), "no"}).status, 0);
    auto cleared = probe({"jobs", "clear-finished"});
    ASSERT_EQ(cleared.status, 0) << cleared.err;
    ASSERT_EQ(probe({"jobs", "record-build", "demo", "app", "succeeded", build_files}).status, 0);
  }
  // A deleted newest collection falls back to an older one with a file.
  record_ci("1.4.0", kAway, "dist/ci.zip");
  record_ci("1.4.0", head, "dist/deleted.zip");
  auto r = file("1.4.0", "Fallback", kDeploy, build_files);
  EXPECT_EQ(std::ranges::count(plan_notes(stored(r.out)), note), 1);
}

TEST_F(Filing, ReleasePagesAndTheCommitTheirTagPointsAt) {
  const std::string unpushed =
      "This commit is not on origin yet: the tag will point at origin/main instead. Push first.";
  // Pushed: the tag is pinned to HEAD and nothing is said.
  auto r = file("1.4.0", "Pushed", kPages, build_files);
  ASSERT_EQ(r.status, 0) << r.err;
  auto request = stored(r.out);
  EXPECT_EQ(*request.find("payload")->find("config")->find("settings")->find("target"), json::Value(head));
  EXPECT_FALSE(has(plan_notes(request), "This commit"));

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
  for (const auto& c : cases) {
    r = file("1.4.0", "Local", c.index, build_files);
    ASSERT_EQ(r.status, 0) << c.index << r.err;
    request = stored(r.out);
    EXPECT_EQ(std::ranges::count(plan_notes(request), unpushed), c.noted ? 1 : 0) << c.index;
    const json::Value* target = request.find("payload")->find("config")->find("settings")->find("target");
    EXPECT_EQ(target && target->as_string() ? std::optional(*target->as_string()) : std::nullopt, c.target);
  }
}

TEST_F(Filing, AFolderWithoutGitStillFiles) {
  fs::remove_all(folder / ".git");
  record_ci("1.4.0", kAway, "dist/app.zip");
  auto r = file("1.4.0", "No git", kPages, build_files);
  ASSERT_EQ(r.status, 0) << r.err;
  auto request = stored(r.out);
  EXPECT_FALSE(has(plan_notes(request), "Left out"));
  EXPECT_FALSE(has(plan_notes(request), "This commit"));
  EXPECT_EQ(request.find("payload")->find("config")->find("settings")->find("target"), nullptr);
  // No history to read: the notes of an empty change log.
  EXPECT_EQ(probe({"publish", "notes-for", "demo", "1.4.0"}).out.substr(0, 9), "## 1.4.0 ");
}

}  // namespace
