/*
 * Checks the file layer below the JSON store: atomic replacement, backup names, setting files
 * aside, recovery notes and file locks. Tests that write do so in a temporary folder, and
 * directory listings show whether a stray file was left. The lock tests watch a held lock from
 * outside, by a second open of the same file and by a waiting thread.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "pl/base/clock.hpp"
#include "pl/store/store.hpp"
#include "testkit/testkit.hpp"

namespace {

namespace fs = std::filesystem;
using namespace pl::store;

// The iterator promises no order; sorting lets tests compare with a written list.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(WriteAtomic, CreatesFoldersAndLeavesNoTemporaryFile) {
  testkit::TempDir t;
  ASSERT_TRUE(write_atomic(t / "a/b/f.json", "one"));
  EXPECT_EQ(testkit::read_file(t / "a/b/f.json"), "one");
  EXPECT_EQ(names_in(t / "a/b"), std::vector<std::string>{"f.json"});
  ASSERT_TRUE(write_atomic(t / "a/b/f.json", ""));
  EXPECT_EQ(testkit::read_file(t / "a/b/f.json"), "");
}

TEST(WriteAtomic, NewFileTakesDefaultPermissions) {
  testkit::TempDir t;
  ASSERT_TRUE(write_atomic(t / "f", "x"));
  ::chmod((t / "f").c_str(), 0600);
  // This write puts a new file in place of the old one, so the 0600 set by hand is not carried
  // over.
  ASSERT_TRUE(write_atomic(t / "f", "y"));
  // umask tells the old mask only by setting a new one, so the old value is put back at once. With
  // a mask of 022 the expected mode is 0644.
  mode_t mask = ::umask(0);
  ::umask(mask);
  struct stat st {};
  ASSERT_EQ(::stat((t / "f").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0666u & ~mask);
}

TEST(WriteAtomic, Failures) {
  EXPECT_EQ(write_atomic("/", "x").error().display(), "path has no parent");
  EXPECT_EQ(write_atomic("", "x").error().display(), "path has no parent");
  testkit::TempDir t;
  testkit::write_file(t / "file", "x");
  // The parent is a file: the folder cannot be made, the target is untouched.
  auto r = write_atomic(t / "file/sub/f", "x");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is<pl::error::Io>());
  // The target is a folder: the rename fails and the temporary file goes.
  fs::create_directories(t / "dir/target");
  testkit::write_file(t / "dir/target/inner", "x");
  ASSERT_FALSE(write_atomic(t / "dir/target", "x"));
  EXPECT_EQ(names_in(t / "dir"), std::vector<std::string>{"target"});
}

TEST(DurableBasics, BackupPath) {
  EXPECT_EQ(backup_path("/s/library.json"), fs::path("/s/library.json.bak"));
  // A path ending in a slash has an empty file name, so the suffix stands alone inside that
  // folder.
  EXPECT_EQ(backup_path("/s/"), fs::path("/s/.bak"));
}

TEST(DurableBasics, SetAsideNeverReplacesAnEarlierCopy) {
  pl::clock::FakeClock fake;
  pl::clock::ScopedClock scope(fake);
  testkit::TempDir t;
  // The fake clock stands still, so all three rounds want the same second and the later ones get
  // -1 and -2.
  for (const char* content : {"a", "b", "c"}) {
    testkit::write_file(t / "library.json", content);
    ASSERT_TRUE(set_aside(t / "library.json", "corrupt"));
  }
  EXPECT_EQ(names_in(t.path()), (std::vector<std::string>{"library.json.corrupt-1700000000",
                                                          "library.json.corrupt-1700000000-1",
                                                          "library.json.corrupt-1700000000-2"}));
  EXPECT_EQ(testkit::read_file(t / "library.json.corrupt-1700000000"), "a");
  EXPECT_EQ(testkit::read_file(t / "library.json.corrupt-1700000000-2"), "c");
  EXPECT_FALSE(set_aside(t / "library.json", "corrupt"));  // nothing there any more
  EXPECT_FALSE(set_aside("/", "bad"));
}

TEST(DurableBasics, RecoveryNotesAreTakenOnce) {
  (void)take_recovery_notes();
  testing::internal::CaptureStderr();
  note_recovery("first");
  note_recovery("second");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "portlark: first\nportlark: second\n");
  EXPECT_EQ(take_recovery_notes(), (std::vector<std::string>{"first", "second"}));
  EXPECT_TRUE(take_recovery_notes().empty());
}

// A flock belongs to the open file, not to the process, so a second open is refused even in the
// thread that holds the lock. LOCK_NB makes the call return at once, and a lock gained here ends
// with close.
bool locked_elsewhere(const fs::path& p) {
  int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  bool busy = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  ::close(fd);
  return busy;
}

TEST(FileLocks, ExcludeEachOtherWithinOneThreadAndAcrossThreads) {
  testkit::TempDir t;
  const fs::path lock_path = t / "new/dir/library.lock";
  auto first = lock_exclusive(lock_path);
  ASSERT_TRUE(first);
  EXPECT_EQ(fs::file_size(lock_path), 0u);
  EXPECT_TRUE(locked_elsewhere(lock_path));

  // 1 means about to lock, 2 locked and -1 failed.
  std::atomic<int> stage = 0;
  std::thread waiter([&] {
    stage = 1;
    auto second = lock_exclusive(lock_path);
    stage = second ? 2 : -1;
  });
  ASSERT_TRUE(testkit::wait_until([&] { return stage == 1; }));
  // Gives the waiter time to get past a lock that does not hold; a lock that does hold passes
  // however slow the thread is.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(stage, 1);  // still waiting while the first handle is open
  FileLock moved = std::move(*first);
  // Moving the handle keeps the lock held, so the waiter is still blocked although first no longer
  // owns it.
  EXPECT_EQ(stage, 1);
  moved = FileLock();  // released
  waiter.join();
  EXPECT_EQ(stage, 2);
  EXPECT_FALSE(locked_elsewhere(lock_path));
}

TEST(FileLocks, NeverTruncatesAndFailsCleanly) {
  testkit::TempDir t;
  testkit::write_file(t / "l", "keep");
  { auto l = lock_exclusive(t / "l"); }
  EXPECT_EQ(testkit::read_file(t / "l"), "keep");
  testkit::write_file(t / "file", "x");
  EXPECT_TRUE(lock_exclusive(t / "file/l").error().is<pl::error::Io>());
}

}  // namespace
