// Signing and bucket places as an outsider reaches them: pl-probe's sigv4 and
// bucket verbs.
#include <gtest/gtest.h>

#include "testkit/testkit.hpp"

namespace {

using testkit::run_probe;

const std::string kEmpty = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

TEST(Sigv4Probe, SignsAndEncodes) {
  const std::string get =
      R"({"method":"GET","path":"/test.txt","query":[],"headers":[["host","examplebucket.s3.amazonaws.com"],)"
      R"(["range","bytes=0-9"],["x-amz-content-sha256",")" + kEmpty + R"("],["x-amz-date","20130524T000000Z"]],)"
      R"("payload_hash":")" + kEmpty + R"(","region":"us-east-1","service":"s3","amz_date":"20130524T000000Z"})";
  auto signed_get = run_probe({"sigv4", "sign", get, "AKIAIOSFODNN7EXAMPLE", "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY"});
  EXPECT_EQ(signed_get.out,
            "AWS4-HMAC-SHA256 Credential=AKIAIOSFODNN7EXAMPLE/20130524/us-east-1/s3/aws4_request, "
            "SignedHeaders=host;range;x-amz-content-sha256;x-amz-date, "
            "Signature=f0e8bdb87c964420e857bd35b5d6ed310bd44f0170aba48dd91039c6036bdb41\n")
      << signed_get.err;
  auto canonical = run_probe({"sigv4", "canonical", get});
  EXPECT_TRUE(canonical.out.starts_with(R"({"canonical_request":"GET\n/test.txt\n\nhost:)")) << canonical.out;
  EXPECT_NE(canonical.out.find(R"("signed_headers":"host;range;x-amz-content-sha256;x-amz-date"})"), std::string::npos);
  EXPECT_EQ(run_probe({"sigv4", "encode", "a b/c"}).out, "a%20b%2Fc\n");
  EXPECT_EQ(run_probe({"sigv4", "encode", "a b/c", "--keep-slash"}).out, "a%20b/c\n");
  EXPECT_EQ(run_probe({"sigv4", "encode", "\xC3\xA9"}).out, "%C3%A9\n");
  EXPECT_EQ(run_probe({"sigv4", "amz-date", "951782400"}).out, "20000229T000000Z\n");
  EXPECT_EQ(run_probe({"sigv4", "query", R"([["max-keys","1"],["list-type","2"]])"}).out, "list-type=2&max-keys=1\n");
  EXPECT_EQ(run_probe({"sigv4", "signing-key", "s", "20130524", "us-east-1", "s3"}).out.size(), 65u);
  auto bad = run_probe({"sigv4", "sign", R"({"method":"GET"})", "a", "b"});
  EXPECT_EQ(bad.status, 1);
}

TEST(BucketProbe, PlacesRefusalsFeedsAndTypes) {
  auto refused = run_probe({"bucket", "place", R"({"kind":"bucket","label":"Downloads","settings":{"bucket":"apps/tool","provider":"FTP"}})"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err,
            "Downloads: the bucket is a name only, like my-app-downloads (no slash or space). Put the folder in "
            "\"prefix\".\n");
  auto custom = run_probe({"bucket", "place",
                           R"({"kind":"bucket","label":"Downloads","settings":{"bucket":"my-bucket","endpoint":"http://127.0.0.1:9000/"}})"});
  EXPECT_EQ(custom.out,
            R"({"origin":"http://127.0.0.1:9000","host":"127.0.0.1:9000","path":"/my-bucket","region":"us-east-1",)"
            R"("bucket":"my-bucket","prefix":"","provider":"custom"})"
            "\n");
  EXPECT_EQ(run_probe({"bucket", "provider", R"({"kind":"bucket","label":"D","settings":{"provider":"Cloudflare"}})"}).out,
            "r2\n");

  testkit::TempDir t;
  testkit::write_file(t / "in.json",
                      R"({"product":{"id":"p","name":"P","root":"/p","source":{"kind":"local"},"added":"2026-01-01T00:00:00Z"},)"
                      R"("config":{"kind":"bucket","label":"D","settings":{"bucket":"b","region":"r","prefix":"apps"}},)"
                      R"("version":"2.0.0-beta.3","artifacts":[{"path":"/o/latest-mac.yml","kind":"feed","platform":"mac_o_s","size":1},)"
                      R"({"path":"/o/P.dmg","kind":"dmg","platform":"mac_o_s","size":1}],"notes":"","channel":"beta"})");
  const std::string in = (t / "in.json").string();
  EXPECT_EQ(run_probe({"bucket", "feed-name", in, "latest-mac.yml"}).out, "beta-mac.yml\n");
  EXPECT_EQ(run_probe({"bucket", "feed-name", in, "latest.json"}).out, "beta/latest.json\n");
  EXPECT_EQ(run_probe({"bucket", "feed-name", in, "appcast.xml"}).out, "appcast.xml\n");
  auto keys = run_probe({"bucket", "file-keys", in});
  EXPECT_EQ(keys.out, "apps/2.0.0-beta.3/P.dmg\t/o/P.dmg\napps/beta-mac.yml\t/o/latest-mac.yml\n") << keys.err;
  EXPECT_EQ(run_probe({"bucket", "content-type", "APP.DMG"}).out, "application/x-apple-diskimage\n");
  EXPECT_EQ(run_probe({"bucket", "xml-tag", "<Code> </Code>", "Code"}).out, "");
  EXPECT_EQ(run_probe({"bucket", "join-url", "https://d.example", "a b", "1.0+1"}).out, "https://d.example/a%20b/1.0%2B1\n");
}

}  // namespace
