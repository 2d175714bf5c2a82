#pragma once
// Permission cases (a file that cannot be read, a folder that cannot be
// written, an owner check) mean nothing to root, who passes every permission
// bit, and CI runs as root. Such a case runs as the account "portlark-test"
// (made by `scripts/install-deps test` when run as root): the test forks, the
// child drops to that account, runs the case and reports through its exit
// status; its failures print as the test's own. A test already run by an
// ordinary user runs the case in its own process.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace testkit {

inline constexpr const char* kUnprivilegedAccount = "portlark-test";

// Runs body as an account without privileges. The files and folders in give
// (recursively) become that account's first, so the case can make and read
// them. Gives why it could not run the case (no such account), else nothing.
std::optional<std::string> as_unprivileged(const std::vector<std::filesystem::path>& give,
                                           const std::function<void()>& body);

}  // namespace testkit

// In a test body: runs the case as the unprivileged account, or skips with
// the reason and how to mend it.
#define PL_AS_UNPRIVILEGED(give, ...) \
  if (auto pl_unprivileged_why_ = ::testkit::as_unprivileged(give, __VA_ARGS__)) GTEST_SKIP() << *pl_unprivileged_why_
