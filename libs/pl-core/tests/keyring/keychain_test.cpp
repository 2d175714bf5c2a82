// The real keyring backend. Each test runs inside scripts/with-keyring: a private
// D-Bus session with its own unlocked gnome-keyring.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

#include "pl/store/secrets.hpp"
#include "testkit/testkit.hpp"

namespace {

namespace sec = pl::secrets;

std::string with_keyring() { return std::string(testkit::programs::source_dir) + "/scripts/with-keyring"; }

// Account names of their own per test, since tests may share one session.
std::string account(std::string_view key) {
  return fmt::format("test{}:{}", getpid(), key);
}

class Keyring : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto why = testkit::keyring_missing()) GTEST_SKIP() << *why;
  }
  sec::Keychain keychain;
};

TEST_F(Keyring, SetReplacesGetReadsDeleteRemoves) {
  auto name = account("token#work");
  EXPECT_EQ(*keychain.get(name), std::nullopt);
  EXPECT_TRUE(keychain.delete_(name));  // nothing there is no error
  ASSERT_TRUE(keychain.set(name, "first"));
  ASSERT_TRUE(keychain.set(name, "s\xC3\xA9" "cond value"));
  EXPECT_EQ(*keychain.get(name), "s\xC3\xA9" "cond value");
  EXPECT_EQ(*keychain.get_quiet(name), "s\xC3\xA9" "cond value");
  EXPECT_EQ(*keychain.get(account("token")), std::nullopt);  // the profile is part of the name
  ASSERT_TRUE(keychain.delete_(name));
  EXPECT_EQ(*keychain.get(name), std::nullopt);
}

TEST_F(Keyring, OtherToolsFindTheItemByServiceAndAccount) {
  auto name = account("token");
  ASSERT_TRUE(keychain.set(name, "tok123"));
  auto r = testkit::run_program("secret-tool", {"lookup", "service", "com.toviklabs.portlark", "account", name});
  EXPECT_EQ(r.out, "tok123");
  ASSERT_TRUE(keychain.delete_(name));
}

TEST_F(Keyring, NonTextValueIsRefused) {
  auto name = account("binary");
  auto r = testkit::run_program("bash", {"-c", "printf '\\xff\\xfe' | secret-tool store --label=x service "
                                               "com.toviklabs.portlark account " + name + " xdg:schema com.toviklabs.portlark"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(keychain.get(name).error().display(), "secret is not text");
  ASSERT_TRUE(keychain.delete_(name));
}

TEST_F(Keyring, ProbeSetStoresInTheKeyringAndOnlyTheNameInTheIndex) {
  testkit::TempDir home;
  auto name = account("token");
  auto r = testkit::run_probe({"secrets", "set", name, "tok123"}, {{"PORTLARK_HOME", home.str()}});
  ASSERT_EQ(r.status, 0) << r.err;
  r = testkit::run_program("secret-tool", {"lookup", "service", "com.toviklabs.portlark", "account", name});
  EXPECT_EQ(r.out, "tok123");
  auto index = testkit::read_file(home / "secret-index.json");
  EXPECT_NE(index.find(name), std::string::npos);
  EXPECT_EQ(index.find("tok123"), std::string::npos);
  EXPECT_EQ(testkit::read_file(home / "secret-dates.json").find("tok123"), std::string::npos);

  r = testkit::run_probe({"secrets", "delete", name}, {{"PORTLARK_HOME", home.str()}});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(testkit::read_file(home / "secret-index.json"), "[]");
  EXPECT_EQ(*keychain.get(name), std::nullopt);
}

TEST_F(Keyring, GetOrCreateFromTwoProcessesMakesOneValue) {
  testkit::TempDir home;
  auto name = account("update-key");
  auto script = fmt::format("'{0}' secrets get-or-create {1} first & '{0}' secrets get-or-create {1} second; wait",
                            testkit::programs::probe, name);
  auto r = testkit::run_program("bash", {"-c", script}, {{"PORTLARK_HOME", home.str()}});
  EXPECT_TRUE(r.out == "created\nexisting\n" || r.out == "existing\ncreated\n") << r.out << r.err;
  auto value = *keychain.get(name);
  ASSERT_TRUE(value);
  EXPECT_TRUE(*value == "first" || *value == "second");
  ASSERT_TRUE(keychain.delete_(name));
}

TEST(KeyringSession, QuietReadOfALockedKeyringFailsWithoutPrompt) {
  // A session of its own, since locking the keyring would disturb other tests.
  auto r = testkit::run_program(
      with_keyring(),
      {"bash", "-c",
       fmt::format("'{0}' secrets keychain-set a:b v && "
                   "gdbus call --session --dest org.freedesktop.secrets --object-path /org/freedesktop/secrets "
                   "--method org.freedesktop.Secret.Service.Lock \"['/org/freedesktop/secrets/collection/login']\" "
                   ">/dev/null && timeout 60 '{0}' secrets keychain-get --quiet a:b",
                   testkit::programs::probe)},
      {{"-PL_IN_KEYRING_SESSION", ""}});
  if (r.err.find("no Secret Service answers") != std::string::npos) GTEST_SKIP() << r.err;
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_NE(r.err.find("Keyring: it is locked"), std::string::npos) << r.err;
}

TEST(KeyringSession, NoSecretServiceIsAClearError) {
  testkit::TempDir t;
  auto r = testkit::run_probe({"secrets", "keychain-get", "a:b"},
                              {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + t.str() + "/none"}, {"-DISPLAY", ""}});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.starts_with("Keyring: no Secret Service answers")) << r.err;
}

}  // namespace
