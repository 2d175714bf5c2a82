/*
 * Checks the signed tokens made for three kinds of service login, using the openssl command line
 * as an independent judge. The fixture makes its keys once, and each test asks for a token, splits
 * it at the dots, decodes the parts and compares header and claims as exact text. Signatures are
 * then verified by openssl or, for the HMAC, computed again by it. The tests share one directory,
 * including the scratch files used for verification.
 */
#include <gtest/gtest.h>

#include <set>

#include "pl/base/encoding.hpp"
#include "pl/publish/keycheck.hpp"
#include "testkit/testkit.hpp"

namespace {

namespace keycheck = pl::publish::keycheck;
using testkit::TempDir;

// A failing command is recorded with its stderr, but the test goes on with whatever output there
// was.
std::string sh(const std::string& command) {
  auto r = testkit::run_program("/bin/sh", {"-c", command});
  EXPECT_EQ(r.status, 0) << command << "\n" << r.err;
  return r.out;
}

// Empty pieces are kept, so "a..b" gives three parts and a text without dots gives one.
std::vector<std::string> split_dots(const std::string& token) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (size_t dot; (dot = token.find('.', start)) != std::string::npos; start = dot + 1)
    parts.push_back(token.substr(start, dot - start));
  parts.push_back(token.substr(start));
  return parts;
}

// Undoes base64url: maps the two special characters back and restores the padding that tokens
// leave out. "YWI" has three characters, so it becomes "YWI=" before decoding to "ab".
std::string unurl(std::string s) {
  for (char& c : s) c = c == '-' ? '+' : c == '_' ? '/' : c;
  while (s.size() % 4 != 0) s.push_back('=');
  auto bytes = pl::base64::decode(s);
  EXPECT_TRUE(bytes.has_value()) << s;
  return bytes ? std::string(bytes->begin(), bytes->end()) : std::string{};
}

// DER of an ECDSA signature from r and s: INTEGERs with a leading zero when the high bit is set.
std::string der_of(const std::string& raw) {
  // Leading zero bytes go while the next byte's high bit is clear, since DER wants the shortest
  // form. The loop keeps at least one byte, so zero stays valid.
  auto integer = [](std::string v) {
    while (v.size() > 1 && v[0] == 0 && !(static_cast<uint8_t>(v[1]) & 0x80)) v.erase(0, 1);
    // DER integers are signed, so a first byte of 0x80 or more would read as negative. A 32-byte
    // value starting with 0x80 therefore takes 33 bytes.
    if (static_cast<uint8_t>(v[0]) & 0x80) v.insert(v.begin(), '\0');
    return std::string{"\x02"} + static_cast<char>(v.size()) + v;
  };
  // The raw signature is two 32-byte halves. The body is at most 2 * (2 + 33) = 70 bytes, under
  // 128, so the single length byte is enough.
  std::string body = integer(raw.substr(0, 32)) + integer(raw.substr(32));
  return std::string{"\x30"} + static_cast<char>(body.size()) + body;
}

// Holds the directory with the generated keys. It is static because the suite setup runs once,
// before any test object exists, and key generation need not be repeated per test.
class Jwt : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    auto d = dir_->str();
    // Makes one accepted P-256 key with its public half, the same key in the older SEC1 container,
    // a P-384 key, and an RSA pair. The steps are chained, so sh reports a failure of any one.
    sh("cd " + d + " && openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out p256.p8 2>/dev/null"
       " && openssl pkey -in p256.p8 -pubout -out p256.pub"
       " && openssl ec -in p256.p8 -out sec1.pem 2>/dev/null"
       " && openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-384 -out p384.p8 2>/dev/null"
       " && openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out rsa.pem 2>/dev/null"
       " && openssl pkey -in rsa.pem -pubout -out rsa.pub");
  }
  static void TearDownTestSuite() { delete dir_; }
  static std::string key(const std::string& name) { return testkit::read_file(*dir_ / name); }
  // Overwrites the same two scratch files on every call and goes by openssl's exit status, which
  // is zero only when the signature matches. ECDSA signatures must arrive as DER, RSA ones as they
  // are.
  static bool verifies(const std::string& pub, const std::string& input, const std::string& sig) {
    testkit::write_file(*dir_ / "input", input);
    testkit::write_file(*dir_ / "sig", sig);
    auto r = testkit::run_program("/bin/sh", {"-c", "cd " + dir_->str() + " && openssl dgst -sha256 -verify " + pub +
                                                        " -signature sig input"});
    return r.status == 0;
  }
  static TempDir* dir_;
};
TempDir* Jwt::dir_ = nullptr;

