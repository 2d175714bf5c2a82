#include <gtest/gtest.h>

#include "pl/runner/open.hpp"
#include "testkit/testkit.hpp"

namespace {

TEST(OpenWebAddress, OnlyWebAddressesReachTheOpener) {
  for (std::string yes : {"https://a.example/x?y=1", " http://127.0.0.1:80/ \n"}) EXPECT_TRUE(pl::runner::is_web_address(yes)) << yes;
  for (std::string no : {"", "file:///etc/passwd", "-https://a.example", "https://a.example/a b", "HTTPS://a.example",
                         "javascript:alert(1)", "https://a.example/\xc2\xa0x"})
    EXPECT_FALSE(pl::runner::is_web_address(no)) << no;

  testkit::TempDir dir;
  testkit::FakeBin bin(dir.path());
  bin.add("opener", "exit 0");
  const std::string opener = (dir / ".local/bin/opener").string();
  auto refused = pl::runner::open_web_address(opener, "--help", dir.path());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "Only web addresses (https://...) can be opened.");
  EXPECT_TRUE(bin.calls("opener").empty());

  ASSERT_TRUE(pl::runner::open_web_address(opener, " https://a.example/?q=1 ", dir.path()));
  EXPECT_EQ(bin.calls("opener"), (std::vector<std::vector<std::string>>{{"https://a.example/?q=1"}}));

  bin.add("opener", "echo cannot open >&2; exit 4");
  auto failed = pl::runner::open_web_address(opener, "https://a.example/", dir.path());
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().display().find("cannot open"), std::string::npos) << failed.error().display();
}

}  // namespace
