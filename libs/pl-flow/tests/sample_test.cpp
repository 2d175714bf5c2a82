// The sample's copy (names never copied, links and pipes passed over, the
// refresh, the partial copy), its git command, the sample test, and a
// product's latest built files and their version from job records.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "pl/flow/sample.hpp"
#include "pl/json/json.hpp"
#include "pl/library/context.hpp"
#include "pl/store/store.hpp"
#include "testkit/testkit.hpp"

namespace {

namespace fs = std::filesystem;
namespace sample = pl::flow::sample;
namespace model = pl::model;
using pl::jobs::JobKind;
using pl::jobs::JobState;
using sample::ArtifactsVersion;
using sample::VersionSource;
using testkit::read_file;
using testkit::write_file;

// Every path below root, relative, sorted; links listed as they are.
std::vector<std::string> tree(const fs::path& root) {
  std::vector<std::string> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it)
    out.push_back(fs::relative(it->path(), root).string());
  std::ranges::sort(out);
  return out;
}

// A shipped sample with every name that must stay behind, at several depths.
void make_fixture(const fs::path& s) {
  write_file(s / "manifest.json", R"({"manifest_version":3,"name":"Sample","version":"1.0.0"})");
  write_file(s / "README.md", "readme");
  write_file(s / "src/popup.js", "popup");
  write_file(s / "src/dist/out.js", "built");
  write_file(s / "src/lib/build/x.o", "object");
  write_file(s / "src/lib/keep.js", "keep");
  write_file(s / "node_modules/a/index.js", "dep");
  write_file(s / "src/node_modules/b.js", "dep");
  write_file(s / "target/release/app", "bin");
  write_file(s / "dist/app.zip", "zip");
  write_file(s / "build/out", "out");
  write_file(s / ".git/HEAD", "ref: refs/heads/main");
  write_file(s / "src/.git", "gitdir: elsewhere");
  write_file(s / ".DS_Store", "ds");
  write_file(s / "src/lib/.DS_Store", "ds");
  write_file(s / "Build/Kept.txt", "names are exact and case-sensitive");
  fs::create_directory_symlink(s / "src", s / "src-link");
  fs::create_symlink("manifest.json", s / "link.json");
  ASSERT_EQ(::mkfifo((s / "src/pipe").c_str(), 0644), 0);
  ::chmod((s / "src/popup.js").c_str(), 0755);
}

const std::vector<std::string> kCopied = {"Build", "Build/Kept.txt", "README.md",       "manifest.json",
                                          "src",   "src/lib",        "src/lib/keep.js", "src/popup.js"};

struct SampleCopy : ::testing::Test {
  testkit::TempDir t;
  fs::path from = t / "shipped";
  fs::path store = t / "store";
  fs::path copy = store / "samples/browser-extension";
  void SetUp() override { make_fixture(from); }
};

TEST_F(SampleCopy, CopiesOnlyPlainFilesAndFoldersOutsideTheNamesNeverCopied) {
  ASSERT_TRUE(sample::copy_dir(from, t / "to/deep", false));
  EXPECT_EQ(tree(t / "to/deep"), kCopied);
  EXPECT_EQ(read_file(t / "to/deep/src/popup.js"), "popup");
  EXPECT_EQ(fs::status(t / "to/deep/src/popup.js").permissions() & fs::perms::all,
            fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                fs::perms::others_exec);
}

TEST_F(SampleCopy, AFirstCopyGoesThroughThePartialFolderOfThisProcessOnly) {
  const fs::path samples = store / "samples";
  const fs::path mine = samples / fmt::format(".browser-extension.partial-{}", ::getpid());
  const fs::path theirs = samples / fmt::format(".browser-extension.partial-{}", ::getpid() + 100000);
  write_file(mine / "stale.txt", "left by an earlier run");
  write_file(theirs / "busy.txt", "another process is copying");

  auto made = sample::copy_sample(from, store, sample::kSampleName);
  ASSERT_TRUE(made) << made.error().display();
  EXPECT_EQ(*made, copy);
  EXPECT_EQ(tree(copy), kCopied);
  EXPECT_FALSE(fs::exists(mine));
  EXPECT_EQ(read_file(theirs / "busy.txt"), "another process is copying");
}

