/*
 * Checks the form of the ids the library makes, their uniqueness over a thousand draws, and the
 * writing of bytes as hex.
 */
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "pl/base/clock.hpp"
#include "pl/base/ids.hpp"

namespace {

using namespace pl::ids;

TEST(Ids, Forms) {
  // A job id starts with the clock's second. The fake clock stands at 1700000000, so it must be in
  // place before the ids are made.
  pl::clock::FakeClock fake;
  pl::clock::ScopedClock scope(fake);
  struct Case {
    std::string id;
    const char* pattern;
  };
  const Case cases[] = {
      {uuid_v4_hex32(), "[0-9a-f]{12}4[0-9a-f]{3}[89ab][0-9a-f]{15}"},
      {job_id(), "1700000000-[0-9a-f]{8}"},
      {approval_id(), "ap-[0-9a-f]{10}"},
      {run_folder_name("build"), "build-[0-9a-f]{12}"},
      {own_command_scope("demo"), "demo\\.[0-9a-f]{12}"},
  };
  for (const auto& c : cases) EXPECT_TRUE(std::regex_match(c.id, std::regex(c.pattern))) << c.id;

  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) seen.insert(uuid_v4_hex32());
  EXPECT_EQ(seen.size(), 1000u);
  EXPECT_EQ(hex(std::vector<uint8_t>{0x00, 0xab, 0x0f}), "00ab0f");
}

}  // namespace
