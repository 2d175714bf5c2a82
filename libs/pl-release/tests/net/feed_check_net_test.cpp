/*
 * Runs the appcast and latest.json checks over HTTP against a server started by each test. A test
 * registers the feed and its downloads, lets check_appcast or check_tauri_feed fetch them, and
 * compares the resulting FeedCheck or its JSON. The server must exist before the feed text is
 * built, since the entries contain its URLs. Paths that were not registered answer 404, which is
 * how unreachable feeds and downloads are produced.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pl/base/encoding.hpp"
#include "pl/json/json.hpp"
#include "pl/release/feed_check.hpp"
#include "pl/release/health.hpp"
#include "testkit/http_server.hpp"
#include "testkit/testkit.hpp"

namespace {

namespace fc = pl::release::feed_check;

// Has the size of an Ed25519 signature but signs nothing: these tests cover the form of a
// signature, not whether it fits a download.
const std::string kSig64 = pl::base64::encode(std::string(64, '\x07'));
const std::string kMinisign = pl::base64::encode(std::string("untrusted comment: x\nRWQ\ntrusted comment: t\nabc\n"));

// One appcast entry. An empty signature or a missing length leaves the attribute out, while an
// empty url is still written as an empty attribute.
struct Item {
  std::string version, short_version, url, signature;
  std::optional<uint64_t> length;
};

// Values go into the XML without escaping, so they must not contain quotes, ampersands or angle
// brackets.
std::string appcast(const std::vector<Item>& items) {
  std::string out =
      "<?xml version=\"1.0\"?>\n<rss version=\"2.0\" "
      "xmlns:sparkle=\"http://www.andymatuschak.org/xml-namespaces/sparkle\">\n<channel>\n<title>Demo</title>\n";
  for (const auto& it : items) {
    out += "<item><title>" + it.short_version + "</title><sparkle:version>" + it.version +
           "</sparkle:version><sparkle:shortVersionString>" + it.short_version + "</sparkle:shortVersionString>";
    out += "<enclosure url=\"" + it.url + "\"";
    if (it.length) out += " length=\"" + std::to_string(*it.length) + "\"";
    if (!it.signature.empty()) out += " sparkle:edSignature=\"" + it.signature + "\"";
    out += " type=\"application/octet-stream\"/></item>\n";
  }
  return out + "</channel>\n</rss>\n";
}

std::string json_of(const fc::FeedCheck& r) { return pl::json::to_compact(r); }

// The acceptance check of the appcast.
TEST(FeedCheckNet, AppcastNewestItemAndItsDownload) {
  testkit::HttpServer server;
  server.on("/dl/1.2.0.dmg", {.body_size = 1234});
  server.on("/dl/1.1.0.dmg", {.body_size = 10});
  // The newest item stands second, and its version 100 is above 99 only when compared as a number;
  // as text "99" would win. It has no length, which the check reports as 0 bytes against the 1234
  // that the server announces.
  server.on("/appcast.xml", {.body = appcast({{"99", "1.1.0", server.url("/dl/1.1.0.dmg"), kSig64, 10},
                                              {"100", "1.2.0", server.url("/dl/1.2.0.dmg"), kSig64, std::nullopt}})});
  const std::string out = pl::json::to_compact(fc::check_appcast(server.url("/appcast.xml")));
  for (const char* part : {R"("ok":false,"kind":"sparkle",)", R"("newest_version":"1.2.0","entries":2,)",
                           R"("signature_present":true,)",
                           R"("problems":["1.2.0: the appcast says 0 bytes but the server sends 1234"]})"})
    EXPECT_NE(out.find(part), std::string::npos) << part << "\n" << out;
  // Only the newest item's download is checked, with HEAD alone.
  EXPECT_EQ(server.count("HEAD", "/dl/1.2.0.dmg"), 1u);
  EXPECT_EQ(server.count("GET", "/dl/1.2.0.dmg"), 0u);
  // One request for the feed and one HEAD for the download; the older item causes none.
  EXPECT_EQ(server.requests().size(), 2u);
}

TEST(FeedCheckNet, FeedNotReachable) {
  testkit::HttpServer server;
  const std::string out = pl::json::to_compact(fc::check_appcast(server.url("/appcast.xml")));
  EXPECT_NE(out.find(R"("ok":false,"kind":"sparkle",)"), std::string::npos) << out;
  // The second part needs the delimiter x because its text contains a closing bracket followed by
  // a quote, which would end a plain raw string.
  EXPECT_NE(out.find(R"("entries":0,"downloads":[],"signature_present":false,)"
                     R"x("problems":["the feed is not reachable (HTTP 404)"]})x"),
            std::string::npos)
      << out;
  EXPECT_EQ(pl::release::health::read_feed(server.url("/appcast.xml")).kind, pl::release::health::FeedText::Kind::no_feed);
  const std::string tauri = pl::json::to_compact(fc::check_tauri_feed(server.url("/latest.json")));
  EXPECT_NE(tauri.find(R"("kind":"tauri",)"), std::string::npos) << tauri;
}

TEST(FeedCheckNet, AppcastProblems) {
  testkit::HttpServer server;
  server.on("/ok.dmg", {.body_size = 5});
  struct Case {
    std::string feed;
    std::vector<std::string> problems;
    std::optional<std::string> newest;
    size_t downloads;
  };
  // Without a short version the item is named by its version, here 57. An item without a URL
  // yields no download entry, whereas an unreachable URL yields an entry and a problem.
  const Case cases[] = {
      {appcast({}), {"the appcast has no items"}, std::nullopt, 0},
      {"<rss><channel><item>", {}, std::nullopt, 0},  // the reader's own sentence, checked below
      {appcast({{"57", "", server.url("/ok.dmg"), kSig64, 5}}), {}, "57", 1},
      {appcast({{"57", "", server.url("/ok.dmg"), "", 5}}), {"57 has no sparkle:edSignature"}, "57", 1},
      {appcast({{"1", "2.0", server.url("/ok.dmg"), "c2ln", 5}}),
       {"2.0: sparkle:edSignature is not a 64-byte base64 signature"}, "2.0", 1},
      {appcast({{"1", "2.0", "", kSig64, 5}}), {"2.0 has no download URL"}, "2.0", 0},
      {appcast({{"1", "2.0", server.url("/missing.dmg"), kSig64, 5}}),
       {"2.0: the download is not reachable (HTTP 404)"}, "2.0", 1},
  };
  for (const auto& c : cases) {
    // Registering the same path again replaces the feed of the previous round.
    server.on("/appcast.xml", {.body = c.feed});
    auto r = fc::check_appcast(server.url("/appcast.xml"));
    // This only says that the feed was fetched; faults in its content show in r.ok and the
    // problems.
    EXPECT_TRUE(r.feed.ok);
    EXPECT_EQ(r.newest_version, c.newest) << c.feed;
    EXPECT_EQ(r.downloads.size(), c.downloads) << c.feed;
    // The problem text comes from the XML reader, so just its presence is checked, and the exact
    // comparison below is skipped.
    if (c.feed.starts_with("<rss><channel>")) {
      ASSERT_EQ(r.problems.size(), 1u);
      EXPECT_EQ(r.entries, 0u);
      EXPECT_FALSE(r.ok);
      continue;
    }
    EXPECT_EQ(r.problems, c.problems) << c.feed;
    EXPECT_EQ(r.ok, c.problems.empty()) << json_of(r);
  }
}

TEST(FeedCheckNet, LatestJson) {
  testkit::HttpServer server;
  server.on("/a.tar.gz", {.body_size = 3});
  std::string feed = R"({"version":"2.0.0","pub_date":"2024-01-01T00:00:00Z","platforms":{)"
                     R"("linux-x86_64":{"signature":")" + kMinisign + R"(","url":")" + server.url("/a.tar.gz") + R"("},)"
                     R"("darwin-aarch64":{"signature":"bm90IGEgc2lnbmF0dXJl","url":")" + server.url("/b.tar.gz") +
                     R"("},)"
                     R"("windows-x86_64":{"signature":")" + kMinisign + R"(","url":""}}})";
  server.on("/latest.json", {.body = feed});
  auto r = fc::check_tauri_feed(server.url("/latest.json"));
  EXPECT_EQ(r.kind, "tauri");
  EXPECT_EQ(r.newest_version, "2.0.0");
  EXPECT_EQ(r.entries, 3u);
  // One bad signature among the three platforms is enough to make this false.
  EXPECT_FALSE(r.signature_present);
  EXPECT_FALSE(r.ok);
  // Problems are grouped by platform, and within a platform the signature comes before the
  // download.
  EXPECT_EQ(r.problems, (std::vector<std::string>{
                            "darwin-aarch64: no valid updater signature",
                            "darwin-aarch64: the download is not reachable (HTTP 404)",
                            "windows-x86_64: the download is not reachable (only http and https URLs can be checked)",
                        }));
  ASSERT_EQ(r.downloads.size(), 3u);
  // The feed lists linux first, but the downloads follow the platform names in sorted order:
  // darwin, linux, windows.
  EXPECT_EQ(r.downloads[0].url, server.url("/b.tar.gz"));
  EXPECT_EQ(r.downloads[1].url, server.url("/a.tar.gz"));
  EXPECT_TRUE(r.downloads[1].ok);
  // The empty URL is refused before any request, so no time is measured. Unlike in the appcast,
  // the entry is still listed.
  EXPECT_EQ(r.downloads[2].millis, 0u);

  // There is no pub_date here, and the feed still passes.
  server.on("/good.json", {.body = R"({"version":"1.0.0","platforms":{"linux-x86_64":{"signature":")" + kMinisign +
                                   R"(","url":")" + server.url("/a.tar.gz") + R"("}}})"});
  r = fc::check_tauri_feed(server.url("/good.json"));
  EXPECT_TRUE(r.ok) << json_of(r);
  EXPECT_TRUE(r.signature_present);

  // A feed without platforms is a problem, but its version is still reported. No signature counts
  // as present when there is no entry to carry one.
  server.on("/none.json", {.body = R"({"version":"1.0.0","platforms":{}})"});
  r = fc::check_tauri_feed(server.url("/none.json"));
  EXPECT_EQ(r.problems, std::vector<std::string>{"latest.json lists no platforms"});
  EXPECT_EQ(r.newest_version, "1.0.0");
  EXPECT_FALSE(r.signature_present);

  // When the JSON cannot be read, nothing is taken from it: one problem, no entries and no
  // version.
  server.on("/bad.json", {.body = "{not json"});
  r = fc::check_tauri_feed(server.url("/bad.json"));
  ASSERT_EQ(r.problems.size(), 1u);
  EXPECT_TRUE(r.problems[0].starts_with("latest.json is not valid: ")) << r.problems[0];
  EXPECT_EQ(r.entries, 0u);
  EXPECT_EQ(r.newest_version, std::nullopt);
  EXPECT_FALSE(r.signature_present);
}

TEST(FeedCheckNet, SignatureTests) {
  // Blanks and line feeds around the base64 text are tolerated.
  EXPECT_TRUE(fc::is_ed25519_signature(" " + kSig64 + "\n"));
  // Valid base64 is not enough for a minisign signature; the decoded text must have its layout.
  EXPECT_FALSE(fc::is_minisign_signature(kSig64));
  EXPECT_TRUE(fc::is_minisign_signature(kMinisign));
}

}  // namespace
