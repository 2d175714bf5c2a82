// What a build made: output patterns over trees whose modification times are
// set relative to the build's start, and the words for the result.
#include <fcntl.h>

#include <algorithm>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "pl/build/artifacts.hpp"
#include "pl/json/json.hpp"
#include "testkit/testkit.hpp"
#include "testkit/unprivileged.hpp"

namespace fs = std::filesystem;
namespace build = pl::build;
using namespace std::chrono_literals;
using Time = pl::clock::SystemTime;

namespace {

// A whole second plus a half, so that the 1.5 s cases sit exactly between.
const Time kStart = Time(std::chrono::seconds(1'800'000'000) + 500ms);

// Sets access and modification time alike, to the nanosecond. AT_SYMLINK_NOFOLLOW stamps a link
// itself, not what it points to. The ASSERT leaves only this helper, so the calling test goes on
// after a failure.
void set_mtime(const fs::path& p, Time t) {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  struct timespec ts[2];
  ts[0].tv_sec = ns / 1'000'000'000;
  ts[0].tv_nsec = ns % 1'000'000'000;
  ts[1] = ts[0];
  ASSERT_EQ(utimensat(AT_FDCWD, p.c_str(), ts, AT_SYMLINK_NOFOLLOW), 0) << p;
}

// The time is set after the write, which would otherwise reset it. Creating a file also renews its
// folder's time, so tests that care about folder times set them after their files.
void file_at(const fs::path& p, Time t, std::string_view text = "abc") {
  testkit::write_file(p, text);
  set_mtime(p, t);
}

// Without commands the target stands for one whose files are ready-made; the platform is fixed so
// that the tests can compare it in the records.
pl::model::Target target(std::vector<std::string> outputs, bool has_commands = true) {
  pl::model::Target t;
  t.id = "zip";
  t.name = "Zip";
  t.platform = pl::model::Platform::linux;
  if (has_commands) t.build = {pl::model::CommandSpec("make", {})};
  t.outputs = std::move(outputs);
  return t;
}

// The expected sha256 for files holding file_at's default text, "abc".
constexpr std::string_view kAbc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

}  // namespace

TEST(Collect, TellsNewFromUpToDateFiles) {
  testkit::TempDir root;
  file_at(root / "dist/app.zip", kStart + 1s);
  file_at(root / "old/a.tool", kStart - 3s);
  // 1.5 s before the start still counts as written by this build, unlike the 3 s of old/a.tool; so
  // only the latter gets a note.
  file_at(root / "recent/b.tool", kStart - 1500ms);
  // The first two patterns match the same file, which must be recorded once: four patterns, three
  // files.
  auto got = build::collect_artifacts(root.path(), target({"dist/*.zip", "dist/app.zip", "old/*", "recent/*"}), kStart);
  ASSERT_EQ(got.files.size(), 3u);
  EXPECT_EQ(got.files[0].path, root / "dist/app.zip");
  EXPECT_EQ(got.files[0].sha256, std::string(kAbc));
  EXPECT_EQ(got.files[0].platform, pl::model::Platform::linux);
  // Compares a whole record: the kind is the extension without its dot, and 3 is the size of
  // "abc".
  EXPECT_EQ(got.files[1], (pl::model::Artifact{root / "old/a.tool", "tool", pl::model::Platform::linux, 3,
                                               std::string(kAbc)}));
  EXPECT_EQ(got.files[2].path, root / "recent/b.tool");
  EXPECT_EQ(got.notes, std::vector<std::string>{"old/a.tool is up to date: this build did not need to rewrite it."});
  EXPECT_TRUE(got.unmatched.empty());

  // A ready-made file (no build commands) is never called up to date.
  EXPECT_TRUE(build::collect_artifacts(root.path(), target({"old/*"}, false), kStart).notes.empty());
}

TEST(Collect, AFolderIsUpToDateOnlyWhenNothingInsideWasRewritten) {
  testkit::TempDir root;
  // The build rewrote public/index.html in place: the folder's own time stays old.
  file_at(root / "public/index.html", kStart + 2s);
  // Inside public only index.html is new; css and its file are old, so that one file has to be
  // enough to make the folder count as rewritten.
  file_at(root / "public/css/site.css", kStart - 60s);
  // Folder times are set once the files are in place, since creating an entry renews the time of
  // the folder it goes into.
  set_mtime(root / "public/css", kStart - 60s);
  set_mtime(root / "public", kStart - 60s);
  // Here only a file two levels down changed.
  file_at(root / "site/a/b/page.html", kStart + 1s);
  // With all three folders set back, the change can be found only by looking at the file itself,
  // not at any folder's time.
  for (const auto* dir : {"site/a/b", "site/a", "site"}) set_mtime(root / dir, kStart - 60s);
  file_at(root / "old/index.html", kStart - 60s);
  set_mtime(root / "old", kStart - 60s);
  auto got = build::collect_artifacts(root.path(), target({"public", "site", "old"}), kStart);
  ASSERT_EQ(got.files.size(), 3u);
  // All three folders have old times of their own, yet only old has no newer file inside, so it
  // alone gets the note.
  EXPECT_EQ(got.notes, std::vector<std::string>{"old is up to date: this build did not need to rewrite it."});
}

TEST(Collect, NewestOfSeveralAndTheLastOfEqualTimes) {
  testkit::TempDir root;
  // The newest file, b, is neither first nor last by name or by order of writing, so only its time
  // can single it out.
  file_at(root / "out/a.dmg", kStart + 5s);
  file_at(root / "out/b.dmg", kStart + 9s);
  file_at(root / "out/c.dmg", kStart + 1s);
  file_at(root / "same/x.dmg", kStart);
  file_at(root / "same/y.dmg", kStart);
  // Puts an older file one level down: the ** pattern matches it along with x and y, and its place
  // must not make it win. Between x and y, which share a time, the later name is taken.
  file_at(root / "same/sub/z.dmg", kStart - 60s);
  auto got = build::collect_artifacts(root.path(), target({"out/*.dmg", "same/**/*.dmg"}), kStart);
  ASSERT_EQ(got.files.size(), 2u);
  EXPECT_EQ(got.files[0].path, root / "out/b.dmg");
  EXPECT_EQ(got.files[1].path, root / "same/y.dmg");
}

// An extension's output pattern may match many folders (one per browser, or
// every folder below the output): the one taken holds manifest.json, the
// newest of those; without any such folder the pattern works as for others.
TEST(Collect, AnExtensionIsTheFolderItsManifestIsIn) {
  // The times are chosen to mislead: pages (+9 s) and production (+8 s) are both newer than
  // firefox (+2 s) and chrome (+1 s), but neither holds a manifest.json. Going by time alone would
  // take pages; among the folders with a manifest, firefox is the newest.
  testkit::TempDir root;
  file_at(root / "dist/production/chrome/manifest.json", kStart + 1s);
  file_at(root / "dist/production/firefox/manifest.json", kStart + 2s);
  file_at(root / "dist/production/firefox/pages/options.html", kStart + 3s);
  // From here on nothing more is created in the tree, so the folder times set in these lines stay
  // as they are until the collecting.
  set_mtime(root / "dist/production/firefox/pages", kStart + 9s);
  set_mtime(root / "dist/production/chrome", kStart + 1s);
  set_mtime(root / "dist/production/firefox", kStart + 2s);
  set_mtime(root / "dist/production", kStart + 8s);
  set_mtime(root / "dist", kStart + 8s);
  pl::model::Target addon = target({"dist/**/", "dist/production/*"});
  // The platform is what turns on the manifest rule; the same tree is collected again below with
  // the linux platform of target().
  addon.platform = pl::model::Platform::browser_extension;
  auto got = build::collect_artifacts(root.path(), addon, kStart);
  ASSERT_EQ(got.files.size(), 1u);  // both patterns take the same folder
  EXPECT_EQ(got.files[0].path, root / "dist/production/firefox");
  EXPECT_EQ(got.files[0].kind, "folder");

  // Another platform's target takes the newest folder, manifest or not.
  got = build::collect_artifacts(root.path(), target({"dist/**/"}), kStart);
  ASSERT_EQ(got.files.size(), 1u);
  // With no manifest rule, pages wins by its +9 s.
  EXPECT_EQ(got.files[0].path, root / "dist/production/firefox/pages");
}

TEST(Collect, TheFolderItselfOddFolderNamesAndWhatMatchesNothing) {
  testkit::TempDir parent;
  // The folder's own name holds pattern characters. Read as a pattern, "we[ir]d*" would match the
  // sibling "weid"; only the outputs may be treated as patterns, not the root they are joined to.
  const fs::path root = parent / "we[ir]d*";
  file_at(root / "dist/app.zip", kStart + 1s);
  file_at(parent / "weid/dist/app.zip", kStart + 1s);  // reached only if the folder name acted as a pattern
  set_mtime(root, kStart - 10s);
  // "dist/[" is a pattern with an unclosed bracket: it has to end up among the unmatched ones, as
  // a pattern without a match does, and not stop the others.
  auto got = build::collect_artifacts(root, target({".", "dist/*.zip", "dist/[", "missing/*.zip"}), kStart);
  ASSERT_EQ(got.files.size(), 2u);
  EXPECT_EQ(got.files[0].path, root);
  EXPECT_EQ(got.files[0].kind, "folder");
  // A folder is recorded without a digest.
  EXPECT_FALSE(got.files[0].sha256);
  EXPECT_EQ(got.files[1].path, root / "dist/app.zip");
  EXPECT_TRUE(got.notes.empty());  // "." never gets a note
  // Unmatched patterns are reported as they were written and in the order of the outputs.
  EXPECT_EQ(got.unmatched, (std::vector<std::string>{"dist/[", "missing/*.zip"}));
  // The root is put into words rather than shown as a path, and is not counted among the files.
  EXPECT_EQ(build::built_what(root, got.files), "the project folder and 1 file");
  // An empty result still writes all three lists, so a reader of the JSON finds each key.
  EXPECT_EQ(pl::json::to_compact(build::Collected{}), R"({"files":[],"notes":[],"unmatched":[]})");
}

TEST(Collect, WhatCannotBeReadGivesFewerOrLeanerRecords) {
  testkit::TempDir root;
  fs::create_directories(root / "dist");
  // The link's target does not exist, so the pattern that matches only this link counts as
  // unmatched.
  fs::create_symlink(root / "gone.zip", root / "dist/dangling.zip");
  // Opening a pipe for reading waits until someone writes to it. If the collector tried to hash
  // this one, the test would hang instead of failing.
  ASSERT_EQ(mkfifo((root / "dist/pipe.bin").c_str(), 0600), 0);
  file_at(root / "dist/locked.dat", kStart + 1s);
  // Root may read a file whatever its permission bits say, so the check for the locked file means
  // something only as an ordinary user.
  PL_AS_UNPRIVILEGED({root.path()}, [&] {
    fs::permissions(root / "dist/locked.dat", fs::perms::none);
    auto got = build::collect_artifacts(root.path(), target({"dist/*.zip", "dist/*.bin", "dist/*.dat"}), kStart);
    EXPECT_EQ(got.unmatched, std::vector<std::string>{"dist/*.zip"});
    ASSERT_EQ(got.files.size(), 2u);
    EXPECT_EQ(got.files[0].kind, "bin");
    EXPECT_FALSE(got.files[0].sha256);  // not a regular file: never opened
    // The size comes from the file's metadata, which needs no right to read the content; so the
    // record stays, only without a digest.
    EXPECT_EQ(got.files[1].size, 3u);
    // A reader the permissions hold back fails to hash.
    EXPECT_FALSE(got.files[1].sha256);
  });
}

// A link the project holds (a cloned repository's own) that leads out of
// the product's folder, or a pattern that climbs out, is never taken as
// what the build made, however the pattern reaches it: the newest match inside the folder is, else nothing,
// and a note says which link was passed over. Links that stay inside count.
TEST(Collect, LinksLeadingOutOfTheFolderAreNotTaken) {
  testkit::TempDir root, elsewhere;
  // The files outside are 5 s past the start and those inside 1 s, so choosing the newest match
  // without looking where it lies would take the outside ones.
  file_at(elsewhere / "id_ed25519", kStart + 5s);
  file_at(elsewhere / "keys/app.zip", kStart + 5s);
  file_at(root / "dist/app.zip", kStart + 1s);
  file_at(root / "build/inner/app.zip", kStart + 1s);
  // Three links: a file link and a folder link that lead out, and a folder link, linked, that
  // leads to another place within the root.
  fs::create_symlink(elsewhere / "id_ed25519", root / "dist/newest.zip");
  fs::create_directory_symlink(elsewhere / "keys", root / "out");
  fs::create_directory_symlink(root / "build/inner", root / "linked");
  // taken lists the expected paths and unmatched the patterns left without any; what names the row
  // in failure messages and also marks the one row that expects no note.
  struct Case {
    const char* what;
    std::vector<std::string> outputs;
    std::vector<fs::path> taken;
    std::vector<std::string> unmatched;
  };
  // The first row differs from the other outward ones: the link is passed over, but a proper file
  // matches too, so the pattern still counts as matched. In the rest nothing inside is left to
  // take, and the pattern is reported as unmatched.
  const Case cases[] = {
      {"a file link among the matches", {"dist/*.zip"}, {root / "dist/app.zip"}, {}},
      {"the link named itself", {"dist/newest.zip"}, {}, {"dist/newest.zip"}},
      {"a folder link on the way", {"out/*.zip"}, {}, {"out/*.zip"}},
      {"a folder link matched whole", {"out"}, {}, {"out"}},
      {"a pattern that climbs out", {"../" + elsewhere.path().filename().string() + "/keys/*.zip"}, {},
       {"../" + elsewhere.path().filename().string() + "/keys/*.zip"}},
      {"a link that stays inside", {"linked/*.zip"}, {root / "linked/app.zip"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto got = build::collect_artifacts(root.path(), target(c.outputs), kStart);
    std::vector<fs::path> taken;
    for (const auto& f : got.files) taken.push_back(f.path);
    EXPECT_EQ(taken, c.taken);
    EXPECT_EQ(got.unmatched, c.unmatched);
    // Looks for a part of the wording only, so the rest of the note can change without touching
    // this test.
    const bool noted = std::any_of(got.notes.begin(), got.notes.end(), [](const std::string& n) {
      return n.find("leads outside the product's folder") != std::string::npos;
    });
    // Each row but the last must bring a note, even the first, where a file was found all the
    // same.
    EXPECT_EQ(noted, std::string_view(c.what) != "a link that stays inside") << testing::PrintToString(got.notes);
    // A note may name the link or the pattern, but must not give away the full path of the folder
    // outside.
    for (const auto& n : got.notes) EXPECT_EQ(n.find(elsewhere.path().string()), std::string::npos) << n;
  }
}

TEST(WrittenFolder, FirstUsualFolderThisBuildWroteInto) {
  testkit::TempDir root;
  EXPECT_EQ(build::written_output_folder(root.path(), kStart), std::nullopt);
  // A usual folder that exists but has had nothing written to it since the start does not count.
  file_at(root / "out/old.txt", kStart - 60s);
  set_mtime(root / "out", kStart - 60s);
  EXPECT_EQ(build::written_output_folder(root.path(), kStart), std::nullopt);
  // The folder's own time is old, so build is found through the file inside, with the same 1.5 s
  // allowance as in the Collect tests.
  file_at(root / "build/new.txt", kStart - 1500ms);
  set_mtime(root / "build", kStart - 60s);
  EXPECT_EQ(build::written_output_folder(root.path(), kStart), "build");
  fs::create_directories(root / "dist");  // the folder itself is new, and comes first
  // An empty dist is enough: its own time, 1 s before the start, lies within the allowance. build
  // still qualifies, so this also shows that dist is tried before it.
  set_mtime(root / "dist", kStart - 1s);
  EXPECT_EQ(build::written_output_folder(root.path(), kStart), "dist");
  testkit::write_file(root / "public", "a file, not a folder");
  // A root that does not exist gives no folder rather than an error.
  EXPECT_EQ(build::written_output_folder(root / "nowhere", kStart), std::nullopt);
}

TEST(Words, BuiltWhatDisplayRelAndOffHost) {
  testkit::TempDir root;
  fs::create_directories(root / "dist");
  // Fills in only the path. Of the paths used, dist exists on disk and the zips do not; dist is
  // shown by name with a slash, the zips are just counted.
  auto files = [&](std::vector<fs::path> paths) {
    std::vector<pl::model::Artifact> out;
    for (auto& p : paths) {
      pl::model::Artifact a;
      a.path = p;
      out.push_back(std::move(a));
    }
    return out;
  };
  EXPECT_EQ(build::built_what(root.path(), files({root / "dist", root / "a.zip", root / "b.zip"})), "dist/ and 2 files");
  EXPECT_EQ(build::built_what(root.path(), files({root / "dist"})), "dist/");
  // No files at all still gives a phrase, one that fits into "Built 0 files in 1.2 s".
  EXPECT_EQ(build::built_what(root.path(), files({})), "0 files");
  EXPECT_EQ(build::built_what(root.path(), files({root / "a.zip"})), "1 file");
  // The same folder that was shown as dist/ above is called the project folder once it is the
  // root.
  EXPECT_EQ(build::built_what(root / "dist", files({root / "dist"})), "the project folder");

  EXPECT_EQ(build::display_rel("/p/app", "/p/app/dist/a.zip"), "dist/a.zip");
  // A slash at the end of the root makes no difference, and the root relative to itself is empty,
  // not a dot.
  EXPECT_EQ(build::display_rel("/p/app/", "/p/app"), "");
  // Paths are compared part by part: "/p/application" begins with the letters of "/p/app" but does
  // not lie in it. A path outside the root comes back whole.
  EXPECT_EQ(build::display_rel("/p/app", "/p/application/a.zip"), "/p/application/a.zip");
  EXPECT_EQ(build::display_rel("/p/app", "/q/a.zip"), "/q/a.zip");

  using pl::model::Host;
  using pl::model::Platform;
  // said is the expected refusal, nullopt meaning the target may be built. platform and programs
  // come last and have defaults, so that rows which do not turn on them can leave them out.
  struct Case {
    Host host;
    bool enabled;
    std::vector<std::string> requires_;
    std::optional<std::string> said;
    Platform platform = Platform::windows;
    std::vector<std::string> programs = {};
  };
  // A target that is switched off "stays off", one that is switched on "cannot be built"; the
  // wording depends on enabled. The first host: entry that names another system decides, freebsd
  // before linux, and a name without a display form is shown as written. "host:" with nothing
  // after it counts as no entry. On Linux a Mac can also be called for by the platform, by a
  // required tool such as xcodebuild or by a build program. Programs are known by their last path
  // part, so "./bin/codesign" counts, while "./tools/build" does not.
  const Case cases[] = {
      // Switched on all the same, such a target is refused by what ties it to the other system.
      {Host::mac, true, {"host:windows"},
       "App needs a Windows machine, so this Mac cannot build it. Needs Windows or a Windows CI runner."},
      {Host::mac, true, {}, std::nullopt, Platform::mac_o_s, {"sips"}},
      {Host::mac, false, {"node", "host:windows"}, "App needs a Windows machine; it stays off on this Mac."},
      {Host::mac, false, {"host:linux"}, "App needs a Linux machine; it stays off on this Mac."},
      {Host::mac, false, {"host:freebsd", "host:linux"}, "App needs a freebsd machine; it stays off on this Mac."},
      {Host::mac, false, {}, "App is switched off for this product."},
      {Host::mac, false, {"host:"}, "App is switched off for this product."},
      {Host::mac, false, {}, "App is switched off for this product.", Platform::mac_o_s},
      // On Linux the machine Portlark runs on is the one that needs no other.
      {Host::linux, false, {"host:linux"}, "App is switched off for this product."},
      {Host::linux, false, {"host:windows"}, "App needs a Windows machine; it stays off on this Linux machine."},
      {Host::linux, false, {}, "App needs a Mac; it stays off on this Linux machine.", Platform::mac_o_s},
      {Host::linux, false, {}, "App needs a Mac; it stays off on this Linux machine.", Platform::i_o_s},
      {Host::linux, false, {}, "App needs a Mac; it stays off on this Linux machine.", Platform::cli, {"cargo", "lipo"}},
      {Host::linux, false, {"xcodebuild"}, "App needs a Mac; it stays off on this Linux machine.", Platform::cli},
      {Host::linux, false, {}, "App is switched off for this product.", Platform::cli, {"cargo"}},
      {Host::linux, true, {}, "App needs a Mac, so this Linux machine cannot build it. Needs macOS or a macOS CI runner.",
       Platform::mac_o_s},
      {Host::linux, true, {}, "App cannot be built on this Linux machine: sips comes only with macOS. Needs macOS or "
       "a macOS CI runner.", Platform::cli, {"cargo", "sips"}},
      {Host::linux, true, {}, "App cannot be built on this Linux machine: /usr/bin/xcrun comes only with macOS. Needs "
       "macOS or a macOS CI runner.", Platform::web, {"/usr/bin/xcrun"}},
      {Host::linux, false, {}, "App needs a Mac; it stays off on this Linux machine.", Platform::cli, {"./bin/codesign"}},
      {Host::linux, true, {}, std::nullopt, Platform::cli, {"cargo", "./tools/build"}},
  };
  for (const auto& c : cases) {
    pl::model::Target t;
    t.name = "App";
    t.enabled = c.enabled;
    t.requires_ = c.requires_;
    t.platform = c.platform;
    // One command without arguments per program, since only the program's name matters to these
    // rows.
    for (const auto& p : c.programs) t.build.emplace_back(p, std::vector<std::string>{});
    // The host is passed in, so the rows for both systems run on whatever machine the tests run
    // on.
    EXPECT_EQ(build::off_for_host(t, c.host), c.said) << testing::PrintToString(c.requires_);
  }
  pl::model::Target linux_only;
  linux_only.name = "Linux app";
  linux_only.enabled = false;
  linux_only.requires_ = {"host:linux"};
  // The answer here depends on the machine, so it is compared with off_for_host for that host
  // instead of a fixed text.
  EXPECT_EQ(build::off_for_this_host(linux_only), build::off_for_host(linux_only, pl::model::this_host()));
}
