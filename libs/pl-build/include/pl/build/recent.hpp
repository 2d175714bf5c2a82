#pragma once
// The recent output of one build: the last lines of all its commands, in
// order, kept for the diagnosis. Bounded both in lines and in bytes of text,
// so a build that prints long lines cannot hold gigabytes (two builds run at
// a time, and a line may be 64 KB).

#include <cstddef>
#include <deque>
#include <vector>

#include "pl/runner/run.hpp"

namespace pl::build {

inline constexpr size_t kRecentLines = 20'000;
inline constexpr size_t kRecentBytes = size_t{32} << 20;  // 32 MiB of line text

class RecentOutput {
 public:
  explicit RecentOutput(size_t max_lines = kRecentLines, size_t max_bytes = kRecentBytes);

  // Appends the line, then drops the oldest lines until both caps hold. The
  // newest line always stays, even when it alone is larger than the byte cap.
  void push(runner::LogLine line);

  // The kept lines, oldest first.
  std::vector<runner::LogLine> lines() const;
  size_t size() const { return lines_.size(); }
  size_t bytes() const { return bytes_; }

 private:
  size_t max_lines_, max_bytes_;
  size_t bytes_ = 0;
  std::deque<runner::LogLine> lines_;
};

}  // namespace pl::build
