#pragma once
// A store of the test's own for pl-probe runs: faked tools in a home of its
// own, the store at PORTLARK_HOME with secrets in memory, a private TMPDIR.
#include <gtest/gtest.h>

#include <filesystem>

#include "testkit/testkit.hpp"

struct ProbeStore : ::testing::Test {
  testkit::TempDir t;
  testkit::FakeTools tools{t / "home"};
  std::filesystem::path tmp = t / "tmp";

  ProbeStore() { std::filesystem::create_directories(tmp); }
  testkit::Env env() const {
    auto e = tools.env();
    e["PORTLARK_HOME"] = (t / "store").string();
    e["PORTLARK_SECRETS"] = "memory";
    e["TMPDIR"] = tmp.string();
    return e;
  }
};
