// Tests in this program never ask the machine's own npm for its public
// registry: it starts out absent, and a test that needs one sets a stand-in.
#include <gtest/gtest.h>

#include "pl/publish/hosts.hpp"

namespace {

struct NoNpm : ::testing::Environment {
  void SetUp() override { pl::publish::hosts::set_npm_public_for_tests(std::nullopt); }
};

[[maybe_unused]] ::testing::Environment* const kNoNpm = ::testing::AddGlobalTestEnvironment(new NoNpm);

}  // namespace
