/*
 * Keeps the newest log lines within a line count and a byte total.
 */
#include "pl/build/recent.hpp"

namespace pl::build {

RecentOutput::RecentOutput(size_t max_lines, size_t max_bytes) : max_lines_(max_lines), max_bytes_(max_bytes) {}

void RecentOutput::push(runner::LogLine line) {
  bytes_ += line.text.size();
  lines_.push_back(std::move(line));
  // The newest line stays even when it alone exceeds max_bytes_, or when max_lines_ is 0.
  while (lines_.size() > 1 && (lines_.size() > max_lines_ || bytes_ > max_bytes_)) {
    bytes_ -= lines_.front().text.size();
    lines_.pop_front();
  }
}

std::vector<runner::LogLine> RecentOutput::lines() const { return {lines_.begin(), lines_.end()}; }

}  // namespace pl::build
