/*
 * Pins down the health check's record and texts without sending a request. The record tests pass
 * HealthCheck values through pl::json in both directions, so the key order, the array form and the
 * reader's error texts are all part of what callers may rely on. The other tests call
 * pl::release::health with hand-made outcomes and header values and compare the exact result.
 */
#include <gtest/gtest.h>

#include <string>

#include "pl/json/json.hpp"
#include "pl/release/health.hpp"

namespace {

namespace health = pl::release::health;
using health::HealthCheck;
using Kind = pl::http::Failure::Kind;

TEST(HealthRecord, EveryKeyWrittenInOrder) {
  // The URL keeps its surrounding spaces, and optionals without a value are written as null
  // instead of being left out.
  HealthCheck none = health::failed(" ftp://x ", "HEAD", 0, "only http and https URLs can be checked");
  EXPECT_EQ(pl::json::to_compact(none),
            R"({"url":" ftp://x ","ok":false,"method":"HEAD","status":null,"millis":0,"final_url":null,)"
            R"("content_length":null,"error":"only http and https URLs can be checked"})");
  HealthCheck full{"http://a/", true, "GET", 200, 12, "http://a/", 42, std::nullopt};
  std::string text = pl::json::to_compact(full);
  EXPECT_EQ(pl::json::from_text<HealthCheck>(text), full);
  // 22 characters reach exactly to the end of the first pair: brace, line feed, two spaces of
  // indent, then key and value.
  EXPECT_EQ(pl::json::to_pretty(full).substr(0, 22), "{\n  \"url\": \"http://a/\"");
}

TEST(HealthRecord, Reading) {
  // An array is read by position, so trailing nulls must be present: seven values are refused in
  // the table below.
  EXPECT_EQ(pl::json::from_text<HealthCheck>(R"(["u",true,"GET",204,5,"v",null,null])"),
            (HealthCheck{"u", true, "GET", 204, 5, "v", std::nullopt, std::nullopt}));
  // With keys, missing optionals read as empty and the unknown "x" is skipped, but a missing
  // millis is an error.
  EXPECT_EQ(pl::json::from_text<HealthCheck>(R"({"url":"u","ok":false,"method":"HEAD","millis":0,"x":1})"),
            (HealthCheck{"u", false, "HEAD", std::nullopt, 0, std::nullopt, std::nullopt, std::nullopt}));
  struct Case {
    std::string text, error;
  };
  const Case cases[] = {
      {R"(["u",true,"GET",204,5,"v",null])", "invalid length 7, expected struct HealthCheck with 8 elements"},
      {R"({"url":"u","ok":false,"method":"HEAD"})", "missing field `millis`"},
      {R"({"url":"u","url":"v","ok":false,"method":"HEAD","millis":0})", "duplicate field `url`"},
      {R"("x")", "invalid type: string \"x\", expected struct HealthCheck"},
  };
  for (const auto& c : cases) {
    auto r = pl::json::from_text<HealthCheck>(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_TRUE(r.error().display().starts_with(c.error)) << r.error().display();
  }
}

TEST(Health, DescribeAndErrorTexts) {
  HealthCheck h{"u", false, "HEAD", 404, 3, "u", std::nullopt, std::nullopt};
  EXPECT_EQ(health::describe(h), "HTTP 404");
  h.status.reset();
  EXPECT_EQ(health::describe(h), "no answer");
  h.error = "could not connect";
  EXPECT_EQ(health::describe(h), "could not connect");

  struct Case {
    Kind kind;
    std::chrono::milliseconds limit;
    std::string text;
  };
  // Each case gets the same failure message, and only Kind::other passes it on; the rest have
  // fixed sentences. The limit is shown in seconds, with a fraction only when needed: 1500 ms
  // becomes 1.5 s.
  const Case cases[] = {
      {Kind::timeout, health::kLimit, "no answer within 5 s"},
      {Kind::timeout, std::chrono::milliseconds(1000), "no answer within 1 s"},
      {Kind::timeout, std::chrono::milliseconds(1500), "no answer within 1.5 s"},
      {Kind::connect, health::kLimit, "could not connect"},
      {Kind::too_many_redirects, health::kLimit, "too many redirects"},
      {Kind::body_too_large, health::kLimit, "the response is larger than 10 MB"},
      {Kind::other, health::kLimit, "SSL connect error: handshake failed"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(health::error_text({c.kind, "SSL connect error: handshake failed"}, c.limit), c.text);
}

TEST(Health, ContentLengthValues) {
  struct Case {
    std::string value;
    std::optional<uint64_t> length;
  };
  // ASCII blanks around the number and one plus sign are accepted. One above UINT64_MAX gives no
  // value instead of wrapping to 0. The UTF-8 no-break space is not trimmed, and the literal with
  // \x7F is split because the hex escape would otherwise take in the following 2.
  const Case cases[] = {
      {"42", 42},          {" 42 ", 42},         {"+42", 42},          {"\t7", 7},
      {"0", 0},            {"18446744073709551615", UINT64_MAX},       {"18446744073709551616", std::nullopt},
      {"-5", std::nullopt}, {"4 2", std::nullopt}, {"", std::nullopt},  {"+", std::nullopt},
      {"42\xC2\xA0", std::nullopt}, {"4\x7F" "2", std::nullopt}, {"0x10", std::nullopt}, {"++1", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(health::read_content_length(c.value), c.length) << c.value;
}

}  // namespace