TEST_F(SampleCopy, ARefreshKeepsWhatThePersonChangedAndBringsBackWhatTheyDeleted) {
  ASSERT_TRUE(sample::copy_sample(from, store, sample::kSampleName));
  write_file(copy / "manifest.json", "edited");
  fs::remove(copy / "README.md");
  fs::remove_all(copy / "src/lib");
  write_file(copy / "mine.txt", "added by the person");
  // A link where a file belongs is replaced, never written through.
  fs::remove(copy / "src/popup.js");
  fs::create_symlink(t / "outside.txt", copy / "src/popup.js");

  ASSERT_TRUE(sample::copy_sample(from, store, sample::kSampleName));
  EXPECT_EQ(read_file(copy / "manifest.json"), "edited");
  EXPECT_EQ(read_file(copy / "README.md"), "readme");
  EXPECT_EQ(read_file(copy / "src/lib/keep.js"), "keep");
  EXPECT_EQ(read_file(copy / "mine.txt"), "added by the person");
  EXPECT_FALSE(fs::is_symlink(copy / "src/popup.js"));
  EXPECT_EQ(read_file(copy / "src/popup.js"), "popup");
  EXPECT_FALSE(fs::exists(t / "outside.txt"));
}

TEST_F(SampleCopy, BadPlacesAreRefusedAndAFailedFirstCopyLeavesNothingBehind) {
  auto missing = sample::copy_sample(t / "missing", store, sample::kSampleName);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(),
            fmt::format("The sample is missing from this copy of Portlark ({}).", (t / "missing").string()));
  auto a_file = sample::copy_sample(from / "README.md", store, sample::kSampleName);
  ASSERT_FALSE(a_file);
  EXPECT_TRUE(a_file.error().display().starts_with("The sample is missing from this copy of Portlark ("));

  // The rename fails when a plain file stands where the copy goes.
  write_file(copy, "not a folder");
  auto blocked = sample::copy_sample(from, store, sample::kSampleName);
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().display(), "Could not copy the sample: Not a directory (os error 20)");
  EXPECT_EQ(tree(store / "samples"), std::vector<std::string>{"browser-extension"});

  write_file(t / "store2/samples", "not a folder");
  auto no_samples = sample::copy_sample(from, t / "store2", sample::kSampleName);
  ASSERT_FALSE(no_samples);
  EXPECT_TRUE(no_samples.error().display().starts_with("Could not copy the sample: ")) << no_samples.error().display();
}

TEST(SampleGit, RunsGitWithTheSampleSettingsAndIdentity) {
  model::CommandSpec cmd = sample::git({"commit", "-q"});
  model::CommandSpec base =
      model::CommandSpec::git({"-c", "commit.gpgsign=false", "-c", "init.defaultBranch=main", "commit", "-q"});
  EXPECT_EQ(cmd.program, base.program);
  EXPECT_EQ(cmd.args, base.args);
  EXPECT_EQ(cmd.env, (std::map<std::string, std::string>{{"GIT_AUTHOR_EMAIL", "sample@portlark.invalid"},
                                                         {"GIT_AUTHOR_NAME", "Portlark Sample"},
                                                         {"GIT_COMMITTER_EMAIL", "sample@portlark.invalid"},
                                                         {"GIT_COMMITTER_NAME", "Portlark Sample"}}));
}

// ---- Latest built files ----------------------------------------------------

// CI answers given by the test.
struct FakeCi final : pl::flow::CiFiles {
  std::optional<std::string> ci_version;
  std::vector<model::Artifact> files;
  mutable std::vector<std::string> asked;  // the versions files were asked for
  std::optional<std::string> version(const pl::Context&, const model::Product&) const override { return ci_version; }
  std::vector<model::Artifact> collected_for_head(const pl::Context&, const model::Product&,
                                                  std::string_view v) const override {
    asked.emplace_back(v);
    return files;
  }
};

