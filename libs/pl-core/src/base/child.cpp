/*
 * Starts child processes with posix_spawn and supplies the pipes, environment map and wait call
 * that go with it. The caller makes pipes, passes their raw descriptors in a Spec and gets back a
 * pid, which it must later reap, for example with wait_blocking. Every pipe end is close-on-exec,
 * so a child receives just the descriptors that spawn wires onto 0, 1 and 2.
 */
#include "child.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace pl::child {

// Closes the descriptor held so far before taking ownership of the new one; -1 leaves the object
// empty.
void Fd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

Result<Pipe> make_pipe(bool nonblocking_read, bool nonblocking_write) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(last_os_error());
  Pipe p{Fd(fds[0]), Fd(fds[1])};
  if (nonblocking_read) ::fcntl(fds[0], F_SETFL, ::fcntl(fds[0], F_GETFL) | O_NONBLOCK);
  if (nonblocking_write) ::fcntl(fds[1], F_SETFL, ::fcntl(fds[1], F_GETFL) | O_NONBLOCK);
  return p;
}

EnvMap inherited_env() {
  EnvMap env;
  for (char** e = environ; e && *e; ++e) {
    std::string_view kv(*e);
    auto eq = kv.find('=');
    // Entries without a name or without '=' are skipped. The first '=' splits, so "A=b=c" gives A
    // the value "b=c".
    if (eq == std::string_view::npos || eq == 0) continue;
    env.insert_or_assign(std::string(kv.substr(0, eq)), std::string(kv.substr(eq + 1)));
  }
  return env;
}

namespace {
struct Actions {
  posix_spawn_file_actions_t fa;
  Actions() { posix_spawn_file_actions_init(&fa); }
  ~Actions() { posix_spawn_file_actions_destroy(&fa); }
};
struct Attr {
  posix_spawnattr_t a;
  Attr() { posix_spawnattr_init(&a); }
  ~Attr() { posix_spawnattr_destroy(&a); }
};

void wire(posix_spawn_file_actions_t* fa, int from, int to, int mode) {
  if (from >= 0)
    posix_spawn_file_actions_adddup2(fa, from, to);
  else
    posix_spawn_file_actions_addopen(fa, to, "/dev/null", mode, 0);
}
}  // namespace

Result<pid_t> spawn(const Spec& spec) {
  Actions actions;
  wire(&actions.fa, spec.in, 0, O_RDONLY);
  wire(&actions.fa, spec.out, 1, O_WRONLY);
  wire(&actions.fa, spec.err, 2, O_WRONLY);
  if (!spec.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions.fa, spec.cwd.c_str());
  // File actions run in the order added, so this must follow the three wire calls: it closes the
  // originals they duplicated from.
  posix_spawn_file_actions_addclosefrom_np(&actions.fa, 3);

  Attr attr;
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (spec.new_group) {
    flags |= POSIX_SPAWN_SETPGROUP;
    // Group 0 means the child's own pid becomes the group id, so the returned pid also names the
    // group.
    posix_spawnattr_setpgroup(&attr.a, 0);
  }
  sigset_t empty;
  sigemptyset(&empty);
  posix_spawnattr_setsigmask(&attr.a, &empty);
  // An ignored disposition would survive exec: the program ignores SIGPIPE.
  sigset_t def;
  sigemptyset(&def);
  for (int s : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD}) sigaddset(&def, s);
  posix_spawnattr_setsigdefault(&attr.a, &def);
  // The mask, default signals and group set above take effect only through these flags.
  posix_spawnattr_setflags(&attr.a, flags);

  std::vector<char*> argv;
  argv.reserve(spec.args.size() + 2);
  argv.push_back(const_cast<char*>(spec.path.c_str()));
  for (const auto& a : spec.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  std::vector<std::string> env_storage;
  std::vector<char*> envp;
  char** envv = environ;
  if (spec.env) {
    env_storage.reserve(spec.env->size());
    for (const auto& [k, v] : *spec.env) env_storage.push_back(k + "=" + v);
    // Pointers are taken only once env_storage is complete, since growing it could move the
    // strings. It must outlive the posix_spawn call.
    for (auto& s : env_storage) envp.push_back(s.data());
    envp.push_back(nullptr);
    envv = envp.data();
  }

  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, spec.path.c_str(), &actions.fa, &attr.a, argv.data(), envv);
  // posix_spawn returns the error number itself instead of setting errno.
  if (rc != 0) return std::unexpected(io_error(rc));
  return pid;
}

int wait_blocking(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return status;
}

}  // namespace pl::child
