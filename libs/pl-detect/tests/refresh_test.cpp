// Refreshing a stored product's version from its project files, and telling
// when version files disagree.
#include <gtest/gtest.h>

#include "pl/base/clock.hpp"
#include "pl/detect/refresh.hpp"
#include "pl/store/store.hpp"
#include "testkit/testkit.hpp"

namespace {

using namespace pl::detect;
using namespace pl::detect::refresh;
namespace model = pl::model;
namespace store = pl::store;
namespace fs = std::filesystem;
using testkit::write_file;

struct Library {
  testkit::TempDir dir;
  store::Store st = std::move(*store::Store::open(dir / "store"));
  fs::path project = dir / "project";

  void add(std::optional<std::string> version, model::Source source = model::Source::Local{}) {
    model::Product p;
    p.id = "demo";
    p.name = "Demo";
    p.root = project;
    p.source = std::move(source);
    p.version = std::move(version);
    p.added = "2024-01-01T00:00:00Z";
    ASSERT_TRUE(st.save_product(p));
  }
  model::Product stored() const { return *st.product("demo"); }
};

TEST(Refresh, ProjectFilesWin) {
  pl::clock::FakeClock fake;
  pl::clock::ScopedClock scoped(fake);
  Library lib;
  write_file(lib.project / "VERSION", "1.1.0\n");
  lib.add("1.0.0");
  auto r = refresh_version(lib.st, "demo");
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(r->product.version, "1.1.0");
  EXPECT_EQ(r->before, "1.0.0");
  EXPECT_EQ(r->note(), "The project files say version 1.1.0, not 1.0.0 as Portlark had it. Using 1.1.0.");
  EXPECT_EQ(r->files, (std::vector<VersionFile>{{"VERSION", VersionFormat::version_file, "1.1.0"}}));
  EXPECT_FALSE(r->ready_made);
  EXPECT_EQ(lib.stored().version, "1.1.0");
  EXPECT_EQ(lib.stored().updated, store::now_rfc3339());

  // Already in step: nothing is saved again.
  fake.advance(std::chrono::hours(1));
  r = refresh_version(lib.st, "demo");
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->before);
  EXPECT_FALSE(r->note());
  EXPECT_NE(lib.stored().updated, store::now_rfc3339());
}

TEST(Refresh, NoStoredVersionTakesTheDetectedOne) {
  Library lib;
  write_file(lib.project / "VERSION", "1.1.0\n");
  lib.add(std::nullopt);
  auto r = refresh_version(lib.st, "demo");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->product.version, "1.1.0");
  EXPECT_FALSE(r->before);
  EXPECT_FALSE(r->note());
  EXPECT_EQ(lib.stored().version, "1.1.0");
  EXPECT_TRUE(lib.stored().updated);
}

TEST(Refresh, NothingChangesWithoutAReleaseVersion) {
  Library lib;
  write_file(lib.project / "VERSION", "1.0\n");
  lib.add("1.0.0");
  auto r = refresh_version(lib.st, "demo");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->product.version, "1.0.0");
  EXPECT_FALSE(r->note());
  EXPECT_EQ(r->files.size(), 1u);
  EXPECT_FALSE(lib.stored().updated);
}

// A short marketing version is the version as written; the three fields an
// earlier release stored for it say the same, so no note says it changed.
TEST(Refresh, AShortMarketingVersionReplacesItsThreeFieldsSilently) {
  Library lib;
  write_file(lib.project / "Lark.xcodeproj/project.pbxproj", "{\n\tMARKETING_VERSION = 1.0;\n}\n");
  lib.add("1.0.0");
  auto r = refresh_version(lib.st, "demo");
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(r->product.version, "1.0");
  EXPECT_FALSE(r->before);
  EXPECT_FALSE(r->note());
  EXPECT_EQ(lib.stored().version, "1.0");

  write_file(lib.project / "Lark.xcodeproj/project.pbxproj", "{\n\tMARKETING_VERSION = 1.1;\n}\n");
  r = refresh_version(lib.st, "demo");
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(r->note(), "The project files say version 1.1, not 1.0 as Portlark had it. Using 1.1.");
}

