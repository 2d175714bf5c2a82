// Deleting the saved keys from the real keyring: every account of this
// store's index, and nothing of another store's.
#include <gtest/gtest.h>

#include <unistd.h>

#include "pl/approvals/approvals.hpp"
#include "pl/eco/remove_data.hpp"
#include "pl/library/context.hpp"
#include "pl/store/secrets.hpp"
#include "testkit/testkit.hpp"

namespace {

// The key that seals the store's yeses goes with them.
TEST(RemoveKeysKeyring, DeletesEveryKeyOfThisStoreOnly) {
  if (auto why = testkit::keyring_missing()) GTEST_SKIP() << *why;
  testkit::TempDir t;
  auto opened = pl::Context::open_with(t / "mine", pl::secrets::Secrets::keychain(t / "mine"),
                                       {.online = false, .prune = false});
  ASSERT_TRUE(opened) << opened.error().display();
  pl::Context& mine = *opened;
  auto other = pl::secrets::Secrets::keychain(t / "other");
  const std::string id = std::to_string(::getpid());
  ASSERT_TRUE(mine.secrets.set("npm:token#" + id, "one"));
  ASSERT_TRUE(mine.secrets.set("pypi:token#" + id, "two"));
  ASSERT_TRUE(other.set("gh:token#" + id, "three"));
  const auto filed = mine.approvals.request("demo", "publish", pl::json::Value("x"), {}, pl::approvals::Requester::cli);
  ASSERT_TRUE(filed);
  ASSERT_TRUE(mine.approvals.decide(filed->id, true));
  EXPECT_EQ(mine.approvals.key().held(), true);

  EXPECT_EQ(pl::remove_data::delete_keys(mine), 3u);
  EXPECT_TRUE(mine.secrets.accounts().empty());
  EXPECT_EQ(mine.secrets.get("npm:token#" + id).value(), std::nullopt);
  EXPECT_EQ(mine.approvals.key().held(), false);
  EXPECT_EQ(pl::secrets::Keychain().get(mine.approvals.key().account()).value(), std::nullopt);
  EXPECT_EQ(pl::secrets::Keychain().get(mine.approvals.key().open_account()).value(), std::nullopt);
  EXPECT_NE(mine.approvals.get(filed->id)->state, pl::approvals::ApprovalState::approved);
  EXPECT_EQ(other.get("gh:token#" + id).value(), "three");
  EXPECT_EQ(pl::remove_data::delete_keys(mine), 0u);
  EXPECT_TRUE(other.delete_(other.accounts().front()));
}

}  // namespace
