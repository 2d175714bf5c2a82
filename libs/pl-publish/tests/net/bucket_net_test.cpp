// The bucket session and destination against servers on 127.0.0.1: s3rver as
// a real S3 peer (it checks the key id and the clock, never the signature,
// which the signing tests cover), and scripted fakes for answers s3rver never
// gives.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include "../kind_calls.hpp"
#include "pl/jobs/ctx.hpp"
#include "pl/library/context.hpp"
#include "pl/package/checksum.hpp"
#include "pl/publish/keycheck.hpp"
#include "pl/publish/kinds/bucket_dest.hpp"
#include "pl/store/secrets.hpp"
#include "testkit/http_server.hpp"
#include "testkit/job.hpp"
#include "s3rver.hpp"
#include "testkit/peer.hpp"
#include "testkit/testkit.hpp"

namespace {

namespace bucket = pl::publish::bucket;
namespace fs = std::filesystem;
using testkit::Reply;
using peers::S3rver;

// A macro, because GTEST_SKIP returns from the function it stands in; inside a helper it would
// leave the helper and the test would run on. It expands to a bare if, so use it as a statement of
// its own, before the first use of the peer.
#define NEEDS(peer) \
  if (!(peer).skip.empty()) GTEST_SKIP() << (peer).skip

// The result of place is dereferenced unchecked, so these settings must form a valid place. A
// bucket name such as "a/b" does not, as the key check test shows.
bucket::Place place_at(const std::string& endpoint) {
  pl::model::DestinationConfig c;
  c.label = "Downloads";
  c.settings = {{"bucket", "my-bucket"}, {"endpoint", endpoint}};
  return *bucket::place(c);
}

// Opens a new session on each call, so a test that looks at the bucket after a publish does so
// independently of the publish. The default id is the one s3rver accepts, and the secret is the
// same for every id.
bucket::Session session_at(const std::string& endpoint, std::string_view id = "S3RVER") {
  return std::move(*bucket::Session::open(place_at(endpoint), bucket::Account::create(id, "S3RVER"),
                                           std::chrono::seconds(60)));
}

// The publish as the job runs it, on the store at `home`.
testkit::RunResult execute(const fs::path& home, const std::string& input_json, const kind_calls::Given& given) {
  // Input that does not parse is turned into a run result too, so the caller's checks on status
  // and error text cover it.
  auto in = pl::json::from_text<pl::publish::PublishInput>(input_json);
  if (!in) return kind_calls::answered(std::unexpected(in.error()));
  return kind_calls::execute(*in, given, {{"PORTLARK_HOME", home.string()}});
}

// Builds the publish input for files that must already exist, since their sizes are read here. The
// file equal to feed gets the kind "feed" and the rest "dmg"; an empty feed marks none. Paths go
// in unescaped.
std::string input_json(const std::string& endpoint, const std::vector<fs::path>& files, const std::string& feed) {
  std::string artifacts;
  for (const auto& f : files)
    artifacts += R"({"path":")" + f.string() + R"(","kind":")" + (f == feed ? "feed" : "dmg") +
                 R"(","platform":"mac_o_s","size":)" + std::to_string(fs::file_size(f)) + "},";
  // Drops the comma after the last artifact. It needs at least one file, because pop_back on an
  // empty string is undefined.
  artifacts.pop_back();
  return R"({"product":{"id":"p","name":"App","root":"/","source":{"kind":"local"},"added":"2026-01-01T00:00:00Z"},)"
         R"("config":{"kind":"bucket","label":"Downloads","settings":{"bucket":"my-bucket","endpoint":")" +
         endpoint + R"(","public_url":"https://dl.example.com"}},"version":"2.0.0-beta.1","artifacts":[)" + artifacts +
         R"(],"notes":"","channel":"beta"})";
}

