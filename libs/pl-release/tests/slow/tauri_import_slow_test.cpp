// Importing key files made by `minisign -G` with its defaults: scrypt asks
// for 1 GiB and about two seconds per opening, so these few tests are slow.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

#include "../minisign_fixtures.hpp"
#include "pl/base/encoding.hpp"
#include "pl/store/secrets.hpp"
#include "pl/store/store.hpp"
#include "testkit/testkit.hpp"

namespace {

using namespace minisign_fixtures;

TEST(TauriImportSlow, KeyFileWithPassword) {
  auto probe_env = [](const testkit::TempDir& home) {
    return testkit::Env{{"PORTLARK_HOME", home.str()}, {"-PORTLARK_SECRETS", ""}};
  };
  std::string id = fmt::format("slow{}", getpid());
  if (auto why = testkit::keyring_missing()) GTEST_SKIP() << *why;
  ASSERT_FALSE(HasFatalFailure());

  testkit::TempDir home;
  auto made = minisign({"-G", "-p", (home / "k.pub").string(), "-s", (home / "k.key").string()}, "pw\npw\n");
  ASSERT_EQ(made.status, 0) << made.err;
  Bytes raw = key_bytes(home / "k.key");
  ASSERT_EQ(std::string(raw.begin() + 2, raw.begin() + 4), "Sc");
  auto product = project(home.path(), home / "k.pub");
  product.id = id;
  ASSERT_TRUE(pl::store::Store::open(home.path())->save_product(product));

  auto import = [&](std::string password) {
    return testkit::run_probe({"tauri", "import", id, (home / "k.key").string()}, probe_env(home), password);
  };
  auto wrong = import("nope");
  EXPECT_EQ(wrong.err, "Wrong password for this key file.\n");
  auto good = import("pw");
  ASSERT_EQ(good.status, 0) << good.err;
  auto text = *pl::base64::decode(good.out.substr(0, good.out.size() - 1));
  EXPECT_EQ(std::string(text.begin(), text.end()).substr(text.size() - line2(home / "k.pub").size() - 1),
            line2(home / "k.pub") + "\n");
  auto status = testkit::run_probe({"tauri", "status", id}, probe_env(home));
  EXPECT_EQ(status.out, fmt::format(R"({{"state":"matches","config":"{}","message":null}})", config_path(product)) + "\n");
  (void)pl::secrets::Keychain().delete_("tauri-updater:" + id);

  // The same file with its memlimit raised to 2 GiB is refused before any scrypt work.
  put_le64(raw.data() + 46, uint64_t{2} << 30);
  write_key_bytes(home / "k.key", raw);
  EXPECT_EQ(import("pw").err, "This key file asks for more memory than Portlark allows.\n");
}

}  // namespace
