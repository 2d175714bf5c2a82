// The job manager across processes: a job held by a pl-probe child, killed or
// stopped from another process. Real seconds, real second processes.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>

#include "pl/jobs/record.hpp"
#include "pl/json/json.hpp"
#include "testkit/testkit.hpp"

namespace {

namespace fs = std::filesystem;
namespace jobs = pl::jobs;

struct Job {
  jobs::JobRecord rec;
  std::vector<std::string> log;
};

// Record lines, each followed by its job's log lines.
std::vector<Job> parse(const std::string& out) {
  // Job ids and log text arrive mixed on one stream. A line that opens with a brace starts a new
  // job, and any other line belongs to the job before it; lines ahead of the first record are
  // dropped.
  std::vector<Job> jobs_out;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("{")) {
      auto r = pl::json::from_text<jobs::JobRecord>(line);
      // EXPECT rather than ASSERT, since ASSERT returns void and this function returns a value. A
      // record that does not parse fails the test but reading goes on.
      EXPECT_TRUE(r) << line;
      if (r) jobs_out.push_back({*r, {}});
    } else if (!jobs_out.empty()) {
      jobs_out.back().log.push_back(line);
    }
  }
  return jobs_out;
}

// `pl-probe jobs hold SECONDS` in a child whose output goes to "hold.out";
// its pid and the job id it printed.
std::pair<pid_t, std::string> start_hold(const testkit::TempDir& t, const char* seconds) {
  auto out = t / "hold.out";
  pid_t child = ::fork();
  if (child == 0) {
    int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(fd, 1);
    ::setenv("PORTLARK_HOME", t.str().c_str(), 1);
    ::execl(testkit::programs::probe, "pl-probe", "jobs", "hold", seconds, nullptr);
    ::_exit(127);
  }
  std::string id;
  // The file may not exist yet, or may hold only part of the id, so the id is taken only once its
  // newline is there.
  EXPECT_TRUE(testkit::wait_until([&] {
    auto text = fs::exists(out) ? testkit::read_file(out) : "";
    if (text.find('\n') == std::string::npos) return false;
    id = text.substr(0, text.find('\n'));
    return true;
  }));
  // A failure here does not stop the caller, so each test asserts the id again before it signals
  // the child or builds paths from it.
  EXPECT_TRUE(jobs::is_job_id(id)) << id;
  return {child, id};
}

TEST(JobManagerProbe, JobOfAKilledProcessIsFailedByTheNextOpening) {
  testkit::TempDir t;
  auto [child_pid, job_id] = start_hold(t, "60");
  pid_t child = child_pid;
  std::string id = job_id;
  ASSERT_TRUE(jobs::is_job_id(id));
  ::kill(child, SIGKILL);
  // Until it is reaped, a killed child remains a zombie and its pid still exists. Reaping it first
  // means the listing below starts with the holder fully gone.
  ASSERT_EQ(::waitpid(child, nullptr, 0), child);

  auto r = testkit::run_probe({"jobs", "list"}, {{"PORTLARK_HOME", t.str()}});
  ASSERT_EQ(r.status, 0) << r.err;
  auto js = parse(r.out);
  ASSERT_EQ(js.size(), 1u) << r.out;
  EXPECT_EQ(js[0].rec.id, id);
  EXPECT_EQ(js[0].rec.state, jobs::JobState::failed);
  EXPECT_EQ(js[0].rec.error, "Portlark was closed while this ran.");
  EXPECT_TRUE(js[0].rec.finished);
}

TEST(JobManagerProbe, CancelFromAnotherProcessStopsTheHolder) {
  testkit::TempDir t;
  testkit::Env env{{"PORTLARK_HOME", t.str()}};
  auto [child_pid, job_id] = start_hold(t, "60");
  pid_t child = child_pid;
  std::string id = job_id;
  ASSERT_TRUE(jobs::is_job_id(id));
  auto marker = t / "jobs" / (id + ".cancel");
  auto asked = testkit::run_probe({"jobs", "cancel", id}, env);
  EXPECT_EQ(asked.out, "Asked\n") << asked.err;
  int status = -1;
  // WNOHANG gives 0 while the holder runs and its pid once it has ended, so the poll also reaps
  // it.
  EXPECT_TRUE(testkit::wait_until([&] { return ::waitpid(child, &status, WNOHANG) == child; }));
  // Read after the exit, so this is the holder's whole output: the id line, then its final state.
  EXPECT_EQ(testkit::read_file(t / "hold.out"), id + "\ncancelled\n");
  EXPECT_FALSE(fs::exists(marker));

  auto waited = testkit::run_probe({"jobs", "wait", id, "--timeout", "5"}, env);
  ASSERT_EQ(waited.status, 0) << waited.err;
  auto rec = pl::json::from_text<jobs::JobRecord>(waited.out);
  ASSERT_TRUE(rec) << waited.out;
  EXPECT_EQ(rec->state, jobs::JobState::cancelled);

  // Cancelling an ended job must leave its record unchanged byte for byte, and must remove even a
  // marker that was already lying there.
  auto before = testkit::read_file(t / "jobs" / (id + ".json"));
  testkit::write_file(marker, "");
  EXPECT_EQ(testkit::run_probe({"jobs", "cancel", id}, env).out, "Ended\n");
  EXPECT_EQ(testkit::read_file(t / "jobs" / (id + ".json")), before);
  EXPECT_FALSE(fs::exists(marker));
  EXPECT_EQ(testkit::run_probe({"jobs", "cancel", "1700000000-deadbeef"}, env).out, "NotFound\n");

  // Prune comes before clear-finished: the id printed by the latter shows that prune left the job
  // in place.
  EXPECT_EQ(testkit::run_probe({"jobs", "prune", "99999999999", "1"}, env).out, "");
  EXPECT_EQ(testkit::run_probe({"jobs", "clear-finished"}, env).out, id + "\n");
  EXPECT_FALSE(fs::exists(t / "jobs" / (id + ".log")));
}

}  // namespace
