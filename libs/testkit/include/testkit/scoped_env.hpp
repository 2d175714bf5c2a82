#pragma once
// Environment variables set in the test's own process for a while.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "testkit/testkit.hpp"

namespace testkit {

// Sets env's entries in this process (an empty value with a key starting "-"
// removes "key" instead) for the object's life and puts back what was there:
// the code under test then finds the fakes of a FakeBin or FakeTools in its
// own process, since the merged PATH follows HOME and PATH at each call when
// PORTLARK_NO_SHELL_PATH is set.
class ScopedEnv {
 public:
  explicit ScopedEnv(const Env& env);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace testkit
