#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <sstream>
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
  EXPECT_LT(took, std::chrono::seconds(20));  // not the fake's 30 s
}

TEST(ToolsSlow, AllStatusesRunInParallel) {
  testkit::TempDir home;
  testkit::FakeBin bin(home.path());
  // Each fake notes when it started and ended; all running at one moment
  // shows the checks ran side by side, however busy the machine is.
  const std::string log = (home / "times").string();
  for (const auto& t : pl::tools::known_tools())
    bin.add(std::string(t.name), "echo \"start $(date +%s%N)\" >> '" + log + "'; sleep 2; echo \"end $(date +%s%N)\" >> '" +
                                     log + "'; echo \"" + std::string(t.name) + " 1.0\"");
  auto r = testkit::run_probe({"tools", "status"}, bin.env());
  EXPECT_EQ(r.status, 0) << r.err;
  // Every row is there, in table order; a fake that no earlier folder shadows answered.
  size_t at = 0;
  for (const auto& t : pl::tools::known_tools()) {
    at = r.out.find("\"name\": \"" + std::string(t.name) + "\"", at);
    ASSERT_NE(at, std::string::npos) << t.name;
  }
  EXPECT_NE(r.out.find("\"version\": \"vercel 1.0\""), std::string::npos) << r.out;

  std::istringstream times(testkit::read_file(home / "times"));
  std::string word;
  uint64_t stamp = 0, last_start = 0, first_end = UINT64_MAX;
  int starts = 0;
  while (times >> word >> stamp) {
    if (word == "start") {
      last_start = std::max(last_start, stamp);
      ++starts;
    } else {
      first_end = std::min(first_end, stamp);
    }
  }
  EXPECT_GE(starts, 15);  // tools found earlier on the PATH (docker, say) run the real program
  EXPECT_LT(last_start, first_end);
}

}  // namespace
