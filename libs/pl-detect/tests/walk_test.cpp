// The folder walk, the icon search and the entry points, with stand-in
// recognisers that record which folders they were shown.
#include <gtest/gtest.h>

#include <unistd.h>

#include <sys/stat.h>

#include <stdexcept>

#include "pl/detect/detect.hpp"
#include "pl/detect/import.hpp"
#include "pl/detect/source.hpp"
#include "pl/detect/stacks.hpp"
#include "stand_ins.hpp"
#include "testkit/testkit.hpp"
#include "testkit/unprivileged.hpp"

namespace {

using namespace pl::detect;
using namespace pl::detect::stacks;
namespace model = pl::model;
namespace fs = std::filesystem;
using testkit::write_file;

// Records "rel@depth" for every folder recognised; a Dockerfile proposes a
// target and a CLAIM file claims the folder's "inner" sub-folder.
struct Walk {
  // Grows in the order of the visits and is not cleared between runs. The root has an empty
  // relative path and appears as "@0".
  std::vector<std::string> seen;
  // Counts the calls of the custom build step, which belongs to a detection as a whole and not to
  // a folder.
  int custom_builds = 0;
  // The functions stored in here hold a pointer to this object, so a Walk must stay where it was
  // made: a copy would still record into the first one.
  Recognisers rec;