TEST(BucketS3rver, PublishThenTheSameAgainThenAChange) {
  S3rver s3;
  NEEDS(s3);
  testkit::TempDir t;
  testkit::write_file(t / "App.dmg", std::string(1500, 'd'));
  testkit::write_file(t / "latest.json", R"({"version":"2.0.0-beta.1"})");
  // The feed first in the input: it still goes last.
  const std::string in = input_json(s3.endpoint, {t / "latest.json", t / "App.dmg"}, (t / "latest.json").string());
  const kind_calls::Given keys = {{"s3:access_key_id", "S3RVER"}, {"s3:secret_access_key", "S3RVER"}};
  // The part of the result both runs share; each comparison appends its own already_published
  // value. The channel "beta" puts the feed in a beta folder, while the other files go in the
  // version's folder.
  const std::string result = R"({"url":"https://dl.example.com/beta/latest.json","remote_id":"s3://my-bucket/2.0.0-beta.1",)"
                             R"("manual_steps":[],"already_published":)";

  auto first = execute(t / "home", in, keys);
  ASSERT_EQ(first.status, 0) << first.err << first.out;
  // The version folder's SHA256SUMS goes after its files, the feed last.
  EXPECT_EQ(first.out, "info Uploading s3://my-bucket/2.0.0-beta.1/App.dmg (1.5 KB)\n"
                       "info Uploading s3://my-bucket/2.0.0-beta.1/SHA256SUMS (74 B)\n"
                       "info Uploading s3://my-bucket/beta/latest.json (26 B)\n"
                       "info 3 files sent, 0 already there.\n" +
                           result + R"(false,"by_hand":false,"processing":false})" + "\n");
  // The same home and input again: each object matches by size and digest, so nothing is sent and
  // already_published turns true.
  auto again = execute(t / "home", in, keys);
  EXPECT_EQ(again.out, "info s3://my-bucket/2.0.0-beta.1/App.dmg is already there with the same content.\n"
                       "info s3://my-bucket/2.0.0-beta.1/SHA256SUMS is already there with the same content.\n"
                       "info s3://my-bucket/beta/latest.json is already there with the same content.\n"
                       "info 0 files sent, 3 already there.\n" +
                           result + R"(true,"by_hand":false,"processing":false})" + "\n")
      << again.err;

  // Same length, other bytes: the size still matches, so the digest alone has to reveal the
  // change.
  testkit::write_file(t / "App.dmg", std::string(1500, 'e'));
  auto changed = execute(t / "home", in, keys);
  EXPECT_EQ(testkit::lines(changed.out)[0], "info s3://my-bucket/2.0.0-beta.1/App.dmg is there with other content; replacing it.");
  auto head = session_at(s3.endpoint).head("2.0.0-beta.1/App.dmg");
  ASSERT_TRUE(head) << head.error().display();
  EXPECT_EQ(*head, (bucket::Object{true, 1500, *pl::package::checksum::sha256_file(t / "App.dmg")}));
  auto sums = session_at(s3.endpoint).head("2.0.0-beta.1/SHA256SUMS");
  ASSERT_TRUE(sums) << sums.error().display();
  // A digest, two spaces, the name and a newline: 64 + 2 + 7 + 1 = 74, the size in the upload line
  // above. A new digest for App.dmg changes this line, so SHA256SUMS has to be replaced as well.
  const std::string line = *pl::package::checksum::sha256_file(t / "App.dmg") + "  App.dmg\n";
  testkit::write_file(t / "sums", line);
  EXPECT_EQ(*sums, (bucket::Object{true, line.size(), *pl::package::checksum::sha256_file(t / "sums")}));
}

