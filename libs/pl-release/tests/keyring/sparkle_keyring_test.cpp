// Sparkle keys in the real keyring, through pl-probe in separate processes,
// checked with the openssl program as a Sparkle client would check them.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

#include "pl/base/encoding.hpp"
#include "pl/store/secrets.hpp"
#include "testkit/testkit.hpp"

namespace {

class SparkleKeyring : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto why = testkit::keyring_missing()) GTEST_SKIP() << *why;
  }
  // The keyring entry is not part of the temporary home and would outlive it. The result is
  // ignored because a test that was skipped or made no key has nothing to delete.
  void TearDown() override { (void)pl::secrets::Keychain().delete_(account); }

  testkit::RunResult probe(std::vector<std::string> args) {
    return testkit::run_probe(args, {{"PORTLARK_HOME", home.str()}, {"-PORTLARK_SECRETS", ""}});
  }

  testkit::TempDir home;
  std::string id = fmt::format("demo{}", getpid());  // tests may share one session
  // Built from id, so it must be declared after it.
  std::string account = "sparkle:" + id;
};

TEST_F(SparkleKeyring, KeypairSignAndVerifyWithOpenssl) {
  // Asking for the public key prints nothing while there is none, and does not create one.
  EXPECT_EQ(probe({"sparkle", "public-key", id}).out, "");
  auto first = probe({"sparkle", "keypair", id});
  ASSERT_EQ(first.status, 0) << first.err;
  ASSERT_EQ(first.out.size(), 45u);  // 44 characters and a line feed
  // A second keypair call returns the stored key instead of replacing it.
  EXPECT_EQ(probe({"sparkle", "keypair", id}).out, first.out);
  EXPECT_EQ(probe({"sparkle", "public-key", id}).out, first.out);

  testkit::TempDir dir;
  testkit::write_file(dir / "file.dmg", std::string(100000, 'd'));
  auto sig = probe({"sparkle", "sign", id, (dir / "file.dmg").string()});
  ASSERT_EQ(sig.status, 0) << sig.err;
  // 64 signature bytes take 88 base64 characters, plus the line feed.
  ASSERT_EQ(sig.out.size(), 89u);
  auto sig_bytes = *pl::base64::decode(sig.out.substr(0, 88));
  testkit::write_file(dir / "sig.bin", std::string(sig_bytes.begin(), sig_bytes.end()));
  // SubjectPublicKeyInfo of an Ed25519 key: a fixed 12-byte prefix, then the key.
  auto pub = *pl::base64::decode(first.out.substr(0, 44));
  // The length is given because the prefix ends in a zero byte, at which the constructor without a
  // length would stop.
  std::string der = std::string("\x30\x2a\x30\x05\x06\x03\x2b\x65\x70\x03\x21\x00", 12) +
                    std::string(pub.begin(), pub.end());
  testkit::write_file(dir / "pub.pem", "-----BEGIN PUBLIC KEY-----\n" + pl::base64::encode(der) +
                                           "\n-----END PUBLIC KEY-----\n");
  auto verify = [&] {
    return testkit::run_program("openssl", {"pkeyutl", "-verify", "-pubin", "-inkey", (dir / "pub.pem").string(),
                                            "-rawin", "-in", (dir / "file.dmg").string(), "-sigfile",
                                            (dir / "sig.bin").string()});
  };
  auto good = verify();
  EXPECT_EQ(good.status, 0) << good.out << good.err;
  // One more byte must break the signature; otherwise the success above would prove little.
  testkit::write_file(dir / "file.dmg", std::string(100000, 'd') + "!");
  EXPECT_NE(verify().status, 0);
}

TEST_F(SparkleKeyring, SignWithoutKeyFails) {
  // The file does not exist either, yet the error names the key: the key is looked up first.
  auto r = probe({"sparkle", "sign", id, "/nonexistent.dmg"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "no Sparkle key for " + id + " yet; create or import one first\n");
}

}  // namespace
