// Bucket places: settings to addresses and refusals, object keys, feed names
// per channel, public addresses, content types and S3 answer tags.
#include <gtest/gtest.h>

#include "pl/json/json.hpp"
#include "pl/publish/input.hpp"
#include "pl/publish/kinds/bucket.hpp"

namespace {

namespace bucket = pl::publish::bucket;
using pl::model::DestinationConfig;

DestinationConfig config(std::map<std::string, std::string> settings) {
  DestinationConfig c;
  c.kind = "bucket";
  c.label = "Downloads";
  c.settings = std::move(settings);
  return c;
}

std::string place_of(std::map<std::string, std::string> settings) {
  auto p = bucket::place(config(std::move(settings)));
  return p ? pl::json::to_compact(*p) : p.error().display();
}

TEST(BucketPlace, SettingsToPlaces) {
  struct Case {
    std::map<std::string, std::string> settings;
    std::string want;
  };
  const std::vector<Case> cases = {
      {{{"bucket", "my-app-downloads"}, {"region", "us-east-1"}},
       R"({"origin":"https://my-app-downloads.s3.us-east-1.amazonaws.com","host":"my-app-downloads.s3.us-east-1.amazonaws.com","path":"","region":"us-east-1","bucket":"my-app-downloads","prefix":"","provider":"aws"})"},
      {{{"bucket", "My_App"}, {"region", "eu-west-1"}, {"prefix", "/apps/tool/"}},
       R"({"origin":"https://s3.eu-west-1.amazonaws.com","host":"s3.eu-west-1.amazonaws.com","path":"/My_App","region":"eu-west-1","bucket":"My_App","prefix":"apps/tool","provider":"aws"})"},
      {{{"bucket", "my.app"}, {"region", "us-east-2"}},
       R"({"origin":"https://s3.us-east-2.amazonaws.com","host":"s3.us-east-2.amazonaws.com","path":"/my.app","region":"us-east-2","bucket":"my.app","prefix":"","provider":"aws"})"},
      {{{"bucket", "my-bucket"}, {"endpoint", "http://127.0.0.1:9000/"}},
       R"({"origin":"http://127.0.0.1:9000","host":"127.0.0.1:9000","path":"/my-bucket","region":"us-east-1","bucket":"my-bucket","prefix":"","provider":"custom"})"},
      {{{"bucket", "b"}, {"provider", "S3"}, {"endpoint", "HTTPS://S3.Example.com:443"}},
       R"({"origin":"https://s3.example.com","host":"s3.example.com","path":"/b","region":"us-east-1","bucket":"b","prefix":"","provider":"aws"})"},
      {{{"bucket", "b"}, {"provider", "R2"}, {"endpoint", "https://acc.r2.cloudflarestorage.com"}},
       R"({"origin":"https://acc.r2.cloudflarestorage.com","host":"acc.r2.cloudflarestorage.com","path":"/b","region":"auto","bucket":"b","prefix":"","provider":"r2"})"},
      {{{"bucket", "b"}, {"provider", "backblaze"}, {"region", "us-west-004"}},
       R"({"origin":"https://s3.us-west-004.backblazeb2.com","host":"s3.us-west-004.backblazeb2.com","path":"/b","region":"us-west-004","bucket":"b","prefix":"","provider":"b2"})"},
      {{{"bucket", "b"}, {"provider", "spaces"}, {"region", "nyc3"}},
       R"({"origin":"https://nyc3.digitaloceanspaces.com","host":"nyc3.digitaloceanspaces.com","path":"/b","region":"nyc3","bucket":"b","prefix":"","provider":"spaces"})"},
      {{{"bucket", "a b"}, {"provider", "ftp"}},
       R"(Downloads: the bucket is a name only, like my-app-downloads (no slash or space). Put the folder in "prefix".)"},
      {{{"bucket", "apps/tool"}, {"provider", "FTP"}},
       R"(Downloads: the bucket is a name only, like my-app-downloads (no slash or space). Put the folder in "prefix".)"},
      {{{"bucket", "a\u00a0b"}},
       R"(Downloads: the bucket is a name only, like my-app-downloads (no slash or space). Put the folder in "prefix".)"},
      {{{"bucket", "a\u3000b"}},
       R"(Downloads: the bucket is a name only, like my-app-downloads (no slash or space). Put the folder in "prefix".)"},
      {{{"bucket", "  "}}, R"(Downloads: set "Bucket" (bucket) in the destination settings)"},
      {{{"bucket", "my-bucket"}, {"provider", "FTP"}},
       R"(Downloads: "ftp" is not a service Portlark knows. Use aws, r2, b2, spaces or custom.)"},
      {{{"bucket", "b"}}, R"(Downloads: set "Region" (region) in the destination settings, for example us-east-1)"},
      {{{"bucket", "b"}, {"provider", "b2"}, {"endpoint", "https://e.example"}},
       R"(Downloads: set "Region" (region) in the destination settings, for example us-west-004 (shown next to the endpoint of your bucket))"},
      {{{"bucket", "b"}, {"provider", "spaces"}},
       R"(Downloads: set "Region" (region) in the destination settings, for example nyc3)"},
      {{{"bucket", "b"}, {"provider", "cloudflare"}},
       R"(Downloads: set "Endpoint" (endpoint) in the destination settings, like https://ACCOUNT_ID.r2.cloudflarestorage.com)"},
      {{{"bucket", "b"}, {"provider", "minio"}},
       R"(Downloads: set "Endpoint" (endpoint) in the destination settings, like https://s3.example.com)"},
  };
  for (const auto& c : cases) EXPECT_EQ(place_of(c.settings), c.want) << pl::json::to_compact(pl::json::to_value(c.settings));
}

TEST(BucketPlace, EndpointsThatAreNoOrigin) {
  const auto c = config({});
  for (std::string bad : {"https://s3.example.com/folder", "https://s3.example.com/?x=1", "https://s3.example.com/#top",
                          "https://me@s3.example.com", "https://me:pw@s3.example.com", "ftp://s3.example.com",
                          "s3.example.com", "not a url", "https://", " https://s3.example.com/a "}) {
    auto o = bucket::endpoint_origin(c, bad);
    ASSERT_FALSE(o) << bad;
    EXPECT_EQ(o.error().display(), "Downloads: the endpoint \"" + bad +
                                       "\" is not an address. Write it like https://s3.example.com (no folder after it).");
  }
  EXPECT_EQ(*bucket::endpoint_origin(c, " https://S3.example.com:8443/ "), "https://s3.example.com:8443");
  EXPECT_EQ(*bucket::endpoint_origin(c, "http://s3.example.com:80"), "http://s3.example.com");
  EXPECT_EQ(bucket::host_of("http://[::1]:9000"), "[::1]:9000");
  EXPECT_EQ(bucket::host_of("no origin"), "");
  for (std::string yes : {"my-app", "a1", "x"}) EXPECT_TRUE(bucket::dns_style(yes)) << yes;
  for (std::string no : {"my.app", "My-App", "my_app", ""}) EXPECT_FALSE(bucket::dns_style(no)) << no;
}

pl::publish::PublishInput input(std::string version, pl::model::Channel channel) {
  pl::publish::PublishInput in;
  in.version = std::move(version);
  in.channel = channel;
  return in;
}

TEST(BucketKeys, FeedNamesPerChannelAndVersion) {
  using C = pl::model::Channel;
  struct Case {
    std::string version;
    C channel;
    std::string stable, want;
  };
  const std::vector<Case> cases = {
      {"2.0.0-beta.3", C::beta, "latest-mac.yml", "beta-mac.yml"},
      {"2.0.0-beta.3", C::beta, "latest.json", "beta/latest.json"},
      {"2.0.0-beta.3", C::beta, "appcast.xml", "appcast.xml"},
      {"2.0.0-beta.3", C::stable, "latest.yml", "beta.yml"},
      {"2.0.0-rc.1", C::stable, "latest.yml", "rc.yml"},
      {"2.0.0-alpha.1", C::stable, "latest.json", "alpha/latest.json"},
      {"2.0.0", C::beta, "latest-linux.yml", "beta-linux.yml"},
      {"2.0.0", C::alpha, "latest.json", "alpha/latest.json"},
      {"2.0.0", C::stable, "latest-mac.yml", "latest-mac.yml"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(bucket::feed_name(input(c.version, c.channel), c.stable), c.want) << c.version << " " << c.stable;
}

TEST(BucketKeys, FilesFirstThenFeedsInTheFolder) {
  auto in = input("1.2.0", pl::model::Channel::beta);
  in.artifacts = {{"/o/latest.json", "feed", pl::model::Platform::mac_o_s, 1, std::nullopt},
                  {"/o/Notes 1.2.0.dmg", "dmg", pl::model::Platform::mac_o_s, 1, std::nullopt},
                  {"/o/SHA256SUMS", "checksums", pl::model::Platform::mac_o_s, 1, std::nullopt}};
  auto p = *bucket::place(config({{"bucket", "b"}, {"region", "r"}, {"prefix", "apps/tool/"}}));
  std::vector<std::string> keys;
  for (const auto& [key, artifact] : bucket::file_keys(p, in)) keys.push_back(key + " <- " + artifact.path.string());
  EXPECT_EQ(keys, (std::vector<std::string>{"apps/tool/1.2.0/Notes 1.2.0.dmg <- /o/Notes 1.2.0.dmg",
                                            "apps/tool/1.2.0/SHA256SUMS <- /o/SHA256SUMS",
                                            "apps/tool/beta/latest.json <- /o/latest.json"}));
  p.prefix.clear();
  EXPECT_EQ(p.file_key("1.2.0", "a.zip"), "1.2.0/a.zip");
  EXPECT_EQ(bucket::display("b", "1.2.0/a.zip"), "s3://b/1.2.0/a.zip");
}

TEST(BucketUrls, PublicAddresses) {
  const auto with = config({{"bucket", "b"}, {"public_url", "https://downloads.example.com/app//"}, {"prefix", "/x y/"}});
  EXPECT_EQ(bucket::public_url(with), "https://downloads.example.com/app");
  EXPECT_EQ(bucket::feed_url(with, "beta/latest.json"), "https://downloads.example.com/app/x%20y/beta/latest.json");
  EXPECT_EQ(bucket::feed_url(with, "1.2.0+build 5"), "https://downloads.example.com/app/x%20y/1.2.0%2Bbuild%205");
  const auto without = config({{"bucket", "b"}, {"public_url", "  "}});
  EXPECT_FALSE(bucket::public_url(without));
  EXPECT_FALSE(bucket::feed_url(without, "latest.json"));
  EXPECT_EQ(bucket::join_url("https://d.example", "", "a b"), "https://d.example/a%20b");
  EXPECT_EQ(bucket::join_url("https://d.example", "a//b", "c"), "https://d.example/a//b/c");
  EXPECT_EQ(bucket::join_url("https://d.example", "a b", "1.0+1"), "https://d.example/a%20b/1.0%2B1");
}

TEST(BucketAnswers, ContentTypesAndTags) {
  const std::vector<std::pair<std::string, std::string>> types = {
      {"APP.DMG", "application/x-apple-diskimage"}, {"a.tgz", "application/gzip"}, {"f.yaml", "text/yaml"},
      {"SHA.sig", "text/plain"}, {"README", "application/octet-stream"}, {"a.exe", "application/octet-stream"},
      {"/d.zip/latest.json", "application/json"}, {"bad.\xff", "application/octet-stream"}};
  for (const auto& [path, want] : types) EXPECT_EQ(bucket::content_type(path), want) << path;

  EXPECT_EQ(bucket::xml_tag("<Error><Code>NoSuchKey</Code><Message> gone </Message></Error>", "Code"), "NoSuchKey");
  EXPECT_EQ(bucket::xml_tag("<Error><Code>NoSuchKey</Code><Message> gone </Message></Error>", "Message"), "gone");
  EXPECT_FALSE(bucket::xml_tag("<Code>  \n</Code>", "Code"));
  EXPECT_FALSE(bucket::xml_tag("<Code>open", "Code"));
  EXPECT_FALSE(bucket::xml_tag("</Code>x<Code>", "Code"));
  const std::string long_text = std::string(299, 'a') + "\xC3\xA9" + "tail";
  EXPECT_EQ(bucket::xml_tag("<Message>" + long_text + "</Message>", "Message"), std::string(299, 'a') + "\xC3\xA9");
}

}  // namespace
