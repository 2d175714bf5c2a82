#pragma once
// pl-desktop-driver (driver/main.cpp) as a child: the core in another process.

#include <optional>
#include <string>
#include <vector>

#include "testkit/testkit.hpp"

namespace desktoptest {

inline const char* const kDriver = PL_DESKTOP_DRIVER;

inline testkit::RunResult run_driver(const std::vector<std::string>& args, const testkit::Env& env = {},
                                     const std::optional<std::string>& stdin_text = std::nullopt) {
  return testkit::run_program(kDriver, args, env, stdin_text);
}

}  // namespace desktoptest
