#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "pl/tools/known.hpp"
#include "testkit/scoped_env.hpp"
#include "testkit/testkit.hpp"

namespace {

TEST(ToolsSlow, VersionProbeKilledAfterFourSeconds) {
  testkit::TempDir home;
  testkit::FakeBin bin(home.path());
  bin.add("pl-hangs", "echo 'v1'; exec sleep 30");
  testkit::ScopedEnv scoped(bin.env());
  auto t0 = std::chrono::steady_clock::now();
  auto status = pl::tools::status("pl-hangs");
  auto took = std::chrono::steady_clock::now() - t0;
  EXPECT_EQ(status.path, bin.bin_dir() / "pl-hangs");
  EXPECT_EQ(status.version, std::nullopt);
  EXPECT_GE(took, std::chrono::milliseconds(3900));
  EXPECT_LT(took, std::chrono::seconds(20));  // not the fake's 30 s
}

TEST(ToolsSlow, AllStatusesRunInParallel) {
  testkit::TempDir home;
  testkit::FakeBin bin(home.path());
  // Each fake notes when it started and ended, and ends only once 15 checks
  // have started (or after 3 s, within the 4 s version limit): run one after
  // another, the first would end before the second starts. All running at one
  // moment shows the checks ran side by side, however busy the machine is.
  const std::string log = (home / "times").string();
  for (const auto& t : pl::tools::known_tools())
    bin.add(std::string(t.name), "echo \"start $(date +%s%N)\" >> '" + log + "'; i=0; while [ \"$(grep -c start '" + log +
                                     "')\" -lt 15 ] && [ $i -lt 30 ]; do sleep 0.1; i=$((i+1)); done; echo \"end $(date +%s%N)\" >> '" +
                                     log + "'; echo \"" + std::string(t.name) + " 1.0\"");
  std::vector<pl::tools::ToolStatus> all;
  {
    testkit::ScopedEnv scoped(bin.env());
    all = pl::tools::all_statuses();
  }
  // Every row is there, in table order; a fake that no earlier folder shadows answered.
  ASSERT_EQ(all.size(), pl::tools::known_tools().size());
  for (size_t i = 0; i < all.size(); ++i) EXPECT_EQ(all[i].name, pl::tools::known_tools()[i].name);
  EXPECT_NE(std::ranges::find_if(all, [](const auto& s) { return s.version == "vercel 1.0"; }), all.end());

  std::istringstream times(testkit::read_file(home / "times"));
  std::string word;
  uint64_t stamp = 0, first_end = UINT64_MAX;
  std::vector<uint64_t> starts;
  while (times >> word >> stamp) {
    if (word == "start")
      starts.push_back(stamp);
    else
      first_end = std::min(first_end, stamp);
  }
  EXPECT_GE(starts.size(), 15u);  // tools found earlier on the PATH (docker, say) run the real program
  // Checks run one after another would see one start before the first end; a
  // very busy machine may start the last ones late, so ask for most, not all.
  auto before_first_end = std::ranges::count_if(starts, [&](uint64_t s) { return s < first_end; });
  EXPECT_GE(before_first_end, 10) << testkit::read_file(home / "times");
}

}  // namespace
