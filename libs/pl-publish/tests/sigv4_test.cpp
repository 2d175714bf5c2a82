// Signature Version 4 against the vectors AWS publishes, and its edge cases.
#include <gtest/gtest.h>

#include "pl/publish/sigv4.hpp"

namespace {

namespace sigv4 = pl::publish::sigv4;
using sigv4::Pair;

const std::string kEmpty = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

struct Vector {
  std::string name;
  std::string method, path;
  std::vector<Pair> query, headers;
  std::string payload_hash, region, service, amz_date;
  std::string key_id, secret;
  std::string signed_headers, signature;
};

TEST(Sigv4, PublishedVectors) {
  const std::string s3_id = "AKIAIOSFODNN7EXAMPLE";
  const std::string s3_secret = "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY";
  const std::string s3_host = "examplebucket.s3.amazonaws.com";
  const std::string s3_date = "20130524T000000Z";
  const std::string put_hash = sigv4::sha256_hex("Welcome to Amazon S3.");
  const std::vector<Vector> vectors = {
      {"s3 get object", "GET", "/test.txt", {},
       {{"Host", s3_host}, {"Range", "bytes=0-9"}, {"x-amz-content-sha256", kEmpty}, {"x-amz-date", s3_date}},
       kEmpty, "us-east-1", "s3", s3_date, s3_id, s3_secret,
       "host;range;x-amz-content-sha256;x-amz-date",
       "f0e8bdb87c964420e857bd35b5d6ed310bd44f0170aba48dd91039c6036bdb41"},
      {"s3 put object", "PUT", "/" + sigv4::uri_encode("test$file.text", true), {},
       {{"Host", s3_host},
        {"Date", "Fri, 24 May 2013 00:00:00 GMT"},
        {"x-amz-date", s3_date},
        {"x-amz-storage-class", "REDUCED_REDUNDANCY"},
        {"x-amz-content-sha256", put_hash}},
       put_hash, "us-east-1", "s3", s3_date, s3_id, s3_secret,
       "date;host;x-amz-content-sha256;x-amz-date;x-amz-storage-class",
       "98ad721746da40c64f1a55b78f14c238d841ea1380cd77a1b5971af0ece108bd"},
      {"s3 get lifecycle", "GET", "/", {{"lifecycle", ""}},
       {{"Host", s3_host}, {"x-amz-date", s3_date}, {"x-amz-content-sha256", kEmpty}},
       kEmpty, "us-east-1", "s3", s3_date, s3_id, s3_secret, "host;x-amz-content-sha256;x-amz-date",
       "fea454ca298b7da1c68078a5d1bdbfbbe0d65c699e0f91ac7a200a0136783543"},
      {"s3 list objects", "GET", "/", {{"max-keys", "2"}, {"prefix", "J"}},
       {{"Host", s3_host}, {"x-amz-date", s3_date}, {"x-amz-content-sha256", kEmpty}},
       kEmpty, "us-east-1", "s3", s3_date, s3_id, s3_secret, "host;x-amz-content-sha256;x-amz-date",
       "34b48302e7b5fa45bde8084f4b7868a86f0a534bc59db6670ed5711ef69dc6f7"},
      {"get-vanilla", "GET", "/", {},
       {{"Host", "example.amazonaws.com"}, {"X-Amz-Date", "20150830T123600Z"}},
       kEmpty, "us-east-1", "service", "20150830T123600Z", "AKIDEXAMPLE", "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY",
       "host;x-amz-date", "5fa00fa31553b73ebf1942676e86291e8372ff2a2260956d9b8aae1d763fbf31"},
      {"get-vanilla-query-order-key-case", "GET", "/", {{"Param2", "value2"}, {"Param1", "value1"}},
       {{"Host", "example.amazonaws.com"}, {"X-Amz-Date", "20150830T123600Z"}},
       kEmpty, "us-east-1", "service", "20150830T123600Z", "AKIDEXAMPLE", "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY",
       "host;x-amz-date", "b97d918cfa904a5beff61c982a1b6f458b799221646efd99d3219ec94cdf2500"},
  };
  for (const auto& v : vectors) {
    const sigv4::SignRequest request{v.method, v.path, v.query, v.headers, v.payload_hash,
                                     v.region, v.service, v.amz_date};
    const std::string scope = v.amz_date.substr(0, 8) + "/" + v.region + "/" + v.service + "/aws4_request";
    EXPECT_EQ(sigv4::sign(request, {v.key_id, v.secret}),
              "AWS4-HMAC-SHA256 Credential=" + v.key_id + "/" + scope + ", SignedHeaders=" + v.signed_headers +
                  ", Signature=" + v.signature)
        << v.name;
  }
}

TEST(Sigv4, CanonicalRequestOfTheRangedGet) {
  const std::vector<Pair> headers = {{"host", "examplebucket.s3.amazonaws.com"},
                                     {"range", "bytes=0-9"},
                                     {"x-amz-content-sha256", kEmpty},
                                     {"x-amz-date", "20130524T000000Z"}};
  auto c = sigv4::canonical_request({"GET", "/test.txt", {}, headers, kEmpty, "us-east-1", "s3", "20130524T000000Z"});
  EXPECT_EQ(c.request,
            "GET\n/test.txt\n\nhost:examplebucket.s3.amazonaws.com\nrange:bytes=0-9\nx-amz-content-sha256:" + kEmpty +
                "\nx-amz-date:20130524T000000Z\n\nhost;range;x-amz-content-sha256;x-amz-date\n" + kEmpty);
  EXPECT_EQ(c.signed_headers, "host;range;x-amz-content-sha256;x-amz-date");
}

TEST(Sigv4, HeadersAreFoldedLoweredSortedAndNeverMerged) {
  const std::vector<Pair> headers = {{"X-Amz-Date", "d"}, {"My-Header", "  a   b "}, {"my-header", "\ta"}};
  auto c = sigv4::canonical_request({"PUT", "/k", {}, headers, "h", "r", "s3", "d"});
  EXPECT_EQ(c.request, "PUT\n/k\n\nmy-header:a\nmy-header:a b\nx-amz-date:d\n\nmy-header;my-header;x-amz-date\nh");
  EXPECT_EQ(c.signed_headers, "my-header;my-header;x-amz-date");
}

TEST(Sigv4, Encoding) {
  const std::vector<std::tuple<std::string, bool, std::string>> cases = {
      {"a b/c", false, "a%20b%2Fc"},
      {"a b/c", true, "a%20b/c"},
      {"\xC3\xA9", false, "%C3%A9"},
      {"AZaz09-._~", false, "AZaz09-._~"},
      {"", false, ""},
      {"+=&?%", true, "%2B%3D%26%3F%25"},
      {std::string("\xff\x00", 2), false, "%FF%00"},
  };
  for (const auto& [text, keep, want] : cases) EXPECT_EQ(sigv4::uri_encode(text, keep), want) << text;
}

TEST(Sigv4, TimestampsAndQueries) {
  const std::vector<std::pair<uint64_t, std::string>> times = {
      {0, "19700101T000000Z"},
      {951782400, "20000229T000000Z"},
      {1700000000, "20231114T221320Z"},
      {951868799, "20000229T235959Z"},
      {4107542400, "21000301T000000Z"},
      {253402300799, "99991231T235959Z"},
  };
  for (const auto& [seconds, want] : times) EXPECT_EQ(sigv4::amz_date(seconds), want) << seconds;
  EXPECT_EQ(sigv4::amz_date(UINT64_MAX).size(), 24u);  // a twelve-digit year, no overflow

  EXPECT_EQ(sigv4::canonical_query(std::vector<Pair>{{"max-keys", "1"}, {"list-type", "2"}}), "list-type=2&max-keys=1");
  EXPECT_EQ(sigv4::canonical_query({}), "");
  EXPECT_EQ(sigv4::canonical_query(std::vector<Pair>{{"a", "z"}, {"a", "b"}, {"a b", "/"}}), "a=b&a=z&a%20b=%2F");
  EXPECT_EQ(sigv4::sha256_hex(""), kEmpty);
}

}  // namespace
