// Writes of agents' files: links followed, one backup per run, mode kept, and
// nothing left half written.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "testkit/testkit.hpp"
#include "testkit/unprivileged.hpp"
#include "tovik/config.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tovik::config;
using testkit::read_file;
using testkit::TempDir;
using testkit::write_file;

unsigned mode_of(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 07777;
}

TEST(SafeWrite, LinkedFileStaysALinkAndItsTargetKeepsItsMode) {
  TempDir t;
  write_file(t / "dots/conf.json", "old");
  ::chmod((t / "dots/conf.json").c_str(), 0600);
  fs::create_symlink(t / "dots/conf.json", t / "conf.json");
  ASSERT_TRUE(backup(t / "conf.json"));
  ASSERT_TRUE(write_keeping_mode(t / "conf.json", "one"));
  ASSERT_TRUE(backup(t / "conf.json"));
  ASSERT_TRUE(write_keeping_mode(t / "conf.json", "two"));
  EXPECT_TRUE(fs::is_symlink(t / "conf.json"));
  EXPECT_EQ(read_file(t / "dots/conf.json"), "two");
  EXPECT_EQ(mode_of(t / "dots/conf.json"), 0600u);
  EXPECT_EQ(read_file(t / "dots/conf.json.tovik.bak"), "old");
  EXPECT_FALSE(fs::exists(t / "conf.json.tovik.bak"));
  // Forgetting the backup makes the next change back up the current text.
  forget_backup(real(t / "conf.json"));
  ASSERT_TRUE(backup(t / "conf.json"));
  EXPECT_EQ(read_file(t / "dots/conf.json.tovik.bak"), "two");
}

TEST(SafeWrite, NewFileGetsNoBackupAndMode644) {
  TempDir t;
  ASSERT_TRUE(backup(t / "a/b/new.toml"));
  ASSERT_TRUE(write_keeping_mode(t / "a/b/new.toml", "x = 1\n"));
  EXPECT_EQ(mode_of(t / "a/b/new.toml"), 0644u);
  EXPECT_FALSE(fs::exists(t / "a/b/new.toml.tovik.bak"));
  // Recorded at its first call: no backup later in the run either.
  ASSERT_TRUE(backup(t / "a/b/new.toml"));
  EXPECT_FALSE(fs::exists(t / "a/b/new.toml.tovik.bak"));
}

TEST(SafeWrite, LongChainsAndLoopsEndInTheResolvedFolder) {
  TempDir t;
  fs::create_directories(t / "d");
  // 17 links resolve (the system follows more); beyond the system's limit the folder is resolved instead.
  for (int i = 0; i < 70; ++i) fs::create_symlink("l" + std::to_string(i + 1), t / "d" / ("l" + std::to_string(i)));
  write_file(t / "d/l70", "end");
  EXPECT_EQ(real(t / "d/l33"), fs::canonical(t / "d") / "l70");
  EXPECT_EQ(real(t / "d/l0"), fs::canonical(t / "d") / "l0");
  fs::create_symlink("b", t / "d/a");
  fs::create_symlink("a", t / "d/b");
  EXPECT_EQ(real(t / "d/a"), fs::canonical(t / "d") / "a");
  fs::create_symlink(t / "d", t / "linked");
  EXPECT_EQ(real(t / "linked/missing.yaml"), fs::canonical(t / "d") / "missing.yaml");
}

TEST(SafeWrite, FailedWriteLeavesNoTemporaryFileAndTheOldText) {
  TempDir t;
  write_file(t / "ro/c.yaml", "old");
  PL_AS_UNPRIVILEGED({t.path()}, [&] {
    ::chmod((t / "ro").c_str(), 0555);
    auto r = write_keeping_mode(t / "ro/c.yaml", "new");
    ::chmod((t / "ro").c_str(), 0755);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().display().starts_with("Cannot write " + real(t / "ro/c.yaml").string() + ": "));
    EXPECT_EQ(read_file(t / "ro/c.yaml"), "old");
    EXPECT_FALSE(fs::exists(t / "ro/.c.yaml.tovik.tmp"));
  });
}

TEST(SafeWrite, FailedRenameRemovesTheTemporaryFile) {
  TempDir t;
  fs::create_directories(t / "x/target");  // a folder in the file's place: the rename fails, even as root
  fs::create_directories(t / "x/target/inside");
  auto r = write_keeping_mode(t / "x/target", "new");
  ASSERT_FALSE(r);
  EXPECT_FALSE(fs::exists(t / "x/.target.tovik.tmp"));
  EXPECT_TRUE(fs::is_directory(t / "x/target/inside"));
}

}  // namespace
