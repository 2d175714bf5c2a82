// Size texts of the data-removal listing.
#include <gtest/gtest.h>

#include "pl/eco/remove_data.hpp"

namespace {

TEST(RemoveData, SizeTextChoosesTheUnitBeforeRounding) {
  struct Case {
    uint64_t bytes;
    std::string text;
  };
  const Case cases[] = {
      {0, "0 bytes"},
      {999, "999 bytes"},
      {1'000, "1 KB"},
      {1'499, "1 KB"},
      {1'500, "2 KB"},
      {999'999, "1000 KB"},
      {1'000'000, "1 MB"},
      {1'499'999, "1 MB"},
      {999'999'999, "1000 MB"},
      {1'000'000'000, "1.0 GB"},
      {2'500'000'000, "2.5 GB"},
      {1'949'999'999, "1.9 GB"},
      {18'446'744'073'709'551'615ULL, "18446744073.7 GB"},
  };
  for (const auto& c : cases) EXPECT_EQ(pl::remove_data::size_text(c.bytes), c.text) << c.bytes;
}

}  // namespace
