// Model downloads from a file server on 127.0.0.1: resuming, the server's
// odd answers, the size and digest checks, cancelling, and the lock against a
// second process.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <fmt/format.h>

#include "pl/ai/local.hpp"
#include "pl/base/crypto.hpp"
#include "pl/base/text.hpp"
#include "testkit/http_server.hpp"
#include "testkit/testkit.hpp"

namespace {

namespace local = pl::ai::local;
namespace fs = std::filesystem;
using testkit::Reply;

constexpr size_t kSize = 1'048'576;

const std::string& fixture() {
  static const std::string bytes = [] {
    std::string b(kSize, '\0');
    uint32_t x = 2463534242u;
    for (char& c : b) {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      c = static_cast<char>(x & 0xff);
    }
    return b;
  }();
  return bytes;
}

// Answers a Range request with 206 and the rest of the file, others with 200.
Reply ranged(const testkit::Seen& s) {
  const std::string range = s.header("Range");
  if (range.empty()) return Reply{200, {}, fixture(), 0, {}, "application/octet-stream"};
  const size_t from = *pl::text::read_u64(range.substr(6, range.size() - 7));
  return Reply{206,
               {{"Content-Range", fmt::format("bytes {}-{}/{}", from, kSize - 1, kSize)}},
               fixture().substr(from),
               0,
               {},
               "application/octet-stream"};
}

struct Outcome {
  pl::Result<fs::path> result;
  std::vector<local::Progress> reports;
};

class Download : public ::testing::Test {
 protected:
  testkit::TempDir dir;
  testkit::HttpServer server;
  fs::path folder = dir / "m";
  fs::path model = folder / "m.gguf";
  fs::path part = folder / "m.gguf.part";
  std::string sha = pl::crypto::sha256_hex(fixture());

