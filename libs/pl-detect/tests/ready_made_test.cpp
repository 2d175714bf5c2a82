// Ready-made builds as products, the refusals and warnings around them, and
// relinking a product whose folder or file moved.
#include <gtest/gtest.h>

#include "pl/base/clock.hpp"
#include "pl/detect/artifact.hpp"
#include "pl/detect/import.hpp"
#include "pl/store/store.hpp"
#include "testkit/testkit.hpp"

namespace {

using namespace pl::detect::import;
namespace model = pl::model;
namespace store = pl::store;
namespace fs = std::filesystem;
using testkit::write_file;

// The refusals are compared whole, so the order and the separators of this list must match the
// message exactly.
const std::string kEndings =
    ".app, .xcarchive, .dmg, .pkg, .zip, .tar.gz, .tgz, .ipa, .apk, .aab, .exe, .msi, .msix, .msixbundle, "
    ".appimage, .deb, .rpm, .crx, .xpi, .crate, .whl";

// The text goes in unescaped, so it must already be valid XML. An empty one gives a well-formed
// plist without any keys.
std::string xml_plist(std::string_view dict) {
  return R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0"><dict>)" +
         std::string(dict) + "</dict></plist>\n";
}

// CFBundleDisplayName "My App", CFBundleShortVersionString "1.2.0" and
// CFBundleIdentifier "dev.x.myapp" in the binary form.
std::string binary_plist() {
  const std::string_view hex =
      "62706c6973743030d30102030405065f1013434642756e646c65446973706c61794e616d655f1012434642756e646c654964656e74"
      "69666965725f101a434642756e646c6553686f727456657273696f6e537472696e67564d79204170705b6465762e782e6d7961707055"
      "312e322e30080f253a575e6a000000000000010100000000000000070000000000000000000000000000"
      "0070";
  std::string out;
  // Two hex digits make one byte. The copy into a string is needed because std::stoi takes no
  // view, and zero bytes are kept since they are appended one at a time.
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  return out;
}

// The name is pasted in unescaped, so it must need no JSON escaping. The build script and the vite
// dependency are there so that detection finds a target.
std::string vite(const char* name) {
  return std::string(R"({"name":")") + name + R"(","version":"1.0.0","scripts":{"build":"vite build"},)" +
         R"("devDependencies":{"vite":"5"}})";
}

// get_if gives null when the source is of another kind, such as a ready-made build.
bool is_local(const model::Product& p) { return p.source.get_if<model::Source::Local>() != nullptr; }

// The order of the members matters: `dir` is made from `tmp` and `st` from `dir`. They are
// destroyed in reverse, so the store is gone before its folder is removed.
struct Library {
  testkit::TempDir tmp;
  // The temporary folder may itself be reached through a link, as on macOS. Products store
  // canonical paths, so the expected paths must start from one as well.
  fs::path dir = fs::canonical(tmp.path());
  store::Store st = std::move(*store::Store::open(dir / "store"));

  // The ASSERT macros work only in functions that return nothing. A failure is therefore recorded
  // with EXPECT and an empty outcome returned, so that no missing value is read.
  ImportOutcome add_build(const fs::path& path) {
    auto r = import_artifact(st, path);
    EXPECT_TRUE(r) << r.error().display();
    return r ? *r : ImportOutcome{};
  }
  // A Vite project called `name` in the folder `folder`, added as a product.
  model::Product add_project(const std::string& folder, const char* name) {
    write_file(dir / folder / "package.json", vite(name));
    // The folder goes in with a Local source, which makes this a project that can be built, in
    // contrast to add_build.
    auto r = upsert(st, dir / folder, model::Source::Local{}, is_local);
    EXPECT_TRUE(r) << r.error().display();
    return r ? r->product : model::Product{};
  }
};

// For example, `dmg` and `macOS` give "Imported as a ready-made dmg build for macOS; ..." and so
// on.
std::string note(std::string_view kind, std::string_view platform) {
  return "Imported as a ready-made " + std::string(kind) + " build for " + std::string(platform) +
         "; Portlark can package and publish it but not rebuild it.";
}

TEST(ReadyMade, EveryKindOfBuildBecomesAProduct) {
  struct Case {
    std::string path;  // below the library's folder
    // Creates the build at the given path; some builds are folders and others single files, so
    // each case brings its own way.
    std::function<void(const fs::path&)> make;
    std::string name, id, root;  // root below the library's folder
    std::optional<std::string> version, bundle_id;
    std::string note;
  };
  // What the plist says goes before the file name: `MyApp-1.2.app` becomes `My App` with version
  // `1.2.0`. A plist under `Contents` means macOS, one at the top of the bundle iOS. Only the last
  // ending is cut, so `Release.tar.gz` is called `Release.tar`, with the id `release-tar`. A web
  // folder keeps its whole name and is its own root, while the other builds have the folder around
  // them as root. `tool-linux` has no ending and is known by its first bytes; its literal is split
  // because the `E` would otherwise be read as part of the hex escape.
  const Case cases[] = {
      {"Builds/MyApp-1.2.app",
       [](const fs::path& p) {
         write_file(p / "Contents/Info.plist",
                    xml_plist("<key>CFBundleDisplayName</key><string>My App</string><key>CFBundleShortVersionString</key>"
                              "<string>1.2.0</string><key>CFBundleIdentifier</key><string>dev.x.myapp</string>"));
       },
       "My App", "my-app", "Builds", "1.2.0", "dev.x.myapp", note("app", "macOS")},
      {"Phone.app", [](const fs::path& p) { write_file(p / "Info.plist", binary_plist()); }, "My App", "my-app", "",
       "1.2.0", "dev.x.myapp", note("app", "iOS")},
      // A plist without names: the bundle's own name without its ending.
      {"Bare.app", [](const fs::path& p) { write_file(p / "Contents/Info.plist", xml_plist("")); }, "Bare", "bare", "",
       std::nullopt, std::nullopt, note("app", "macOS")},
      {"site.v2", [](const fs::path& p) { write_file(p / "index.html", "<html></html>"); }, "site.v2", "site-v2",
       "site.v2", std::nullopt, std::nullopt, note("web", "Web")},
      {"Builds/Release.tar.gz", [](const fs::path& p) { write_file(p, "x"); }, "Release.tar", "release-tar", "Builds",
       std::nullopt, std::nullopt, note("tarball", "Package")},
      {"MyApp.dmg", [](const fs::path& p) { write_file(p, ""); }, "MyApp", "myapp", "", std::nullopt, std::nullopt,
       note("dmg", "macOS")},
      {"tool-linux", [](const fs::path& p) { write_file(p, "\x7f" "ELF...."); }, "tool-linux", "tool-linux", "",
       std::nullopt, std::nullopt, note("binary", "Command line")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // Each case gets its own library, since two of them lead to the id `my-app` and the later one
    // would be given another.
    Library lib;
    const fs::path path = lib.dir / c.path;
    c.make(path);
    const ImportOutcome out = lib.add_build(path);
    EXPECT_FALSE(out.updated);
    EXPECT_EQ(out.product.name, c.name);
    EXPECT_EQ(out.product.id, c.id);
    // Joining an empty path would add a trailing slash, and the result would not compare equal to
    // the folder.
    EXPECT_EQ(out.product.root, c.root.empty() ? lib.dir : lib.dir / c.root);
    EXPECT_EQ(out.product.source, model::Source(model::Source::Artifact{path}));
    EXPECT_EQ(out.product.version, c.version);
    EXPECT_EQ(out.product.bundle_id, c.bundle_id);
    // A ready-made build has nothing to build, so no target or stack may be recorded for it.
    EXPECT_TRUE(out.product.targets.empty());
    EXPECT_TRUE(out.product.stacks.empty());
    EXPECT_EQ(out.notes, std::vector<std::string>{c.note});
    EXPECT_EQ(lib.st.product(c.id)->name, c.name);
  }
}

TEST(ReadyMade, AddingTheSameFileAgainUpdatesItKeepingOnlyDatesEnvironmentsAndDestinations) {
  // Time stands still until it is moved by hand. The clock is put in place before the first
  // import, so that `added` is taken from it too.
  pl::clock::FakeClock fake;
  pl::clock::ScopedClock scoped(fake);
  Library lib;
  write_file(lib.dir / "Builds/MyApp.dmg", "");
  // Through a link: the canonical file is what is stored and matched.
  fs::create_directory_symlink(lib.dir / "Builds", lib.dir / "link");
  // Added through the link here and by its real path later; both must lead to the same product.
  const ImportOutcome first = lib.add_build(lib.dir / "link/MyApp.dmg");
  EXPECT_EQ(first.product.source, model::Source(model::Source::Artifact{lib.dir / "Builds/MyApp.dmg"}));
  // Sets fields of both sorts: the environment and the destination have to survive the second
  // import, while the tag prefix, icon, target and name have to be replaced.
  ASSERT_TRUE(lib.st.update_product("myapp", [](model::Product& p) {
    p.environments.push_back({"prod", {{"A", "1"}}, {}});
    p.destinations.push_back({});
    p.destinations.back().kind = "this-mac";
    p.tag_prefix = "mine-v";
    p.icon = "/no/such/icon.png";
    p.targets.push_back({});
    p.targets.back().id = "own";
    p.name = "Renamed";
  }));

  // Without this hour both imports would carry the same time, and `updated` could not be told from
  // `added`.
  fake.advance(std::chrono::hours(1));
  const ImportOutcome again = lib.add_build(lib.dir / "Builds/MyApp.dmg");
  EXPECT_TRUE(again.updated);
  EXPECT_EQ(again.notes, std::vector<std::string>{note("dmg", "macOS")});
  const model::Product stored = *lib.st.product("myapp");
  // Still one product, although it had been renamed in between: it is matched by its file and not
  // by its name.
  EXPECT_EQ(lib.st.products()->size(), 1u);
  EXPECT_EQ(stored.added, first.product.added);
  EXPECT_TRUE(stored.updated);
  EXPECT_NE(stored.updated, stored.added);
  EXPECT_EQ(stored.environments.size(), 1u);
  EXPECT_EQ(stored.destinations.size(), 1u);
  // The name is taken from the file again, and the edits that are not kept are back to empty.
  EXPECT_EQ(stored.name, "MyApp");
  EXPECT_EQ(stored.tag_prefix, std::nullopt);
  EXPECT_EQ(stored.icon, std::nullopt);
  EXPECT_TRUE(stored.targets.empty());
}

TEST(ReadyMade, ANewProductWithATakenNameGetsTheNote) {
  Library lib;
  // The project comes first and takes the id `myapp`, which leaves `myapp-2` for the build.
  lib.add_project("myapp-src", "MyApp");
  write_file(lib.dir / "MyApp.dmg", "");
  const ImportOutcome out = lib.add_build(lib.dir / "MyApp.dmg");
  EXPECT_EQ(out.product.id, "myapp-2");
  // The usual note on ready-made builds comes first and the clash second. The test stops here if
  // one is missing, because the next line reads the second.
  ASSERT_EQ(out.notes.size(), 2u);
  EXPECT_EQ(out.notes[1], "Another product is also called MyApp (id myapp, in " + (lib.dir / "myapp-src").string() +
                              "). This one is myapp-2.");
}

TEST(ReadyMade, RefusalsSaveNothing) {
  Library lib;
  write_file(lib.dir / "notes.txt", "hello");
  fs::create_directories(lib.dir / "plain-folder");
  const std::string unknown = "notes.txt is not a build Portlark knows. Use a file ending in " + kEndings +
                              " or a folder with index.html.";
  // The same sentence has to come from all three ways of asking, so that a check beforehand and
  // the import itself never disagree.
  EXPECT_EQ(not_an_artifact(lib.dir / "notes.txt"), unknown);
  EXPECT_EQ(artifact_refusal(lib.dir / "notes.txt"), unknown);
  EXPECT_EQ(import_artifact(lib.st, lib.dir / "notes.txt").error().display(), unknown);
  // A folder is taken as a web build only for its index.html; an empty one gets the same answer as
  // an unknown file.
  EXPECT_EQ(artifact_refusal(lib.dir / "plain-folder"),
            "plain-folder is not a build Portlark knows. Use a file ending in " + kEndings +
                " or a folder with index.html.");
  // The ending is a known one, so the only thing wrong is that the file is not there. This message
  // gives the full path, where the others give just the name.
  const std::string gone = "file not found: " + (lib.dir / "gone.dmg").string();
  EXPECT_EQ(artifact_refusal(lib.dir / "gone.dmg"), gone);
  EXPECT_EQ(import_artifact(lib.st, lib.dir / "gone.dmg").error().display(), gone);
  // An empty file is accepted here, as the known ending is enough.
  write_file(lib.dir / "ok.whl", "");
  EXPECT_EQ(artifact_refusal(lib.dir / "ok.whl"), std::nullopt);
  // None of the refused imports may have left a product behind.
  EXPECT_TRUE(lib.st.products()->empty());
}

TEST(ReadyMade, Warnings) {
  testkit::TempDir t;
  // Both files have the same unreadable content, so only the name can tell the platform:
  // `app-windows.zip` does and `app.zip` does not.
  write_file(t / "app.zip", "not a zip");
  write_file(t / "app-windows.zip", "not a zip");
  fs::create_directories(t / "Folder.dmg");
  const auto warnings = pl::detect::artifact::artifact_warnings(t / "app.zip");
  ASSERT_EQ(warnings.size(), 1u);
  // Only the start and the end of the warning are fixed; the wording between them may change.
  EXPECT_TRUE(warnings[0].starts_with("Portlark cannot tell which platform this zip is for")) << warnings[0];
  EXPECT_TRUE(warnings[0].ends_with("(app-windows.zip, app-linux.zip, app-android.zip) and add it again."));
  EXPECT_TRUE(pl::detect::artifact::artifact_warnings(t / "app-windows.zip").empty());
  // No regular file: hdiutil is never asked.
  EXPECT_TRUE(pl::detect::artifact::artifact_warnings(t / "Folder.dmg").empty());
  // A missing file brings no warning here; reporting it is left to artifact_refusal.
  EXPECT_TRUE(pl::detect::artifact::artifact_warnings(t / "gone.dmg").empty());
}

// ---- Relinking ---------------------------------------------------------------

const std::string kHow = "run it again with --anyway";

TEST(Relink, SameProjectOrNot) {
  struct Case {
    std::string old_folder;  // holds the product Shop
    std::string new_folder;
    const char* new_project;  // the Vite project's name there; null for an empty folder
    bool with_how;
    std::string refusal;  // empty when accepted; {new} stands for the new folder
  };
  // With a how-to sentence, a move is accepted if the project has the same name, or if the old or
  // the new folder is named after the product, upper and lower case being equal. The whole folder
  // name must match: neither `web-shop` nor `shop-new` counts for Shop, so Blog is refused there.
  // Without the sentence the same move goes through. A new place with nothing to build is refused
  // even though the old folder is called `shop`, because the product would lose its targets.
  const Case cases[] = {
      {"shop", "blog-new", "Blog", true, ""},  // the old folder was named after the product
      {"web-shop", "shop-new", "Blog", true, "{new} is a project called Blog, not Shop. That is not the same project, so "
                                             "Shop was not changed. If it is, run it again with --anyway."},
      {"web-shop", "SHOP", "Blog", true, ""},  // the new folder is named after the product
      {"web-shop", "moved", "shop", true, ""},  // the same project name in another case
      {"web-shop", "shop-new", "Blog", false, ""},
      {"shop", "empty", nullptr, true, "{new} has nothing to build in it, while Shop has targets. That is not the same "
                                       "project, so Shop was not changed. If it is, run it again with --anyway."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.old_folder + " -> " + c.new_folder);
    Library lib;
    const model::Product before = lib.add_project(c.old_folder, "Shop");
    ASSERT_EQ(before.id, "shop");
    const fs::path to = lib.dir / c.new_folder;
    // A null name leaves the new folder empty; it still has to exist, or the error would be about
    // a missing folder.
    if (c.new_project)
      write_file(to / "package.json", vite(c.new_project));
    else
      fs::create_directories(to);
    // The sentence does two jobs: its presence turns the check on, and it closes the refusal by
    // telling the person how to go ahead.
    auto r = relink_product_checked(lib.st, "shop", to, c.with_how ? std::optional(kHow) : std::nullopt);
    const model::Product stored = *lib.st.product("shop");
    if (c.refusal.empty()) {
      ASSERT_TRUE(r) << r.error().display();
      // The product is looked up by its old id, so this also shows that the id stays `shop` even
      // when the name becomes Blog.
      EXPECT_EQ(stored.root, to);
      EXPECT_EQ(r->product.root, to);
      EXPECT_EQ(r->product.name, c.new_project ? c.new_project : c.new_folder);
    } else {
      ASSERT_FALSE(r);
      std::string want = c.refusal;
      // The folder lies in a temporary place and is known only now. 5 is the length of the marker,
      // which every refusal in the table must contain, as replace throws when it is not found.
      want.replace(want.find("{new}"), 5, to.string());
      EXPECT_EQ(r.error().display(), want);
      // A refusal may not leave half a move behind: the stored root and name are still the old
      // ones.
      EXPECT_EQ(stored.root, before.root);
      EXPECT_EQ(stored.name, "Shop");
    }
  }
}

TEST(Relink, KeepsWhatThePersonSetUpAndTakesTheNewDetection) {
  Library lib;
  lib.add_project("shop", "Shop");
  // Adds what a person would set up by hand, beside the target detected from package.json: a
  // destination, a tag prefix and a target with its own id and stack.
  ASSERT_TRUE(lib.st.update_product("shop", [](model::Product& p) {
    p.destinations.push_back({});
    p.destinations.back().kind = "this-mac";
    p.tag_prefix = "shop-v";
    model::Target own;
    own.id = "mine";
    own.stack = model::Stack::other_named("Your build command");
    p.targets.push_back(own);
  }));
  // Kept for comparison, since relinking must not give the product a new date of adding.
  const std::string added = lib.st.product("shop")->added;
  fs::create_directories(lib.dir / "empty");

  // Without a how-to sentence the empty folder is taken: the detected target
  // goes, the person's own stays, and the detection's notes come back.
  auto r = relink_product(lib.st, "shop", lib.dir / "empty");
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_FALSE(r->notes.empty());
  const model::Product stored = *lib.st.product("shop");
  EXPECT_EQ(stored.id, "shop");
  EXPECT_EQ(stored.root, lib.dir / "empty");
  EXPECT_EQ(stored.added, added);
  EXPECT_TRUE(stored.updated);
  // The tag prefix stays here, whereas adding the same build a second time clears it.
  EXPECT_EQ(stored.tag_prefix, "shop-v");
  EXPECT_EQ(stored.destinations.size(), 1u);
  // One target is left of two: the detected one went with the old folder. The size is asserted
  // first because the next line reads the first element.
  ASSERT_EQ(stored.targets.size(), 1u);
  EXPECT_EQ(stored.targets[0].id, "mine");
  EXPECT_TRUE(is_local(stored));
}

TEST(Relink, BadNewPlacesChangeNothing) {
  Library lib;
  lib.add_project("shop", "Shop");
  lib.add_project("blog", "Blog");
  write_file(lib.dir / "file", "x");
  struct Case {
    std::string id;
    fs::path to;
    std::string error;
  } cases[] = {
      {"shop", lib.dir / "blog", lib.dir.string() + "/blog is already in the library as Blog (id blog)."},
      {"shop", lib.dir / "file", lib.dir.string() + "/file is a file, not a folder."},
      {"shop", lib.dir / "gone", "folder not found: " + lib.dir.string() + "/gone"},
      {"nope", lib.dir / "blog", "not found: product nope"},
  };
  // Comparing the library file byte for byte also catches a save that changes nothing but a date.
  const std::string before = testkit::read_file(lib.st.library_path());
  for (const auto& c : cases) {
    auto r = relink_product(lib.st, c.id, c.to);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), c.error);
  }
  EXPECT_EQ(testkit::read_file(lib.st.library_path()), before);
  // Its own folder again is no clash.
  EXPECT_TRUE(relink_product_checked(lib.st, "shop", lib.dir / "shop", kHow));
}

TEST(Relink, AReadyMadeBuildFollowsItsFile) {
  Library lib;
  write_file(lib.dir / "old/MyApp.dmg", "");
  lib.add_build(lib.dir / "old/MyApp.dmg");
  // A setting made by hand, to show that it survives the move.
  ASSERT_TRUE(lib.st.update_product("myapp", [](model::Product& p) { p.tag_prefix = "kept-v"; }));
  write_file(lib.dir / "new/MyApp 2.dmg", "");
  write_file(lib.dir / "new/notes.txt", "x");
  const std::string before = testkit::read_file(lib.st.library_path());

  // The how-to sentence is passed but does not appear in the answer: unlike a doubtful project, a
  // file of unknown kind cannot be forced through.
  auto bad = relink_product_checked(lib.st, "myapp", lib.dir / "new/notes.txt", kHow);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().display(), "notes.txt is not a ready-made build Portlark knows.");
  bad = relink_product(lib.st, "myapp", lib.dir / "new/gone.dmg");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().display(), "file not found: " + (lib.dir / "new/gone.dmg").string());
  // Checked after both failures, so neither the wrong kind nor the missing file may have written
  // to the library.
  EXPECT_EQ(testkit::read_file(lib.st.library_path()), before);

  auto r = relink_product_checked(lib.st, "myapp", lib.dir / "new/MyApp 2.dmg", kHow);
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_TRUE(r->notes.empty());
  const model::Product stored = *lib.st.product("myapp");
  // The root follows the file into its new folder, and the source holds the full path with the new
  // file name.
  EXPECT_EQ(stored.root, lib.dir / "new");
  EXPECT_EQ(stored.source, model::Source(model::Source::Artifact{lib.dir / "new/MyApp 2.dmg"}));
  // The name stays `MyApp` although the file is now `MyApp 2.dmg`. A relinked project folder, by
  // contrast, takes the name found in its new place.
  EXPECT_EQ(stored.name, "MyApp");
  EXPECT_EQ(stored.tag_prefix, "kept-v");
  EXPECT_TRUE(stored.updated);
}

}  // namespace
