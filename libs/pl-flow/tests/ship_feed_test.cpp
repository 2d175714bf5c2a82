// The Feed step of Ship runs: the live appcast read (absent, not RSS, not an
// appcast, valid), the missing download address, the Tauri updater archive
// made once per run, and the written files added to the run.
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include "ship_fixture.hpp"
#include "testkit/http_server.hpp"
#include "testkit/job.hpp"

namespace {

using namespace ship_fixture;
using pl::model::Platform;

const std::string kAppcast =
    R"(<?xml version="1.0"?><rss version="2.0" xmlns:sparkle="http://www.andymatuschak.org/xml-namespaces/sparkle">)"
    R"(<channel><title>Notes</title><item><title>0.9.0</title><sparkle:shortVersionString>0.9.0</sparkle:shortVersionString>)"
    R"(<enclosure url="http://127.0.0.1/old.zip" sparkle:version="0.9.0" length="1" type="application/octet-stream"/>)"
    R"(</item></channel></rss>)";

struct ShipFeed : ShipRun {
  testkit::HttpServer server;
  testkit::TestJob job;
  sc::Run run;

  void SetUp() override {
    ShipRun::SetUp();
    ctx->online = true;
    product.targets[0].platform = Platform::mac_o_s;
    pl::model::DestinationConfig d;
    d.kind = "server";
    d.label = "Site";
    d.settings = {{"public_url", server.url("/app")}};
    product.destinations = {d};
    run.ctx = &*ctx;
    run.product = product;
    run.version = "1.0.0";
  }
  std::vector<std::string> infos() {
    std::vector<std::string> out;
    for (const auto& l : job.lines()) out.push_back(l.text);
    return out;
  }
};

TEST_F(ShipFeed, TheLiveAppcastIsReadOrWarnedAbout) {
  const std::string url = server.url("/app/appcast.xml");
  struct Case {
    testkit::Reply reply;
    std::string warning;  // empty: no line
  };
  const std::vector<Case> cases = {
      {{.status = 404}, ""},
      {{.status = 500}, fmt::format("Could not read the live feed at {} (HTTP 500), so only this version is in the new "
                                    "feed. People on older versions need the earlier entries: check the feed after "
                                    "publishing.",
                                    url)},
      {{.status = 200, .body = "<feed><channel/></feed>"},
       fmt::format("The feed at {} is not an appcast (it is not an RSS file), so its entries were not kept.", url)},
      {{.status = 200, .body = kAppcast}, ""},
  };
  for (const auto& c : cases) {
    server.on("/app/appcast.xml", c.reply);
    (void)run.feed("sparkle", job.ctx());  // the feed itself may refuse later; the read comes first
    const auto lines = infos();
    if (c.warning.empty()) EXPECT_FALSE(has(lines, c.warning)) << c.reply.status;
    else EXPECT_TRUE(has(lines, c.warning)) << fmt::format("{}", fmt::join(lines, "\n"));
    EXPECT_EQ(std::ranges::count_if(lines, [](const std::string& l) { return l.starts_with("Could not read") ||
                                                                           l.starts_with("The feed at"); }),
              c.warning.empty() ? 0 : 1);
  }
  // Offline, nothing is asked at all.
  const size_t asked = server.count("GET", "/app/appcast.xml");
  ctx->online = false;
  (void)run.feed("sparkle", job.ctx());
  EXPECT_EQ(server.count("GET", "/app/appcast.xml"), asked);
}

TEST_F(ShipFeed, TheTauriArchiveIsMadeOncePerRun) {
  const fs::path app = root / "out/Atlas.app";
  testkit::write_file(app / "Contents/MacOS/Atlas", "x");
  run.files = {{root / "old/Other.app.tar.gz", "updater", Platform::mac_o_s, 1, std::nullopt},
               {app, "app", Platform::mac_o_s, 0, std::nullopt}};
  for (int i = 0; i < 2; ++i) (void)run.feed("tauri", job.ctx());  // the feed may refuse after the archive
  const auto archives = std::ranges::count_if(
      run.files, [](const pl::model::Artifact& f) { return f.path.string().ends_with(".app.tar.gz"); });
  EXPECT_EQ(archives, 1);
  const fs::path archive = root / "out/Atlas.app.tar.gz";
  ASSERT_EQ(run.files.back().path, archive);
  EXPECT_EQ(run.files.back().kind, "updater");
  EXPECT_EQ(run.files.back().size, fs::file_size(archive));
  auto listed = testkit::run_program("tar", {"-tzf", archive.string()}, {}, std::nullopt, root);
  EXPECT_EQ(listed.out, "Atlas.app/\nAtlas.app/Contents/\nAtlas.app/Contents/MacOS/\nAtlas.app/Contents/MacOS/Atlas\n");
}

TEST_F(ShipFeed, WithoutADownloadAddressTheRunFails) {
  product.destinations.clear();
  ASSERT_TRUE(ctx->store.save_product(product));
  auto done = ship({S::Feed{"sparkle"}});
  ASSERT_EQ(done.state, JobState::failed);
  EXPECT_EQ(done.error,
            "feed sparkle failed: The feed needs to know where the files are downloaded from: set the repository of a "
            "GitHub Releases or GitLab Releases destination, or the public URL of a server or bucket destination.");
}

}  // namespace
