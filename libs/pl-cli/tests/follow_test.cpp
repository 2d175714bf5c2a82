// Following a job as portlark does: live lines, and a stop signal that stops
// the job's programs and exits 130. Each follow runs in a child forked from
// this test, so the signal and the exit are that child's own.
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include "pl/cli/frame.hpp"
#include "pl/jobs/manager.hpp"
#include "pl/library/context.hpp"
#include "pl/runner/run.hpp"
#include "testkit/testkit.hpp"

namespace {

// In a forked child: the store at `store` (secrets in memory), the stop signal
// armed, the program run as a job and followed; standard output goes to `out`.
// The child ends with 0 after printing "ID STATE", 1 on an error, or 130 when
// stopped.
pid_t follow_in_child(const std::filesystem::path& store, const std::vector<std::string>& words, int out) {
  std::fflush(stdout);
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  ::dup2(out, 1);
  ::setenv("PORTLARK_HOME", store.c_str(), 1);
  ::setenv("PORTLARK_SECRETS", "memory", 1);
  auto ctx = pl::cli::open_context();
  if (!ctx) ::_exit(1);
  pl::cli::stop_jobs_on_signal();
  pl::model::CommandSpec cmd(words.at(0), std::vector<std::string>(words.begin() + 1, words.end()));
  auto record = pl::cli::follow(
      *ctx,
      [&] {
        return ctx->jobs->spawn(std::nullopt, pl::jobs::JobKind::other, "Follow " + cmd.program, false,
                                [cmd](pl::jobs::JobCtx job) -> pl::Result<pl::jobs::JobOutput> {
                                  pl::runner::RunOptions opts;
                                  opts.cancel = job.token();
                                  auto outcome = pl::runner::run(cmd, ".", opts, job.sink());
                                  if (!outcome) return std::unexpected(outcome.error());
                                  if (!outcome->ok()) return std::unexpected(pl::msg("the program failed"));
                                  return pl::jobs::JobOutput{"finished", {}, {}};
                                });
      },
      pl::cli::print_line);
  if (!record) ::_exit(1);
  pl::cli::sink::out(fmt::format("{} {}\n", record->id, pl::jobs::state_word(record->state)));
  std::fflush(stdout);
  ::_exit(0);
}

// What the child wrote until it ended, and its exit status.
std::pair<std::string, int> ended(pid_t pid, int out) {
  std::string text;
  char buf[256];
  for (ssize_t n; (n = ::read(out, buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
  ::close(out);
  int status = 0;
  EXPECT_EQ(::waitpid(pid, &status, 0), pid);
  return {text, WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status)};
}

TEST(Follow, PrintsLiveLinesAndTheFinalState) {
  testkit::TempDir dir;
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  const pid_t pid = follow_in_child(dir / "store", {"/bin/sh", "-c", "echo hello"}, out[1]);
  ::close(out[1]);
  auto [text, status] = ended(pid, out[0]);
  EXPECT_EQ(status, 0) << text;
  EXPECT_NE(text.find("  hello\n"), std::string::npos) << text;
  EXPECT_TRUE(text.ends_with(" succeeded\n")) << text;
}

TEST(Follow, AStopSignalStopsTheJobAndExits130) {
  testkit::TempDir dir;
  const auto pidfile = dir / "child.pid";
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  const pid_t pid = follow_in_child(
      dir / "store", {"/bin/sh", "-c", "echo $$ > '" + pidfile.string() + "'; echo started; exec sleep 60"}, out[1]);
  ::close(out[1]);
  ASSERT_TRUE(testkit::wait_until([&] { return std::filesystem::exists(pidfile) && std::filesystem::file_size(pidfile) > 0; }));
  const pid_t child = std::stoi(testkit::read_file(pidfile));
  ::kill(pid, SIGINT);
  auto [text, status] = ended(pid, out[0]);
  EXPECT_EQ(status, 130);
  EXPECT_TRUE(text.ends_with("\nStopped.\n")) << text;
  EXPECT_NE(::kill(child, 0), 0) << "the job's program still runs";
}

}  // namespace
