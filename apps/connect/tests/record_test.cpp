// The connection record, the lock and file snapshots.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "testkit/testkit.hpp"
#include "tovik/record.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tovik::connect;
using testkit::read_file;
using testkit::TempDir;
using testkit::write_file;

TEST(Record, FirstSaveMakesAPrivateFileInWrittenOrder) {
  TempDir home;
  auto empty = load(home.path());
  ASSERT_TRUE(empty);
  Record r;
  r.files["/a-b"] = Saved{std::nullopt, hash(""), false, {"/a"}};
  r.files["/a/b"] = Saved{"old", hash("x"), true, {}};
  r.agents["zed"] = Linked{true, {"/a/b"}, "0.1.5"};
  r.portlark = "/opt/portlark/bin/portlark";
  ASSERT_TRUE(save(home.path(), r));
  const fs::path file = state_dir(home.path()) / "connect.json";
  struct stat st {};
  ::stat(file.c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const std::string text = read_file(file);
  EXPECT_EQ(text.substr(0, 35), "{\n  \"agents\": {\n    \"zed\": {\n      ");
  EXPECT_LT(text.find("\"/a/b\""), text.find("\"/a-b\""));
  EXPECT_EQ(text.back(), '}');
  auto again = load(home.path());
  ASSERT_TRUE(again);
  EXPECT_EQ(again->files.at("/a/b").before, "old");
  EXPECT_FALSE(again->files.at("/a-b").before);
  EXPECT_EQ(again->agents.at("zed").version, "0.1.5");
  EXPECT_EQ(again->portlark, "/opt/portlark/bin/portlark");
}

TEST(Record, EmptyRecordIsWrittenWithBothMaps) {
  TempDir home;
  ASSERT_TRUE(save(home.path(), Record{}));
  EXPECT_EQ(read_file(state_dir(home.path()) / "connect.json"), "{\n  \"agents\": {},\n  \"files\": {}\n}");
}

TEST(Record, DamagedFilesAreRefusedAndLeftAlone) {
  const std::string texts[] = {
      "",
      "{\"agents\": {}, \"agents\": {}}",
      "{\"files\": {\"/a\": {\"after\": \"x\"}}}",
      "{\"files\": {\"/a\": {\"made\": []}}}",
      "{\"agents\": {\"a\": {\"files\": []}}}",
      "{\"agents\": {\"a\": {\"plugin\": true}}}",
      "{\"files\": {\"/a\": {\"after\": \"x\", \"after\": \"y\", \"made\": []}}}",
      "{\"portlark\": 1}",
  };
  for (const auto& text : texts) {
    TempDir home;
    const fs::path file = state_dir(home.path()) / "connect.json";
    write_file(file, text);
    auto r = load(home.path());
    ASSERT_FALSE(r) << text;
    EXPECT_TRUE(r.error().display().starts_with(file.string() + " is damaged: ")) << r.error().display();
    EXPECT_EQ(read_file(file), text);
  }
}

TEST(Record, UnknownKeysAreDroppedAndRepeatedIdsKeepTheLast) {
  TempDir home;
  write_file(state_dir(home.path()) / "connect.json",
             "{\"extra\": 1, \"agents\": {\"a\": {\"plugin\": true, \"files\": [], \"more\": 2},"
             " \"a\": {\"plugin\": false, \"files\": [\"/f\"]}}}");
  auto r = load(home.path());
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_FALSE(r->agents.at("a").plugin);
  EXPECT_EQ(r->agents.at("a").version, "");
  ASSERT_TRUE(save(home.path(), *r));
  EXPECT_EQ(read_file(state_dir(home.path()) / "connect.json").find("extra"), std::string::npos);
}

TEST(Record, HashIsLowercaseSha256) {
  EXPECT_EQ(hash("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Record, SecondLockWaitsForTheFirst) {
  TempDir home;
  const fs::path log = home / "order";
  std::optional<Lock> held;
  {
    auto first = lock(home.path());
    ASSERT_TRUE(first) << first.error().display();
    held.emplace(std::move(*first));
  }
  pid_t child = ::fork();
  if (child == 0) {
    // A forked child shares the parent's open lock file; a separate process would not.
    ::close(held->fd());
    auto second = lock(home.path());
    FILE* f = std::fopen(log.c_str(), "a");
    std::fputs(second ? "second\n" : "failed\n", f);
    std::fclose(f);
    ::_exit(0);
  }
  // Whatever the child does meanwhile, it writes only once this lock is gone.
  FILE* f = std::fopen(log.c_str(), "a");
  std::fputs("first\n", f);
  std::fclose(f);
  held.reset();
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_EQ(read_file(log), "first\nsecond\n");
}

TEST(Shot, PutBackRemovesANewFileAndItsEmptyMadeFolders) {
  TempDir t;
  write_file(t / "a/keep.txt", "mine");
  write_file(t / "old.txt", "before");
  auto shot = Shot::of({t / "a/b/c/new.txt", t / "old.txt", t / "old.txt"});
  ASSERT_TRUE(shot);
  ASSERT_EQ(shot->entries.size(), 2u);
  write_file(t / "w/seen.txt", "there");
  shot = Shot::watching(std::move(*shot), {t / "w"});
  write_file(t / "a/b/c/new.txt", "ours");
  write_file(t / "old.txt", "after");
  write_file(t / "w/other.txt", "appeared");
  auto changed = Shot::changed(*shot);
  EXPECT_EQ(changed.size(), 3u);
  Shot::put_back(shot->entries);
  EXPECT_FALSE(fs::exists(t / "a/b"));
  EXPECT_TRUE(fs::exists(t / "a/keep.txt"));
  EXPECT_TRUE(fs::exists(t / "w/other.txt"));
  EXPECT_EQ(read_file(t / "old.txt"), "before");
  EXPECT_FALSE(Shot::of({t.path()}));
}

TEST(Shot, TreeEndsAtALinkLoop) {
  TempDir t;
  write_file(t / "w/f.txt", "x");
  fs::create_directory_symlink(t / "w", t / "w/back");
  EXPECT_EQ(tree(t / "w").size(), 1u);
  EXPECT_EQ(beside("/a/b.json", ".before-tovik"), fs::path("/a/b.json.before-tovik"));
}

}  // namespace
