// Deleting the saved keys from the real keyring: every account of this
// store's index, and nothing of another store's.
#include <gtest/gtest.h>

#include <unistd.h>

#include "pl/eco/remove_data.hpp"
#include "pl/store/secrets.hpp"
#include "testkit/testkit.hpp"

namespace {

TEST(RemoveKeysKeyring, DeletesEveryKeyOfThisStoreOnly) {
  if (auto why = testkit::keyring_missing()) GTEST_SKIP() << *why;
  testkit::TempDir t;
  auto mine = pl::secrets::Secrets::keychain(t / "mine");
  auto other = pl::secrets::Secrets::keychain(t / "other");
  const std::string id = std::to_string(::getpid());
  ASSERT_TRUE(mine.set("npm:token#" + id, "one"));
  ASSERT_TRUE(mine.set("pypi:token#" + id, "two"));
  ASSERT_TRUE(other.set("gh:token#" + id, "three"));

  EXPECT_EQ(pl::remove_data::delete_keys(mine), 2u);
  EXPECT_TRUE(mine.accounts().empty());
  EXPECT_EQ(mine.get("npm:token#" + id).value(), std::nullopt);
  EXPECT_EQ(other.get("gh:token#" + id).value(), "three");
  EXPECT_EQ(pl::remove_data::delete_keys(mine), 0u);
  EXPECT_TRUE(other.delete_(other.accounts().front()));
}

}  // namespace
