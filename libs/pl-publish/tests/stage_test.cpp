// The private copies a publish hands on: what they hold, what stops them.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "pl/base/fsx.hpp"
#include "pl/base/tree_hash.hpp"
#include "pl/publish/stage.hpp"
#include "pl/runner/own_pins.hpp"
#include "testkit/testkit.hpp"

namespace {

namespace fs = std::filesystem;
namespace stage = pl::publish::stage;
using pl::model::Artifact;

// Builds an approval from what is on disk at the time of the call: a folder gets a tree hash, a
// file a plain SHA-256. Both results are dereferenced unchecked, so the path must exist and be
// readable. Later changes to the path leave the pinned hash as it was, which the tests rely on.
Artifact pinned(const fs::path& path) {
  Artifact a;
  a.path = path;
  a.kind = "zip";
  a.sha256 = fs::is_directory(path) ? *pl::tree_hash::sha256_dir(path) : *pl::own_pins::sha256_file(path);
  return a;
}

TEST(Stage, CopiesAreWhatWasApprovedAndStayWhatTheyWere) {
  testkit::TempDir t;
  testkit::write_file(t / "out/App.zip", "zip bytes");
  testkit::write_file(t / "out/App.app/Contents/MacOS/App", "#!/bin/sh\n");
  // Mode 0700 is set explicitly so that a copy made with default permission bits would show up in
  // the comparison below.
  fs::permissions(t / "out/App.app/Contents/MacOS/App", fs::perms::owner_all);
  fs::create_directory_symlink("Contents/MacOS", t / "out/App.app/Current");
  fs::create_directories(t / "out/App.app/Empty");
  // A time two days back cannot be mistaken for the moment of copying. It is read back afterwards
  // because the file system may round what was set.
  fs::last_write_time(t / "out/App.zip", fs::file_time_type::clock::now() - std::chrono::hours(48));
  const auto when = fs::last_write_time(t / "out/App.zip");
  testkit::write_file(t / "site/index.html", "<p>");
  testkit::write_file(t / "site/downloads/App.dmg", "dmg");
  // The order matters: the copies are checked by index against this list, the site included.
  const std::vector<Artifact> approved = {pinned(t / "out/App.zip"), pinned(t / "out/App.app"), pinned(t / "site"),
                                          pinned(t / "site/downloads/App.dmg")};
  // Declared outside the block so the folder's path outlives the object that owns the copies.
  fs::path dir;
  {
    auto staged = stage::approved_copies(approved, t / "store/tmp", t / "site");
    ASSERT_TRUE(staged) << staged.error().display();
    const auto& copies = staged->artifacts();
    ASSERT_EQ(copies.size(), 4u);
    // Two levels up from the copied file, past the folder that holds it, is the folder shared by
    // the whole stage.
    dir = copies[0].path.parent_path().parent_path();
    EXPECT_TRUE(pl::fsx::inside(copies[0].path, t / "store/tmp"));
    EXPECT_EQ(copies[0].path.filename(), "App.zip");
    EXPECT_EQ(copies[1].path.filename(), "App.app");
    EXPECT_EQ(copies[2].path, t / "site") << "the site goes by its own rule";
    // A file picked from inside the site is copied as any other: the site's
    // copy may not hold it (a file its listing leaves out).
    EXPECT_TRUE(pl::fsx::inside(copies[3].path, t / "store/tmp")) << copies[3].path;
    EXPECT_EQ(testkit::read_file(copies[3].path), "dmg");
    EXPECT_EQ(fs::status(dir).permissions() & fs::perms::all, fs::perms::owner_all);
    // The same bytes, permission bits, times and links; the originals may change now.
    testkit::write_file(t / "out/App.zip", "other bytes");
    // Read after the original was overwritten, so a hard link or a reference to the source would
    // fail here.
    EXPECT_EQ(testkit::read_file(copies[0].path), "zip bytes");
    EXPECT_EQ(fs::last_write_time(copies[0].path), when);
    EXPECT_EQ(fs::status(copies[1].path / "Contents/MacOS/App").permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_EQ(fs::read_symlink(copies[1].path / "Current"), "Contents/MacOS");
    EXPECT_EQ(*pl::tree_hash::sha256_dir(copies[1].path), *approved[1].sha256);
    EXPECT_EQ(copies[1].sha256, approved[1].sha256);
    // What they hold, a folder's files under its name.
    std::vector<std::string> names;
    for (const auto& f : staged->files()) names.push_back(f.name + " " + std::to_string(f.size));
    // Neither the site, the empty folder nor the link Current gets an entry, and the program is
    // not listed a second time through that link.
    EXPECT_EQ(names, (std::vector<std::string>{"App.zip 9", "App.app/Contents/MacOS/App 10", "App.dmg 3"}));
    EXPECT_EQ(staged->files()[0].sha256, *approved[0].sha256);
    EXPECT_EQ(staged->copied(), 3u);
    // 9 + 10 + 3 bytes; the site adds nothing to either total.
    EXPECT_EQ(staged->bytes(), 22u);
  }
  EXPECT_FALSE(fs::exists(dir)) << "the copies go with the object";

  // A copy left by a process that is gone is removed by the next one.
  fs::create_directories(t / "store/tmp/stage-999999999-abcdef/0");
  // The original bytes go back first, since approved[0] still carries their hash and "other bytes"
  // would be refused.
  testkit::write_file(t / "out/App.zip", "zip bytes");
  ASSERT_TRUE(stage::approved_copies({approved[0]}, t / "store/tmp", std::nullopt));
  EXPECT_FALSE(fs::exists(t / "store/tmp/stage-999999999-abcdef"));
}

TEST(Stage, WhatStopsTheCopy) {
  testkit::TempDir t;
  const fs::path tmp = t / "store/tmp";
  // Turns both outcomes into text, so one comparison tells a copy from a refusal and shows the
  // wrong message if it differs. A successful stage is gone again when the lambda returns.
  const auto refused = [&](const std::vector<Artifact>& approved) {
    auto r = stage::approved_copies(approved, tmp, std::nullopt);
    return r ? std::string("(copied)") : r.error().display();
  };
  testkit::write_file(t / "App.zip", "zip");
  auto zip = pinned(t / "App.zip");
  // Same length as before, so only the contents can give the change away.
  testkit::write_file(t / "App.zip", "zap");
  EXPECT_EQ(refused({zip}), (t / "App.zip").string() +
                                " changed after approval (its SHA-256 is not the approved one); nothing was uploaded, "
                                "prepare the publish again");
  // An artifact with no hash at all is refused in the same words as one whose hash differs.
  zip.sha256.reset();
  EXPECT_EQ(refused({zip}), (t / "App.zip").string() +
                                " changed after approval (its SHA-256 is not the approved one); nothing was uploaded, "
                                "prepare the publish again");

  // Links inside a folder stay inside it; one that leads out would hand on what lies outside.
  testkit::write_file(t / "secret.txt", "s");
  struct Case {
    std::string target;
    bool out;
  };
  // Targets are judged from dir/sub, where the link sits: "../../secret.txt" climbs to the temp
  // folder and is out, while "../../dir/a.txt" climbs as far but comes back in. An absolute target
  // is out even when it names a file inside, and a dangling one such as "missing" is accepted.
  for (const auto& c : {Case{"../../secret.txt", true}, Case{(t / "secret.txt").string(), true},
                        Case{(t / "dir/a.txt").string(), true}, Case{"a.txt", false}, Case{"sub/../a.txt", false},
                        Case{"missing", false}, Case{"../../dir/a.txt", false}}) {
    fs::remove_all(t / "dir");
    testkit::write_file(t / "dir/a.txt", "a");
    fs::create_directories(t / "dir/sub");
    fs::create_symlink(c.target, t / "dir/sub/link");
    // Pinned after the link is made, so the hash matches and the link alone decides the outcome.
    const std::string said = refused({pinned(t / "dir")});
    if (c.out)
      EXPECT_EQ(said, (t / "dir/sub/link").string() + " is a link that leads out of its folder (to " + c.target +
                          "), so the folder is not sent as it is; nothing was uploaded. Put the file itself there, or "
                          "package the folder, and prepare the publish again")
          << c.target;
    else
      EXPECT_EQ(said, "(copied)") << c.target;
  }
  // A link that leads out through another link inside.
  fs::remove_all(t / "dir");
  testkit::write_file(t / "dir/a.txt", "a");
  fs::create_directories(t / "dir/sub");
  fs::create_symlink("..", t / "dir/sub/up");
  // Read as plain text, "sub/up/.." cancels to sub and the target seems to stay in dir. Followed
  // on disk, sub/up is dir itself, so the next ".." reaches the temp folder and its secret.txt.
  fs::create_symlink("sub/up/../secret.txt", t / "dir/through");
  EXPECT_NE(refused({pinned(t / "dir")}).find((t / "dir/through").string() + " is a link that leads out"),
            std::string::npos);

  fs::remove_all(t / "dir");
  fs::create_directories(t / "dir");
  ASSERT_EQ(::mkfifo((t / "dir/pipe").c_str(), 0600), 0);
  // Built by hand, without hashing a folder that holds a pipe. The hash is empty, yet the pipe is
  // what gets reported, not a change after approval.
  EXPECT_EQ(refused({Artifact{t / "dir", "folder", pl::model::Platform::web, 0, std::nullopt}}), (t / "dir/pipe").string() +
                                   " is a pipe, a socket or a device, not a file, so it is not sent; nothing was uploaded");

  // A file whose bytes are not what its size said while it was copied (a
  // kernel file reads as more than its size of 0) is named, not sent.
  auto grown = stage::copy_file("/proc/self/status", t / "status");
  ASSERT_FALSE(grown);
  EXPECT_EQ(stage::refusal(grown.error()).display(),
            "/proc/self/status changed while it was copied for the upload; nothing was uploaded, prepare the publish "
            "again once nothing writes to it");
  EXPECT_FALSE(fs::exists(t / "status")) << "what was begun is not left where the copy was to go";
  // The hash "x" could match nothing, so this also shows that a missing file is reported as gone
  // rather than as changed.
  EXPECT_EQ(refused({Artifact{t / "gone.zip", "zip", pl::model::Platform::web, 0, "x"}}),
            (t / "gone.zip").string() + " is gone (moved or deleted): package again.");
}

}  // namespace
