#pragma once
// Where the secrets of a masker occur in a text, in one pass over it: the
// runner scans each read of a child's output once, so the lines of a read
// before the next occurrence are not searched one by one.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "pl/runner/redact.hpp"

namespace pl::runner {

class SecretScan {
 public:
  // Indexes the masker's values once.
  explicit SecretScan(const Redactor& masker);
  ~SecretScan();
  SecretScan(const SecretScan&) = delete;
  SecretScan& operator=(const SecretScan&) = delete;

  bool occurs_in(std::string_view text) const { return find(text, 0) != std::string_view::npos; }
  // Where the first occurrence of any value that starts at `from` or later
  // begins; npos when there is none.
  size_t find(std::string_view text, size_t from) const;

 private:
  std::vector<std::string> values_;
  std::shared_ptr<const Redactor::Index> index_;  // null when there are no values
};

}  // namespace pl::runner
