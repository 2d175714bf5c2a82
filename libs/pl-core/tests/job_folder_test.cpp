/*
 * Writes job records and stray files by hand into a temporary folder, then checks what the jobs
 * folder makes of them. Records are saved under their id, and the reading side must sort them,
 * pass over what is no record, and refuse ids that would lead out of the folder. The last test
 * needs no folder: it checks from a record's pid and start time whether the owning process is
 * still there.
 */
#include "pl/jobs/folder.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "pl/json/codec.hpp"
#include "pl/runner/pgroup.hpp"
#include "pl/store/durable.hpp"
#include "testkit/testkit.hpp"

namespace {

using pl::jobs::JobKind;
using pl::jobs::JobRecord;
using pl::jobs::JobsFolder;
using pl::jobs::JobState;
namespace fs = std::filesystem;

JobRecord record(std::string id, std::string created, std::optional<std::string> product = std::nullopt,
                 JobState state = JobState::succeeded) {
  JobRecord r;
  r.id = std::move(id);
  r.product_id = std::move(product);
  r.kind = JobKind::build;
  r.title = "Build";
  r.state = state;
  r.created = std::move(created);
  return r;
}

// The file name comes from the record's own id, as the folder expects; write_json also has to make
// the folder, since the tests never do.
void save(const JobsFolder& f, const JobRecord& r) {
  ASSERT_TRUE(pl::store::write_json(f.dir() / (r.id + ".json"), r).has_value());
}

std::vector<std::string> ids(const std::vector<JobRecord>& rs) {
  std::vector<std::string> out;
  for (const auto& r : rs) out.push_back(r.id);
  return out;
}

TEST(JobsFolder, ListsNewestFirstAndLeavesOutWhatIsNoRecord) {
  testkit::TempDir tmp;
  JobsFolder f(tmp / "jobs");
  EXPECT_TRUE(f.list(std::nullopt, pl::jobs::kNoLimit).empty());  // missing folder

  save(f, record("100-aaaaaaaa", "2024-05-01T10:00:00Z", "demo"));
  save(f, record("100-bbbbbbbb", "2024-05-01T10:00:00Z"));
  save(f, record("200-cccccccc", "2024-05-02T09:00:00Z", "other"));
  save(f, record("50-dddddddd", "2024-04-01T09:00:00Z", "demo"));
  // The dates 2025 and 2026 in this record and in sneaky.json sort after those of the good
  // records, so either would head the list if it were let in.
  testkit::write_file(f.dir() / "300-eeeeeeee.json",
                      R"({"id":"300-eeeeeeee","kind":"deploy","title":"t","state":"queued","created":"2025"})");
  testkit::write_file(f.dir() / "notes.json", R"({"hello":"world"})");
  testkit::write_file(f.dir() / "broken.json", "{");
  testkit::write_file(f.dir() / "sneaky.json",
                      R"({"id":"../../x","kind":"build","title":"t","state":"queued","created":"2026"})");
  testkit::write_file(f.dir() / "100-aaaaaaaa.log", "out hi\n");
  testkit::write_file(f.dir() / ".300-ffffffff.json.0123.tmp", "{");

  // The two records of 10:00:00 tie on their creation time; the greater id then goes first, so b
  // stands before a.
  EXPECT_EQ(ids(f.list(std::nullopt, pl::jobs::kNoLimit)),
            (std::vector<std::string>{"200-cccccccc", "100-bbbbbbbb", "100-aaaaaaaa", "50-dddddddd"}));
  EXPECT_EQ(ids(f.list(std::nullopt, 2)), (std::vector<std::string>{"200-cccccccc", "100-bbbbbbbb"}));
  EXPECT_TRUE(f.list(std::nullopt, 0).empty());
  // The limit counts matches, not files looked at: the older demo record is found although records
  // of other products lie before it.
  EXPECT_EQ(ids(f.list("demo", 10)), (std::vector<std::string>{"100-aaaaaaaa", "50-dddddddd"}));
}

// With a limit, the folder can pick candidates by the second in their names and need not read the
// rest. That second can be one behind the record's creation time, so the choice must reach a
// second further than the limit asks.
TEST(JobsFolder, NewestFromNamesWithTheSecondAfterTheLimit) {
  testkit::TempDir tmp;
  JobsFolder f(tmp / "jobs");
  save(f, record("1700000001-aaaaaaaa", "2023-11-14T22:13:21.1Z"));
  // Its id was made just before a second ended, its record just after.
  save(f, record("1700000000-bbbbbbbb", "2023-11-14T22:13:21.5Z"));
  save(f, record("1699999999-cccccccc", "2023-11-14T22:13:19Z"));
  save(f, record("999-dddddddd", "2023-11-14T22:13:18Z"));
  // The seconds compare as numbers: as text, 999 would come before 1700000001.
  EXPECT_EQ(f.ids(), (std::vector<std::string>{"1700000001-aaaaaaaa", "1700000000-bbbbbbbb", "1699999999-cccccccc",
                                               "999-dddddddd"}));
  // By name 1700000001 is the newest, but its record says 21.1 and that of 1700000000 says 21.5.
  // Stopping at the first name would return the wrong job.
  EXPECT_EQ(ids(f.list(std::nullopt, 1)), std::vector<std::string>{"1700000000-bbbbbbbb"});
  EXPECT_EQ(ids(f.list(std::nullopt, 3)),
            (std::vector<std::string>{"1700000000-bbbbbbbb", "1700000001-aaaaaaaa", "1699999999-cccccccc"}));
}

TEST(JobsFolder, IdsOfAnotherFormNeverBecomePaths) {
  testkit::TempDir tmp;
  JobsFolder f(tmp / "store/jobs");
  // A record outside the jobs folder that "../x" would reach.
  auto outside = record("1-00000000", "2024");
  ASSERT_TRUE(pl::store::write_json(tmp / "store/x.json", outside).has_value());
  // The last id begins with a well-formed one, so a check of the beginning alone would let it
  // through.
  for (std::string_view id : {"../x", "../../x", "../../store/x", "/etc/passwd", "", "1-00000000/../../x"}) {
    EXPECT_FALSE(f.get(id)) << id;
    EXPECT_FALSE(f.record_path(id)) << id;
    EXPECT_FALSE(f.log_path(id)) << id;
    EXPECT_FALSE(f.cancel_marker(id)) << id;
  }
  // A well-formed id gets its path whether or not the file exists; get is what looks for the
  // record.
  EXPECT_EQ(f.cancel_marker("1-00000000"), tmp / "store/jobs/1-00000000.cancel");
  EXPECT_EQ(f.log_path("1-00000000"), tmp / "store/jobs/1-00000000.log");
  EXPECT_FALSE(f.get("1-00000000"));  // not in the folder
}

TEST(JobsFolder, SweepKeepsMarkersOfLiveJobsOnly) {
  testkit::TempDir tmp;
  JobsFolder f(tmp / "jobs");
  f.sweep_cancel_markers();  // missing folder: nothing happens
  // One job for each outcome: queued and running ones keep their marker, the failed one loses it.
  // Number 4 has no record and "stray" is no id, so both markers go; the log of number 3 shows
  // that other files are left alone.
  save(f, record("1-00000001", "a", std::nullopt, JobState::queued));
  save(f, record("1-00000002", "a", std::nullopt, JobState::running));
  save(f, record("1-00000003", "a", std::nullopt, JobState::failed));
  for (auto name : {"1-00000001.cancel", "1-00000002.cancel", "1-00000003.cancel", "1-00000004.cancel",
                    "stray.cancel", "1-00000003.log"})
    testkit::write_file(f.dir() / name, "");
  f.sweep_cancel_markers();
  std::set<std::string> left;
  for (const auto& e : fs::directory_iterator(f.dir())) left.insert(e.path().filename());
  EXPECT_EQ(left, (std::set<std::string>{"1-00000001.cancel", "1-00000001.json", "1-00000002.cancel",
                                         "1-00000002.json", "1-00000003.json", "1-00000003.log"}));
}

TEST(JobsFolder, OwnerIsAliveOnlyWithTheSameStartTime) {
  auto self = static_cast<uint32_t>(::getpid());
  // Pids are used again, so a pid alone cannot tell the owner from a later process. The start time
  // tells them apart: one more than the real value must read as gone.
  auto start = pl::runner::process_start(::getpid());
  ASSERT_TRUE(start.has_value());

  pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ASSERT_GT(child, 0);
  // Until it is waited for, an ended child still holds its pid as a zombie; only after this call
  // is the pid really free.
  ASSERT_EQ(::waitpid(child, nullptr, 0), child);

  // Without a start time the pid alone decides. Zero and 0x80000000 must be turned down before
  // they reach a system call: kill takes 0 as the caller's own group, and the other becomes
  // negative as a pid_t.
  struct Case {
    std::optional<uint32_t> pid;
    std::optional<uint64_t> started;
    bool alive;
  } cases[] = {
      {std::nullopt, std::nullopt, false},
      {0u, std::nullopt, false},
      {self, std::nullopt, true},
      {self, static_cast<uint64_t>(*start), true},
      {self, static_cast<uint64_t>(*start) + 1, false},
      {static_cast<uint32_t>(child), std::nullopt, false},  // reaped
      {0x80000000u, std::nullopt, false},
  };
  for (const auto& c : cases) {
    JobRecord r = record("1-00000000", "a", std::nullopt, JobState::running);
    r.pid = c.pid;
    r.pid_started = c.started;
    EXPECT_EQ(pl::jobs::owner_alive(r), c.alive) << (c.pid ? *c.pid : 0) << " " << (c.started ? *c.started : 0);
  }
}

}  // namespace
