/*
 * Checks making, storing, moving and using the Ed25519 keys that sign Sparkle updates. Key texts
 * run through decode_key to a public key or an exact error, and sign_file's results are checked
 * with OpenSSL and against a second signer. The store tests build a Store, whose in-memory backend
 * they preset, read back or script to fail, so they see what is really kept under "sparkle:" plus
 * the product id. The rule they share is that a refused or failed call leaves the stored key as it
 * was.
 */
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "pl/base/encoding.hpp"
#include "pl/release/sparkle.hpp"
#include "pl/store/secrets.hpp"
#include "testkit/testkit.hpp"

namespace {

namespace sparkle = pl::sparkle;
namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// Text that does not decode becomes an empty vector, so a bad value shows up as a failed size or
// signature check and not as a read of an empty result.
Bytes unbase64(std::string_view s) { return pl::base64::decode(s).value_or(Bytes{}); }

// Gives 32 rising bytes, so tests get distinct, repeatable keys without randomness: seed_of(7) is
// 7, 8, up to 38.
Bytes seed_of(uint8_t first) {
  Bytes seed(32);
  for (size_t i = 0; i < seed.size(); ++i) seed[i] = static_cast<uint8_t>(first + i);
  return seed;
}

// Verifies with OpenSSL from the public key alone, as a Sparkle client would.
bool openssl_verifies(std::string_view public_b64, std::string_view sig_b64, std::string_view message) {
  Bytes pub = unbase64(public_b64), sig = unbase64(sig_b64);
  // OpenSSL returns null when the raw key is not 32 bytes long, which also covers text that did
  // not decode. The early return comes before the context exists, so there is nothing to free yet.
  EVP_PKEY* key = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, pub.data(), pub.size());
  if (key == nullptr) return false;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  // Ed25519 hashes internally, so the digest argument stays null and the whole message goes in
  // with one call. Failure can be 0 or negative, so only a comparison with 1 counts as success.
  bool ok = EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, key) == 1 &&
            EVP_DigestVerify(ctx, sig.data(), sig.size(), reinterpret_cast<const uint8_t*>(message.data()),
                             message.size()) == 1;
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(key);
  return ok;
}

TEST(Sparkle, Account) { EXPECT_EQ(sparkle::sparkle_account("demo"), "sparkle:demo"); }

TEST(Sparkle, DecodeKey) {
  // RFC 8032 test 1: this seed has the public key d75a9801...
  Bytes rfc_seed = unbase64("nWGxne/9WmC6hEr0kuwsxERJxWl7MmkZcDusAxyuf2A=");
  // Blanks and line ends around the key are dropped, as a pasted key often has them. A blank
  // inside it is still refused, see the last case below.
  auto key = sparkle::decode_key("  nWGxne/9WmC6hEr0kuwsxERJxWl7MmkZcDusAxyuf2A=\n");
  ASSERT_TRUE(key) << key.error().display();
  EXPECT_EQ(sparkle::public_key_text(*key), "11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo=");

  // 64 bytes: the first 32 are the seed, the rest is not looked at.
  Bytes long_key = rfc_seed;
  // The resize keeps the seed and fills the other 32 bytes with 0xEE, which is not the matching
  // public key. Getting the same public key again shows the tail has no influence.
  long_key.resize(64, 0xEE);
  auto from64 = sparkle::decode_key(pl::base64::encode(pl::crypto::Bytes(long_key)));
  ASSERT_TRUE(from64);
  EXPECT_EQ(sparkle::public_key_text(*from64), "11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo=");

  struct Case {
    std::string stored;
    std::string error;
  };
  // Empty text is valid base64 for zero bytes, so it gets the length error. The stray bits case:
  // 43 digits carry 258 bits for 256 bits of key, so the last digit has two spare bits that must
  // be zero; A leaves them zero and B sets one.
  const Case cases[] = {
      {pl::base64::encode(pl::crypto::Bytes(Bytes(48, 1))),
       "the Sparkle private key has 48 bytes; expected 32 (from generate_keys -x)"},
      {"", "the Sparkle private key has 0 bytes; expected 32 (from generate_keys -x)"},
      {"not base64!", "the Sparkle private key is not base64"},
      {"nWGxne/9WmC6hEr0kuwsxERJxWl7MmkZcDusAxyuf2A", "the Sparkle private key is not base64"},  // no padding
      {"nWGxne/9WmC6hEr0kuwsxERJxWl7MmkZcDusAxyuf2B=", "the Sparkle private key is not base64"},  // stray bits
      {"nWGxne/9WmC6hEr0 kuwsxERJxWl7MmkZcDusAxyuf2A=", "the Sparkle private key is not base64"},
  };
  for (const auto& c : cases) {
    auto r = sparkle::decode_key(c.stored);
    ASSERT_FALSE(r) << c.stored;
    EXPECT_EQ(r.error().display(), c.error) << c.stored;
  }
}