TEST(BucketS3rver, LargeFilesStreamInPiecesAndArriveWhole) {
  S3rver s3;
  NEEDS(s3);
  testkit::TempDir t;
  // The two sides of the boundary: a file of exactly kMemoryLimit goes as one body, and one byte
  // more switches to pieces.
  for (uint64_t size : {bucket::Session::kMemoryLimit, bucket::Session::kMemoryLimit + 1}) {
    const fs::path file = t / ("big-" + std::to_string(size));
    // Sparse, with a few real bytes at the end so a lost piece would show in the digest.
    {
      int fd = ::open(file.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
      ASSERT_GE(fd, 0);
      // Writing four bytes at size - 4 makes the file exactly size bytes long; the gap before them
      // reads as zeros.
      ASSERT_EQ(::pwrite(fd, "tail", 4, static_cast<off_t>(size - 4)), 4);
      ::close(fd);
    }
    const std::string digest = *pl::package::checksum::sha256_file(file);
    auto session = session_at(s3.endpoint);
    uint64_t pieces = 0;
    uint64_t bytes = 0;
    size_t largest = 0;
    // The callback holds references to these counters, so they have to stay alive while the
    // session sends.
    session.on_piece([&](size_t n) {
      ++pieces;
      bytes += n;
      largest = std::max(largest, n);
    });
    auto sent = session.put_file(file.filename().string(), file, size, digest, false);
    ASSERT_TRUE(sent) << sent.error().display();
    if (size > bucket::Session::kMemoryLimit) {
      EXPECT_EQ(bytes, size);
      EXPECT_EQ(largest, bucket::Session::kPiece);
      // Division rounded up, so a short last piece counts as one: with pieces of 4, a size of 9
      // gives (9 + 3) / 4 = 3.
      EXPECT_EQ(pieces, (size + bucket::Session::kPiece - 1) / bucket::Session::kPiece);
    } else {
      EXPECT_EQ(pieces, 0u);  // one body from memory
    }
    auto head = session.head(file.filename().string());
    ASSERT_TRUE(head);
    EXPECT_EQ(*head, (bucket::Object{true, size, digest}));
    // The digest from head is the one sent along as metadata, so it would match even if the
    // content were damaged. Hashing the file s3rver stored on disk checks the bytes themselves.
    EXPECT_EQ(*pl::package::checksum::sha256_file(s3.dir / "data/my-bucket" / (file.filename().string() + "._S3rver_object")),
              digest);
  }
}

TEST(BucketS3rver, KeyCheckAgainstTheFirstBucketDestination) {
  S3rver s3;
  NEEDS(s3);
  testkit::TempDir t;
  auto ctx = pl::Context::open_for_tests(t / "store");
  ASSERT_TRUE(ctx);
  // The secret stays the same for the whole test; the id is what each check changes.
  ASSERT_TRUE(ctx->secrets.set("s3:secret_access_key", "S3RVER"));
  // Stores the id, then runs the check on the same context, so it sees the products saved so far.
  // It uses EXPECT because ASSERT returns without a value and would not compile in a lambda that
  // returns one.
  const auto check = [&](std::string id) {
    EXPECT_TRUE(ctx->secrets.set("s3:access_key_id", id));
    return pl::publish::keycheck::to_json(pl::publish::keycheck::check_key(*ctx, "s3:access_key_id"));
  };
  // No product has been saved yet, so there is no bucket to try the keys on and the state is
  // "saved" rather than "ok".
  EXPECT_EQ(check("S3RVER"),
            "{\"state\":\"saved\",\"text\":\"Saved. Add a bucket destination and the keys are checked against it.\"}");
  {
    pl::model::Product p;
    p.id = "app";
    p.name = "App";
    p.root = t.path();
    p.added = "2024-01-01T00:00:00Z";
    // The first destination's settings make no place, one under another account is not this one's.
    p.destinations = {{.kind = "bucket", .label = "Broken", .settings = {{"bucket", "a/b"}}},
                      {.kind = "bucket", .label = "Work", .settings = {{"bucket", "x"}, {"endpoint", "http://127.0.0.1:1"}, {"account", "work"}}},
                      {.kind = "bucket", .label = "Downloads", .settings = {{"bucket", "my-bucket"}, {"endpoint", s3.endpoint}}}};
    // Saved between the checks, so the same id that was just "saved" is now tried against a real
    // bucket. The check has to pass over the first two destinations to reach my-bucket.
    ASSERT_TRUE(ctx->store.save_product(p));
  }
  EXPECT_EQ(check("S3RVER"), "{\"state\":\"ok\",\"text\":\"Connected to my-bucket\"}");
  EXPECT_EQ(check("WRONG"),
            "{\"state\":\"rejected\",\"text\":\"Your S3 compatible service does not know this access key ID. Check the "
            "key and the endpoint or region.\"}");
}

// ---------------------------------------------------------------- scripted fakes

TEST(BucketFake, AnswersToLookingUploadingAndListing) {
  testkit::HttpServer server;
  const std::string endpoint = server.url("");
  auto s = session_at(endpoint);
  // Status 401, 403 and 404 all count as absent, not as errors. A 500 or a redirect is an error,
  // so an unclear answer is not mistaken for a missing object.
  const std::pair<int, std::string> heads[] = {
      {401, "absent"}, {403, "absent"}, {404, "absent"}, {500, "could not look for s3://my-bucket/k: HTTP 500"},
      {301, "could not look for s3://my-bucket/k: the bucket lives in another region or at another address. Check "
            "the region and the endpoint."},
  };
  for (const auto& [status, want] : heads) {
    // Each round scripts the same path anew. The Location header points back at this server, so a
    // followed redirect would show up in the count after the loop.
    server.on("HEAD", "/my-bucket/k", Reply{.status = status, .headers = {{"Location", server.url("/elsewhere")}}});
    auto head = s.head("k");
    // Folds the three outcomes, present, absent and error, into one string to compare with the
    // table.
    EXPECT_EQ(head ? (head->present ? "present" : "absent") : head.error().display(), want) << status;
  }
  EXPECT_EQ(server.count("HEAD", "/elsewhere"), 0u);

  testkit::TempDir t;
  testkit::write_file(t / "App.dmg", "dmg");
  testkit::write_file(t / "latest.yml", "feed");
  server.on("PUT", "/my-bucket/1.2.0/App.dmg", Reply{.status = 403, .body = "<Error><Code>AccessDenied</Code></Error>"});
  server.on("PUT", "/my-bucket/latest.yml", Reply{});
  auto keyed = std::move(*bucket::Session::open(place_at(endpoint), bucket::Account::create("AKID", "SECRET"),
                                                std::chrono::seconds(60)));
  // The size and digest are the caller's claims: 3 is the real length of "dmg", while the digest
  // is made up. The scripted 403 has to come back as advice about the key's write access.
  auto refused = keyed.put_file("1.2.0/App.dmg", t / "App.dmg", 3, std::string(64, 'b'), false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "upload of s3://my-bucket/1.2.0/App.dmg was refused: this key may not write to my-bucket. "
                                       "Give it write access to the bucket.");
  // The last argument is true here, and the request must then tell caches not to keep the file, as
  // a feed needs since its address stays the same between versions.
  ASSERT_TRUE(s.put_file("latest.yml", t / "latest.yml", 4, std::string(64, 'a'), true));
  const auto put = server.requests().back();
  EXPECT_EQ(put.body, "feed");
  EXPECT_EQ(put.header("content-type"), "text/yaml");
  EXPECT_EQ(put.header("content-length"), "4");
  EXPECT_EQ(put.header("cache-control"), "no-cache, max-age=0");
  EXPECT_EQ(put.header("x-amz-meta-sha256"), std::string(64, 'a'));
  // The made-up digest arrives unchanged in both headers, so put_file passes on what it is given
  // for this file. A caller has to compute it from the real content.
  EXPECT_EQ(put.header("x-amz-content-sha256"), std::string(64, 'a'));
  // The account was created without a session token, and a header that was not sent reads as an
  // empty string.
  EXPECT_EQ(put.header("x-amz-security-token"), "");

  // The query string is part of the scripted path, so this also pins the listing request to a
  // single key.
  server.on("GET", "/my-bucket?list-type=2&max-keys=1", Reply{.status = 403, .body = "<Error></Error>"});
  auto listed = s.list_one();
  ASSERT_FALSE(listed);
  // The error is a variant, and std::get throws if it holds another alternative. The XML body has
  // no elements inside, so the two optional fields stay empty and the status is all that remains.
  EXPECT_EQ(std::get<bucket::Refusal>(listed.error()), (bucket::Refusal{std::nullopt, std::nullopt, 403}));
}

TEST(BucketFake, LengthAndDigestReadByHand) {
  const std::string digest(64, 'A');
  // An unreadable value leaves its field empty while the object still counts as present. "+12"
  // reads as 12 and an upper-case digest is lowered, but "12a" is not cut down to 12, and twenty
  // nines exceed the 64-bit maximum of 18446744073709551615. The literal after \x01 is split
  // because the hex escape would otherwise take in the "cd".
  const std::tuple<std::string, std::optional<uint64_t>, std::optional<std::string>> cases[] = {
      {"Content-Length: +12\r\nx-amz-meta-sha256: " + digest + "\r\n", 12, std::string(64, 'a')},
      {"Content-Length: 12a\r\n", std::nullopt, std::nullopt},
      {"Content-Length: +\r\nx-amz-meta-sha256: ab\x01" "cd\r\n", std::nullopt, std::nullopt},
      {"Content-Length: \r\n", std::nullopt, std::nullopt},
      {"Content-Length: 99999999999999999999\r\n", std::nullopt, std::nullopt},
  };
  for (const auto& [head, length, want_digest] : cases) {
    // The reply is written out as raw text, so malformed headers reach the client exactly as
    // listed. Each case gets its own server.
    testkit::RawHttpServer raw("HTTP/1.1 200 OK\r\n" + head + "Connection: close\r\n\r\n");
    auto object = session_at(raw.url("")).head("k");
    ASSERT_TRUE(object) << object.error().display();
    EXPECT_EQ(*object, (bucket::Object{true, length, want_digest})) << head;
  }
}

TEST(BucketFake, ClosedPortMissingKeysAndAFileGone) {
  const auto refused = testkit::refused_port();
  const std::string closed = refused.url();
  auto s = session_at(closed, "AKIDSECRETID");
  auto head = s.head("k");
  ASSERT_FALSE(head);
  const std::string text = head.error().display();
  EXPECT_TRUE(text.starts_with("could not reach s3://my-bucket/k: ")) << text;
  EXPECT_EQ(text.find(closed + "/my-bucket"), std::string::npos) << text;

  testkit::HttpServer server;
  testkit::TempDir t;
  testkit::write_file(t / "App.dmg", "dmg");
  // Built while App.dmg is still a file, because input_json reads its size. The same input is used
  // again after the file is replaced.
  const std::string in = input_json(server.url(""), {t / "App.dmg"}, "");
  auto missing = execute(t / "home", in, {{"s3:secret_access_key", "S"}});
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("no secret stored for s3:access_key_id: add it in Accounts"), std::string::npos)
      << missing.err;

  // A folder now stands where the input promises a file, so the path exists but cannot be
  // uploaded.
  fs::remove(t / "App.dmg");
  fs::create_directories(t / "App.dmg");
  auto gone = execute(t / "home", in, {{"s3:access_key_id", "AKID"}, {"s3:secret_access_key", "SECRET"}});
  EXPECT_NE(gone.err.find((t / "App.dmg").string() + " is not a file, and a bucket holds files. Package it first."),
            std::string::npos)
      << gone.err;
  // Covers both runs: the missing key and the folder each have to be refused before the first
  // request goes out.
  EXPECT_TRUE(server.requests().empty());
}

