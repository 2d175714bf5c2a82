// Preparing a release on real git repositories with npm and Cargo version
// files: the first release, the suggested bump, previews that write nothing,
// real writes, continued empty drafts and exact versions.
#include <gtest/gtest.h>

#include "demo_library.hpp"
#include "pl/flow/release.hpp"
#include "pl/base/text.hpp"
#include "pl/json/json.hpp"
#include "pl/release/history.hpp"

namespace {

namespace fs = std::filesystem;
namespace flow_release = pl::flow::release;
namespace history = pl::release::history;
using pl::model::Channel;
using pl::release::Bump;
using pl::release::Release;
using pl::release::ReleaseState;

// "demo" at 1.3.0 in package.json, tagged v1.3.0, then one feature.
struct Prepare : DemoLibrary {
  // The feature commit, which is HEAD once SetUp is done. A prepared release names its commit by a
  // prefix of this id.
  std::string head;

  // The tag sits between the two commits, so exactly one feature lies after v1.3.0 and the
  // suggested bump from 1.3.0 is minor, to 1.4.0. Tests that change product afterwards call save()
  // again before they use a function that looks "demo" up by its id.
  void SetUp() override {
    DemoLibrary::SetUp();
    repo.write("package.json", demo_package_json("1.3.0"));
    repo.commit("chore: start");
    repo.tag("v1.3.0");
    head = repo.commit("feat: add search");
    product.version = "1.3.0";
    save();
  }
  // The first commit's object gone: HEAD reads, the log does not.
  void break_history() {
    // With the two commits of SetUp, HEAD~1 is "chore: start". Its id has to be read while the
    // object still exists, and the output is trimmed because the id becomes part of a path.
    const std::string out = repo.git({"rev-parse", "HEAD~1"});
    const std::string first(pl::text::trim_unicode(out));
    // Git keeps a loose object under the first two hex digits of its id, in a file named by the
    // other 38. A packed object has no such file, so remove would return false and the assertion
    // would fail. ASSERT_TRUE leaves only this helper; the calling test runs on.
    ASSERT_TRUE(fs::remove(repo.dir() / ".git/objects" / first.substr(0, 2) / first.substr(2, 38)));
  }
  std::vector<Release> releases() const { return history::releases(ctx->store, "demo"); }
  std::string file(const char* name) const { return testkit::read_file(repo.dir() / name); }
  // Reads the version back from the store and not from the fixture's product, which the flow
  // functions do not update here. The product has to exist, since the result is dereferenced
  // unchecked.
  std::optional<std::string> stored_version() const { return ctx->store.product("demo")->version; }
  // A failed preparation is reported with its error text and replaced by an empty PreparedRelease,
  // so the caller's later checks still run and fail on their values. The streamed error is
  // evaluated only when the expectation fails, so a good result is never asked for its error.
  flow_release::PreparedRelease prepare(Bump how, bool preview) {
    auto p = flow_release::prepare_release(*ctx, "demo", how, preview);
    EXPECT_TRUE(p) << p.error().display();
    return p ? *p : flow_release::PreparedRelease{};
  }
  // An unexpected success fails here and also yields "", which then differs from the message the
  // caller compares it with.
  std::string error_of(pl::Result<flow_release::PreparedRelease> r) {
    EXPECT_FALSE(r);
    return r ? "" : r.error().display();
  }
};

TEST_F(Prepare, PreviewWritesNothingThenTheRealCallWritesFilesProductAndDraft) {
  const auto preview = prepare(Bump{Bump::minor}, true);
  // Pins the start of the JSON form: the previous version comes first, then the release, with its
  // own version as the first member.
  EXPECT_TRUE(pl::json::to_compact(preview).starts_with(R"({"previous":"1.3.0","release":{"version":"1.4.0")"));
  EXPECT_EQ(preview.release.version, "1.4.0");
  EXPECT_EQ(preview.release.state, ReleaseState::draft);
  EXPECT_EQ(preview.release.channel, Channel::stable);
  EXPECT_TRUE(preview.release.notes.starts_with("## 1.4.0 (")) << preview.release.notes;
  EXPECT_NE(preview.release.notes.find("Add search"), std::string::npos) << preview.release.notes;
  // The release may hold a shortened id, so it is checked as a prefix of head. The fallback "-"
  // makes a missing commit fail, because a hex id never starts with it; an empty fallback would be
  // a prefix of anything and would pass.
  EXPECT_TRUE(head.starts_with(preview.release.commit.value_or("-")));
  EXPECT_EQ(preview.files, std::vector<std::string>{"package.json"});
  // These lines give what the files say now, 1.3.0, while release.version is already the planned
  // 1.4.0.
  EXPECT_EQ(preview.file_versions, std::vector<std::string>{"package.json 1.3.0"});
  EXPECT_TRUE(preview.messages.empty());
  EXPECT_TRUE(preview.preview);
  EXPECT_FALSE(preview.reused);
  EXPECT_EQ(file("package.json"), demo_package_json("1.3.0"));
  EXPECT_TRUE(releases().empty());

  // Same bump as the preview, now with preview off: from 1.3.0 to 1.4.0 again, which also shows
  // that the preview left no draft to continue.
  const auto real = prepare(Bump{Bump::minor}, false);
  EXPECT_FALSE(real.preview);
  EXPECT_EQ(real.files, std::vector<std::string>{"package.json"});
  EXPECT_EQ(file("package.json"), demo_package_json("1.4.0"));
  EXPECT_EQ(stored_version(), "1.4.0");
  ASSERT_EQ(releases().size(), 1u);
  // Compares the whole release, so the draft that is returned has to match the stored one in each
  // compared field and not just in its version.
  EXPECT_EQ(releases()[0], real.release);

  // The next preparation continues that empty draft instead of bumping again;
  // the real call saves the draft again and touches no file.
  for (bool p : {true, false}) {
    // A major bump is asked for on purpose: bumping again would give 2.0.0, so 1.4.0 can only come
    // from the draft. The preview runs first and must leave that draft for the real call to find.
    const auto again = prepare(Bump{Bump::major}, p);
    EXPECT_TRUE(again.reused);
    EXPECT_EQ(again.previous, "1.4.0");
    EXPECT_EQ(again.release.version, "1.4.0");
    EXPECT_EQ(again.release.notes, real.release.notes);
    EXPECT_EQ(again.messages, std::vector<std::string>{"Draft 1.4.0 is empty: an earlier run stopped before it made "
                                                       "anything. Continuing it instead of bumping again."});
    // The file is still listed although it already says 1.4.0 and its content stays the same.
    EXPECT_EQ(again.files, std::vector<std::string>{"package.json"});
  }
  EXPECT_EQ(file("package.json"), demo_package_json("1.4.0"));
  EXPECT_EQ(releases().size(), 1u);
}

TEST_F(Prepare, EdgeCasesOfABump) {
  // One artifact is enough to make a draft count as not empty. Only its path is set, and no
  // demo.zip is created in this test.
  Release with_files("1.3.0", Channel::stable);
  with_files.artifacts.emplace_back().path = "demo.zip";
  Release noted("1.3.0", Channel::stable);
  noted.notes = "Written by hand.\n";
  // Each row sets up the stored version, the files and at most one recorded release, then names
  // what a preview has to answer. An empty cargo or recorded means that the file or the release
  // does not exist.
  struct Case {
    const char* what;
    std::string stored;                   // the library's version
    std::string files_say;                // package.json's
    std::optional<std::string> cargo;     // Cargo.toml's, when there is one
    std::optional<Release> recorded;      // the only release
    Bump how;
    std::string version;                  // the new or continued version
    Channel channel;
    bool reused;
    std::vector<std::string> messages;
  };
  // In the first row the files win over the store: stored 1.3.0, files 1.4.0, so a patch gives
  // 1.4.1. With disagreeing files package.json's 1.3.0 is the base, not Cargo.toml's 1.2.0. For a
  // channel bump the feature since the tag turns 1.3.0 into 1.4.0-beta.1, whereas 1.4.0-beta.1
  // only moves its counter on to beta.2.
  const Case cases[] = {
      {"the files carry a newer version", "1.3.0", "1.4.0", {}, {}, Bump{Bump::patch}, "1.4.1", Channel::stable,
       false, {"The project files say version 1.4.0, not 1.3.0 as Portlark had it. Using 1.4.0."}},
      {"files that disagree", "1.3.0", "1.3.0", "1.2.0", {}, Bump{Bump::patch}, "1.3.1", Channel::stable, false,
       {"The version files disagree: package.json 1.3.0, Cargo.toml 1.2.0. Portlark goes on from 1.3.0 and sets "
        "every file to the new version.",
        "Cargo.toml says version 1.2.0, not 1.3.0, so it is left unchanged."}},
      {"a draft with files is not continued", "1.3.0", "1.3.0", {}, with_files, Bump{Bump::patch}, "1.3.1",
       Channel::stable, false, {}},
      {"an empty draft keeps its notes", "1.3.0", "1.3.0", {}, noted, Bump{Bump::minor}, "1.3.0", Channel::stable,
       true, {"Draft 1.3.0 is empty: an earlier run stopped before it made anything. Continuing it instead of "
              "bumping again."}},
      // A prerelease of the bump the feature since v1.3.0 calls for.
      {"beta", "1.3.0", "1.3.0", {}, {}, Bump::on(Channel::beta), "1.4.0-beta.1", Channel::beta, false, {}},
      {"alpha", "1.3.0", "1.3.0", {}, {}, Bump::on(Channel::alpha), "1.4.0-alpha.1", Channel::alpha, false, {}},
      {"the next beta", "1.4.0-beta.1", "1.4.0-beta.1", {}, {}, Bump::on(Channel::beta), "1.4.0-beta.2",
       Channel::beta, false, {}},
  };
  // The rows share one repository and one store, so each round rewrites or removes whatever an
  // earlier row may have left: the version, both files and the releases document.
  for (const auto& c : cases) {
    product.version = c.stored;
    save();
    repo.write("package.json", demo_package_json(c.files_say));
    // Removing a file that is not there returns false without throwing, so rows without a
    // Cargo.toml need no check.
    fs::remove(repo.dir() / "Cargo.toml");
    if (c.cargo) repo.write("Cargo.toml", fmt::format("[package]\nname = \"demo\"\nversion = \"{}\"\n", *c.cargo));
    ASSERT_TRUE(ctx->store.remove_doc("demo", history::kReleasesDoc));
    if (c.recorded) {
      ASSERT_TRUE(history::save_release(ctx->store, "demo", *c.recorded));
    }

    // Always a preview, so the call itself adds no file change and no draft that the next row
    // would have to undo.
    const auto p = prepare(c.how, true);
    EXPECT_EQ(p.release.version, c.version) << c.what;
    EXPECT_EQ(p.release.channel, c.channel) << c.what;
    EXPECT_EQ(p.reused, c.reused) << c.what;
    EXPECT_EQ(p.messages, c.messages) << c.what;
    // The previous version is the one in package.json, not the stored one: 1.4.0 in the first row,
    // where the store says 1.3.0.
    EXPECT_EQ(p.previous, c.files_say) << c.what;
    // The only row that continues a draft records the one with handwritten notes, so those notes
    // must come back unchanged and not be generated anew.
    if (c.reused) {
      EXPECT_EQ(p.release.notes, "Written by hand.\n") << c.what;
    }
  }
}

TEST_F(Prepare, AnEmptyDraftWithoutNotesGetsThem) {
  // The draft has the current version 1.3.0, no artifacts and no notes. It is therefore continued,
  // and the patch bump does not lead to 1.3.1.
  ASSERT_TRUE(history::save_release(ctx->store, "demo", Release("1.3.0", Channel::stable)));
  const auto p = prepare(Bump{Bump::patch}, false);
  EXPECT_TRUE(p.reused);
  EXPECT_TRUE(p.release.notes.starts_with("## 1.3.0 (")) << p.release.notes;
  // The generated notes have to reach the stored draft as well as the answer. The file keeps
  // 1.3.0, because continuing a draft does not change the version.
  EXPECT_EQ(releases().at(0).notes, p.release.notes);
  EXPECT_EQ(file("package.json"), demo_package_json("1.3.0"));
}

// The refusals build on each other: first no version anywhere, then a stored version without a
// file, then a product whose source is a ready-made file.
TEST_F(Prepare, Refusals) {
  // No usable version: the library has none and neither do the files.
  product.version.reset();
  save();
  repo.write("package.json", "{\"name\": \"demo\", \"main\": \"index.js\", \"version\": \"next\"}\n");
  EXPECT_EQ(error_of(flow_release::prepare_release(*ctx, "demo", Bump{}, true)),
            "Demo has no usable version in its project files, so there is nothing to bump. Set one first: portlark "
            "release demo --set 0.1.0");
  // A stored version but no file that holds it.
  product.version = "1.3.0";
  save();
  fs::remove(repo.dir() / "package.json");
  EXPECT_EQ(error_of(flow_release::prepare_release(*ctx, "demo", Bump{}, true)),
            fmt::format("Portlark found no file in {} that holds the version", repo.dir().string()));
  // A ready-made file.
  product.source = pl::model::Source::Artifact{repo.dir() / "Demo.zip"};
  save();
  repo.write("Demo.zip", "zip");
  // Both entry points give the same refusal. The exact one runs with preview off, so the check for
  // VERSION below also shows that a refused real call wrote no such file.
  for (bool exact : {false, true})
    EXPECT_EQ(error_of(exact ? flow_release::set_release(*ctx, "demo", "2.0.0", false)
                             : flow_release::prepare_release(*ctx, "demo", Bump{}, true)),
              "Demo is a ready-made file: it has no version files, so there is nothing to bump. Publish it as it "
              "is.");
  EXPECT_FALSE(fs::exists(repo.dir() / "VERSION"));
  EXPECT_EQ(error_of(flow_release::prepare_release(*ctx, "nobody", Bump{}, true)), "not found: product nobody");
}

TEST_F(Prepare, ExactVersions) {
  struct Case {
    std::string given;
    std::string version;
    Channel channel;
  };
  // Surrounding spaces and leading v's are dropped, even two of them, and the channel follows from
  // the prerelease word: alpha gives alpha, rc gives beta, and no suffix gives stable.
  const Case cases[] = {{" v2.0.0-alpha.2 ", "2.0.0-alpha.2", Channel::alpha},
                        {"2.0.0-rc.1", "2.0.0-rc.1", Channel::beta},
                        {"vv2.0.0", "2.0.0", Channel::stable}};
  for (const auto& c : cases) {
    auto p = flow_release::set_release(*ctx, "demo", c.given, true);
    ASSERT_TRUE(p) << p.error().display();
    EXPECT_EQ(p->release.version, c.version) << c.given;
    EXPECT_EQ(p->release.channel, c.channel) << c.given;
    EXPECT_EQ(p->previous, "1.3.0");
    EXPECT_EQ(p->files, std::vector<std::string>{"package.json"});
    // Unlike a previewed bump, which reports "package.json 1.3.0", an exact version comes without
    // the lines about the files' current versions.
    EXPECT_TRUE(p->file_versions.empty());
    EXPECT_FALSE(p->reused);
  }
  EXPECT_EQ(file("package.json"), demo_package_json("1.3.0"));

  // The input is refused even in a preview. A short version such as 1.2 is not filled up silently
  // either; the error names 1.2.0 as the form to use.
  EXPECT_EQ(error_of(flow_release::set_release(*ctx, "demo", "0.0.0", true)),
            "0.0.0 is a placeholder, not a release. Give a real first version, for example 0.1.0 or 1.0.0.");
  EXPECT_EQ(error_of(flow_release::set_release(*ctx, "demo", "1.2", true)),
            "\"1.2\" is not a version Portlark can release. Use 1.2.0.");

  auto real = flow_release::set_release(*ctx, "demo", "2.0.0", false);
  ASSERT_TRUE(real) << real.error().display();
  EXPECT_EQ(file("package.json"), demo_package_json("2.0.0"));
  EXPECT_EQ(stored_version(), "2.0.0");
  // at() throws on an empty list, so a draft that was not saved fails the test instead of reading
  // past the end.
  EXPECT_EQ(releases().at(0).version, "2.0.0");
  EXPECT_TRUE(real->release.notes.starts_with("## 2.0.0 (")) << real->release.notes;
}

// A plain folder without a version file.
TEST_F(Prepare, ExactVersionWithoutVersionFile) {
  // The product now points outside the repository, so the checks read from this folder directly;
  // file() would look in the repository.
  const fs::path plain = dir / "plain";
  fs::create_directories(plain);
  product.root = plain;
  product.version.reset();
  save();
  auto p = flow_release::set_release(*ctx, "demo", "0.1.0", false);
  ASSERT_TRUE(p) << p.error().display();
  // With no version in the store or the folder, the previous version is the word "none". A new
  // VERSION file then takes the exact version and a line end.
  EXPECT_EQ(p->previous, "none");
  EXPECT_EQ(p->files, std::vector<std::string>{"VERSION"});
  EXPECT_EQ(testkit::read_file(plain / "VERSION"), "0.1.0\n");
  // Its draft stays empty until a run fills it, so a bump continues it.
  auto again = flow_release::prepare_release(*ctx, "demo", Bump{Bump::patch}, false);
  ASSERT_TRUE(again) << again.error().display();
  EXPECT_TRUE(again->reused);
  EXPECT_EQ(again->release.version, "0.1.0");
  EXPECT_EQ(testkit::read_file(plain / "VERSION"), "0.1.0\n");

  // With the product's folder gone, even a preview ends in an error, which tells how to point the
  // product at a folder again.
  fs::remove_all(plain);
  EXPECT_TRUE(error_of(flow_release::set_release(*ctx, "demo", "1.0.0", true))
                  .ends_with("Point Portlark at it again: portlark relink demo <folder>."));
}

// A Go tool versioned only by its tags: the bump starts from the tag, and the
// annotated tag of the new version on the release's commit is made only when
// the Ship run's steps have run (tag_release); no file is written, so the
// work tree stays clean.
TEST_F(Prepare, AVersionOnlyATagHoldsIsBumpedIntoANewTag) {
  fs::remove(repo.dir() / "package.json");
  // SetUp's tag has to go, because the minor bump from v1.2.0 arrives at 1.3.0 and would meet a
  // tag of that name. The store still says 1.3.0 from SetUp, yet the previous version below is
  // 1.2.0, so the tag decides.
  repo.git({"tag", "-d", "v1.3.0"});
  repo.write("go.mod", "module example.com/demo\n");
  repo.write("main.go", "package main\n");
  repo.commit("feat: a Go tool");
  repo.tag("v1.2.0");
  const std::string released = repo.commit("feat: a flag");
  const auto preview = prepare(Bump{Bump::minor}, true);
  EXPECT_EQ(preview.tag, "v1.3.0");
  EXPECT_TRUE(preview.files.empty());
  // git tag --list prints nothing when no tag matches, so an empty answer proves that the preview
  // only named the tag.
  EXPECT_EQ(repo.git({"tag", "--list", "v1.3.0"}), "");

  auto p = flow_release::prepare_release(*ctx, "demo", Bump{Bump::minor}, false);
  ASSERT_TRUE(p) << p.error().display();
  EXPECT_EQ(p->previous, "1.2.0");
  EXPECT_EQ(p->release.version, "1.3.0");
  EXPECT_EQ(p->tag, "v1.3.0");
  EXPECT_TRUE(p->files.empty());
  EXPECT_NE(std::ranges::find(p->messages, "No project file holds the version (it comes from the git tag v1.2.0), so "
                                           "the new version becomes an annotated tag on the release's commit once its "
                                           "Ship steps have run; no file is written."),
            p->messages.end())
      << pl::json::to_compact(p->messages);
  EXPECT_FALSE(fs::exists(repo.dir() / "VERSION"));
  EXPECT_EQ(repo.git({"status", "--porcelain"}), "");
  EXPECT_EQ(repo.git({"tag", "--list", "v1.3.0"}), "") << "no tag before the work it names has run";
  EXPECT_EQ(stored_version(), "1.3.0");
  // The next look keeps the version past the tag, so the draft is continued.
  auto again = flow_release::prepare_release(*ctx, "demo", Bump{Bump::patch}, true);
  ASSERT_TRUE(again) << again.error().display();
  EXPECT_TRUE(again->reused);
  EXPECT_EQ(again->release.version, "1.3.0");
  // The run's end: the tag on the release's commit, once.
  auto tagged = flow_release::tag_release(*ctx, *ctx->store.product("demo"), p->release);
  ASSERT_TRUE(tagged) << tagged.error().display();
  EXPECT_EQ(*tagged, "v1.3.0");
  EXPECT_EQ(repo.git({"cat-file", "-t", "v1.3.0"}), "tag");  // annotated, not a light tag
  // rev-list follows the annotated tag to the commit it points at; rev-parse on the tag name would
  // give the id of the tag object instead.
  EXPECT_EQ(repo.git({"rev-list", "-n", "1", "v1.3.0"}), released);
  // The second call succeeds with an empty optional, so finishing a run twice neither fails nor
  // makes another tag. The outer star opens the Result, and the optional inside is compared.
  EXPECT_EQ(*flow_release::tag_release(*ctx, *ctx->store.product("demo"), p->release), std::nullopt);
  EXPECT_EQ(stored_version(), "1.3.0");

  // A version whose tag is already there is refused before anything is saved.
  repo.git({"tag", "v2.0.0", "v1.2.0"});
  // A real call, not a preview, so the unchanged stored version below shows that the refusal came
  // before the save.
  auto taken = flow_release::set_release(*ctx, "demo", "2.0.0", false);
  ASSERT_FALSE(taken);
  EXPECT_TRUE(taken.error().display().starts_with("The tag v2.0.0 already exists in ")) << taken.error().display();
  EXPECT_EQ(stored_version(), "1.3.0");
}

// A plain site's version stays in the records: nothing lands in the folder
// that is published.
TEST_F(Prepare, APlainSiteKeepsItsVersionInTheRecords) {
  fs::remove(repo.dir() / "package.json");
  repo.write("index.html", "<p>hi</p>\n");
  repo.commit("feat: a page");
  // The static_site stack replaces the product's stacks, and its stored version is cleared, so the
  // first version has to be given exactly.
  product.stacks = {pl::model::Stack::static_site};
  product.version.reset();
  save();
  auto first = flow_release::set_release(*ctx, "demo", "1.0.0", false);
  ASSERT_TRUE(first) << first.error().display();
  EXPECT_TRUE(first->files.empty());
  EXPECT_FALSE(first->tag);
  EXPECT_EQ(stored_version(), "1.0.0");
  // Marks the draft as published, because an empty draft of 1.0.0 would be continued by the next
  // call instead of bumped to 1.1.0.
  ASSERT_TRUE(history::save_release(ctx->store, "demo", [&] {
    Release r = releases().front();
    r.state = ReleaseState::published;
    return r;
  }()));
  auto next = flow_release::prepare_release(*ctx, "demo", Bump{Bump::minor}, false);
  ASSERT_TRUE(next) << next.error().display();
  // The bump starts from the recorded 1.0.0. SetUp's tag v1.3.0 is still in the repository, but it
  // would have led to 1.4.0.
  EXPECT_EQ(next->release.version, "1.1.0");
  EXPECT_TRUE(next->files.empty());
  EXPECT_EQ(stored_version(), "1.1.0");
  EXPECT_FALSE(fs::exists(repo.dir() / "VERSION"));
  EXPECT_EQ(repo.git({"status", "--porcelain"}), "");
}

// A save that fails after the files were written ends with the store's error
// and leaves the files with the new version.
TEST_F(Prepare, AFailedSaveKeepsTheWrittenFiles) {
  // A directory stands where the releases document belongs, so the draft cannot be written there
  // as a file.
  fs::create_directories(ctx->store.doc_path("demo", history::kReleasesDoc));
  auto p = flow_release::prepare_release(*ctx, "demo", Bump{Bump::patch}, false);
  EXPECT_FALSE(p);
  EXPECT_EQ(file("package.json"), demo_package_json("1.3.1"));
  // The library's version is saved as well, so only the draft is missing after the failure: the
  // file and the product both say 1.3.1.
  EXPECT_EQ(stored_version(), "1.3.1");
}

// The steps change one repository and store in turn, so their order matters: each answer depends
// on the tag, draft or commit that the steps before it added or removed.
TEST_F(Prepare, FirstReleaseAndSuggestedBump) {
  const auto first = [&] { return flow_release::first_release_version(*ctx, product); };
  const auto suggested = [&] {
    auto s = flow_release::suggested_bump(*ctx, product);
    return s ? s->line() : "none";
  };
  // Tagged, then a feature.
  EXPECT_EQ(first(), std::nullopt);
  EXPECT_EQ(suggested(), "1.4.0 (minor: 1 feature)");
  // An empty draft of the current version waits: no suggestion.
  ASSERT_TRUE(history::save_release(ctx->store, "demo", Release("1.3.0", Channel::stable)));
  EXPECT_EQ(suggested(), "none");
  // No tag: a first release, unless a release is recorded.
  repo.git({"tag", "-d", "v1.3.0"});
  // The tag is gone, but the draft saved above still counts as a recorded release, so this is not
  // a first release yet.
  EXPECT_EQ(first(), std::nullopt);
  ASSERT_TRUE(ctx->store.remove_doc("demo", history::kReleasesDoc));
  // With neither tag nor record, the current version itself is the first release. It is not
  // bumped, and there is no suggestion beside it.
  EXPECT_EQ(first(), "1.3.0");
  EXPECT_EQ(suggested(), "none");
  // No readable history.
  break_history();
  // Tag and record are missing just as when the answer was 1.3.0, so only the unreadable history
  // makes the difference.
  EXPECT_EQ(first(), std::nullopt);
  EXPECT_EQ(suggested(), "none");
}

// The preparation goes on without notes or commit.
TEST_F(Prepare, UnreadableHistory) {
  break_history();
  const auto p = prepare(Bump{Bump::patch}, false);
  // The patch step is given by the caller and 1.3.0 comes from package.json, so the new version
  // needs nothing from the log.
  EXPECT_EQ(p.release.version, "1.3.1");
  EXPECT_EQ(p.release.notes, "");
  EXPECT_EQ(p.release.commit, std::nullopt);
  EXPECT_EQ(file("package.json"), demo_package_json("1.3.1"));
}

TEST_F(Prepare, FirstSuggestedPreviewAndSet) {
  // Hides the fixture's product on purpose: the calls below work with the product as the store
  // returns it.
  const auto product = *ctx->store.product("demo");
  EXPECT_EQ(flow_release::first_release_version(*ctx, product), std::nullopt);
  auto s = flow_release::suggested_bump(*ctx, product);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->line(), "1.4.0 (minor: 1 feature)");
  auto preview = flow_release::prepare_release(*ctx, "demo", *pl::release::semver::bump_named("minor"), true);
  ASSERT_TRUE(preview) << preview.error().display();
  // The answer goes through its JSON form as the front ends print it.
  auto read = pl::json::from_text<flow_release::PreparedRelease>(pl::json::to_compact(*preview));
  // Reading the JSON back shows that the printed form keeps the version and the preview flag.
  ASSERT_TRUE(read) << read.error().display();
  EXPECT_EQ(read->release.version, "1.4.0");
  EXPECT_TRUE(read->preview);
  EXPECT_EQ(file("package.json"), demo_package_json("1.3.0"));
  // A real write to 1.5.0, skipping the suggested 1.4.0: an exact version need not match the
  // suggestion.
  ASSERT_TRUE(flow_release::set_release(*ctx, "demo", "1.5.0", false));
  EXPECT_EQ(file("package.json"), demo_package_json("1.5.0"));
  auto refused = flow_release::set_release(*ctx, "demo", "0.0.0", true);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(),
            "0.0.0 is a placeholder, not a release. Give a real first version, for example 0.1.0 or 1.0.0.");
}

}  // namespace
