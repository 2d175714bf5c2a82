#pragma once
// A real server program started for a test (an S3 stand-in, an SSH server):
// in a process group of its own, its standard output and error gathered
// together, the whole group ended when the object goes. Tests point it at
// 127.0.0.1 only.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "testkit/testkit.hpp"

namespace testkit {

class Peer {
 public:
  // Throws when the program cannot be started at all. With `input`, its
  // standard input is a pipe that send() writes to; else /dev/null.
  Peer(const std::string& program, const std::vector<std::string>& args, const Env& env = {}, bool input = false);
  ~Peer();
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  // The first output line that starts with `prefix`, waiting for it at most
  // `limit`; none when the program ended first or the time passed.
  std::optional<std::string> line_starting(std::string_view prefix,
                                           std::chrono::milliseconds limit = std::chrono::seconds(30));
  // The same among the lines after the last one this gave, so a prefix
  // printed again is seen again.
  std::optional<std::string> next_line_starting(std::string_view prefix,
                                                std::chrono::milliseconds limit = std::chrono::seconds(30));
  // Everything it wrote so far.
  std::string output() const;

  // Writes to its standard input (a Peer made with `input`).
  void send(std::string_view text);
  // Sends the signal to the program itself (not its group).
  void signal(int sig);
  // Its exit status once it ends (128 + the signal when killed), waiting at
  // most `limit`; none when it still runs.
  std::optional<int> wait_exit(std::chrono::milliseconds limit = std::chrono::seconds(30));

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace testkit
