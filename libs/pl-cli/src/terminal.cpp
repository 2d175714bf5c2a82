// Prompts and typed lines at the person's own terminal.
#include "terminal.hpp"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>

#include "pl/base/crypto.hpp"
#include "pl/base/process.hpp"
#include "pl/cli/frame.hpp"
#include "pl/cli/sink.hpp"

namespace pl::cli::terminal {

namespace {

// A typed line keeps at most this many bytes; the rest of the line is read
// and dropped, so a long paste never grows (and copies) a password buffer.
constexpr size_t kLineLimit = 4096;

volatile std::sig_atomic_t g_signal = 0;
int g_wake_fd = -1;

void on_signal(int signo) {
  const int saved = errno;
  g_signal = signo;
  const char byte = 1;
  if (g_wake_fd >= 0) (void)!::write(g_wake_fd, &byte, 1);
  errno = saved;
}

// The stop signals and SIGTSTP handled while the read waits; whatever was set
// before comes back when it goes. The handler only notes the signal and wakes
// the wait through a pipe, so a signal taken by another thread still counts.
class Signals {
 public:
  Signals() {
    if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) return;
    g_signal = 0;
    g_wake_fd = wake_[1];
    for (size_t i = 0; i < kAll.size(); ++i) armed_[i] = install(kAll[i], &old_[i]);
    ok_ = true;
  }
  ~Signals() {
    for (size_t i = 0; i < kAll.size(); ++i)
      if (armed_[i]) ::sigaction(kAll[i], &old_[i], nullptr);
    g_wake_fd = -1;
    if (wake_[0] >= 0) ::close(wake_[0]);
    if (wake_[1] >= 0) ::close(wake_[1]);
  }
  Signals(const Signals&) = delete;
  Signals& operator=(const Signals&) = delete;

  bool ok() const { return ok_; }
  int wake_fd() const { return wake_[0]; }
  // The signal noted since the last call, 0 for none; empties the pipe.
  int take() {
    char buf[64];
    while (::read(wake_[0], buf, sizeof buf) > 0) {
    }
    const int signo = g_signal;
    g_signal = 0;
    return signo;
  }
  // Suspends the process as Ctrl+Z would, with the default action of SIGTSTP,
  // and takes the signal back once the process continues.
  void suspend() {
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    ::sigaction(SIGTSTP, &dfl, nullptr);
    ::raise(SIGTSTP);
    // The earlier action stays saved from the start; this one's is SIG_DFL.
    struct sigaction dropped {};
    (void)install(SIGTSTP, &dropped);
  }

 private:
  // The stop signals end the read instead of the process (which would leave
  // the terminal without echo); SIGTSTP suspends it with the terminal restored.
  static constexpr std::array<int, 5> kAll = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP};
  static bool install(int signo, struct sigaction* old) {
    struct sigaction action {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: the wait returns
    return ::sigaction(signo, &action, old) == 0;
  }
  int wake_[2] = {-1, -1};
  std::array<struct sigaction, 5> old_{};
  std::array<bool, 5> armed_{};
  bool ok_ = false;
};

// Echo switched off on standard input until it goes; type-ahead is dropped
// both ways, so nothing typed while hidden shows up later.
class EchoOff {
 public:
  bool start() {
    if (::tcgetattr(STDIN_FILENO, &saved_) != 0) return false;
    struct termios quiet = saved_;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK | ECHONL);
    if (::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) != 0) return false;
    active_ = true;
    return true;
  }
  void restore() {
    if (!active_) return;
    while (::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_) != 0 && errno == EINTR) {
    }
    active_ = false;
  }
  ~EchoOff() { restore(); }

 private:
  struct termios saved_ {};
  bool active_ = false;
};

void keep(std::string& text, char c) {
  if (text.size() < kLineLimit) text.push_back(c);
}

}  // namespace

bool own_terminal() { return ::isatty(STDIN_FILENO) == 1 && ::isatty(STDOUT_FILENO) == 1; }

Result<std::string> read_piped(size_t limit) {
  std::string out;
  char chunk[4096];
  while (out.size() < limit) {
    const ssize_t n = ::read(STDIN_FILENO, chunk, std::min(sizeof chunk, limit - out.size()));
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_os_error());
    }
    if (n == 0) break;
    out.append(chunk, static_cast<size_t>(n));
  }
  crypto::memzero(chunk, sizeof chunk);
  return out;
}

Typed read_typed(std::string_view prompt, bool echo) {
  Typed typed;
  Signals signals;
  if (!signals.ok()) return typed;
  EchoOff echo_off;
  auto hide = [&] { return echo || echo_off.start(); };
  if (!hide() || !sink::try_out(prompt)) return typed;
  std::string text;
  text.reserve(kLineLimit);
  auto finish = [&](Typed::End end) {
    echo_off.restore();
    if (!echo) (void)sink::try_out("\n");
    typed.end = end;
    if (end == Typed::End::line)
      typed.text = std::move(text);
    else
      crypto::memzero(text);
    return std::move(typed);
  };
  for (;;) {
    struct pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {signals.wake_fd(), POLLIN, 0}};
    const int ready = ::poll(fds, 2, -1);
    if (ready < 0 && errno != EINTR) return finish(Typed::End::failed);
    if (const int signo = signals.take(); signo != 0) {
      if (signo != SIGTSTP) {
        // Ctrl+C at a prompt stops the program, as it does while a job is followed.
        finish(Typed::End::input_ended);
        (void)sink::try_out(echo ? "\nStopped.\n" : "Stopped.\n");
        exit_now(kStoppedExit);
      }
      // The shell gets its terminal back as it was; on return ask again.
      echo_off.restore();
      (void)sink::try_out("\n");
      signals.suspend();
      crypto::memzero(text);
      text.clear();
      if (!hide() || !sink::try_out(prompt)) return finish(Typed::End::failed);
      continue;
    }
    if (ready <= 0) continue;
    if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
    char c = 0;
    const ssize_t n = ::read(STDIN_FILENO, &c, 1);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return finish(Typed::End::failed);
    }
    if (n == 0) return finish(Typed::End::input_ended);
    if (c == '\n') return finish(Typed::End::line);
    keep(text, c);
  }
}

}  // namespace pl::cli::terminal
