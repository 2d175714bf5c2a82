// The history a release reads on real git repositories: the release commit
// Portlark advises (conventional, every file the release changed, `git add`
// for a new one) and its own earlier wording passed over, so the next
// feature is a minor; tags no recorded release made; why a bump fell back to
// a patch; a prerelease of the bump the commits call for; version files that
// cannot be read; a `__version__` a release would leave behind.
#include <gtest/gtest.h>

#include "demo_library.hpp"
#include "pl/base/text.hpp"
#include "pl/flow/publish.hpp"
#include "pl/flow/release.hpp"
#include "pl/json/json.hpp"
#include "pl/release/changelog.hpp"
#include "pl/release/history.hpp"

namespace {

namespace fs = std::filesystem;
namespace flow_release = pl::flow::release;
namespace history = pl::release::history;
using pl::model::Channel;
using pl::release::Bump;
using pl::release::Release;
using pl::release::ReleaseState;

// "demo" at 1.0.0 in package.json, released through Portlark at its commit
// and tagged v1.0.0.
struct Commits : DemoLibrary {
  void SetUp() override {
    DemoLibrary::SetUp();
    repo.write("package.json", demo_package_json("1.0.0"));
    published("1.0.0", repo.commit("chore: start"));
    repo.tag("v1.0.0");
    product.version = "1.0.0";
    save();
  }
  void published(const std::string& version, const std::string& commit) {
    Release r(version, Channel::stable);
    r.state = ReleaseState::published;
    r.commit = commit;
    ASSERT_TRUE(history::save_release(ctx->store, "demo", r));
  }
  flow_release::PreparedRelease prepare(Bump how, bool preview) {
    auto p = flow_release::prepare_release(*ctx, "demo", how, preview);
    EXPECT_TRUE(p) << p.error().display();
    return p ? *p : flow_release::PreparedRelease{};
  }
  std::string suggested() {
    auto s = flow_release::suggested_bump(*ctx, *ctx->store.product("demo"));
    return s ? s->line() : "none";
  }
  std::string notes() {
    auto log = flow_release::changes_since_release(*ctx, *ctx->store.product("demo"), std::nullopt);
    EXPECT_TRUE(log) << log.error().display();
    return log ? pl::release::changelog::render_markdown(*log, "next", "today") : "";
  }
};

// As the person did it: a fix, the release, its commit as advised (or
// as an earlier Portlark worded it), then a feature: the next is a minor, and
// the release commit is in no notes.
TEST_F(Commits, AfterTheAdvisedReleaseCommitAFeatureIsAMinor) {
  for (const std::string wording : {"chore(release): 1.0.1", "Release Demo 1.0.1"}) {
    SCOPED_TRACE(wording);
    repo.write("fix.txt", wording);
    repo.commit("fix: a fix");
    const auto made = prepare(Bump{Bump::patch}, false);
    ASSERT_EQ(made.release.version, "1.0.1");
    ASSERT_TRUE(made.commit_note);
    EXPECT_EQ(*made.commit_note,
              fmt::format("The release wrote 1.0.1 into package.json; it is not committed. Commit it on its own in {}, "
                          "so no other change goes with it: git commit package.json -m 'chore(release): 1.0.1'",
                          repo.dir().string()));
    published("1.0.1", repo.git({"rev-parse", "HEAD"}));
    repo.git({"commit", "-q", "package.json", "-m", wording});
    repo.write("new.txt", "new");
    repo.commit("feat: new thing");
    EXPECT_EQ(suggested(), "1.1.0 (minor: 1 feature)");
    EXPECT_EQ(notes().find("1.0.1"), std::string::npos) << notes();
    EXPECT_NE(notes().find("New thing"), std::string::npos) << notes();
    EXPECT_EQ(flow_release::patch_reason(*ctx, *ctx->store.product("demo")), std::nullopt);
    // Back to where the next case starts.
    repo.write("package.json", demo_package_json("1.0.0"));
    repo.commit("chore: start again");
    ASSERT_TRUE(ctx->store.remove_doc("demo", history::kReleasesDoc));
    published("1.0.0", repo.git({"rev-parse", "HEAD"}));
    product.version = "1.0.0";
    save();
  }
}

// The advice names the lock file the release's build rewrote beside its
// manifest, and adds a file new to git before committing it.
TEST_F(Commits, TheCommitAdviceNamesEveryFileTheReleaseChanged) {
  repo.write("Cargo.toml", "[package]\nname = \"demo\"\nversion = \"1.0.0\"\n");
  repo.write("Cargo.lock", "[[package]]\nname = \"demo\"\nversion = \"1.0.0\"\n");
  repo.commit("chore: crate");
  repo.write("Cargo.toml", "[package]\nname = \"demo\"\nversion = \"1.0.1\"\n");
  repo.write("Cargo.lock", "[[package]]\nname = \"demo\"\nversion = \"1.0.1\"\n");
  EXPECT_EQ(flow_release::uncommitted_note(product, {"Cargo.toml"}, "1.0.1"),
            fmt::format("The release wrote 1.0.1 into Cargo.toml; its build changed Cargo.lock; they are not "
                        "committed. Commit them on their own in {}, so no other change goes with them: git commit "
                        "Cargo.toml Cargo.lock -m 'chore(release): 1.0.1'",
                        repo.dir().string()));
  repo.commit("chore(release): 1.0.1");
  // A container product's first release writes VERSION, which git does not know yet.
  repo.write("VERSION", "0.1.0\n");
  EXPECT_EQ(flow_release::uncommitted_note(product, {"VERSION"}, "0.1.0"),
            fmt::format("The release wrote 0.1.0 into VERSION; it is not committed. Commit it on its own in {}, so no "
                        "other change goes with it: git add VERSION, then git commit VERSION -m 'chore(release): "
                        "0.1.0'",
                        repo.dir().string()));
  repo.git({"add", "VERSION"});
  repo.git({"commit", "-q", "VERSION", "-m", "chore(release): 0.1.0"});
  EXPECT_EQ(flow_release::uncommitted_note(product, {"VERSION"}, "0.1.0"), std::nullopt) << "nothing left to commit";
}

// A tag made by hand above the files' version, for a version never
// released: the notes count from the last recorded release, and the plan
// names the tag.
TEST_F(Commits, ATagNoRecordedReleaseMadeIsPassedOverAndNamed) {
  repo.write("a.txt", "a");
  repo.commit("feat: a feature");
  repo.tag("v2.0.0");
  auto log = flow_release::changes_since_release(*ctx, product, std::nullopt);
  ASSERT_TRUE(log) << log.error().display();
  EXPECT_EQ(log->from, "v1.0.0");
  ASSERT_EQ(log->entries.size(), 1u);
  EXPECT_EQ(suggested(), "1.1.0 (minor: 1 feature)");
  const auto p = prepare(Bump{Bump::minor}, true);
  EXPECT_NE(p.release.notes.find("A feature"), std::string::npos) << p.release.notes;
  const std::string named =
      "The tag v2.0.0 is above 1.1.0, and no release Portlark made or recorded carries it, so the notes pass over it "
      "and count from the release before. Delete it if it was made by mistake (git tag -d v2.0.0), or give this "
      "release a version above it.";
  EXPECT_NE(std::ranges::find(p.messages, named), p.messages.end()) << pl::json::to_compact(pl::json::to_value(p.messages));
  // Recorded, it is a release like any other.
  published("2.0.0", repo.git({"rev-parse", "HEAD"}));
  EXPECT_EQ(flow_release::stray_tag_note(*ctx, product, "1.1.0"), std::nullopt);
}

// Why a release without a suggestion is a patch, said in the plan; and a
// prerelease is one of the bump the commits call for.
TEST_F(Commits, FallingBackToAPatchAndPrereleasesOfTheBump) {
  const auto reason = [&] { return flow_release::patch_reason(*ctx, *ctx->store.product("demo")); };
  EXPECT_EQ(reason(), "patch: no commits since v1.0.0");
  repo.write("r.txt", "r");
  repo.commit("update readme");
  EXPECT_EQ(reason(),
            "patch: 1 of 1 commit since v1.0.0 is not Conventional Commits (\"update readme\"), so Portlark cannot "
            "tell new features from fixes");
  EXPECT_EQ(prepare(Bump::on(Channel::beta), true).release.version, "1.0.1-beta.1");
  repo.write("f.txt", "f");
  repo.commit("feat: search");
  repo.write("g.txt", "g");
  repo.commit("fix: crash");
  EXPECT_EQ(reason(), std::nullopt);
  const auto beta = prepare(Bump::on(Channel::beta), true);
  EXPECT_EQ(beta.release.version, "1.1.0-beta.1");
  EXPECT_EQ(beta.release.channel, Channel::beta);
  EXPECT_EQ(prepare(Bump::on(Channel::alpha), true).release.version, "1.1.0-alpha.1");
}

// A package.json a merge left half done: the release and the publish say
// which file and why, and that the version cannot be told; nothing is written.
TEST_F(Commits, AVersionFileThatCannotBeReadIsSaidAsSuch) {
  repo.write("package.json",
             "{\n  \"name\": \"demo\",\n<<<<<<< HEAD\n  \"version\": \"1.0.5\",\n=======\n  \"version\": \"1.1.0\",\n"
             ">>>>>>> main\n  \"main\": \"index.js\"\n}\n");
  const std::string said =
      "package.json cannot be read (it holds git's merge-conflict markers (<<<<<<< at line 3)), so Portlark cannot "
      "tell or write the version. Finish the merge in it (keep one side, remove the markers) and commit, then try "
      "again.";
  const auto prepared = flow_release::prepare_release(*ctx, "demo", Bump{Bump::patch}, false);
  ASSERT_FALSE(prepared);
  EXPECT_EQ(prepared.error().display(), said);
  const auto set = flow_release::set_release(*ctx, "demo", "1.0.6", false);
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error().display(), said);
  const auto inputs = pl::flow::publish::publish_inputs(*ctx, product, std::nullopt);
  ASSERT_FALSE(inputs);
  EXPECT_EQ(inputs.error().display(), said);
  EXPECT_FALSE(fs::exists(repo.dir() / "VERSION"));
  EXPECT_NE(testkit::read_file(repo.dir() / "package.json").find("<<<<<<<"), std::string::npos);
}

