// The bucket destination's declaration and plan; its runs are in net/.
#include <gtest/gtest.h>

#include <optional>

#include "pl/publish/kinds/bucket_dest.hpp"
#include "pl/publish/registry.hpp"
#include "pl/store/secrets.hpp"
#include "testkit/scoped_env.hpp"
#include "testkit/testkit.hpp"

namespace {

namespace bucket = pl::publish::bucket;
namespace fs = std::filesystem;

pl::publish::PublishInput input_of(std::map<std::string, std::string> settings,
                                   std::vector<pl::model::Artifact> artifacts, std::string version = "1.2.0",
                                   pl::model::Channel channel = pl::model::Channel::stable) {
  pl::publish::PublishInput in;
  in.product.name = "App";
  in.config.kind = "bucket";
  in.config.label = "Downloads";
  in.config.settings = std::move(settings);
  in.version = std::move(version);
  in.artifacts = std::move(artifacts);
  in.channel = channel;
  return in;
}

pl::model::Artifact artifact(fs::path path, std::string kind, uint64_t size,
                             pl::model::Platform platform = pl::model::Platform::mac_o_s) {
  pl::model::Artifact a;
  a.path = std::move(path);
  a.kind = std::move(kind);
  a.platform = platform;
  a.size = size;
  return a;
}

TEST(BucketDest, RegisteredWithItsNeeds) {
  auto kind = pl::publish::registry::destination("bucket");
  ASSERT_TRUE(kind);
  const auto info = kind->info();
  EXPECT_EQ(info.name, "S3 compatible bucket");
  ASSERT_EQ(info.requirements.size(), 9u);
  EXPECT_EQ(info.requirements[6].key, "s3:access_key_id");
  EXPECT_EQ(info.requirements[8].help, "Only for temporary keys (STS or SSO). Leave empty for a normal access key.");
  EXPECT_EQ(info.docs_url, "https://docs.aws.amazon.com/AmazonS3/latest/API/sig-v4-authenticating-requests.html");

  // Which of endpoint and region each service makes required.
  const std::tuple<std::map<std::string, std::string>, bool, bool> cases[] = {
      {{}, false, true},
      {{{"endpoint", "http://127.0.0.1:9000"}}, true, false},
      {{{"provider", "aws"}, {"endpoint", "https://s3.example.com"}}, false, false},
      {{{"provider", "r2"}}, true, false},
      {{{"provider", "b2"}}, false, true},
      {{{"provider", "spaces"}}, false, true},
      {{{"provider", "ftp"}}, false, true},
  };
  for (const auto& [settings, endpoint, region] : cases) {
    pl::model::DestinationConfig c;
    c.kind = "bucket";
    c.settings = settings;
    const auto reqs = kind->requirements(c);
    EXPECT_EQ(!reqs[2].optional, endpoint) << (settings.empty() ? "" : settings.begin()->second);
    EXPECT_EQ(!reqs[3].optional, region) << (settings.empty() ? "" : settings.begin()->second);
  }
}

TEST(BucketDest, PlanOfABetaWithAFeed) {
  const std::map<std::string, std::string> settings = {
      {"bucket", "my-bucket"}, {"endpoint", "http://127.0.0.1:9000"}, {"prefix", "/apps/"}, {"public_url", "https://dl.example.com/"}};
  auto in = input_of(settings, {artifact("/o/latest.json", "feed", 120), artifact("/o/App.dmg", "dmg", 1500)},
                     "2.0.0-beta.1", pl::model::Channel::beta);
  std::optional<testkit::ScopedEnv> keyring(std::in_place, testkit::Env{{"-PORTLARK_SECRETS", ""}});
  auto plan = bucket::Bucket().plan(in);
  ASSERT_TRUE(plan) << plan.error().display();
  EXPECT_EQ(plan->title, "Upload App 2.0.0-beta.1 to the bucket my-bucket");
  EXPECT_TRUE(plan->irreversible);
  ASSERT_EQ(plan->steps.size(), 3u);
  EXPECT_EQ(plan->steps[0].description,
            "Look in s3://my-bucket/apps/ for files that are already there with the same content (they are not sent "
            "again)");
  EXPECT_EQ(plan->steps[0].request, "HEAD http://127.0.0.1:9000/my-bucket/<key> (signed with your stored key: ••••)");
  EXPECT_EQ(plan->steps[1].description, "Upload App.dmg (1.5 KB) to s3://my-bucket/apps/2.0.0-beta.1/App.dmg");
  EXPECT_EQ(plan->steps[2].description, "Upload the update feed latest.json (120 B) to s3://my-bucket/apps/beta/latest.json");
  EXPECT_EQ(plan->steps[2].request, "PUT http://127.0.0.1:9000/my-bucket/apps/beta/latest.json");
  const std::vector<std::string> notes = {
      "The bucket access key goes to 127.0.0.1:9000 and nowhere else.",
      "your S3 compatible service at http://127.0.0.1:9000. The request is signed on this computer with the keys kept "
      "in your keyring; the secret key is never sent.",
      "The update feed goes last, so people are never pointed at files that are not there yet.",
      "A file with the same name and other content replaces the old one. Nothing in the bucket is deleted.",
      "People download from https://dl.example.com/apps/2.0.0-beta.1/<file>.",
      "2.0.0-beta.1 is a prerelease, so its update feed goes to its own address and the feed stable installs read is "
      "left as it is. Beta testers point their app at https://dl.example.com/apps/beta/latest.json.",
  };
  EXPECT_EQ(plan->notes, notes);
  keyring.reset();
  // Kept in the file store, the keys are said to be there, not in a keyring.
  {
    testkit::ScopedEnv file(testkit::Env{{"PORTLARK_SECRETS", "file"}});
    auto in_file = bucket::Bucket().plan(in);
    ASSERT_TRUE(in_file);
    EXPECT_EQ(in_file->notes.at(1),
              "your S3 compatible service at http://127.0.0.1:9000. The request is signed on this computer with the "
              "keys kept in Portlark's file store (" +
                  pl::secrets::FileBackend::default_path().string() + "); the secret key is never sent.");
  }

  // Without a public address: its note, and the feed named by its place in the bucket.
  auto bare = settings;
  bare.erase("public_url");
  in.config.settings = bare;
  plan = bucket::Bucket().plan(in);
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->notes[4],
            "No public address is set, so Portlark cannot write an update feed for this bucket. Add one in the "
            "destination settings.");
  EXPECT_TRUE(plan->notes[5].ends_with("Beta testers point their app at s3://my-bucket/apps/beta/latest.json."));
}