TEST_F(Jwt, AscTokenHasTheFixedMembersAndAVerifyingSignature) {
  auto token = keycheck::asc_jwt("K", "I", key("p256.p8"), 1700000000);
  ASSERT_TRUE(token.has_value()) << token.error().display();
  auto parts = split_dots(*token);
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_EQ(token->find_first_of("=+/"), std::string::npos);
  EXPECT_EQ(unurl(parts[0]), R"({"alg":"ES256","kid":"K","typ":"JWT"})");
  // The expiry is the given time plus 600 seconds.
  EXPECT_EQ(unurl(parts[1]), R"({"iss":"I","iat":1700000000,"exp":1700000600,"aud":"appstoreconnect-v1"})");
  std::string raw = unurl(parts[2]);
  // JWT carries an ES256 signature as r and s side by side, 32 bytes each, not as DER. That is why
  // der_of is needed before openssl can verify it.
  ASSERT_EQ(raw.size(), 64u);
  EXPECT_TRUE(verifies("p256.pub", parts[0] + "." + parts[1], der_of(raw)));
  // Randomized: a second token differs only in its signature.
  auto again = keycheck::asc_jwt("K", "I", key("p256.p8"), 1700000000);
  ASSERT_TRUE(again.has_value());
  EXPECT_NE(split_dots(*again)[2], parts[2]);
}

TEST_F(Jwt, PastedKeyTextIsReadTheSameWay) {
  std::string clean = key("p256.p8");
  std::string crlf, indented, bare;
  // Builds three pasted shapes of one key: CRLF with blank lines between, indented with trailing
  // spaces, and the bare Base64 body without its BEGIN and END lines.
  for (const auto& line : testkit::lines(clean)) {
    crlf += line + "\r\n\r\n";
    indented += "   " + line + "  \n";
    if (!line.starts_with("-----")) bare += line;
  }
  for (const auto& text : {crlf, indented, bare}) {
    auto token = keycheck::asc_jwt("K", "I", text, 1);
    ASSERT_TRUE(token.has_value()) << text;
    auto parts = split_dots(*token);
    // Verifying against the original public key proves that the same key was read, not just that
    // some token came out.
    EXPECT_TRUE(verifies("p256.pub", parts[0] + "." + parts[1], der_of(unurl(parts[2]))));
  }
}

TEST_F(Jwt, AnythingButAPkcs8P256KeyIsNotAP8Key) {
  std::string clean = key("p256.p8");
  std::string body;
  for (const auto& line : testkit::lines(clean))
    if (!line.starts_with("-----")) body += line;
  // 138 bytes of DER: no padding, so a cut or an added "=" is not canonical.
  const std::string cases[] = {key("p384.p8"), key("sec1.pem"), key("rsa.pem"), body.substr(0, body.size() - 1),
                               body + "=", body + "==", body.substr(0, body.size() - 4), "", "x"};
  // The cases cover other curves, containers and algorithms as well as damaged text. Cutting four
  // characters leaves well-formed Base64 of 135 bytes, so that case must be caught in the key
  // structure. All share one message.
  for (const auto& text : cases) {
    auto token = keycheck::asc_jwt("K", "I", text, 1);
    ASSERT_FALSE(token.has_value()) << text;
    EXPECT_EQ(token.error().display(), "not a .p8 key");
  }
}

TEST_F(Jwt, QuotesAndBackslashesAreEscaped) {
  // The issuer holds a backslash followed by a quote. Each gets its own backslash in JSON, which
  // makes four characters out of two.
  auto token = keycheck::asc_jwt("K\"1", "I\\\"x", key("p256.p8"), 5);
  ASSERT_TRUE(token.has_value());
  auto parts = split_dots(*token);
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_EQ(unurl(parts[0]), R"({"alg":"ES256","kid":"K\"1","typ":"JWT"})");
  EXPECT_EQ(unurl(parts[1]), R"({"iss":"I\\\"x","iat":5,"exp":605,"aud":"appstoreconnect-v1"})");
}