model::Artifact file(std::string path, std::string kind = "dmg") {
  model::Artifact a;
  a.path = std::move(path);
  a.kind = std::move(kind);
  return a;
}

struct Latest : ::testing::Test {
  testkit::TempDir t;
  pl::Context ctx = std::move(*pl::Context::open_for_tests(t / "store"));
  int next = 0;

  // Each call is newer than the one before.
  void job(JobKind kind, JobState state, std::vector<std::string> files, pl::json::Value data = nullptr,
           std::string product = "demo", std::string file_kind = "dmg") {
    pl::jobs::JobRecord r;
    ++next;
    r.id = fmt::format("17000000{:02}-{:08x}", next, next);
    r.product_id = std::move(product);
    r.kind = kind;
    r.title = "t";
    r.state = state;
    r.created = fmt::format("2026-01-01T00:00:{:02}Z", next);
    for (auto& f : files) r.artifacts.push_back(file(std::move(f), file_kind));
    r.data = std::move(data);
    ASSERT_TRUE(pl::store::write_json(t / "store/jobs" / (r.id + ".json"), r));
  }
  model::Product product(std::optional<std::string> version) {
    model::Product p;
    p.id = "demo";
    p.name = "Demo";
    p.root = t.path();
    p.version = std::move(version);
    EXPECT_TRUE(ctx.store.save_product(p));
    return p;
  }
  std::vector<std::string> latest(const FakeCi& ci = {}) {
    std::vector<std::string> out;
    for (const auto& a : sample::latest_artifacts(ctx, "demo", ci)) out.push_back(a.path.string());
    return out;
  }
  static pl::json::Value version(std::string v) { return pl::json::Value::object({{"version", std::move(v)}}); }
};

TEST_F(Latest, TheNewestSucceededPackagingWithFilesWinsOverFailedAndEmptyOnes) {
  model::Product p = product("9.9.9");
  job(JobKind::build, JobState::succeeded, {"/d/build.app"}, version("1.0.0"));
  job(JobKind::package, JobState::succeeded, {"/d/App-1.2.0.dmg"}, version("1.2.0"));
  job(JobKind::package, JobState::succeeded, {}, version("1.2.5"));
  job(JobKind::package, JobState::failed, {"/d/App-1.3.0.dmg"}, version("1.3.0"));
  job(JobKind::package, JobState::succeeded, {"/d/other.dmg"}, version("5.0.0"), "other");
  write_file(t / "store/jobs/1800000000-0000000f.json", "{ not a record");

  EXPECT_EQ(latest(), std::vector<std::string>{"/d/App-1.2.0.dmg"});
  EXPECT_EQ(sample::newest_artifacts(*ctx.jobs, "demo", {JobKind::build}).at(0).path, "/d/build.app");
  EXPECT_EQ(sample::latest_artifacts_version(ctx, p), (ArtifactsVersion{"1.2.0", VersionSource::package}));

  // Notarizing counts as packaging.
  job(JobKind::notarize, JobState::succeeded, {"/d/App-1.4.0.dmg"});
  EXPECT_EQ(latest(), std::vector<std::string>{"/d/App-1.4.0.dmg"});
  EXPECT_EQ(sample::latest_artifacts_version(ctx, p), (ArtifactsVersion{"9.9.9", VersionSource::package}));
}