TEST(Sparkle, SignFileVerifiesAndMatchesLibsodium) {
  testkit::TempDir dir;
  auto key = *sparkle::decode_key(pl::base64::encode(pl::crypto::Bytes(seed_of(7))));
  const std::string pub = sparkle::public_key_text(key);
  // An empty file, a short one and one of 3 MiB (3145728 bytes) must all give a signature over the
  // exact contents.
  for (std::string content : {std::string(), std::string("disk image"), std::string(3 << 20, 'x')}) {
    auto file = dir / "file.dmg";
    testkit::write_file(file, content);
    auto sig = sparkle::sign_file(key, file);
    ASSERT_TRUE(sig) << sig.error().display();
    // A signature is 64 bytes; base64 turns each started group of 3 into 4 characters, so 22
    // groups make 88.
    EXPECT_EQ(sig->size(), 88u);
    EXPECT_TRUE(openssl_verifies(pub, *sig, content));
    EXPECT_FALSE(openssl_verifies(pub, *sig, content + "!"));
    // Ed25519 signatures are deterministic, so signing the same bytes from memory must give the
    // identical text and not merely another valid one.
    auto sodium = pl::crypto::ed25519_sign(pl::crypto::as_bytes(content), key.secret_key.bytes());
    EXPECT_EQ(*sig, pl::base64::encode(pl::crypto::Bytes(*sodium)));
  }
}

TEST(Sparkle, SignFileErrors) {
  testkit::TempDir dir;
  auto key = *sparkle::decode_key(pl::base64::encode(pl::crypto::Bytes(seed_of(1))));
  auto missing = sparkle::sign_file(key, dir / "none.dmg");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(),
            "cannot read " + (dir / "none.dmg").string() + ": No such file or directory (os error 2)");
  // Only plain files are read: a pipe would block the open, a device would be
  // read without end, and a link is not followed.
  ASSERT_EQ(::mkfifo((dir / "pipe.dmg").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", dir / "zero.dmg");
  // The directory itself is tried as well. For the link, the message names the path that was
  // passed in and not its target.
  for (const fs::path& odd : {dir.path(), dir / "pipe.dmg", fs::path("/dev/zero"), dir / "zero.dmg"}) {
    auto r = sparkle::sign_file(key, odd);
    ASSERT_FALSE(r) << odd;
    EXPECT_EQ(r.error().display(), odd.string() + " is a link or not a plain file, so Portlark does not read it.");
  }
  // Above 4 GiB nothing is read (a sparse file, so nothing is written either).
  const uint64_t limit = uint64_t{4} << 30;
  testkit::write_file(dir / "big.dmg", "");
  // 4 * 2^30 is 4294967296, so one byte more is the smallest size that must be refused.
  fs::resize_file(dir / "big.dmg", limit + 1);
  auto big = sparkle::sign_file(key, dir / "big.dmg");
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().display(), (dir / "big.dmg").string() + " is too large to sign whole (4294967297 bytes; the "
                                                                 "limit is 4294967296).");
  // A file whose contents are not the size it gave (here one of the kernel's,
  // which says 0 and holds more) is refused instead of signed as half.
  auto moving = sparkle::sign_file(key, "/proc/self/status");
  ASSERT_FALSE(moving);
  EXPECT_EQ(moving.error().display(),
            "/proc/self/status changed while Portlark was signing it, so it is not signed. Sign it again once it "
            "is complete.");
}

// A secret store in memory whose backend the test can look into and script.
struct Store {
  // Declared first and so destroyed last: the folder with the index file outlives the Secrets
  // object that was given its path.
  testkit::TempDir dir;
  // Not owned. It points into the backend held by secrets and is valid only as long as that object
  // lives.
  pl::secrets::ScriptedBackend* backend = nullptr;
  std::unique_ptr<pl::secrets::Secrets> secrets;
  Store() {
    auto b = std::make_unique<pl::secrets::ScriptedBackend>();
    // The raw pointer has to be taken before the move below, which leaves b empty.
    backend = b.get();
    secrets = std::make_unique<pl::secrets::Secrets>(dir / "secret-index.json", std::move(b));
  }
};