  Walk() {
    rec = stand_ins::make(
        [this](const std::string& name, Acc& acc, const Dir& d) {
          // Of all recognisers this one serves as the recorder, as the walk calls it for every
          // folder it visits, whatever the folder holds.
          if (name == "python_setup") {
            seen.push_back(d.rel_dir + "@" + std::to_string(d.depth));
            std::error_code ec;  // a folder that cannot be read has no CLAIM to see
            if (fs::exists(d.folder / "CLAIM", ec)) acc.claimed.insert(d.folder / "inner");
          } else if (name == "docker") {
            // Does not look for a Dockerfile itself. It relies on the walk calling this recogniser
            // only where there is one, as the test of the notes shows.
            acc.target("docker", d.rel_dir,
                       target("docker", "Image", model::Platform::linux, model::Stack::docker, {}, {"x"}));
          }
        },
        [](const std::string&) { return false; }, [this](Acc&) { ++custom_builds; });
  }
  Detection run(const fs::path& root) { return detect_folder(root, rec); }
};

// Folders are visited one level after another, so b at depth 1 comes before a/b at depth 2. Within
// a level the order is by byte value, which puts "B" ahead of "a". a/b/c at depth 3 is the last
// level shown; a/b/c/d below it is not.
TEST(Walk, LevelByLevelToDepthThreeInByteOrder) {
  testkit::TempDir dir;
  for (const char* f : {"b/x", "a/b/c/d/x", "B/x", "a/z/x"}) write_file(dir / f, "");
  Walk w;
  w.run(dir.path());
  EXPECT_EQ(w.seen, (std::vector<std::string>{"@0", "B@1", "a@1", "b@1", "a/b@2", "a/z@2", "a/b/c@3"}));
  EXPECT_EQ(w.custom_builds, 1);
}

TEST(Walk, SkippedNames) {
  testkit::TempDir dir;
  const char* skipped[] = {"node_modules", "target",   "build",     "dist",     ".github",   "Pods",
                           "DerivedData",  "out",      "vendor",    "Vendor",   "__pycache__", "venv",
                           "Tests",        "EXAMPLES", "Docs",      "e2e",      "third_party", "testdata",
                           "MyApp.xcodeproj", "A.xcworkspace", "Assets.xcassets", "Demo.app", ".venv"};
  for (const char* name : skipped) write_file(dir / name / "x", "");
  // Near misses that must be walked. Upper and lower case matter for the build folders and the
  // bundle endings, so Build, Dist and Demo.App are ordinary folders, while Tests, EXAMPLES and
  // Docs above are skipped in any of these spellings. "testing" is no name on the list.
  for (const char* name : {"Build", "Dist", "testing", "Demo.App"}) write_file(dir / name / "x", "");
  Walk w;
  w.run(dir.path());
  EXPECT_EQ(w.seen, (std::vector<std::string>{"@0", "Build@1", "Demo.App@1", "Dist@1", "testing@1"}));
}

TEST(Walk, LinksAreNotFollowedAndUnreadableFoldersPassedOver) {
  testkit::TempDir dir;
  write_file(dir / "real/x", "");
  // Leads back to the root. If links were followed, the same tree would appear again below itself;
  // the second link would show `real` twice.
  fs::create_directory_symlink(dir.path(), dir / "loop");
  fs::create_directory_symlink(dir / "real", dir / "alias");
  write_file(dir / "locked/inner/x", "");
  // The superuser can read a folder whatever its mode, so the body has to run without those rights
  // for the mode 0 below to have an effect.
  PL_AS_UNPRIVILEGED({dir.path()}, [&] {
    ::chmod((dir / "locked").c_str(), 0);
    Walk w;
    auto d = w.run(dir.path());
    ::chmod((dir / "locked").c_str(), 0755);
    // The locked folder is still shown to the recognisers, since its parent can be read. Only what
    // lies inside it is missing.
    EXPECT_EQ(w.seen, (std::vector<std::string>{"@0", "locked@1", "real@1"}));
    // These are the two notes of a detection without targets. The folder that could not be read
    // adds none of its own.
    EXPECT_EQ(d.notes.size(), 2u);
  });
}

// app makes its claim while it is being recognised, which is before its sub-folders have their
// turn. The claim covers the whole subtree: app/inner is not shown, nor is app/inner/deeper, while
// app/other is visited as usual.
TEST(Walk, ClaimedFoldersAreNeitherRecognisedNorListed) {
  testkit::TempDir dir;
  write_file(dir / "app/CLAIM", "");
  write_file(dir / "app/inner/deeper/x", "");
  write_file(dir / "app/other/x", "");
  Walk w;
  w.run(dir.path());
  EXPECT_EQ(w.seen, (std::vector<std::string>{"@0", "app@1", "app/other@2"}));
}

TEST(Walk, NoTargetNotesOnlyWithoutTargets) {
  testkit::TempDir dir;
  Walk w;
  auto empty = w.run(dir.path());
  ASSERT_EQ(empty.notes.size(), 2u);
  EXPECT_TRUE(empty.notes[0].starts_with("No build command was found here. Add one: `portlark target add"));
  EXPECT_EQ(empty.notes[1], "Looked in " + dir.str() +
                                " and the folders below it, 3 levels deep. Skipped: node_modules, target, .git, build, "
                                "dist, Pods, DerivedData, .build, .next, .output, .svelte-kit, out, vendor, "
                                "__pycache__, .venv, venv, hidden folders, and test, example and docs folders.");
  write_file(dir / "svc/Dockerfile", "");
  // The same folder, now with one target in a sub-folder. That is enough for both notes to
  // disappear.
  auto found = w.run(dir.path());
  EXPECT_TRUE(found.notes.empty());
  ASSERT_EQ(found.targets.size(), 1u);
}

// No recogniser or reader takes the detection down: what one throws is a
// note naming the file it read last (else its folder), a file that is there
// but does not read is a note naming it, and the other recognisers, folders
// and the steps after the walk still run.
TEST(Walk, WhatARecogniserThrowsIsANoteAndTheRestIsRead) {
  testkit::TempDir dir;
  write_file(dir / "Makefile", "x:\n\ttrue\n");
  write_file(dir / "svc/Dockerfile", "");
  // The nine bytes of "[package]" take indexes 0 to 8, so the invalid byte is at index 9, the
  // number given in the note below.
  write_file(dir / "svc/Cargo.toml", std::string("[package]\xff"));
  write_file(dir / "deep/er/x", "");
  std::vector<std::string> seen;
  Recognisers rec = stand_ins::make(
      [&](const std::string& name, Acc& acc, const Dir& d) {
        if (name == "python_setup") seen.push_back(d.rel_dir);
        // Reads a file and then throws, so that the note can name the file read last.
        if (name == "rust" && d.depth == 0) {
          (void)read(d.folder / "Makefile");
          throw std::out_of_range("basic_string_view::substr: __pos (which is 1) > __size (which is 0)");
        }
        if (name == "rust") (void)read_toml(d.folder / "Cargo.toml");  // there, but no UTF-8
        // Throws something that is no std::exception, so there is no message to quote. It has read
        // no file either, and its note speaks of the folder: the Makefile read by the recogniser
        // before it must not be blamed.
        if (name == "go_module") throw 7;
        if (name == "docker")
          acc.target("docker", d.rel_dir, target("docker", "Image", model::Platform::linux, model::Stack::docker, {}, {"x"}));
      },
      [](const std::string&) { return false; }, [](Acc&) { throw std::runtime_error("custom builds fell over"); });
  // The stand-ins run only where the real walk would call them.
  write_file(dir / "Cargo.toml", "");
  write_file(dir / "go.mod", "");
  const Detection d = detect_folder(dir.path(), rec);
  // The root is on the list although two of its recognisers threw, and so are all the folders
  // below it.
  EXPECT_EQ(seen, (std::vector<std::string>{"", "deep", "svc", "deep/er"}));
  ASSERT_EQ(d.targets.size(), 1u);
  EXPECT_EQ(d.targets[0].id, "docker");
  // The notes follow the order of events: the two from the root, the one from svc, then the step
  // after the walk. As there is a target, the two notes about finding none are not added.
  EXPECT_EQ(d.notes,
            (std::vector<std::string>{
                "Portlark could not read Makefile: basic_string_view::substr: __pos (which is 1) > __size (which is 0); "
                "the rest of the folder was read.",
                "Portlark could not read this folder: an error of no known kind; the rest of the folder was read.",
                "Portlark could not read svc/Cargo.toml: invalid utf-8 sequence of 1 bytes from index 9; the rest of "
                "the folder was read.",
                "Portlark could not read this folder: custom builds fell over; the rest of the folder was read."}));
}

TEST(IconSet, LargestPngOfAnySetOutsidePrunedFolders) {
  testkit::TempDir dir;
  const std::string set = "AppIcon.appiconset";
  // The candidates are compared by size in bytes, so plain text will do as content. Here 2 bytes
  // lose to the 6 in mac, while the larger files are ruled out by their .jpg ending, a pruned or
  // hidden folder, or their depth.
  write_file(dir / "ios/App/Assets.xcassets" / set / "small.png", "12");
  write_file(dir / "mac/Assets.xcassets" / set / "big.png", "123456");
  write_file(dir / "mac/Assets.xcassets" / set / "huge.jpg", std::string(100, 'x'));
  write_file(dir / "node_modules/x" / set / "giant.png", std::string(100, 'x'));
  write_file(dir / ".hidden" / set / "giant.png", std::string(100, 'x'));
  write_file(dir / "a/b/c/d/e/f/g" / set / "deep.png", std::string(100, 'x'));  // depth 9
  EXPECT_EQ(find_appiconset(dir.path()), dir / "mac/Assets.xcassets" / set / "big.png");
  // Test and docs folders are searched here.
  write_file(dir / "docs" / set / "doc.png", std::string(50, 'x'));
  EXPECT_EQ(find_appiconset(dir.path()), dir / "docs" / set / "doc.png");
  // Depth 7 is the deepest entry looked at: a/b/c/d/e/AppIcon.appiconset/x.png.
  write_file(dir / "a/b/c/d/e" / set / "seven.png", std::string(60, 'x'));
  EXPECT_EQ(find_appiconset(dir.path()), dir / "a/b/c/d/e" / set / "seven.png");
  testkit::TempDir none;
  write_file(none / "node_modules" / set / "a.png", "x");
  EXPECT_EQ(find_appiconset(none.path()), std::nullopt);
}

// Both files are one byte long, so size cannot decide: the icon set wins over public/icon.png by
// its rank.
TEST(IconSet, JoinsTheIconsWithRankZero) {
  testkit::TempDir dir;
  write_file(dir / "public/icon.png", "p");
  write_file(dir / "x/AppIcon.appiconset/i.png", "i");
  Walk w;
  auto d = w.run(dir.path());
  EXPECT_EQ(d.icon, dir / "x/AppIcon.appiconset/i.png");
}

TEST(DetectAny, PathsThatAreNoFolder) {
  testkit::TempDir dir;
  // A path that does not exist is no failure of the call. It gives a detection with a name and a
  // single note.
  auto missing = detect_any(dir / "nosuch");
  EXPECT_EQ(missing.name, "nosuch");
  EXPECT_EQ(missing.notes, std::vector<std::string>{"Folder not found: " + (dir / "nosuch").string()});
  EXPECT_FALSE(missing.ready_made);

  write_file(dir / "notes.txt", "hello");
  auto text = detect_any(dir / "notes.txt");
  EXPECT_EQ(text.name, "notes.txt");
  EXPECT_EQ(text.notes, std::vector<std::string>{
                            "notes.txt is a file, not a project folder or a ready-made build. Choose the project "
                            "folder, or a file ending in .app .xcarchive .dmg .pkg .zip .tar.gz .tgz .ipa .apk .aab "
                            ".exe .msi .msix .msixbundle .appimage .deb .rpm .crx .xpi .crate .whl."});
  EXPECT_FALSE(text.ready_made);

  // An empty file is enough, so the ending alone makes it a ready-made build, and the ending is
  // also cut from the name.
  write_file(dir / "MyApp.dmg", "");
  auto dmg = detect_any(dir / "MyApp.dmg");
  EXPECT_EQ(dmg.name, "MyApp");
  EXPECT_TRUE(dmg.ready_made);
  EXPECT_TRUE(dmg.targets.empty());
  EXPECT_EQ(dmg.notes, std::vector<std::string>{"MyApp.dmg is a ready-made build (dmg for macOS, 0 bytes). There is "
                                                "nothing to build; add it as it is."});

  write_file(dir / "Tool.TAR.GZ", "x");
  // The double ending is removed as one, whatever its case. Cutting only the last part would leave
  // "Tool.TAR".
  EXPECT_EQ(detect_any(dir / "Tool.TAR.GZ").name, "Tool");

  // A bundle-named folder is not walked, even with a project inside.
  write_file(dir / "Demo.APP/index.html", "<html>");
  auto bundle = detect_any(dir / "Demo.APP");
  EXPECT_TRUE(bundle.targets.empty());
  EXPECT_TRUE(bundle.stacks.empty());
}

TEST(DetectAny, ZipOfUnknownPlatformGetsTheExtraNote) {
  testkit::TempDir dir;
  // The content is no archive, so nothing inside can tell the platform and only the ending is left
  // to go by.
  write_file(dir / "thing.zip", "not really a zip");
  auto d = detect_any(dir / "thing.zip");
  ASSERT_EQ(d.notes.size(), 2u) << (d.notes.empty() ? "" : d.notes[0]);
  EXPECT_TRUE(d.notes[1].starts_with("Portlark cannot tell which platform this zip is for")) << d.notes[1];
  EXPECT_EQ(d.name, "thing");
}

TEST(DetectAny, StaticSiteAndVersionEndToEnd) {
  testkit::TempDir dir;
  write_file(dir / "index.html", "<html>");
  write_file(dir / "VERSION", "1.2.3\n\n");
  auto d = detect(dir.path());
  EXPECT_EQ(d.stacks, std::vector<model::Stack>{model::Stack::static_site});
  ASSERT_EQ(d.targets.size(), 1u);
  EXPECT_EQ(d.targets[0].id, "web");
  EXPECT_EQ(d.version, "1.2.3");
  EXPECT_TRUE(d.notes.empty());
}

TEST(SeparateProjects, TextListsTenThenTheRest) {
  Detection d;
  d.found_in = {"a"};
  // A single folder is no set of separate projects, so there is no list to ask about.
  EXPECT_EQ(import::separate_projects(d, "/p"), std::nullopt);
  // Adds p0 to p10, which makes twelve with "a".
  for (int i = 0; i < 11; ++i) d.found_in.push_back("p" + std::to_string(i));
  auto projects = import::separate_projects(d, "/p");
  ASSERT_TRUE(projects);
  ASSERT_EQ(projects->size(), 12u);
  EXPECT_EQ((*projects)[0], fs::path("/p/a"));
  const std::string text = import::separate_projects_text("/p", *projects);
  EXPECT_TRUE(text.starts_with("/p holds 12 separate projects, so there is no one product to describe:\n  /p/a\n  /p/p0\n"));
  // Ten are listed, "a" and p0 to p8. That leaves p9 and p10 for "and 2 more".
  EXPECT_TRUE(text.ends_with("\n  /p/p8\n  and 2 more\nLook at each folder on its own (detect <folder>), or add each one."))
      << text;
  // A list of ten or fewer has no line counting the rest.
  EXPECT_EQ(import::separate_projects_text("/q", {fs::path("/q/x"), fs::path("/q/y")}),
            "/q holds 2 separate projects, so there is no one product to describe:\n  /q/x\n  /q/y\nLook at each folder "
            "on its own (detect <folder>), or add each one.");
}

}  // namespace

namespace {

TEST(ExpandHome, OnlyTildeAloneOrFollowedBySlash) {
  const char* home = std::getenv("HOME");
  // Must stop the test when HOME is not set, because making a path from a null pointer is
  // undefined.
  ASSERT_NE(home, nullptr);
  using pl::detect::source::expand_home;
  EXPECT_EQ(expand_home("~"), std::filesystem::path(home));
  EXPECT_EQ(expand_home("~/a/b"), std::filesystem::path(home) / "a/b");
  // Everything else comes back unchanged: another user's "~ann", a tilde that is not in front, the
  // empty text, an absolute path and a doubled tilde.
  for (const char* same : {"~ann/x", "a/~", "", "/abs", "~~"}) EXPECT_EQ(expand_home(same), std::filesystem::path(same));
}

}  // namespace
