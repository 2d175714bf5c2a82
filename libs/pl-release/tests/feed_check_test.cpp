/*
 * Checks the parts of a feed check that need no network: which of two appcast items is newer,
 * whether a text has the form of an Ed25519 or minisign signature, and the record that starts from
 * a health probe. The probe is filled in by hand. The signature tests are about form alone, so
 * their inputs are made-up bytes and lines, not results of signing.
 */
#include <gtest/gtest.h>

#include <string>

#include "pl/base/encoding.hpp"
#include "pl/json/json.hpp"
#include "pl/release/appcast.hpp"
#include "pl/release/feed_check.hpp"

namespace {

namespace fc = pl::release::feed_check;
using pl::appcast::AppcastItem;

AppcastItem item(std::string version, std::string short_version) {
  AppcastItem it;
  it.version = std::move(version);
  it.short_version = std::move(short_version);
  return it;
}

TEST(FeedCheck, Newer) {
  struct Case {
    AppcastItem a, b;
    bool newer;
  };
  // Plain whole-number builds are compared first. Failing that, readable short versions decide,
  // ahead of the version field: 3.0.0 beats 2.0.0 although the versions are 1.0.0 and 9.0.0. Only
  // then is the version read as a semantic one. Short versions may have two fields, so 1.0 becomes
  // 1.0.0, but a version of 1.0 is not filled up that way. 18446744073709551616 is 2^64, one more
  // than 64 bits can hold.
  const Case cases[] = {
      {item("100", ""), item("99", ""), true},            // numbers, not text
      {item("99", ""), item("100", ""), false},
      {item("+7", ""), item("6", ""), true},
      {item("100", "1.0.0"), item("99", "2.0.0"), true},  // build numbers first
      {item("5", ""), item("5", ""), false},              // equal: not newer
      {item("1.10.0", ""), item("1.2.0", ""), true},      // semantic versions
      {item("1.0.0", "3.0.0"), item("9.0.0", "2.0.0"), true},
      {item("x", "bad"), item("1.0.0", ""), false},       // unreadable never newer
      {item("1.0.0", ""), item("x", "bad"), false},
      {item("1.0.0-beta", ""), item("1.0.0-alpha", ""), true},
      {item("1.0.0", ""), item("1.0.0-rc.1", ""), true},
      {item("1.0.0+b", ""), item("1.0.0+a", ""), true},   // build metadata last
      {item("18446744073709551616", ""), item("1", ""), false},  // not a build number, not a version
      {item(" 5", ""), item("4", ""), false},
      {item("x", "1.0"), item("x", "0.99"), true},          // marketing versions as three fields
      {item("1.0", ""), item("0.99", ""), false},          // builds are never short versions
  };
  for (const auto& c : cases)
    EXPECT_EQ(fc::newer(c.a, c.b), c.newer) << c.a.version << "/" << c.a.short_version << " vs " << c.b.version;
}

TEST(FeedCheck, Ed25519SignatureForm) {
  std::string sig64 = pl::base64::encode(std::string(64, '\x01'));
  std::string sig63 = pl::base64::encode(std::string(63, '\x01'));
  // 64 and 65 bytes both encode to 88 characters, differing in padding, so the decoded length has
  // to be checked and not the length of the text.
  std::string sig65 = pl::base64::encode(std::string(65, '\x01'));
  EXPECT_TRUE(fc::is_ed25519_signature(sig64));
  EXPECT_TRUE(fc::is_ed25519_signature("  " + sig64 + "\n"));
  EXPECT_FALSE(fc::is_ed25519_signature(sig63));
  EXPECT_FALSE(fc::is_ed25519_signature(sig65));
  EXPECT_FALSE(fc::is_ed25519_signature(sig64.substr(0, sig64.size() - 2)));  // padding missing
  EXPECT_FALSE(fc::is_ed25519_signature(""));
}

TEST(FeedCheck, MinisignSignatureForm) {
  auto b64 = [](std::string s) { return pl::base64::encode(s); };
  // The decoded text needs a line that begins exactly with "trusted comment: ", space included. A
  // plain substring search would not do, since "untrusted comment: " contains the same words.
  EXPECT_TRUE(fc::is_minisign_signature(b64("untrusted comment: x\nRWQ\ntrusted comment: timestamp:1\nabc\n")));
  EXPECT_TRUE(fc::is_minisign_signature(" " + b64("a\r\ntrusted comment: \r\n") + " "));
  EXPECT_TRUE(fc::is_minisign_signature(b64("trusted comment: only")));
  EXPECT_FALSE(fc::is_minisign_signature(b64("untrusted comment: x\ntrusted comment:no space\n")));
  EXPECT_FALSE(fc::is_minisign_signature(b64(" trusted comment: indented\n")));
  EXPECT_FALSE(fc::is_minisign_signature(b64("trusted comment: \xFF\n")));  // not UTF-8
  EXPECT_FALSE(fc::is_minisign_signature("trusted comment: plain text"));
}

TEST(FeedCheck, StartAndRecord) {
  // The probe has a status but no error text, so the problem sentence has to be built from the
  // 404.
  pl::release::health::HealthCheck down{"u", false, "GET", 404, 3, "u", std::nullopt, std::nullopt};
  auto r = fc::feed_result("u", "sparkle", down);
  EXPECT_EQ(pl::json::to_compact(r),
            R"({"url":"u","ok":false,"kind":"sparkle","feed":{"url":"u","ok":false,"method":"GET","status":404,)"
            R"("millis":3,"final_url":"u","content_length":null,"error":null},"newest_version":null,"entries":0,)"
            R"x("downloads":[],"signature_present":false,"problems":["the feed is not reachable (HTTP 404)"]})x");
  // Reading the text back must restore an equal record, so a field that is written but not read
  // would show up here.
  EXPECT_EQ(pl::json::from_text<fc::FeedCheck>(pl::json::to_compact(r)), r);

  // Same probe, now reachable: the problem list depends on the outcome of the probe, not on the
  // feed kind.
  down.ok = true;
  down.status = 200;
  EXPECT_TRUE(fc::feed_result("u", "tauri", down).problems.empty());

  // A record may also be given as an array by position, but then all nine elements are needed.
  // Only the start of the message is compared, which leaves any position detail after it free.
  auto short_array = pl::json::from_text<fc::FeedCheck>(R"(["u",false,"tauri"])");
  ASSERT_FALSE(short_array);
  EXPECT_TRUE(short_array.error().display().starts_with("invalid length 3, expected struct FeedCheck with 9 elements"))
      << short_array.error().display();
  auto other = pl::json::from_text<fc::FeedCheck>("1");
  ASSERT_FALSE(other);
  EXPECT_TRUE(other.error().display().starts_with("invalid type: integer `1`, expected struct FeedCheck"))
      << other.error().display();
}

}  // namespace
