// pl-probe pgroup spawn-and-kill: a process group stopped from a process
// that reaps its orphans (a child subreaper), which a test process must not become.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "pl/base/clock.hpp"
#include "pl/runner/pgroup.hpp"
#include "probe.hpp"

extern char** environ;

namespace {

using namespace std::chrono_literals;

std::optional<long long> number(const std::string& s) {
  char* end = nullptr;
  long long v = std::strtoll(s.c_str(), &end, 10);
  if (s.empty() || *end) return std::nullopt;
  return v;
}

std::chrono::milliseconds ms_option(probe::Args a, std::string_view name, long long def) {
  auto v = probe::option(a, name);
  auto n = v ? number(*v) : std::nullopt;
  return std::chrono::milliseconds(n ? *n : def);
}

// Waits until the group has no process left; the elapsed time or none.
std::optional<std::chrono::milliseconds> wait_gone(pl::runner::GroupId id, const std::atomic<bool>* reaped,
                                                   std::chrono::milliseconds limit) {
  auto start = pl::clock::steady_now();
  while (true) {
    auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(pl::clock::steady_now() - start);
    if ((!reaped || reaped->load()) && !pl::runner::group_alive(id)) return spent;
    if (spent >= limit) return std::nullopt;
    pl::clock::sleep_for(10ms);
  }
}

int report_gone(pl::runner::GroupId id, std::optional<std::chrono::milliseconds> spent,
                std::chrono::milliseconds limit) {
  if (!spent)
    return probe::fail("process group " + std::to_string(id) + " still running after " +
                       std::to_string(limit.count()) + " ms");
  return probe::println("gone after " + std::to_string(spent->count()) + " ms");
}

// Starts a shell leading its own group, with a background child; with --trap
// both ignore SIGTERM. Stops the group with kill_group and waits until it is gone.
int spawn_and_kill(probe::Args a) {
  // The shell says "ready" once its trap is set, so no signal comes before it.
  std::string script = std::string(probe::flag(a, "--trap") ? "trap '' TERM; " : "") +
                       "sleep 60 >/dev/null & echo ready; sleep 60";
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return probe::fail(pl::io_error(errno));
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  // Orphans of the group come back to this process, so they are reaped here
  // and not whenever the system's init gets to them.
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setpgroup(&attr, 0);
  sigset_t def;
  sigemptyset(&def);
  sigaddset(&def, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &def);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF);
  std::string a0 = "sh", a1 = "-c";
  char* argv[] = {a0.data(), a1.data(), script.data(), nullptr};
  pid_t pid = -1;
  int rc = posix_spawn(&pid, "/bin/sh", &fa, &attr, argv, environ);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  ::close(fds[1]);
  if (rc != 0) {
    ::close(fds[0]);
    return probe::fail(pl::io_error(rc));
  }
  char c;
  while (::read(fds[0], &c, 1) == 1 && c != '\n') {
  }
  ::close(fds[0]);

  auto reaped = std::make_shared<std::atomic<bool>>(false);
  std::thread([pid, reaped] {
    int status;
    while (waitpid(-pid, &status, 0) >= 0 || errno == EINTR) {
    }
    reaped->store(true);
  }).detach();
  pl::clock::sleep_for(ms_option(a, "--after-ms", 0));
  pl::runner::GroupGuard guard(pid);
  guard.release();
  pl::runner::kill_group(pid);
  auto limit = ms_option(a, "--limit-ms", 10'000);
  return report_gone(pid, wait_gone(pid, reaped.get(), limit), limit);
}

}  // namespace

int probe::area::pgroup(std::string_view verb, probe::Args a) {
  if (verb == "spawn-and-kill" && probe::positional(a, {"--after-ms", "--limit-ms"}).empty()) return spawn_and_kill(a);
  return probe::usage("pgroup");
}