TEST(BucketDest, PlanRefusesWhatABucketCannotHold) {
  testkit::TempDir t;
  fs::create_directories(t / "site");
  const std::map<std::string, std::string> settings = {{"bucket", "b"}, {"endpoint", "http://127.0.0.1:9000"}};
  const std::pair<pl::model::Artifact, std::string> cases[] = {
      {artifact(t / "site", "web", 0, pl::model::Platform::web),
       "Downloads: site is a website, and a bucket holds files, not a site. Send it to a site host instead "
       "(Netlify, Vercel, Cloudflare or your own server)."},
      {artifact(t / "site", "app", 0), "Downloads: site is a folder, and a bucket holds files. Package it first (a zip or a dmg)."},
      {artifact(t / "big.zip", "zip", 6'000'000'000),
       "Downloads: big.zip is 6000.0 MB, and one upload to a bucket takes at most 5 GB."},
  };
  for (const auto& [file, want] : cases) {
    auto plan = bucket::Bucket().plan(input_of(settings, {artifact(t / "ok.zip", "zip", 1), file}));
    ASSERT_FALSE(plan);
    EXPECT_EQ(plan.error().display(), want);
  }
  EXPECT_TRUE(bucket::Bucket().plan(input_of(settings, {artifact(t / "five.zip", "zip", 5'000'000'000)})));
}

}  // namespace
