#pragma once
// Starting child programs directly with posix_spawn: the shared plumbing of the
// runner, the git configuration query and the tool version probe.

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

#include "pl/base/error.hpp"

namespace pl::child {

// A file descriptor closed when the object goes.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(Fd&& o) noexcept : fd_(o.release()) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      reset();
      fd_ = o.release();
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release() {
    int f = fd_;
    fd_ = -1;
    return f;
  }
  void reset(int fd = -1);

 private:
  int fd_ = -1;
};

// A pipe with both ends close-on-exec; the read end optionally non-blocking.
struct Pipe {
  Fd read, write;
};
Result<Pipe> make_pipe(bool nonblocking_read = false, bool nonblocking_write = false);

using EnvMap = std::map<std::string, std::string>;
// The process's environment; for a repeated name the later entry wins.
EnvMap inherited_env();

struct Spec {
  std::string path{};               // the program to start (a full path)
  std::vector<std::string> args{};  // argv[1..]
  const EnvMap* env = nullptr;      // nullptr: the process's own environment
  std::string cwd{};                // empty: inherited
  int in = -1, out = -1, err = -1;  // dup'ed onto 0, 1, 2; -1 means /dev/null
  bool new_group = false;           // lead a new process group
};

// Starts the child with default signal dispositions and an empty signal mask.
// Returns its pid; a failure to start is an Io error.
Result<pid_t> spawn(const Spec& spec);

// Waits for pid, retrying on EINTR; returns the wait status or -1.
int wait_blocking(pid_t pid);

}  // namespace pl::child