// Version files that are there but do not read (a merge left half done, a
// file cut short) are listed with why, beside the version the stored product
// keeps; a broken example below the project says nothing of it.
TEST(Refresh, VersionFilesThatCannotBeReadAreListed) {
  Library lib;
  const std::string merged =
      "{\n  \"name\": \"demo\",\n<<<<<<< HEAD\n  \"version\": \"1.0.5\",\n=======\n  \"version\": \"1.1.0\",\n>>>>>>> "
      "main\n  \"main\": \"index.js\"\n}\n";
  struct Case {
    const char* file;
    std::string text;
    std::vector<UnreadableFile> listed;
  };
  const Case cases[] = {
      {"package.json", merged, {{"package.json", "it holds git's merge-conflict markers (<<<<<<< at line 3)"}}},
      {"package.json", R"({"name": "demo", "version": "1.0)",
       {{"package.json", "it is not JSON (EOF while parsing a string at line 1 column 32)"}}},
      {"Cargo.toml", "[package]\nname = \"demo\"\n<<<<<<< ours\nversion = \"1.0.5\"\n>>>>>>> theirs\n",
       {{"Cargo.toml", "it holds git's merge-conflict markers (<<<<<<< at line 3)"}}},
      // A "=======" alone is a heading's underline, no merge.
      {"VERSION", "1.0.0\n=======\n", {}},
      {"examples/basic/package.json", merged, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    fs::remove_all(lib.project);
    write_file(lib.project / c.file, c.text);
    lib.add("1.0.0");
    auto r = refresh_version(lib.st, "demo");
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_EQ(r->unreadable, c.listed);
    EXPECT_EQ(r->product.version, "1.0.0") << "the stored version stays, and is not what the files say";
    if (!c.listed.empty())
      EXPECT_EQ(unreadable_text(r->unreadable), c.listed[0].path + " cannot be read (" + c.listed[0].why + ")");
  }
  EXPECT_EQ(unreadable_text({}), std::nullopt);
}

TEST(Refresh, ReadyMadeBuildIsNotDetected) {
  Library lib;
  write_file(lib.project / "VERSION", "2.0.0\n");
  lib.add("1.0.0", model::Source::Artifact{lib.project / "App.zip"});
  auto r = refresh_version(lib.st, "demo");
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->ready_made);
  EXPECT_TRUE(r->files.empty());
  EXPECT_EQ(lib.stored().version, "1.0.0");
}

TEST(Refresh, UnknownProduct) {
  Library lib;
  auto r = refresh_version(lib.st, "nope");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "not found: product nope");
}

