// ditto commands, platforms, the extension's copy and its manifest.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "extension_fixture.hpp"
#include "pl/json/json.hpp"
#include "pl/package/formats.hpp"
#include "pl/package/zip.hpp"
#include "testkit/job.hpp"
#include "testkit/testkit.hpp"
#include "testkit/unprivileged.hpp"

namespace {

namespace fs = std::filesystem;
namespace zip = pl::package::zip;
using pl::model::Platform;
using testkit::write_file;

// Every entry below `dir` as "path" for files, "path/" for folders, sorted.
std::vector<std::string> tree(const fs::path& dir) {
  // A link to a folder comes out as "name/" with nothing below it, because is_directory follows
  // the link and the iterator does not. The iteration order is unspecified, so a comparison with a
  // literal list needs the sort.
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    out.push_back(fs::relative(e.path(), dir).string() + (e.is_directory() ? "/" : ""));
  std::ranges::sort(out);
  return out;
}

// The commands are built and compared, not run, so /o need not exist. What the path is on disk
// picks the flags: a folder gets --sequesterRsrc and --keepParent, a file gets --norsrc.
TEST(ZipCommand, AFolderKeepsItselfAtTheTopAndAFileIsArchivedAsItself) {
  testkit::TempDir t;
  fs::create_directories(t / "Notes.app/Contents");
  write_file(t / "tool", "#!/bin/sh\n");
  fs::create_symlink(t / "tool", t / "link");
  struct Case {
    fs::path source;
    std::vector<std::string> args;
  } cases[] = {
      {t / "Notes.app", {"-c", "-k", "--sequesterRsrc", "--keepParent", (t / "Notes.app").string(), "/o/x.zip"}},
      {t / "tool", {"-c", "-k", "--norsrc", (t / "tool").string(), "/o/x.zip"}},
      // A link to a file is a file; a missing path is archived as a folder would be.
      {t / "link", {"-c", "-k", "--norsrc", (t / "link").string(), "/o/x.zip"}},
      {t / "gone", {"-c", "-k", "--sequesterRsrc", "--keepParent", (t / "gone").string(), "/o/x.zip"}},
  };
  for (const auto& c : cases) {
    auto cmd = zip::zip_command(c.source, "/o/x.zip");
    EXPECT_EQ(cmd.program, "ditto");
    EXPECT_EQ(cmd.args, c.args) << c.source;
    EXPECT_TRUE(cmd.cwd.empty() && cmd.env.empty());
  }
  // The contents form has no --keepParent although its source is a folder. The byte FF cannot
  // occur in UTF-8, so in the argument it becomes the replacement character U+FFFD, encoded as EF
  // BF BD.
  auto contents = zip::zip_contents_command(t / "Notes.app", std::string("/o/e\xff.zip"));
  EXPECT_EQ(contents.args, (std::vector<std::string>{"-c", "-k", "--norsrc", (t / "Notes.app").string(),
                                                     "/o/e\xEF\xBF\xBD.zip"}));
}

TEST(ZipPlatform, AppsExtensionsAndPackages) {
  testkit::TempDir t;
  write_file(t / "ext/manifest.json", "{}");
  fs::create_directories(t / "linked");
  fs::create_symlink(t / "ext/manifest.json", t / "linked/manifest.json");
  fs::create_directories(t / "Notes.app");
  // The .app ending outranks a manifest: with this file inside, Notes.app is still mac_o_s.
  // Missing.app shows that the name is enough with nothing on disk. The spelling with a trailing
  // slash needs its own case because std::filesystem gives such a path an empty filename. Capitals
  // do not match, so Notes.APP falls through to package.
  write_file(t / "Notes.app/manifest.json", "{}");
  struct Case {
    fs::path path;
    Platform want;
  } cases[] = {
      {t / "Notes.app", Platform::mac_o_s},
      {t / "Missing.app", Platform::mac_o_s},
      {(t / "Notes.app").string() + "/", Platform::mac_o_s},
      {t / "Notes.APP", Platform::package},
      {t / "Notes.app.zip", Platform::package},
      {t / "ext", Platform::browser_extension},
      {t / "linked", Platform::package},  // a linked manifest is not packed
      {t / "ext/manifest.json", Platform::package},
      {t / "nothing", Platform::package},
  };
  for (const auto& c : cases) EXPECT_EQ(zip::platform_of(c.path), c.want) << c.path;
}

TEST(Manifest, ReadsJsonAndAnswersNullForAnythingElse) {
  testkit::TempDir t;
  write_file(t / "ok/manifest.json", R"({"name":"Notes","icons":{"16":"icons/16.png"}})");
  write_file(t / "bad/manifest.json", "{\"name\":");
  // The JSON is well formed except that byte E9 followed by a quote is not valid UTF-8.
  write_file(t / "latin1/manifest.json", "{\"name\":\"\xe9\"}");
  // Valid JSON of 8 + 1048576 + 2 = 1048586 bytes, just over 1 MiB, so its size is what gets it
  // refused.
  write_file(t / "big/manifest.json", "{\"pad\":\"" + std::string(1 << 20, 'x') + "\"}");
  fs::create_directories(t / "link");
  fs::create_symlink(t / "ok/manifest.json", t / "link/manifest.json");
  fs::create_directories(t / "folder/manifest.json");
  // "name" stays ahead of "icons", so this also pins that the members keep the order of the file.
  EXPECT_EQ(pl::json::to_compact(pl::package::formats::manifest_of(t / "ok")),
            R"({"name":"Notes","icons":{"16":"icons/16.png"}})");
  for (const char* dir : {"bad", "latin1", "big", "link", "folder", "missing"})
    EXPECT_TRUE(pl::package::formats::manifest_of(t / dir).is_null()) << dir;
}

// Member order matters: ext and out are built from t, so t has to be declared first. The sample
// brings two files, manifest.json and icons/16.png, and the counts expected below are those two
// plus what a test adds. out is just a path until a copy creates it.
struct Extension {
  testkit::TempDir t;
  fs::path ext = t / "ext";
  fs::path out = t / "out";
  Extension() { package_tests::write_sample_extension(ext); }
};

TEST(CopyExtension, LeavesOutWhatDoesNotBelongInAStorePackage) {
  Extension e;
  write_file(e.ext / "lib/node_modules/y.js", "");
  write_file(e.ext / "lib/a.js", "");
  write_file(e.ext / "Key.ZIP", "");
  write_file(e.ext / "dist/portlark/1.0/old.zip", "");
  // Of the four added files lib/a.js alone survives, so 2 + 1 = 3; folders are not counted.
  // node_modules is dropped below the top level too, an ending in capitals still marks an archive,
  // and dist goes as a whole, folder included.
  auto n = zip::copy_extension(e.ext, e.out);
  ASSERT_TRUE(n) << n.error().display();
  EXPECT_EQ(*n, 3u);
  EXPECT_EQ(tree(e.out), (std::vector<std::string>{"icons/", "icons/16.png", "lib/", "lib/a.js", "manifest.json"}));
  EXPECT_EQ(testkit::read_file(e.out / "icons/16.png"), "icons/16.png");
}

TEST(CopyExtension, AReferencedTopFolderStaysButNotThePackagesBelowIt) {
  Extension e;
  // Naming dist/background.js here is what keeps dist, while build, which the manifest does not
  // mention, is dropped. dist/portlark goes either way, even notes.txt, which is no archive.
  write_file(e.ext / "manifest.json", R"({"background":{"service_worker":"dist/background.js"}})");
  write_file(e.ext / "dist/background.js", "");
  write_file(e.ext / "dist/portlark/1.0/Notes 1.0 chrome.zip", "");
  write_file(e.ext / "dist/portlark/1.0/notes.txt", "");
  write_file(e.ext / "build/x.js", "");
  ASSERT_EQ(zip::copy_extension(e.ext, e.out).value_or(0), 3u);
  EXPECT_EQ(tree(e.out), (std::vector<std::string>{"dist/", "dist/background.js", "icons/", "icons/16.png",
                                                   "manifest.json"}));
}

TEST(CopyExtension, TheFolderToLeaveOutIsKnownUnderAnySpelling) {
  Extension e;
  write_file(e.ext / "packages/1.0/old.txt", "");
  write_file(e.ext / "packages-more/a.txt", "");
  fs::create_symlink(e.ext, e.t / "via-link");
  // Three spellings of one folder: plain, through a link to the extension, and with "..".
  // Comparing the paths as text would miss the last two, and comparing by prefix would wrongly
  // drop packages-more.
  for (const fs::path& leave : {e.ext / "packages", e.t / "via-link/packages", e.ext / "icons/../packages"}) {
    // Files left by the previous round would otherwise blur what this one copied.
    fs::remove_all(e.out);
    ASSERT_EQ(zip::copy_extension(e.ext, e.out, leave).value_or(0), 3u) << leave;
    EXPECT_FALSE(fs::exists(e.out / "packages")) << leave;
    EXPECT_TRUE(fs::exists(e.out / "packages-more/a.txt")) << leave;
  }
  // An empty folder to leave out leaves nothing out.
  fs::remove_all(e.out);
  // The three files of the loop plus packages/1.0/old.txt.
  EXPECT_EQ(zip::copy_extension(e.ext, e.out, fs::path()).value_or(0), 4u);
  // Nor is a destination inside the extension copied into itself.
  EXPECT_EQ(zip::copy_extension(e.ext, e.ext / "copy").value_or(0), 4u);
  EXPECT_FALSE(fs::exists(e.ext / "copy/copy"));
}

TEST(CopyExtension, CopiesPlainFilesWithTheirPermissionsAndNothingElse) {
  Extension e;
  write_file(e.ext / "run.sh", "#!/bin/sh\n");
  fs::permissions(e.ext / "run.sh", fs::perms(0751));
  write_file(e.ext / "read-only.txt", "r");
  fs::permissions(e.ext / "read-only.txt", fs::perms(0444));
  fs::create_symlink(e.ext / "manifest.json", e.ext / "link.json");
  fs::create_directory_symlink(e.ext / "icons", e.ext / "linked-icons");
  // Opening a pipe for reading blocks until a writer appears, so the copy has to go by the file
  // type before it opens anything.
  ASSERT_EQ(::mkfifo((e.ext / "pipe").c_str(), 0644), 0);
  fs::create_directories(e.ext / "empty");
  // Under this mask a new file gets at most 0751 & ~077 = 0700, so the modes below match only if
  // the copy sets them explicitly. The mask belongs to the whole process, hence it is put back
  // before an assertion on the result can leave the test.
  const mode_t old = ::umask(077);
  auto n = zip::copy_extension(e.ext, e.out);
  ::umask(old);
  ASSERT_TRUE(n) << n.error().display();
  EXPECT_EQ(*n, 4u);
  EXPECT_EQ(tree(e.out), (std::vector<std::string>{"empty/", "icons/", "icons/16.png", "manifest.json",
                                                   "read-only.txt", "run.sh"}));
  EXPECT_EQ(fs::status(e.out / "run.sh").permissions(), fs::perms(0751));
  EXPECT_EQ(fs::status(e.out / "read-only.txt").permissions(), fs::perms(0444));
  EXPECT_EQ(testkit::read_file(e.out / "run.sh"), "#!/bin/sh\n");
}

TEST(CopyExtension, AFolderThatCannotBeListedEndsTheCopy) {
  Extension e;
  auto missing = zip::copy_extension(e.t / "none", e.out);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(), "cannot read the extension folder: " + (e.t / "none").string() +
                                           ": No such file or directory (os error 2)");
  // Root can list a folder whatever its mode, so the refusal shows up for an ordinary user only.
  PL_AS_UNPRIVILEGED({e.t.path()}, [&] {
    fs::create_directories(e.ext / "locked");
    fs::permissions(e.ext / "locked", fs::perms::none);
    auto n = zip::copy_extension(e.ext, e.out);
    // Opened again before the assertions, so the folder can be cleaned up even when one of them
    // leaves the lambda early.
    fs::permissions(e.ext / "locked", fs::perms::owner_all);
    ASSERT_FALSE(n);
    EXPECT_EQ(n.error().display(),
              "cannot read the extension folder: " + (e.ext / "locked").string() + ": Permission denied (os error 13)");
  });
}

TEST(MakeExtensionZip, WithoutAManifestNothingIsMade) {
  testkit::TempDir t;
  testkit::TestJob job;
  write_file(t / "ext/icons/16.png", "");
  // A folder named manifest.json does not count as a manifest. The refusal comes before any side
  // effect checked here: the archive's parent folder is not created and the log stays empty.
  fs::create_directories(t / "ext/manifest.json");
  auto made = zip::make_extension_zip(t / "ext", t / "out/ext.zip", job.ctx());
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().display(), "not found: manifest.json in " + (t / "ext").string());
  EXPECT_FALSE(fs::exists(t / "out"));
  EXPECT_EQ(job.log_text(), "");
}

}  // namespace
