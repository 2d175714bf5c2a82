// The bucket session without a network: keys, signed requests, answers read
// by hand and the advice of each refusal.
#include <gtest/gtest.h>

#include "pl/base/clock.hpp"
#include "pl/publish/kinds/bucket_session.hpp"

namespace {

namespace bucket = pl::publish::bucket;
namespace http = pl::http;

bucket::Place place_of(std::map<std::string, std::string> settings) {
  pl::model::DestinationConfig c;
  c.kind = "bucket";
  c.label = "Downloads";
  c.settings = std::move(settings);
  return *bucket::place(c);
}

bucket::Session session(const bucket::Place& place, std::optional<std::string_view> token = std::nullopt) {
  return std::move(*bucket::Session::open(place, bucket::Account::with_token(bucket::Account::create(" AKID ", "SECRET"), token),
                                           std::chrono::seconds(7)));
}

TEST(BucketAccount, TrimsAndDropsABlankToken) {
  auto a = bucket::Account::with_token(bucket::Account::create("  AKID\t", " SECRET "), "   ");
  EXPECT_EQ(a.access_key_id, "AKID");
  EXPECT_EQ(a.secret_access_key, "SECRET");
  EXPECT_FALSE(a.session_token);
  EXPECT_EQ(bucket::Account::with_token(a, " TOKEN\n").session_token, "TOKEN");
  EXPECT_FALSE(bucket::Account::with_token(a, std::nullopt).session_token);
}

TEST(BucketSession, SignsThePutOfAFileWithItsDigest) {
  pl::clock::FakeClock fake;  // 1,700,000,000 s: 20231114T221320Z
  pl::clock::ScopedClock scope(fake);
  const auto place = place_of({{"bucket", "my-bucket"}, {"endpoint", "http://127.0.0.1:9000"}});
  auto s = session(place);
  const std::string d(64, 'a');
  const bucket::Call put{.payload_sha256 = d,
                         .headers = {{"x-amz-meta-sha256", d}},
                         .method = http::Method::put,
                         .key = "1.2.0/App 1.2.0.dmg"};
  EXPECT_EQ(s.canonical_request(put, "20231114T221320Z"),
            "PUT\n/my-bucket/1.2.0/App%201.2.0.dmg\n\nhost:127.0.0.1:9000\nx-amz-content-sha256:" + d +
                "\nx-amz-date:20231114T221320Z\nx-amz-meta-sha256:" + d +
                "\n\nhost;x-amz-content-sha256;x-amz-date;x-amz-meta-sha256\n" + d);
  const http::Request r = s.request(put);
  EXPECT_EQ(r.url, "http://127.0.0.1:9000/my-bucket/1.2.0/App%201.2.0.dmg");
  EXPECT_EQ(r.total, std::chrono::milliseconds(7000));
  ASSERT_EQ(r.headers.size(), 4u);
  EXPECT_EQ(r.headers[0], (std::pair<std::string, std::string>{"x-amz-date", "20231114T221320Z"}));
  EXPECT_EQ(r.headers[1].first, "x-amz-content-sha256");
  EXPECT_TRUE(r.headers[2].second.starts_with("AWS4-HMAC-SHA256 Credential=AKID/20231114/us-east-1/s3/aws4_request, "
                                              "SignedHeaders=host;x-amz-content-sha256;x-amz-date;x-amz-meta-sha256, "
                                              "Signature="));
  EXPECT_EQ(r.headers[3].first, "x-amz-meta-sha256");
  EXPECT_FALSE(r.carries_secret);
}

TEST(BucketSession, TokenIsSignedAndListingSignsTheBucketItself) {
  pl::clock::FakeClock fake;
  pl::clock::ScopedClock scope(fake);
  const auto hosted = place_of({{"bucket", "my-app"}, {"region", "eu-west-1"}});
  auto s = session(hosted, "TOKEN");
  const bucket::Call list{.query = {{"max-keys", "1"}, {"list-type", "2"}}};
  const std::string canonical = s.canonical_request(list, "20231114T221320Z");
  EXPECT_TRUE(canonical.starts_with("GET\n/\nlist-type=2&max-keys=1\nhost:my-app.s3.eu-west-1.amazonaws.com\n"))
      << canonical;
  EXPECT_NE(canonical.find("x-amz-security-token:TOKEN\n\nhost;x-amz-content-sha256;x-amz-date;x-amz-security-token\n"),
            std::string::npos);
  const http::Request r = s.request(list);
  EXPECT_EQ(r.url, "https://my-app.s3.eu-west-1.amazonaws.com/?list-type=2&max-keys=1");
  EXPECT_EQ(r.headers.back(), (std::pair<std::string, std::string>{"x-amz-security-token", "TOKEN"}));
  EXPECT_TRUE(r.carries_secret);
  // Path style: the bucket name is one encoded segment.
  auto path_style = session(place_of({{"bucket", "My_App"}, {"endpoint", "http://127.0.0.1:9"}}));
  EXPECT_EQ(path_style.request({.method = http::Method::head, .key = "a b/c"}).url,
            "http://127.0.0.1:9/My_App/a%20b/c");
}

TEST(BucketAnswers, ContentLengthByHand) {
  const std::pair<std::string_view, std::optional<uint64_t>> cases[] = {
      {"12", 12},       {"+12", 12}, {"0", 0},   {"18446744073709551615", UINT64_MAX}, {"18446744073709551616", {}},
      {"12a", {}},      {"+", {}},   {"", {}},   {"-1", {}},                         {"1 2", {}},
      {"\xef\xbc\x91", {}},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(bucket::content_length(text), want) << text;
}

TEST(BucketAnswers, RefusalsExplained) {
  const auto place = place_of({{"bucket", "my-bucket"}, {"endpoint", "http://127.0.0.1:9000"}});
  const std::string long_message(400, 'm');
  const std::tuple<uint16_t, std::string, std::string> cases[] = {
      {403, "<Error><Code>AccessDenied</Code></Error>",
       "this key may not write to my-bucket. Give it write access to the bucket."},
      {404, "<Error><Code>NoSuchBucket</Code><Message>x</Message></Error>",
       "there is no bucket called my-bucket here. Check the name, the region and the endpoint."},
      {403, "<Code>InvalidAccessKeyId</Code>",
       "your S3 compatible service does not know this access key ID. Check the key and the endpoint or region."},
      {403, "<Code>RequestTimeTooSkewed</Code>",
       "this computer's clock is off by more than 15 minutes. Fix the date and time."},
      {403, "<Code>SignatureDoesNotMatch</Code>",
       "the secret access key does not match the access key ID, or the region is wrong. Check both keys and the "
       "region."},
      {400, "<Code>AuthorizationHeaderMalformed</Code>",
       "the region does not match the bucket's. Use the region the bucket was made in."},
      {409, "<Code>BucketNotEmpty</Code><Message> it has files </Message>", "BucketNotEmpty: it has files"},
      {409, "<Code>BucketNotEmpty</Code>", "HTTP 409"},
      {301, "", "the bucket lives in another region or at another address. Check the region and the endpoint."},
      {307, "not xml", "the bucket lives in another region or at another address. Check the region and the endpoint."},
      {403, "<Code>  </Code>", "the key was refused (HTTP 403). Check the keys, and that they may write to my-bucket."},
      {404, "", "my-bucket was not found. Check the bucket name and the endpoint."},
      {500, "", "HTTP 500"},
      {400, "<Code>X</Code><Message>" + long_message + "</Message>", "X: " + long_message.substr(0, 300)},
  };
  for (const auto& [status, body, want] : cases)
    EXPECT_EQ(bucket::refusal(status, body).explain(place), want) << status << " " << body;
  EXPECT_FALSE(bucket::refusal(403, "<Code>\t </Code>").code);
}

}  // namespace