TEST_F(Jwt, AmoTokenIsAnHmacWithAFreshJti) {
  std::set<std::string> jtis;
  for (int i = 0; i < 2; ++i) {
    auto token = keycheck::amo_jwt("user:1", "s3cret", 100);
    ASSERT_TRUE(token.has_value());
    auto parts = split_dots(*token);
    ASSERT_EQ(parts.size(), 3u);
    EXPECT_EQ(unurl(parts[0]), R"({"alg":"HS256","typ":"JWT"})");
    std::string claims = unurl(parts[1]);
    // The template has an empty jti, so the length must grow by exactly 32. This is checked first
    // because the next line cuts out 32 characters by position.
    ASSERT_EQ(claims.size(), std::string(R"({"iss":"user:1","jti":"","iat":100,"exp":160})").size() + 32) << claims;
    std::string jti = claims.substr(claims.find("\"jti\":\"") + 7, 32);
    EXPECT_EQ(jti.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(claims, R"({"iss":"user:1","jti":")" + jti + R"(","iat":100,"exp":160})");
    jtis.insert(jti);
    // Independent HMAC of the signing input.
    testkit::write_file(*dir_ / "input", parts[0] + "." + parts[1]);
    // The -w0 option keeps the Base64 on one line. The result is then turned into the URL alphabet
    // without padding, so it can be compared with the token part directly.
    std::string mac = sh("cd " + dir_->str() + " && openssl dgst -sha256 -mac HMAC -macopt key:s3cret -binary input | base64 -w0");
    std::string want = mac;
    for (char& c : want) c = c == '+' ? '-' : c == '/' ? '_' : c;
    while (!want.empty() && want.back() == '=') want.pop_back();
    EXPECT_EQ(parts[2], want);
  }
  // Both rounds use the same arguments, so two different entries show that the jti is new each
  // time.
  EXPECT_EQ(jtis.size(), 2u);
}

TEST_F(Jwt, Rs256AssertionVerifiesAndIsDeterministic) {
  auto token = keycheck::rs256_jwt("sa@p.example", "scope/a", "https://oauth.example/token", key("rsa.pem"), 10);
  ASSERT_TRUE(token.has_value()) << token.error().display();
  auto parts = split_dots(*token);
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_EQ(unurl(parts[0]), R"({"alg":"RS256","typ":"JWT"})");
  EXPECT_EQ(unurl(parts[1]),
            R"({"iss":"sa@p.example","scope":"scope/a","aud":"https://oauth.example/token","iat":10,"exp":3610})");
  std::string sig = unurl(parts[2]);
  // An RSA signature is as long as the modulus: 2048 bits are 256 bytes.
  EXPECT_EQ(sig.size(), 256u);
  EXPECT_TRUE(verifies("rsa.pub", parts[0] + "." + parts[1], sig));
  // RS256 uses no random value, so equal arguments give the same token, unlike the ES256 case
  // above.
  auto again = keycheck::rs256_jwt("sa@p.example", "scope/a", "https://oauth.example/token", key("rsa.pem"), 10);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(*again, *token);
}

// Text that cannot be read as PEM and a readable key of another type get different messages.
TEST_F(Jwt, Rs256RefusesBadTextAndOtherKeys) {
  EXPECT_EQ(keycheck::rs256_jwt("a", "b", "c", "-----BEGIN-----\nabc\n", 1).error().display(), "not a PEM key");
  EXPECT_EQ(keycheck::rs256_jwt("a", "b", "c", key("p256.p8"), 1).error().display(), "not an RSA key");
}

TEST(Base64Url, NoPaddingAndTheUrlAlphabet) {
  // The 24 bits split into 62, 63, 63, 62, which picks both characters that differ from plain
  // Base64.
  const uint8_t bytes[] = {0xfb, 0xff, 0xfe};
  EXPECT_EQ(keycheck::base64url(bytes), "-__-");
  EXPECT_EQ(keycheck::base64url(pl::crypto::as_bytes("ab")), "YWI");
  EXPECT_EQ(keycheck::base64url({}), "");
}

}  // namespace