TEST(Sparkle, KeypairIsMadeOnceAndStoredAsBase64Seed) {
  Store s;
  // The outer star opens the result, so this expects a successful call that found no key, which is
  // different from an error.
  EXPECT_EQ(*sparkle::sparkle_public_key(*s.secrets, "demo"), std::nullopt);
  EXPECT_TRUE(s.backend->items().empty());  // asking never makes a key
  auto first = sparkle::sparkle_keypair(*s.secrets, "demo");
  ASSERT_TRUE(first) << first.error().display();
  // 32 bytes of public key make 44 base64 characters, the last one being padding.
  EXPECT_EQ(first->size(), 44u);
  // A second call has to return the stored key. If it made a new one, installed copies that trust
  // the first public key would reject later updates.
  EXPECT_EQ(*sparkle::sparkle_keypair(*s.secrets, "demo"), *first);
  EXPECT_EQ(*sparkle::sparkle_public_key(*s.secrets, "demo"), *first);
  auto items = s.backend->items();
  ASSERT_EQ(items.count("sparkle:demo"), 1u);
  EXPECT_EQ(unbase64(items["sparkle:demo"]).size(), 32u);
  EXPECT_TRUE(s.secrets->has("sparkle:demo"));
  // Another product gets a key of its own.
  EXPECT_NE(*sparkle::sparkle_keypair(*s.secrets, "other"), *first);
}

TEST(Sparkle, SignsWithTheStoredKey) {
  Store s;
  testkit::TempDir dir;
  testkit::write_file(dir / "a.dmg", "payload");
  // Signing does not make a missing key, unlike sparkle_keypair: a signature from a fresh key
  // would match no public key already handed out.
  auto none = sparkle::sparkle_sign(*s.secrets, "demo", dir / "a.dmg");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().display(), "no Sparkle key for demo yet; create or import one first");

  // A 64-byte value signs with its first 32 bytes.
  Bytes long_key = seed_of(3);
  long_key.resize(64, 0xAB);
  // preset writes to the backend directly, so the test controls the exact stored text, here a form
  // that sparkle_import would shorten to the seed.
  s.backend->preset("sparkle:demo", pl::base64::encode(pl::crypto::Bytes(long_key)));
  auto pub = sparkle::public_key_text(*sparkle::decode_key(pl::base64::encode(pl::crypto::Bytes(seed_of(3)))));
  // With a value already stored, sparkle_keypair only derives its public key.
  EXPECT_EQ(*sparkle::sparkle_keypair(*s.secrets, "demo"), pub);
  auto sig = sparkle::sparkle_sign(*s.secrets, "demo", dir / "a.dmg");
  ASSERT_TRUE(sig) << sig.error().display();
  EXPECT_TRUE(openssl_verifies(pub, *sig, "payload"));
  EXPECT_EQ(sparkle::sparkle_sign(*s.secrets, "demo", dir / "b.dmg").error().display(),
            "cannot read " + (dir / "b.dmg").string() + ": No such file or directory (os error 2)");
}

TEST(Sparkle, BadStoredValuesAndStoreErrorsChangeNothing) {
  Store s;
  const std::string wrong = pl::base64::encode(pl::crypto::Bytes(Bytes(48, 1)));
  s.backend->preset("sparkle:demo", wrong);
  const std::string text = "the Sparkle private key has 48 bytes; expected 32 (from generate_keys -x)";
  EXPECT_EQ(sparkle::sparkle_keypair(*s.secrets, "demo").error().display(), text);
  EXPECT_EQ(sparkle::sparkle_public_key(*s.secrets, "demo").error().display(), text);
  // A bad value must not be treated as a missing one, or sparkle_keypair would have replaced it
  // with a new key here.
  EXPECT_EQ(s.backend->items()["sparkle:demo"], wrong);

  // A failed read must come back as an error. Taken for "no key yet", it would lead to a new key
  // over one that is merely locked away.
  s.backend->fail_next(pl::secrets::ScriptedBackend::Op::get, pl::msg("Keychain: the keyring is locked"));
  EXPECT_EQ(sparkle::sparkle_keypair(*s.secrets, "new").error().display(), "Keychain: the keyring is locked");
  // Now the read works and finds nothing, and storing the new key is what fails. The caller must
  // not get a public key whose private half was never kept.
  s.backend->fail_next(pl::secrets::ScriptedBackend::Op::set, pl::msg("Keychain: no room"));
  EXPECT_EQ(sparkle::sparkle_keypair(*s.secrets, "new").error().display(), "Keychain: no room");
  EXPECT_EQ(s.backend->items().count("sparkle:new"), 0u);
  EXPECT_FALSE(s.secrets->has("sparkle:new"));
}

}  // namespace