// A Python package whose release writes pyproject.toml names the
// `__version__` its source still says.
TEST_F(Commits, AVersionLeftInThePackageIsNamed) {
  fs::remove(repo.dir() / "package.json");
  repo.write("pyproject.toml", "[project]\nname = \"demo\"\nversion = \"0.1.0\"\n");
  repo.write("src/demo/__init__.py", "__version__ = \"0.1.0\"\n");
  repo.write("src/demo/cli.py", "print('hi')\n");
  repo.commit("chore: python");
  product.version = "0.1.0";
  save();
  const auto p = prepare(Bump{Bump::minor}, true);
  const std::string named =
      "src/demo/__init__.py still says __version__ = \"0.1.0\": the release writes 0.2.0 into pyproject.toml only, "
      "so the installed package would go on printing 0.1.0. Change that line too, or read the version with "
      "importlib.metadata.";
  EXPECT_NE(std::ranges::find(p.messages, named), p.messages.end()) << pl::json::to_compact(pl::json::to_value(p.messages));
  // Once it reads the version from the package's metadata, nothing is said.
  repo.write("src/demo/__init__.py", "from importlib.metadata import version\n__version__ = version(\"demo\")\n");
  EXPECT_EQ(prepare(Bump{Bump::minor}, true).messages, std::vector<std::string>{});
}

}  // namespace