// A Go or Rust tool whose files hold no version is versioned by its release
// tags, as Go's own tools read them: the highest reachable one wins.
TEST(Refresh, ToolsWithoutAVersionFileTakeTheirNewestReachableTag) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> files;
    std::optional<std::string> prefix;
    std::optional<std::string> version;
    std::optional<std::string> tag;
  };
  const std::pair<std::string, std::string> go_mod{"go.mod", "module example.com/tool\n"};
  const std::pair<std::string, std::string> main_go{"main.go", "package main\n"};
  const Case cases[] = {
      {"a Go module", {go_mod, main_go}, std::nullopt, "0.10.0", "v0.10.0"},
      {"a tag prefix of the product's own", {go_mod, main_go}, "tool-v", "3.0.0", "tool-v3.0.0"},
      {"a Rust crate without a version",
       {{"Cargo.toml", "[package]\nname = \"tool\"\nedition = \"2021\"\n"}, {"src/main.rs", "fn main() {}\n"}},
       std::nullopt, "0.10.0", "v0.10.0"},
      {"a version file wins", {go_mod, main_go, {"VERSION", "0.4.0\n"}}, std::nullopt, "0.4.0", std::nullopt},
      {"another stack keeps to its files", {{"index.html", "<html></html>\n"}}, std::nullopt, std::nullopt,
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Library lib;
    testkit::GitRepo repo(lib.project);
    for (const auto& [name, text] : c.files) repo.write(name, text);
    repo.commit("first");
    repo.tag("v0.9.0");
    repo.git({"checkout", "-q", "-b", "side"});
    repo.commit("not on main");
    repo.tag("v2.0.0");
    repo.git({"checkout", "-q", "main"});
    repo.commit("second");
    for (const char* t : {"v0.10.0", "v1.0.0-rc.1", "v01.2.3", "release", "tool-v3.0.0"}) repo.tag(t, true);
    lib.add(std::nullopt);
    if (c.prefix) {
      auto p = lib.stored();
      p.tag_prefix = c.prefix;
      ASSERT_TRUE(lib.st.save_product(p));
    }
    auto r = refresh_version(lib.st, "demo");
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_EQ(r->product.version, c.version);
    EXPECT_EQ(lib.stored().version, c.version);
    EXPECT_EQ(r->tag, c.tag);
    EXPECT_EQ(r->tag_bump_note().has_value(), c.tag.has_value());
  }

  // A newer tag replaces the stored version with a note naming the tag.
  Library lib;
  testkit::GitRepo repo(lib.project);
  repo.write("go.mod", "module example.com/tool\n");
  repo.write("main.go", "package main\n");
  repo.commit("first");
  repo.tag("v0.2.0");
  lib.add("0.1.0");
  auto r = refresh_version(lib.st, "demo");
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(r->note(), "The git tag v0.2.0 says version 0.2.0, not 0.1.0 as Portlark had it. Using 0.2.0.");
  EXPECT_EQ(r->tag_bump_note(),
            "No project file holds the version (it comes from the git tag v0.2.0), so the new version becomes an "
            "annotated tag on the release's commit once its Ship steps have run; no file is written.");

  // A release whose tag its Ship run makes later keeps its version past the
  // newest tag while it waits; without that (a branch behind the newest
  // release, say) the tag decides, as it does for a version not past it.
  struct Held {
    const char* stored;
    bool waits;
    const char* version;
  };
  for (const Held& h : {Held{"0.2.1", true, "0.2.1"}, Held{"1.0.0", true, "1.0.0"},
                        Held{"0.3.0-beta.1", true, "0.3.0-beta.1"}, Held{"0.3.0", false, "0.2.0"},
                        Held{"0.1.9", true, "0.2.0"}, Held{"0.2.0-rc.1", true, "0.2.0"}}) {
    SCOPED_TRACE(h.stored);
    auto p = lib.stored();
    p.version = h.stored;
    ASSERT_TRUE(lib.st.save_product(p));
    ASSERT_TRUE(h.waits ? pl::detect::refresh::tag_waits(lib.st, "demo", h.stored)
                        : pl::detect::refresh::tag_made(lib.st, "demo"));
    auto kept = refresh_version(lib.st, "demo");
    ASSERT_TRUE(kept) << kept.error().display();
    EXPECT_EQ(kept->product.version, h.version);
    EXPECT_EQ(kept->note().has_value(), std::string_view(h.stored) != h.version);
    EXPECT_EQ(kept->tag, "v0.2.0");
  }

  // Outside a repository there is no tag and no version.
  Library plain;
  write_file(plain.project / "go.mod", "module example.com/tool\n");
  write_file(plain.project / "main.go", "package main\n");
  plain.add(std::nullopt);
  auto none = refresh_version(plain.st, "demo");
  ASSERT_TRUE(none) << none.error().display();
  EXPECT_FALSE(none->product.version);
  EXPECT_FALSE(none->tag);
}

TEST(Refresh, Disagreeing) {
  const VersionFile pkg{"package.json", VersionFormat::package_json, "1.2.0"};
  const VersionFile cargo{"src-tauri/Cargo.toml", VersionFormat::cargo_toml, "1.1.0"};
  const VersionFile conf{"src-tauri/tauri.conf.json", VersionFormat::tauri_conf, "1.2.0"};
  struct {
    std::vector<VersionFile> files;
    std::string text;  // of the disagreeing files
  } cases[] = {
      {{}, ""},
      {{pkg}, ""},
      {{pkg, conf}, ""},
      {{pkg, cargo}, "package.json 1.2.0, src-tauri/Cargo.toml 1.1.0"},
      {{pkg, conf, cargo}, "package.json 1.2.0, src-tauri/tauri.conf.json 1.2.0, src-tauri/Cargo.toml 1.1.0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(files_with_versions(disagreeing(c.files)), c.text);
    VersionCheck check;
    check.files = c.files;
    EXPECT_EQ(files_with_versions(check.disagreeing()), c.text);
  }
}

}  // namespace
