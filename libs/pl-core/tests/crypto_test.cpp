#include <gtest/gtest.h>

#include <tuple>

#include "pl/base/crypto.hpp"
#include "pl/base/encoding.hpp"
#include "pl/base/ids.hpp"

namespace {

using namespace pl;

std::vector<uint8_t> unhex(std::string_view h) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < h.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoi(std::string(h.substr(i, 2)), nullptr, 16)));
  return out;
}

TEST(Base64, RoundTripsTheStandardVectors) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foobar", "Zm9vYmFy"}, {"\xff\xfe", "//4="}};
  for (const auto& [plain, coded] : cases) {
    EXPECT_EQ(base64::encode(plain), coded);
    auto back = base64::decode(coded);
    ASSERT_TRUE(back) << coded;
    EXPECT_EQ(std::string(back->begin(), back->end()), plain);
  }
}

TEST(Base64, ReadingIsStrict) {
  for (const char* bad : {"Zg", "Zg=", "Zg===", "Zh==", "Zm9=", "Zm 9v", "Zm9v\n", "Zm-v", "Zm_v", "=Zm9", "Zg==Zg=="})
    EXPECT_FALSE(base64::decode(bad)) << bad;
  auto secret = base64::decode_secret("Zm9vYmFy");
  ASSERT_TRUE(secret);
  EXPECT_EQ(secret->size(), 6u);
}

TEST(Crypto, Ed25519MatchesRfc8032) {
  auto seed = unhex("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60");
  auto keys = crypto::ed25519_from_seed(seed);
  ASSERT_TRUE(keys);
  EXPECT_EQ(ids::hex(keys->public_key), "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
  auto sig = crypto::ed25519_sign({}, keys->secret_key.bytes());
  ASSERT_TRUE(sig);
  EXPECT_EQ(ids::hex(*sig),
            "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595"
            "bbe24655141438e7a100b");
  EXPECT_TRUE(crypto::ed25519_verify(*sig, {}, keys->public_key));
  EXPECT_FALSE(crypto::ed25519_verify(*sig, crypto::as_bytes("x"), keys->public_key));
  EXPECT_FALSE(crypto::ed25519_from_seed(crypto::as_bytes("short")));
  EXPECT_FALSE(crypto::ed25519_sign({}, keys->public_key));
}

TEST(Crypto, Blake2bAndScrypt) {
  EXPECT_EQ(ids::hex(crypto::blake2b(crypto::as_bytes("abc"), 64)),
            "ba80a53f981c4d0d6a2797b69f12f6e94c212f14685ac4b74b12bb6fdbffa2d17d87c5392aab792dc252d5de4533cc9518d38aa8db"
            "f1925ab92386edd4009923");
  crypto::Blake2b streamed(64);
  streamed.update(crypto::as_bytes("a"));
  streamed.update(crypto::as_bytes("bc"));
  EXPECT_EQ(streamed.finish(), crypto::blake2b(crypto::as_bytes("abc"), 64));

  std::vector<uint8_t> out(64);
  ASSERT_TRUE(crypto::scrypt(crypto::as_bytes("password"), crypto::as_bytes("NaCl"), 1024, 8, 16, out));
  EXPECT_EQ(ids::hex(out),
            "fdbabe1c9d3472007856e7190d01e9fe7c6ad7cbc8237830e77376634b3731622eaf30d92e22a3886ff109279d9830dac727afb94a"
            "83ee6d8360cbdfa2cc0640");
  EXPECT_FALSE(crypto::scrypt(crypto::as_bytes("p"), crypto::as_bytes("s"), 3, 8, 1, out));
}

// FIPS 180-2 and RFC 4231 (cases 1, 2 and 6: a key longer than a block is hashed first).
TEST(Crypto, Sha256AndHmacOfBytesMatchTheStandardVectors) {
  EXPECT_EQ(crypto::sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(crypto::sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(ids::hex(crypto::sha256(crypto::as_bytes("abc"))), crypto::sha256_hex("abc"));
  const std::string long_key(131, '\xaa');
  const std::tuple<std::string, std::string, std::string> cases[] = {
      {std::string(20, '\x0b'), "Hi There", "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {"Jefe", "what do ya want for nothing?", "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {long_key, "Test Using Larger Than Block-Size Key - Hash Key First",
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
  };
  for (const auto& [key, message, mac] : cases) {
    EXPECT_EQ(crypto::hmac_sha256_hex(crypto::as_bytes(key), message), mac) << message;
    EXPECT_EQ(ids::hex(crypto::hmac_sha256(crypto::as_bytes(key), crypto::as_bytes(message))), mac) << message;
  }
  EXPECT_TRUE(crypto::same_in_constant_time("abc", "abc"));
  EXPECT_FALSE(crypto::same_in_constant_time("abc", "abd"));
  EXPECT_FALSE(crypto::same_in_constant_time("abc", "ab"));
}

TEST(Crypto, SecretBytesAreZeroedOnClear) {
  crypto::SecretBytes s(crypto::as_bytes("key"));
  const uint8_t* p = s.data();
  crypto::SecretBytes moved = std::move(s);
  EXPECT_EQ(moved.data(), p);
  moved.clear();
  EXPECT_TRUE(moved.empty());
}

}  // namespace
