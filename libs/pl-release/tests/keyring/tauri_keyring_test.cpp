// Tauri updater keys in the real keyring, through pl-probe in separate
// processes, checked with the minisign program.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <utility>

#include "../minisign_fixtures.hpp"
#include "pl/base/encoding.hpp"
#include "pl/store/secrets.hpp"
#include "pl/store/store.hpp"
#include "testkit/testkit.hpp"

namespace {

using namespace minisign_fixtures;

// Text that is not base64 gives an empty string, so the mistake shows up in the comparisons that
// follow.
std::string decode_text(std::string_view b64) {
  auto raw = pl::base64::decode(b64);
  return raw ? std::string(raw->begin(), raw->end()) : std::string();
}

class TauriKeyring : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto why = testkit::keyring_missing()) GTEST_SKIP() << *why;
  }
  // The keyring keeps its entries after the temporary home is gone, so the key is removed by its
  // account name. There may be none, hence the ignored result.
  void TearDown() override { (void)pl::secrets::Keychain().delete_(account); }

  testkit::RunResult probe(std::vector<std::string> args, std::optional<std::string> input = std::nullopt) {
    return testkit::run_probe(args, {{"PORTLARK_HOME", home.str()}, {"-PORTLARK_SECRETS", ""}}, input);
  }

  testkit::TempDir home;
  std::string id = fmt::format("demo{}", getpid());  // tests may share one session
  std::string account = "tauri-updater:" + id;
};

TEST_F(TauriKeyring, KeypairSignAndVerifyWithMinisign) {
  EXPECT_EQ(probe({"tauri", "public-key", id}).out, "");
  auto made = probe({"tauri", "keypair", id});
  ASSERT_EQ(made.status, 0) << made.err;
  EXPECT_EQ(probe({"tauri", "keypair", id}).out, made.out);
  EXPECT_EQ(probe({"tauri", "public-key", id}).out, made.out);
  // The output is one base64 line; without its line feed it decodes to a whole public key file of
  // two lines.
  std::string pub = decode_text(made.out.substr(0, made.out.size() - 1));
  // minisign's -P wants the bare key, so the comment line and the final line feed are cut off.
  std::string key_line = pub.substr(pub.find('\n') + 1);
  key_line.pop_back();

  testkit::write_file(home / "bundle.tar.gz", std::string(300000, 'z'));
  auto sig = probe({"tauri", "sign", id, (home / "bundle.tar.gz").string()});
  ASSERT_EQ(sig.status, 0) << sig.err;
  testkit::write_file(home / "b.sig", decode_text(sig.out.substr(0, sig.out.size() - 1)));
  auto verified = minisign({"-Vm", (home / "bundle.tar.gz").string(), "-x", (home / "b.sig").string(), "-P", key_line});
  ASSERT_EQ(verified.status, 0) << verified.out << verified.err;
  EXPECT_NE(verified.out.find("Trusted comment: timestamp:"), std::string::npos) << verified.out;
  // The trusted comment holds the file's name without its directory.
  EXPECT_NE(verified.out.find("\tfile:bundle.tar.gz"), std::string::npos) << verified.out;
}

TEST_F(TauriKeyring, ImportAndStatusAcrossProcesses) {
  plain_pair(home.path(), "k");
  plain_pair(home.path(), "other");
  auto product = project(home.path(), home / "k.pub");
  // project() sets the id "demo". It must be replaced before saving, because the probe looks the
  // product up by this id and the keyring account is derived from it.
  product.id = id;
  // The store is opened in the directory that probe() passes as PORTLARK_HOME, so the other
  // process finds the product.
  ASSERT_TRUE(pl::store::Store::open(home.path())->save_product(product));
  auto status = [&](std::vector<std::string> files = {}) {
    std::vector<std::string> args = {"tauri", "status", id};
    args.insert(args.end(), files.begin(), files.end());
    return probe(args).out;
  };
  // The configuration trusts a key but none is stored yet, which counts as a difference.
  EXPECT_TRUE(status().starts_with(R"({"state":"differs",)")) << status();

  // A minisign signature beside the bundle stands in for a stored key.
  testkit::write_file(home / "bundle.tar.gz", "bundle");
  ASSERT_EQ(minisign({"-S", "-s", (home / "k.key").string(), "-m", (home / "bundle.tar.gz").string(), "-x",
                      (home / "bundle.tar.gz.sig").string()})
                .status,
            0);
  EXPECT_TRUE(status({(home / "bundle.tar.gz").string()}).starts_with(R"({"state":"build_signed",)"));

  // other.key is a sound key, but its public half is not the one in tauri.conf.json, so the import
  // must be refused.
  auto other = probe({"tauri", "import", id, (home / "other.key").string()}, "");
  EXPECT_EQ(other.status, 1);
  EXPECT_EQ(other.err, "This key is not the one tauri.conf.json trusts, so it was not imported.\n");
  // plain_pair makes unencrypted keys, so whatever is given as input does not stop the import.
  auto imported = probe({"tauri", "import", id, (home / "k.key").string()}, "anything\n");
  ASSERT_EQ(imported.status, 0) << imported.err;
  // Same key line; the comment names the same key id, which Portlark writes with
  // 16 digits while minisign drops leading zeros.
  auto box = decode_text(imported.out.substr(0, imported.out.size() - 1));
  auto pub = testkit::read_file(home / "k.pub");
  auto split = [](const std::string& text) {
    auto nl = text.find('\n');
    std::string comment = text.substr(0, nl), key = text.substr(nl + 1);
    while (!key.empty() && key.back() == '\n') key.pop_back();
    // Reads the last word of the comment as a hexadecimal number, so 00AB and AB compare equal,
    // and pairs it with the key line freed of trailing line feeds.
    return std::pair{std::stoull(comment.substr(comment.rfind(' ') + 1), nullptr, 16), key};
  };
  EXPECT_EQ(split(box), split(pub)) << box << pub;
  EXPECT_EQ(status(), fmt::format(R"({{"state":"matches","config":"{}","message":null}})", config_path(product)) + "\n");
  auto feed = probe({"tauri", "feed-signature", id, (home / "bundle.tar.gz").string()});
  // The feed gets the .sig file beside the bundle as it stands, all of its lines encoded together.
  EXPECT_EQ(feed.out, pl::base64::encode(testkit::read_file(home / "bundle.tar.gz.sig")) + "\n");
}

}  // namespace
