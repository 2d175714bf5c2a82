#pragma once
// What the tests of the detect and artifact verbs of pl-probe share.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testkit/testkit.hpp"

namespace probe_fixture {

// The output of a pl-probe run that is expected to succeed.
inline std::string out_of(const std::vector<std::string>& args, const testkit::Env& env = {}) {
  auto r = testkit::run_probe(args, env);
  EXPECT_EQ(r.status, 0) << r.err;
  return r.out;
}

}  // namespace probe_fixture
