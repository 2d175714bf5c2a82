#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "pl/tools/known.hpp"
#include "testkit/testkit.hpp"

namespace {

TEST(ToolsSlow, VersionProbeKilledAfterFourSeconds) {
  testkit::TempDir home;
  testkit::FakeBin bin(home.path());
  bin.add("pl-hangs", "echo 'v1'; exec sleep 30");
  auto t0 = std::chrono::steady_clock::now();
  auto r = testkit::run_probe({"tools", "status", "pl-hangs"}, bin.env());
  auto took = std::chrono::steady_clock::now() - t0;
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("\"version\": null"), std::string::npos) << r.out;
  EXPECT_GE(took, std::chrono::milliseconds(3900));
  EXPECT_LT(took, std::chrono::seconds(9));
}

TEST(ToolsSlow, AllStatusesRunInParallel) {
  testkit::TempDir home;
  testkit::FakeBin bin(home.path());
  for (const auto& t : pl::tools::known_tools())
    bin.add(std::string(t.name), "sleep 1; echo \"" + std::string(t.name) + " 1.0\"");
  auto t0 = std::chrono::steady_clock::now();
  auto r = testkit::run_probe({"tools", "status"}, bin.env());
  auto took = std::chrono::steady_clock::now() - t0;
  EXPECT_EQ(r.status, 0) << r.err;
  // One after another would take 20 s.
  EXPECT_LT(took, std::chrono::seconds(8));
  // Every row is there, in table order; a fake that no earlier folder shadows answered.
  size_t at = 0;
  for (const auto& t : pl::tools::known_tools()) {
    at = r.out.find("\"name\": \"" + std::string(t.name) + "\"", at);
    ASSERT_NE(at, std::string::npos) << t.name;
  }
  EXPECT_NE(r.out.find("\"version\": \"vercel 1.0\""), std::string::npos) << r.out;
}

}  // namespace
