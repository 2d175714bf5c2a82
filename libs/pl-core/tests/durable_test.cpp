/*
 * Exercises storing JSON records on disk: plain and durable writes, a reader that recovers from a
 * backup copy, the sweep of leftover temporary files, and the locks between writer and reader. A
 * durable write leaves doc.json and doc.json.bak with equal bytes. When doc.json does not parse,
 * the recovering reader sets it aside under a name with the unix second, puts a usable copy back
 * and leaves a note. The fixture gives each test its own folder and a fake clock, which makes
 * those names predictable.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fmt/format.h>

#include "pl/base/clock.hpp"
#include "pl/json/json.hpp"
#include "pl/store/store.hpp"
#include "testkit/testkit.hpp"

namespace durable_test {
struct Rec {
  uint64_t n = 0;
  std::string s;
  friend bool operator==(const Rec&, const Rec&) = default;
};
}  // namespace durable_test

template <>
struct pl::json::Record<durable_test::Rec> {
  static constexpr std::string_view name = "Rec";
  // A record without n is refused, while a missing s reads as the empty string; the recovery tests
  // use both cases.
  static constexpr auto fields = std::make_tuple(Field<&durable_test::Rec::n>{"n", Need::Required},
                                                 Field<&durable_test::Rec::s>{"s", Need::Default});
};

namespace durable_test {
namespace {

namespace fs = std::filesystem;
using namespace pl::store;
using testkit::read_file;
using testkit::write_file;

// Directory order is unspecified, so the names are sorted before tests compare them with fixed
// lists.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// Tells a replaced file from one left alone: a new file renamed into place brings its own inode,
// so an equal number means that no replacement happened.
ino_t inode(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_ino;
}

class Durable : public testing::Test {
 protected:
  // Notes stay in a shared list until they are taken, so those left by an earlier test are dropped
  // here.
  void SetUp() override { (void)take_recovery_notes(); }
  testkit::TempDir t;
  pl::clock::FakeClock fake;
  // Declared after the clock it installs, so it is destroyed before that clock.
  pl::clock::ScopedClock scope{fake};
  fs::path file = t / "doc.json";
};

TEST_F(Durable, PrettyLayout) {
  ASSERT_TRUE(write_json(file, Rec{7, "caf\u00e9"}));
  EXPECT_EQ(read_file(file), "{\n  \"n\": 7,\n  \"s\": \"caf\u00e9\"\n}");
  ASSERT_TRUE(write_json(file, std::vector<Rec>{}));
  EXPECT_EQ(read_file(file), "[]");
  EXPECT_EQ(names_in(t.path()), std::vector<std::string>{"doc.json"});  // no mirror copy
}

TEST_F(Durable, MirrorCopyIsWrittenOnlyWhenItsBytesDiffer) {
  ASSERT_TRUE(write_json_durable(file, Rec{1, "a"}));
  EXPECT_EQ(read_file(file), read_file(backup_path(file)));
  ino_t bak = inode(backup_path(file));
  ASSERT_TRUE(write_json_durable(file, Rec{1, "a"}));
  EXPECT_EQ(inode(backup_path(file)), bak);
  ASSERT_TRUE(write_json_durable(file, Rec{2, "a"}));
  EXPECT_NE(inode(backup_path(file)), bak);
  EXPECT_EQ(read_file(backup_path(file)), read_file(file));
}

TEST_F(Durable, WriteSetsADamagedFileAside) {
  write_file(file, "{");
  ASSERT_TRUE(write_json_durable(file, Rec{1, ""}));
  EXPECT_EQ(names_in(t.path()),
            (std::vector<std::string>{"doc.json", "doc.json.bak", "doc.json.corrupt-1700000000"}));
  EXPECT_EQ(read_file(t / "doc.json.corrupt-1700000000"), "{");
  // A file of the wrong shape is replaced without being set aside.
  write_file(file, "[1]");
  ASSERT_TRUE(write_json_durable(file, Rec{2, ""}));
  // The count stays at three: the main file, its copy and the one set aside in the first step.
  EXPECT_EQ(names_in(t.path()).size(), 3u);
}

TEST_F(Durable, ReadingMissingAndWrongShape) {
  write_file(backup_path(file), "{\"n\": 1}");
  // A backup does not stand in for a missing file: both readers succeed with an empty optional and
  // create nothing.
  EXPECT_FALSE(read_json_recovering<Rec>(file)->has_value());
  EXPECT_FALSE(read_json<Rec>(file)->has_value());
  EXPECT_EQ(names_in(t.path()), std::vector<std::string>{"doc.json.bak"});

  write_file(file, "{\"n\": \"3\"}");
  auto r = read_json_recovering<Rec>(file);
  ASSERT_FALSE(r);
  // Column 9 is the closing quote of the string value. The text is valid JSON, so this counts as a
  // wrong shape, not as damage, and the usable copy beside it is ignored.
  EXPECT_EQ(r.error().display(), "doc.json: invalid type: string \"3\", expected u64 at line 1 column 9");
  EXPECT_EQ(read_file(file), "{\"n\": \"3\"}");
  EXPECT_TRUE(take_recovery_notes().empty());

  write_file(file, "{\"n\": 4, \"s\": \"x\", \"other\": [true]}");
  EXPECT_EQ(**read_json<Rec>(file), (Rec{4, "x"}));
}

TEST_F(Durable, RecoversADamagedFileFromItsCopy) {
  write_file(file, "");
  write_file(backup_path(file), "{\"n\": 9}");
  testing::internal::CaptureStderr();
  auto r = read_json_recovering<Rec>(file);
  std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(**r, (Rec{9, ""}));
  const fs::path aside = t / "doc.json.corrupt-1700000000";
  const std::string note =
      "doc.json was damaged. The damaged file was kept as " + aside.string() + ". The earlier copy was restored.";
  EXPECT_EQ(err, "portlark: " + note + "\n");
  EXPECT_EQ(take_recovery_notes(), std::vector<std::string>{note});
  // The copy's bytes are put back as they were, not written anew from the record: there is no s
  // field and no pretty layout.
  EXPECT_EQ(read_file(file), "{\"n\": 9}");
  EXPECT_EQ(read_file(aside), "");
  // A second damage within the same second keeps the first damaged copy.
  write_file(file, "{");
  testing::internal::CaptureStderr();
  ASSERT_TRUE(read_json_recovering<Rec>(file));
  (void)testing::internal::GetCapturedStderr();
  // The fake clock has not moved, so both damaged files want the same name and the second gets the
  // suffix -1.
  EXPECT_EQ(read_file(aside), "");
  EXPECT_EQ(read_file(t / "doc.json.corrupt-1700000000-1"), "{");
}

TEST_F(Durable, WithoutAUsableCopyNothingMoves) {
  const std::string damage = "doc.json is damaged (it is not valid JSON) and there is no earlier copy to restore. "
                             "It was left as it is: " + file.string();
  // Three rounds: no copy at all, one that does not parse, and one that parses but lacks the
  // required n.
  for (const char* copy : {"", "{", "{\"s\": \"no n\"}"}) {
    fs::remove(backup_path(file));
    if (*copy) write_file(backup_path(file), copy);
    write_file(file, "not json");
    auto r = read_json_recovering<Rec>(file);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), damage) << copy;
    EXPECT_EQ(read_file(file), "not json");
    auto names = names_in(t.path());
    std::erase(names, ".doc.json.lock");  // the recovery's own lock file
    EXPECT_EQ(names.size(), *copy ? 2u : 1u);
  }
  EXPECT_TRUE(take_recovery_notes().empty());
  // The plain reader reports the syntax error and touches nothing.
  EXPECT_EQ(read_json<Rec>(file).error().display(), "expected ident at line 1 column 2");
}

TEST_F(Durable, ValidJsonPastALimitIsNamedAndLeftAlone) {
  // The 300 nested arrays sit in a field the record does not have, so the depth limit of 128 also
  // covers values that are skipped.
  const std::string deep = "{\"n\": 1, \"s\": \"x\", \"o\": " + std::string(300, '[') + std::string(300, ']') + "}";
  struct Case {
    std::string text;
    std::string limit;
  };
  const Case cases[] = {{deep, "it nests deeper than 128 levels"}, {"{\"n\": 1e999}", "it holds a number too large to read"}};
  for (const auto& c : cases) {
    write_file(file, c.text);
    write_file(backup_path(file), "{\"n\": 1}");
    const std::string expected = "doc.json passes a safety limit of the JSON reader (" + c.limit +
                                 "), so it was not read. It was left as it is: " + file.string();
    EXPECT_EQ(read_json_recovering<Rec>(file).error().display(), expected);
    EXPECT_EQ(read_json<Rec>(file).error().display(), expected);
    EXPECT_EQ(read_file(file), c.text);
    // Like a file of another shape, a write replaces it without a damaged copy.
    ASSERT_TRUE(write_json_durable(file, Rec{2, ""}));
    EXPECT_EQ(names_in(t.path()), (std::vector<std::string>{"doc.json", "doc.json.bak"}));
  }
  EXPECT_TRUE(take_recovery_notes().empty());
}

TEST_F(Durable, SweepRemovesOnlyWhatNoLiveWriterCanRename) {
  const std::string hex(32, 'a');
  // Builds a dot, the target's name, 32 equal characters and .tmp; the character keeps files for
  // the same target apart.
  const auto temp = [&](std::string_view name, char c = 'a') { return t / fmt::format(".{}.{}.tmp", name, std::string(32, c)); };
  write_file(temp("doc.json"), "{\"n\": 1}");      // a killed writer's whole copy
  write_file(temp("doc.json.bak", 'b'), "{");        // a killed writer's partial copy
  write_file(temp("doc.json", 'c'), "");             // empty and young: maybe just created
  write_file(temp("doc.json", 'd'), "{\"n\": 2}");  // a live writer holds its lock
  // The handle lives to the end of the test, so this file is spared by both sweeps, even once it
  // is old.
  auto held = lock_exclusive(temp("doc.json", 'd'));
  ASSERT_TRUE(held);
  write_file(t / ".doc.json.1234.tmp", "x");         // not a name of ours
  write_file(t / "doc.json.tmp", "x");
  sweep_temporaries(t.path());
  EXPECT_EQ(names_in(t.path()), (std::vector<std::string>{".doc.json.1234.tmp", temp("doc.json", 'c').filename().string(),
                                                          temp("doc.json", 'd').filename().string(), "doc.json.tmp"}));
  // An empty one older than a minute has no writer left either.
  fake.advance(std::chrono::seconds(3600 * 24 * 365 * 10));
  // File times come from the real system while the fake clock starts at 1700000000, so the jump
  // has to be large enough to pass them by more than a minute.
  sweep_temporaries(t.path());
  EXPECT_FALSE(fs::exists(temp("doc.json", 'c')));
  EXPECT_TRUE(fs::exists(temp("doc.json", 'd')));
  EXPECT_TRUE(is_temporary_name(temp("library.json").filename().string()));
  // Without a target name between the dot and the 32 characters, this does not count as a
  // temporary name.
  EXPECT_FALSE(is_temporary_name("." + hex + ".tmp"));
}

TEST_F(Durable, RecoveryLeavesAWritersFreshFileAlone) {
  write_file(file, "{");
  write_file(backup_path(file), "{\"n\": 1}");
  // A writer finishes just before the recovery gets the locks.
  UnderLocks writer_first = [&](const std::function<pl::Status()>& step) {
    // Runs after the reader has seen the damage and before the recovery step. The step has to look
    // at the file again; otherwise it would put the old n of 1 over the fresh 2.
    EXPECT_TRUE(write_json_durable(file, Rec{2, "fresh"}));
    return step();
  };
  auto r = read_json_recovering<Rec>(file, writer_first);
  ASSERT_TRUE(r);
  EXPECT_EQ(**r, (Rec{2, "fresh"}));
  EXPECT_EQ(read_file(backup_path(file)), read_file(file));
  EXPECT_TRUE(take_recovery_notes().empty());
  // The writer itself set the damaged bytes aside; no second copy was made.
  EXPECT_EQ(names_in(t.path()),
            (std::vector<std::string>{"doc.json", "doc.json.bak", "doc.json.corrupt-1700000000"}));
}

TEST_F(Durable, RecoveryWaitsForTheWritersLock) {
  write_file(file, "{");
  write_file(backup_path(file), "{\"n\": 1}");
  const fs::path lock_path = t / "docs.lock";
  auto held = lock_exclusive(lock_path);
  ASSERT_TRUE(held);
  // Written by the reader thread and read only after join, so it needs no lock of its own.
  std::optional<pl::Result<std::optional<Rec>>> result;
  std::thread reader([&] {
    testing::internal::CaptureStderr();
    result = read_json_recovering<Rec>(file, under_lock_file(lock_path));
    (void)testing::internal::GetCapturedStderr();
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(read_file(file), "{");  // nothing moved while the writer holds the lock
  // The write does not take docs.lock itself, so it can finish while the handle is held.
  ASSERT_TRUE(write_json_durable(file, Rec{5, ""}));
  *held = FileLock();
  // The empty handle assigned above released the lock; without that the reader would keep waiting
  // and join would not return.
  reader.join();
  ASSERT_TRUE(result && *result);
  // The stars go through the outer optional, the Result and the record's own optional.
  EXPECT_EQ(***result, (Rec{5, ""}));
  EXPECT_TRUE(take_recovery_notes().empty());
}

}  // namespace
}  // namespace durable_test
