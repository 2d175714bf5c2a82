#include "testkit/peer.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace testkit {

struct Peer::Impl {
  pid_t pid = -1;
  int out = -1;
  int in = -1;                // its standard input, with `input`
  std::optional<int> status;  // once reaped
  size_t next = 0;            // where next_line_starting looks from
  std::atomic<bool> stop{false};
  mutable std::mutex mutex;
  std::condition_variable changed;
  std::string text;
  bool ended = false;
  std::thread reader;

  // The first whole line from `from` that starts with prefix, and where the
  // line after it begins; the lock is held.
  std::optional<std::pair<std::string, size_t>> find_line(std::string_view prefix, size_t from) const {
    size_t at = from;
    while (true) {
      const size_t nl = text.find('\n', at);
      if (nl == std::string::npos) return std::nullopt;
      std::string_view line(text.data() + at, nl - at);
      if (line.ends_with('\r')) line.remove_suffix(1);
      if (line.starts_with(prefix)) return std::pair(std::string(line), nl + 1);
      at = nl + 1;
    }
  }

  void read_all() {
    char buf[8192];
    while (!stop.load()) {
      struct pollfd fd = {out, POLLIN, 0};
      // A short poll, so the reader ends even when a stray child keeps the pipe open.
      if (poll(&fd, 1, 100) <= 0) continue;
      const ssize_t n = read(out, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      std::lock_guard lock(mutex);
      if (n <= 0) {
        ended = true;
        changed.notify_all();
        return;
      }
      text.append(buf, static_cast<size_t>(n));
      changed.notify_all();
    }
  }
};

Peer::Peer(const std::string& program, const std::vector<std::string>& args, const Env& env, bool input)
    : impl_(std::make_unique<Impl>()) {
  ExecLists lists(program, args, env);

  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC)) throw std::runtime_error("pipe failed");
  int in_fds[2] = {-1, -1};
  if (input && pipe2(in_fds, O_CLOEXEC)) throw std::runtime_error("pipe failed");
  int null_fd = input ? in_fds[0] : open("/dev/null", O_RDONLY | O_CLOEXEC);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, null_fd, 0);
  posix_spawn_file_actions_adddup2(&fa, pipe_fds[1], 1);
  posix_spawn_file_actions_adddup2(&fa, pipe_fds[1], 2);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t def;
  sigemptyset(&def);
  sigaddset(&def, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &def);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
  const int rc = posix_spawnp(&impl_->pid, program.c_str(), &fa, &attr, lists.argv.data(), lists.envp.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  close(pipe_fds[1]);
  close(null_fd);
  if (rc != 0) {
    close(pipe_fds[0]);
    if (input) close(in_fds[1]);
    throw std::runtime_error("cannot start " + program + ": " + std::strerror(rc));
  }
  impl_->out = pipe_fds[0];
  impl_->in = in_fds[1];
  impl_->reader = std::thread([impl = impl_.get()] { impl->read_all(); });
}

Peer::~Peer() {
  kill(-impl_->pid, SIGKILL);
  int status = 0;
  while (!impl_->status && waitpid(impl_->pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (impl_->in >= 0) close(impl_->in);
  impl_->stop = true;
  impl_->reader.join();
  close(impl_->out);
}

std::optional<std::string> Peer::line_starting(std::string_view prefix, std::chrono::milliseconds limit) {
  std::unique_lock lock(impl_->mutex);
  std::optional<std::string> found;
  impl_->changed.wait_for(lock, limit, [&] {
    if (auto line = impl_->find_line(prefix, 0)) found = std::move(line->first);
    return found || impl_->ended;
  });
  return found;
}

std::optional<std::string> Peer::next_line_starting(std::string_view prefix, std::chrono::milliseconds limit) {
  std::unique_lock lock(impl_->mutex);
  std::optional<std::string> found;
  impl_->changed.wait_for(lock, limit, [&] {
    if (auto line = impl_->find_line(prefix, impl_->next)) {
      found = std::move(line->first);
      impl_->next = line->second;
    }
    return found || impl_->ended;
  });
  return found;
}

void Peer::send(std::string_view text) {
  if (impl_->in < 0) throw std::runtime_error("this peer has no input");
  while (!text.empty()) {
    const ssize_t n = write(impl_->in, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw std::runtime_error("cannot write to the peer");
    text.remove_prefix(static_cast<size_t>(n));
  }
}

void Peer::signal(int sig) { kill(impl_->pid, sig); }

std::optional<int> Peer::wait_exit(std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!impl_->status) {
    int status = 0;
    const pid_t got = waitpid(impl_->pid, &status, WNOHANG);
    if (got == impl_->pid)
      impl_->status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    else if (std::chrono::steady_clock::now() >= end)
      return std::nullopt;
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return impl_->status;
}

std::string Peer::output() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->text;
}

}  // namespace testkit
