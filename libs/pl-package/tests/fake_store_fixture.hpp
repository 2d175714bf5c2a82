#pragma once
// A store of the test's own for calls in this process: faked tools in a home
// of its own, the store at PORTLARK_HOME with secrets in memory, a private
// TMPDIR; env() is what a call runs under (testkit::ScopedEnv).
#include <gtest/gtest.h>

#include <filesystem>

#include "testkit/testkit.hpp"

struct FakeStore : ::testing::Test {
  testkit::TempDir t;
  testkit::FakeTools tools{t / "home"};
  std::filesystem::path tmp = t / "tmp";

  FakeStore() { std::filesystem::create_directories(tmp); }
  testkit::Env env() const {
    auto e = tools.env();
    e["PORTLARK_HOME"] = (t / "store").string();
    e["PORTLARK_SECRETS"] = "memory";
    e["TMPDIR"] = tmp.string();
    return e;
  }
};

// The working folder changed for the object's life (relative paths in a call).
struct InFolder {
  std::filesystem::path before = std::filesystem::current_path();
  explicit InFolder(const std::filesystem::path& dir) { std::filesystem::current_path(dir); }
  ~InFolder() { std::filesystem::current_path(before); }
  InFolder(const InFolder&) = delete;
  InFolder& operator=(const InFolder&) = delete;
};