  local::Download d() const { return local::Download{server.url("/m.gguf"), "m.gguf", sha, kSize}; }
  Outcome run(const pl::runner::CancelToken& cancel = {}) { return run(d(), cancel); }
  Outcome run(const local::Download& dl, const pl::runner::CancelToken& cancel = {}) {
    Outcome r{pl::Result<fs::path>(fs::path()), {}};
    r.result = local::download(folder, dl, cancel, [&](const local::Progress& p) { r.reports.push_back(p); });
    return r;
  }
  std::string error_of(const Outcome& r) const { return r.result ? std::string("ok") : r.result.error().display(); }
};

TEST_F(Download, FromNothingReportsAndVerifies) {
  server.on_request("/m.gguf", ranged);
  auto r = run();
  ASSERT_TRUE(r.result) << error_of(r);
  EXPECT_EQ(*r.result, model);
  EXPECT_EQ(testkit::read_file(model), fixture());
  EXPECT_FALSE(fs::exists(part));
  EXPECT_FALSE(fs::exists(folder / "m.gguf.lock"));
  ASSERT_GE(r.reports.size(), 3u);
  EXPECT_EQ(r.reports.front(), (local::Progress{0, kSize, false}));
  EXPECT_EQ(r.reports[r.reports.size() - 2], (local::Progress{kSize, kSize, true}));
  EXPECT_EQ(r.reports.back(), (local::Progress{kSize, kSize, false}));
  // Steps of at least 256 KiB: a handful of reports, not one per piece.
  EXPECT_LE(r.reports.size(), 8u);
  const auto seen = server.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].header("Range"), "");
  EXPECT_EQ(seen[0].header("User-Agent"), "Portlark");

  // A model file of the right size: one report, no request, no digest.
  auto again = run(local::Download{server.url("/m.gguf"), "m.gguf", std::string(64, '0'), kSize});
  ASSERT_TRUE(again.result);
  EXPECT_EQ(again.reports, (std::vector<local::Progress>{{kSize, kSize, false}}));
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(Download, ResumesWithRangeAndAcceptsAnyDigestCase) {
  server.on_request("/m.gguf", ranged);
  testkit::write_file(part, fixture().substr(0, 600'000));
  auto r = run(local::Download{server.url("/m.gguf"), "m.gguf", pl::text::to_ascii_upper(sha), kSize});
  ASSERT_TRUE(r.result) << error_of(r);
  EXPECT_EQ(testkit::read_file(model), fixture());
  EXPECT_EQ(server.requests().at(0).header("Range"), "bytes=600000-");
  EXPECT_EQ(r.reports.front().done, 600'000u);
}

TEST_F(Download, WholeFileInsteadOfTheRestStartsOver) {
  server.on("/m.gguf", Reply{200, {}, fixture()});
  testkit::write_file(part, std::string(600'000, 'z'));
  auto r = run();
  ASSERT_TRUE(r.result) << error_of(r);
  EXPECT_EQ(testkit::read_file(model), fixture());
}

TEST_F(Download, PartialLongerThanTheModelIsDropped) {
  server.on_request("/m.gguf", ranged);
  testkit::write_file(part, std::string(kSize + 1, 'z'));
  auto r = run();
  ASSERT_TRUE(r.result) << error_of(r);
  EXPECT_EQ(server.requests().at(0).header("Range"), "");
}

TEST_F(Download, FullPartialIsOnlyVerified) {
  testkit::write_file(part, fixture());
  auto r = run();
  ASSERT_TRUE(r.result) << error_of(r);
  EXPECT_TRUE(server.requests().empty());
  EXPECT_EQ(r.reports.front(), (local::Progress{kSize, kSize, true}));
}

TEST_F(Download, Refusals) {
  struct Case {
    std::string name;
    Reply reply;
    std::string error;
    bool part_left;
  } cases[] = {
      {"416", Reply{416}, "The download could not resume. Click Download to start it again.", false},
      {"403", Reply{403}, "The download server answered 403. Try again later.", true},
      {"too many bytes", Reply{200, {}, fixture() + "x"},
       "The download is larger than expected and was deleted. Try again later.", false},
      {"early end", Reply{206, {}, fixture().substr(100, 629'100)},
       "The download stopped at 60% before the end. Click Download to continue.", true},
  };
  for (const auto& c : cases) {
    server.on("/m.gguf", c.reply);
    fs::remove_all(folder);
    testkit::write_file(part, fixture().substr(0, 100));
    auto r = run();
    EXPECT_EQ(error_of(r), c.error) << c.name;
    EXPECT_EQ(fs::exists(part), c.part_left) << c.name;
    EXPECT_FALSE(fs::exists(model)) << c.name;
  }
}

TEST_F(Download, AnUnpinnedDigestFetchesNothing) {
  server.on_request("/m.gguf", ranged);
  auto dl = d();
  dl.sha256 = std::string(64, '0');
  auto r = run(dl);
  EXPECT_EQ(error_of(r), "The built-in model's checksum is not pinned in this build, so it cannot be downloaded safely.");
  EXPECT_TRUE(server.requests().empty());
  EXPECT_FALSE(fs::exists(part));
  EXPECT_FALSE(local::pinned(std::string(64, '0')));
  EXPECT_TRUE(local::pinned(sha));
}

TEST_F(Download, EarlyCloseKeepsThePartial) {
  Reply r{200, {}, fixture()};
  r.cut_after = 300'000;
  server.on("/m.gguf", r);
  auto got = run();
  EXPECT_EQ(error_of(got), "The download stopped at 28% before the end. Click Download to continue.");
  EXPECT_EQ(fs::file_size(part), 300'000u);
}

TEST_F(Download, BodyFailureIsAnInterruption) {
  // A head that promises more than the connection carries, and a broken chunk after it.
  testkit::RawHttpServer raw("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nabcde\r\nzz\r\n");
  auto got = run(local::Download{raw.url("/m.gguf"), "m.gguf", sha, kSize});
  EXPECT_TRUE(error_of(got).starts_with("The download was interrupted (")) << error_of(got);
  EXPECT_TRUE(error_of(got).ends_with("). Click Download to continue where it stopped.")) << error_of(got);
  EXPECT_EQ(testkit::read_file(part), "abcde");
}

TEST_F(Download, WrongDigestDeletes) {
  server.on_request("/m.gguf", ranged);
  auto r = run(local::Download{server.url("/m.gguf"), "m.gguf", std::string(64, 'f'), kSize});
  EXPECT_EQ(error_of(r),
            "The downloaded model did not match its checksum and was deleted. Click Download to try again.");
  EXPECT_TRUE(fs::is_empty(folder));
  // A digest of another length never matches.
  r = run(local::Download{server.url("/m.gguf"), "m.gguf", sha + "0", kSize});
  EXPECT_FALSE(r.result);
}

TEST_F(Download, CancelWhileWaitingLeavesNoPartial) {
  Reply slow{200, {}, fixture()};
  slow.delay = std::chrono::seconds(30);  // cut short when the server stops
  server.on("/m.gguf", slow);
  pl::runner::CancelToken cancel;
  std::thread t([&] {
    testkit::wait_until([&] { return !server.requests().empty(); });
    cancel.cancel();
  });
  auto r = run(cancel);
  t.join();
  EXPECT_EQ(error_of(r), "Download stopped. Click Download to continue where it stopped.");
  EXPECT_FALSE(fs::exists(part));
}

TEST_F(Download, CancelWhileStalledKeepsWhatCame) {
  Reply stall{200, {}, fixture()};
  stall.cut_after = 400'000;
  stall.stall = true;
  server.on("/m.gguf", stall);
  pl::runner::CancelToken cancel;
  std::thread t([&] {
    testkit::wait_until([&] { return fs::exists(part) && fs::file_size(part) == 400'000; });
    cancel.cancel();
  });
  auto r = run(cancel);
  t.join();
  EXPECT_EQ(error_of(r), "Download stopped. Click Download to continue where it stopped.");
  EXPECT_EQ(fs::file_size(part), 400'000u);
}

TEST_F(Download, AnotherProcessDownloadingIsRefusedBeforeAnyRequest) {
  server.on_request("/m.gguf", ranged);
  fs::create_directories(folder);
  const fs::path lock = folder / "m.gguf.lock";
  // flock locks belong to the open file: a second open of it stands for another process.
  int fd = ::open(lock.c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  auto r = run();
  EXPECT_EQ(error_of(r), "The model is already downloading.");
  EXPECT_TRUE(server.requests().empty());
  ::close(fd);
  r = run();
  EXPECT_TRUE(r.result) << error_of(r);
}

}  // namespace