TEST_F(Latest, ABuildAloneGivesItsFilesAndTheBuildLabel) {
  model::Product p = product(std::nullopt);
  EXPECT_EQ(latest(), std::vector<std::string>{});
  EXPECT_EQ(sample::latest_artifacts_version(ctx, p), std::nullopt);
  job(JobKind::build, JobState::succeeded, {"/d/a.zip", "/d/b.zip"}, version("0.3.0"));
  job(JobKind::import, JobState::succeeded, {"/d/import.zip"}, version("7.0.0"));
  EXPECT_EQ(latest(), (std::vector<std::string>{"/d/a.zip", "/d/b.zip"}));
  EXPECT_EQ(sample::latest_artifacts_version(ctx, p), (ArtifactsVersion{"0.3.0", VersionSource::build}));

  // A site's folder comes at the size of what a publish sends of it, without its .git.
  write_file(t / "site/index.html", "<h1>hi</h1>");
  write_file(t / "site/.git/config", std::string(500, 'x'));
  job(JobKind::build, JobState::succeeded, {(t / "site").string()}, version("0.4.0"), "demo", "web");
  const auto site = sample::latest_artifacts(ctx, "demo");
  ASSERT_EQ(site.size(), 1u);
  EXPECT_EQ(site[0].size, 11u);
}

TEST_F(Latest, CiFilesJoinByVersionWithoutRepeatingAFileName) {
  product("2.0.0");
  job(JobKind::package, JobState::succeeded, {"/d/App.dmg"}, pl::json::Value::object({{"version", 2}}));
  FakeCi ci;
  ci.ci_version = "8.0.0";
  ci.files = {file("/ci/App.dmg"), file("/ci/App.zip"), file("/ci/more/App.zip")};
  EXPECT_EQ(latest(ci), (std::vector<std::string>{"/d/App.dmg", "/ci/App.zip"}));
  // A job without a version in its data takes the product's.
  EXPECT_EQ(ci.asked, std::vector<std::string>{"2.0.0"});
}

TEST_F(Latest, WithoutALocalJobTheCiVersionAndFilesAreTheLatest) {
  model::Product p = product(std::nullopt);
  FakeCi ci;
  ci.ci_version = "3.1.0";
  ci.files = {file("/ci/App-3.1.0.dmg")};
  EXPECT_EQ(latest(ci), std::vector<std::string>{"/ci/App-3.1.0.dmg"});
  EXPECT_EQ(sample::latest_artifacts_version(ctx, p, ci), (ArtifactsVersion{"3.1.0", VersionSource::package}));
  // The built-in CI side has nothing yet.
  EXPECT_EQ(latest(), std::vector<std::string>{});
  EXPECT_EQ(sample::latest_artifacts_version(ctx, p), std::nullopt);
}

TEST_F(Latest, NoVersionOrNoProductMeansNoCiFiles) {
  FakeCi ci;
  ci.ci_version = "3.1.0";
  ci.files = {file("/ci/App-3.1.0.dmg")};
  job(JobKind::package, JobState::succeeded, {"/d/App.dmg"});
  // The product is not in the library.
  EXPECT_EQ(latest(ci), std::vector<std::string>{"/d/App.dmg"});
  // A packaging job without a version, for a product without one: no version, not even CI's.
  model::Product p = product(std::nullopt);
  EXPECT_EQ(latest(ci), std::vector<std::string>{"/d/App.dmg"});
  EXPECT_EQ(sample::latest_artifacts_version(ctx, p, ci), std::nullopt);
  EXPECT_TRUE(ci.asked.empty());
}

TEST(IsSample, OnlyTheStoresSampleCopyThroughAnyPathToIt) {
  testkit::TempDir t;
  auto store = *pl::store::Store::open(t / "store");
  fs::create_directories(t / "store/samples/browser-extension");
  fs::create_directories(t / "store/samples/browser-extension-2");
  fs::create_directory_symlink(t / "store/samples", t / "via");
  struct Case {
    fs::path root;
    bool sample;
  };
  for (const auto& c : {Case{t / "store/samples/browser-extension", true}, Case{t / "via/browser-extension/", true},
                        Case{t / "store/samples/browser-extension-2", false}, Case{t / "store/samples", false},
                        Case{t / "elsewhere/browser-extension", false}}) {
    model::Product p;
    p.id = "x";
    p.root = c.root;
    EXPECT_EQ(sample::is_sample(store, p), c.sample) << c.root;
  }
}

}  // namespace
