#pragma once
// Whether any secret of a masker occurs in a text, in one pass over it: the
// runner asks this once per read of a child's output, so the lines of a read
// without a secret are not searched one by one.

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

  bool occurs_in(std::string_view text) const;

 private:
  std::vector<std::string> values_;
  std::shared_ptr<const Redactor::Index> index_;  // null when there are no values
};

}  // namespace pl::runner