namespace {

// RFC 8032, test 1: the seed and its public key.
const std::string kSeed = "nWGxne/9WmC6hEr0kuwsxERJxWl7MmkZcDusAxyuf2A=";
// Belongs to kSeed: the two must be changed together, since the tests below compare derived keys
// with it.
const std::string kPublic = "11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo=";

TEST(SparkleMove, ImportExportAndPublicOf) {
  Store s;
  EXPECT_EQ(sparkle::sparkle_export(*s.secrets, "demo").error().display(),
            "no Sparkle key for demo yet; create or import one first");
  EXPECT_EQ(*sparkle::sparkle_import(*s.secrets, "demo", "  " + kSeed + "\n"), kPublic);
  // The blanks around the imported text are gone, so the stored value is the plain base64 of the
  // seed.
  EXPECT_EQ(s.backend->items()["sparkle:demo"], kSeed);
  EXPECT_EQ(*sparkle::sparkle_export(*s.secrets, "demo"), kSeed);
  EXPECT_EQ(*sparkle::sparkle_public_key(*s.secrets, "demo"), kPublic);  // what the appcast signs with

  // The 64-byte form (seed, then the public key) goes in and comes out as the seed.
  Bytes both = unbase64(kSeed);
  const Bytes pub = unbase64(kPublic);
  both.insert(both.end(), pub.begin(), pub.end());
  const std::string long_form = pl::base64::encode(pl::crypto::Bytes(both));
  // sparkle_public_of works from the text alone, so a key can be looked at without storing it.
  EXPECT_EQ(*sparkle::sparkle_public_of(long_form), kPublic);
  EXPECT_EQ(*sparkle::sparkle_import(*s.secrets, "other", long_form), kPublic);
  EXPECT_EQ(*sparkle::sparkle_export(*s.secrets, "other"), kSeed);

  // OpenSSL derives the same public key from the seed.
  const Bytes seed = unbase64(kSeed);
  EVP_PKEY* key = EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size());
  ASSERT_NE(key, nullptr);
  Bytes derived(32);
  // len goes in as the room in the buffer and comes back as the bytes written.
  size_t len = derived.size();
  ASSERT_EQ(EVP_PKEY_get_raw_public_key(key, derived.data(), &len), 1);
  EVP_PKEY_free(key);
  EXPECT_EQ(pl::base64::encode(pl::crypto::Bytes(derived)), kPublic);
}

TEST(SparkleMove, BadTextsStoreNothingAndNeverShowTheKey) {
  Store s;
  // A good key is in place first, so an import that wrote before checking would be noticed below.
  ASSERT_TRUE(sparkle::sparkle_import(*s.secrets, "demo", kSeed));
  std::string url_safe = kSeed;
  // The seed text contains a slash, so this really changes it into the URL-safe alphabet, which is
  // not accepted.
  std::replace(url_safe.begin(), url_safe.end(), '/', '_');
  const std::pair<std::string, std::string> cases[] = {
      {pl::base64::encode(pl::crypto::Bytes(Bytes(31, 7))), "the Sparkle private key has 31 bytes; expected 32 (from generate_keys -x)"},
      {pl::base64::encode(pl::crypto::Bytes(Bytes(48, 7))), "the Sparkle private key has 48 bytes; expected 32 (from generate_keys -x)"},
      {url_safe, "the Sparkle private key is not base64"},
      {kSeed.substr(0, 43), "the Sparkle private key is not base64"},
      {"", "the Sparkle private key has 0 bytes; expected 32 (from generate_keys -x)"},
  };
  for (const auto& [text, error] : cases) {
    // The whole message is compared, which also proves that it does not quote the key text.
    EXPECT_EQ(sparkle::sparkle_public_of(text).error().display(), error) << text;
    EXPECT_EQ(sparkle::sparkle_import(*s.secrets, "demo", text).error().display(), error) << text;
  }
  EXPECT_EQ(s.backend->items()["sparkle:demo"], kSeed);
  // This time the text is a valid key and only the write fails; the earlier key must survive that
  // too.
  s.backend->fail_next(pl::secrets::ScriptedBackend::Op::set, pl::msg("Keychain: no room"));
  const std::string other = pl::base64::encode(pl::crypto::Bytes(seed_of(5)));
  EXPECT_EQ(sparkle::sparkle_import(*s.secrets, "demo", other).error().display(), "Keychain: no room");
  EXPECT_EQ(s.backend->items()["sparkle:demo"], kSeed);
}

}  // namespace
