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
  // Throws when the program cannot be started at all.
  Peer(const std::string& program, const std::vector<std::string>& args, const Env& env = {});
  ~Peer();
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  // The first output line that starts with `prefix`, waiting for it at most
  // `limit`; none when the program ended first or the time passed.
  std::optional<std::string> line_starting(std::string_view prefix,
                                           std::chrono::milliseconds limit = std::chrono::seconds(30));
  // Everything it wrote so far.
  std::string output() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace testkit
