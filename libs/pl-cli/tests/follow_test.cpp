// Following a job as portlark does, through pl-probe follow: live lines, and a
// stop signal that stops the job's programs and exits 130.
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "pl/base/clock.hpp"
#include "testkit/testkit.hpp"

namespace {

TEST(Follow, PrintsLiveLinesAndTheFinalState) {
  testkit::TempDir dir;
  auto r = testkit::run_probe({"follow", "/bin/sh", "-c", "echo hello"},
                              {{"PORTLARK_HOME", (dir / "store").string()}, {"PORTLARK_SECRETS", "memory"},
                               {"HOME", dir.str()}});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("  hello\n"), std::string::npos) << r.out;
  EXPECT_TRUE(r.out.ends_with(" succeeded\n")) << r.out;
}

TEST(Follow, AStopSignalStopsTheJobAndExits130) {
  testkit::TempDir dir;
  const auto pidfile = dir / "child.pid";
  std::vector<std::string> env_text = {"PORTLARK_HOME=" + (dir / "store").string(), "PORTLARK_SECRETS=memory",
                                       "HOME=" + dir.str(), "PATH=/usr/bin:/bin"};
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> words = {testkit::programs::probe, "follow", "/bin/sh", "-c",
                                    "echo $$ > '" + pidfile.string() + "'; echo started; exec sleep 60"};
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  close(out[1]);
  ASSERT_TRUE(testkit::wait_until([&] { return std::filesystem::exists(pidfile) && std::filesystem::file_size(pidfile) > 0; }));
  const pid_t child = std::stoi(testkit::read_file(pidfile));
  kill(pid, SIGINT);
  std::string text;
  char buf[256];
  for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
  close(out[0]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 130);
  EXPECT_TRUE(text.ends_with("\nStopped.\n")) << text;
  EXPECT_NE(kill(child, 0), 0) << "the job's program still runs";
}

}  // namespace
