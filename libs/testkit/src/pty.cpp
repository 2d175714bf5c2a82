#include "testkit/pty.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <utmp.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace testkit {

namespace {

constexpr auto kSafetyNet = std::chrono::seconds(60);

// What the terminal shows, and the replies typed as their prompts appear.
class Typist {
 public:
  Typist(int master, std::vector<PtyReply> replies) : master_(master), replies_(std::move(replies)) {}

  // Takes what the master has: the number of bytes, 0 when none is there
  // yet, -1 when nothing more will come (no terminal side open any more).
  ssize_t take() {
    char buf[4096];
    const ssize_t n = ::read(master_, buf, sizeof buf);
    if (n < 0) return errno == EINTR || errno == EAGAIN ? 0 : -1;
    if (n == 0) return -1;
    for (ssize_t i = 0; i < n; ++i)
      if (buf[i] != '\r') screen_.push_back(buf[i]);
    type_due();
    return n;
  }
  std::string& screen() { return screen_; }
  size_t typed() const { return next_; }

 private:
  void type_due() {
    while (next_ < replies_.size()) {
      const size_t at = screen_.find(replies_[next_].prompt, from_);
      if (at == std::string::npos) return;
      from_ = at + replies_[next_].prompt.size();
      const std::string& reply = replies_[next_].reply;
      size_t off = 0;
      while (off < reply.size()) {
        const ssize_t w = ::write(master_, reply.data() + off, reply.size() - off);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) break;
        off += static_cast<size_t>(w);
      }
      ++next_;
    }
  }

  int master_;
  std::vector<PtyReply> replies_;
  std::string screen_;
  size_t next_ = 0;
  size_t from_ = 0;
};

std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (auto& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

void drain(int& fd, std::string& into) {
  if (fd < 0) return;
  char buf[4096];
  const ssize_t n = ::read(fd, buf, sizeof buf);
  if (n > 0) {
    into.append(buf, static_cast<size_t>(n));
  } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
    ::close(fd);
    fd = -1;
  }
}

}  // namespace

PtyRun run_in_pty(const std::string& program, const std::vector<std::string>& args, const Env& env,
                  const std::vector<PtyReply>& replies, Redirect redirect) {
  std::vector<std::string> argv_s{program};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<std::string> env_s = child_environment(env);
  std::vector<char*> argv = pointers(argv_s);
  std::vector<char*> envp = pointers(env_s);

  int master = -1, slave = -1;
  if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) throw std::runtime_error("openpty failed");
  int out[2] = {-1, -1}, err[2] = {-1, -1};
  if (::pipe2(err, O_CLOEXEC) != 0 || (redirect == Redirect::stdout_pipe && ::pipe2(out, O_CLOEXEC) != 0))
    throw std::runtime_error("pipe failed");
  const int null_fd = redirect == Redirect::stdin_null ? ::open("/dev/null", O_RDONLY | O_CLOEXEC) : -1;

  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    ::close(master);
    if (::login_tty(slave) != 0) ::_exit(126);
    if (null_fd >= 0) ::dup2(null_fd, 0);
    if (out[1] >= 0) ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP, SIGPIPE}) ::signal(s, SIG_DFL);
    ::execve(program.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  // The slave stays open here too, so the terminal outlives the child and its
  // settings can still be read once it has gone.
  if (null_fd >= 0) ::close(null_fd);
  if (out[1] >= 0) ::close(out[1]);
  ::close(err[1]);
  ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);

  PtyRun run;
  Typist typist(master, replies);
  const auto deadline = std::chrono::steady_clock::now() + kSafetyNet;
  int status = 0;
  bool exited = false;
  for (;;) {
    struct pollfd fds[3] = {{master, POLLIN, 0}, {out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    ::poll(fds, 3, 20);
    if (fds[0].revents & POLLIN) typist.take();
    if (fds[1].revents & (POLLIN | POLLHUP)) drain(out[0], run.out);
    if (fds[2].revents & (POLLIN | POLLHUP)) drain(err[0], run.err);
    if (!exited && ::waitpid(pid, &status, WNOHANG) == pid) exited = true;
    const auto now = std::chrono::steady_clock::now();
    if (!exited && now > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      exited = true;
    }
    if (exited && ((out[0] < 0 && err[0] < 0) || now > deadline + std::chrono::seconds(5))) break;
  }
  while (typist.take() > 0) {
  }
  if (out[0] >= 0) ::close(out[0]);
  if (err[0] >= 0) ::close(err[0]);
  struct termios now {};
  run.echo_at_end = ::tcgetattr(slave, &now) == 0 && (now.c_lflag & ECHO) != 0;
  ::close(slave);
  ::close(master);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  run.screen = std::move(typist.screen());
  run.replies_typed = typist.typed();
  return run;
}

PtyStdio::PtyStdio(std::vector<PtyReply> replies) {
  int slave = -1;
  if (::openpty(&master_, &slave, nullptr, nullptr, nullptr) != 0) throw std::runtime_error("openpty failed");
  std::fflush(stdout);
  saved_in_ = ::fcntl(0, F_DUPFD_CLOEXEC, 3);
  saved_out_ = ::fcntl(1, F_DUPFD_CLOEXEC, 3);
  ::dup2(slave, 0);
  ::dup2(slave, 1);
  ::close(slave);
  typist_ = std::thread([this, replies = std::move(replies)]() mutable {
    Typist typist(master_, std::move(replies));
    // Ends when no terminal side is open any more: finish() put 0 and 1 back.
    while (typist.take() >= 0) {
    }
    screen_ = std::move(typist.screen());
  });
}

std::string PtyStdio::finish() {
  if (finished_) return screen_;
  finished_ = true;
  std::fflush(stdout);
  ::dup2(saved_in_, 0);
  ::dup2(saved_out_, 1);
  ::close(saved_in_);
  ::close(saved_out_);
  typist_.join();
  ::close(master_);
  return screen_;
}

PtyStdio::~PtyStdio() { finish(); }

}  // namespace testkit