// A bucket that keeps what it is sent; the job is stopped by the first upload.
TEST(BucketFake, StopAfterTheFirstFileThenResume) {
  testkit::HttpServer server;
  testkit::TempDir t;
  std::vector<fs::path> files = {t / "a.zip", t / "b.zip", t / "latest.json"};
  // Each file contains its own name, which fixes the sizes in the upload lines: 5 bytes for b.zip,
  // 11 for latest.json.
  for (const auto& f : files) testkit::write_file(f, f.filename().string());
  std::mutex mutex;
  std::map<std::string, std::pair<std::string, size_t>> kept;  // path: digest, size
  // Empty means uploads go through undisturbed; when set, each PUT cancels this token.
  std::optional<pl::runner::CancelToken> stop_on_put;
  // The handler finds its entry by the path in the request, not by the loop variable, which is
  // gone by the time a request arrives.
  for (std::string path :
       {"/my-bucket/1.0.0/a.zip", "/my-bucket/1.0.0/b.zip", "/my-bucket/1.0.0/SHA256SUMS", "/my-bucket/latest.json"})
    server.on_request(path, [&](const testkit::Seen& seen) {
      std::lock_guard lock(mutex);
      if (seen.method == "PUT") {
        // Recorded before the cancel, so the upload that triggers the stop is complete in the
        // bucket and the next run can skip it.
        kept[seen.path] = {seen.header("x-amz-meta-sha256"), seen.body.size()};
        if (stop_on_put) stop_on_put->cancel();
        return Reply{};
      }
      auto it = kept.find(seen.path);
      if (it == kept.end()) return Reply{.status = 404};
      // Answers a look with the stored digest and the stored length. Both are needed for the
      // publish to recognise the file as its own content.
      return Reply{.headers = {{"x-amz-meta-sha256", it->second.first}}, .body_size = it->second.second};
    });

  // No channel is set, so the feed goes to the root of the bucket as latest.json, one of the four
  // paths scripted above.
  pl::publish::PublishInput in;
  in.product.name = "App";
  in.config = {.kind = "bucket", .label = "Downloads",
               .settings = {{"bucket", "my-bucket"}, {"endpoint", server.url("")}}};
  in.version = "1.0.0";
  for (const auto& f : files)
    in.artifacts.push_back({.path = f, .kind = f.extension() == ".json" ? "feed" : "zip", .size = fs::file_size(f)});
  auto secrets = pl::secrets::Secrets::memory();
  ASSERT_TRUE(secrets.set("s3:access_key_id", "AKID"));
  ASSERT_TRUE(secrets.set("s3:secret_access_key", "SECRET"));

  testkit::TestJob stopped;
  pl::jobs::JobCtx job = stopped.ctx();
  // Has to be set before the publish starts, because the first PUT is what triggers the stop.
  stop_on_put = job.token();
  auto first = bucket::Bucket().execute(in, secrets, job);
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().display(),
            "Stopped. Files sent before this point stay in the bucket; the update feed was not touched.");
  // Just a.zip arrived. Had the feed been sent, it would have announced a version whose files were
  // incomplete.
  EXPECT_EQ(kept.size(), 1u);

  // Without this reset the handler would go on cancelling on each upload. The second run also gets
  // a job of its own, so the cancelled token does not carry over.
  stop_on_put.reset();
  testkit::TestJob resumed;
  pl::jobs::JobCtx again = resumed.ctx();
  auto second = bucket::Bucket().execute(in, secrets, again);
  ASSERT_TRUE(second) << second.error().display();
  // One file was already there but three were sent; a partly finished publish does not count as
  // already published.
  EXPECT_FALSE(second->already_published);
  EXPECT_FALSE(second->url);  // no public address
  std::vector<std::string> lines;
  for (const auto& line : resumed.lines()) lines.push_back(line.text);
  // SHA256SUMS lists a.zip too, although this run skipped it: two lines of 64 + 2 + 5 + 1 = 72
  // bytes make 144. The feed has no line there and still goes last.
  EXPECT_EQ(lines, (std::vector<std::string>{"s3://my-bucket/1.0.0/a.zip is already there with the same content.",
                                             "Uploading s3://my-bucket/1.0.0/b.zip (5 B)",
                                             "Uploading s3://my-bucket/1.0.0/SHA256SUMS (144 B)",
                                             "Uploading s3://my-bucket/latest.json (11 B)",
                                             "3 files sent, 1 already there."}));
  EXPECT_EQ(kept.size(), 4u);
}

}  // namespace
