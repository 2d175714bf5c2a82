// The release screen's update feeds, feed health checks and updater keys on
// fixture releases whose files live in the test's folder, with a loopback
// server standing in for the published feed and the downloads.
#include <gtest/gtest.h>

#include <filesystem>

#include <fmt/format.h>

#include "../../../../libs/pl-release/tests/minisign_fixtures.hpp"
#include "fake_host.hpp"
#include "pl/desktop/cmd_release.hpp"
#include "pl/json/json.hpp"
#include "pl/library/context.hpp"
#include "pl/release/history.hpp"
#include "testkit/http_server.hpp"

namespace {

using namespace desktoptest;
namespace fs = std::filesystem;
using pl::desktop::Answer;
using pl::json::Value;
using pl::model::Artifact;
using pl::model::Platform;

const std::string kNoSparkleKey =
    "Make the Sparkle key first (Update feeds, Sparkle key), so the app and the feed share it.";

struct FeedCmds : ::testing::Test {
  Started s;
  pl::Context& ctx = *s.app->core().ctx();
  fs::path root = s.dir / "demo";
  fs::path out = root / "out";
  testkit::HttpServer server;

  void SetUp() override { save(product()); }
  pl::model::Product product() {
    pl::model::Product p;
    p.id = "demo";
    p.name = "Demo";
    p.root = root;
    p.added = "2024-01-01T00:00:00Z";
    return p;
  }
  void save(const pl::model::Product& p) { ASSERT_TRUE(ctx.store.save_product(p)); }
  void publish_to_server() {
    auto p = product();
    p.destinations.push_back({"server", "Site", {{"public_url", server.url("/app")}}, "", {}});
    save(p);
  }
  // A saved release whose files (name and kind) are made in out/ unless the
  // kind is "gone".
  void release(const std::string& version, std::vector<std::pair<std::string, std::string>> files,
               Platform platform = Platform::mac_o_s) {
    pl::release::Release r(version, pl::model::Channel::stable);
    r.created = "2024-05-01T00:00:00Z";
    r.notes = "- Faster";
    for (auto& [name, kind] : files) {
      if (kind != "gone") testkit::write_file(out / name, "bytes of " + name);
      r.artifacts.push_back(Artifact{out / name, kind == "gone" ? "zip" : kind, platform, 0, std::nullopt});
    }
    ASSERT_TRUE(pl::release::history::save_release(ctx.store, "demo", r));
  }
  Answer feed(const std::string& version, const std::string& kind, const std::string& base,
              const std::string& product = "demo") {
    return s.call("write_feed", fmt::format(R"({{"productId":"{}","version":"{}","kind":"{}","baseUrl":"{}"}})",
                                            product, version, kind, base));
  }
  Answer product_call(const std::string& cmd, const std::string& product = "demo") {
    return s.call(cmd, fmt::format(R"({{"productId":"{}"}})", product));
  }
  Answer check(const std::string& kind, const std::string& url, const std::string& product = "demo") {
    return s.call("health_check",
                  fmt::format(R"({{"productId":"{}","kind":"{}","url":"{}"}})", product, kind, url));
  }
  std::string history() { return pl::json::to_compact(product_call("health_history").value); }
  Answer import(const fs::path& path, const std::string& password = "") {
    return s.call("import_tauri_key", fmt::format(R"({{"productId":"demo","path":"{}","password":"{}"}})",
                                                  path.string(), password));
  }
  static std::string field(const Answer& a, std::string_view key) {
    const Value* v = a.value.find(key);
    return v && v->as_string() ? *v->as_string() : "";
  }
  static Value strings(std::vector<std::string> list) { return pl::json::to_value(list); }
};

TEST_F(FeedCmds, RefusalsLeaveTheEarlierAppcastAlone) {
  release("1.0.0", {{"My App.zip", "zip"}});
  release("2.0.0", {});
  release("3.0.0", {{"Demo.pkg", "pkg"}});
  release("4.0.0", {{"Gone.zip", "gone"}});
  release("5.0.0", {{"Demo.app.tar.gz", "updater"}});
  testkit::write_file(out / "appcast.xml", "as it was");
  struct Case {
    std::string version, kind, base, fails;
  };
  const Case cases[] = {
      {"1.0.0", "Sparkle", "https://h/d", R"(Unknown feed "Sparkle". Use sparkle, tauri or electron.)"},
      {"2.0.0", "Sparkle", "https://h/d", "Release 2.0.0 has no files yet. Package it first, then write the feed."},
      {"1.0.0", "sparkle", "ftp://host/x", "Give the web address where the files will be, like https://example.com/downloads."},
      {"1.0.0", "sparkle", "https://a b", "Give the web address where the files will be, like https://example.com/downloads."},
      {"1.0.0", "sparkle", "   ",
       "Give the web address where the files will be, or set the repository of a GitHub Releases or GitLab Releases "
       "destination, or the public URL of a server or bucket destination."},
      {"1.0.1", "sparkle", "https://h/d", "There is no release 1.0.1."},
      {"3.0.0", "sparkle", "https://h/d", "Sparkle needs a .zip or .dmg of the app in this release."},
      {"4.0.0", "sparkle", "https://h/d", (out / "Gone.zip").string() + " is no longer there."},
      {"1.0.0", "sparkle", "https://h/d///", kNoSparkleKey},
      {"3.0.0", "electron", "https://h/d", "electron-updater needs a .zip of the app in this release."},
      {"5.0.0", "tauri", "https://h/d",
       "Make the Tauri updater key first (Update feeds, Tauri key) and put it in tauri.conf.json."},
  };
  for (const Case& c : cases) {
    Answer a = feed(c.version, c.kind, c.base);
    EXPECT_FALSE(a.ok) << c.version << " " << c.kind;
    EXPECT_EQ(text_of(a), c.fails);
  }
  EXPECT_EQ(text_of(feed("1.0.0", "sparkle", "https://h/d", "nope")), "not found: product nope");
  EXPECT_EQ(testkit::read_file(out / "appcast.xml"), "as it was");
}

TEST_F(FeedCmds, SparkleAppcastSignsTheZipAndKeepsOlderVersions) {
  // The disk image comes first in the release, the archive is still the ZIP;
  // the bundle gives the build number.
  release("1.0.0", {{"Demo.dmg", "dmg"}, {"My App.zip", "zip"}});
  ASSERT_TRUE(product_call("sparkle_public_key").ok);
  Answer first = feed("1.0.0", "sparkle", "https://h/d///");
  ASSERT_TRUE(first.ok) << text_of(first);
  const std::string text = field(first, "text");
  EXPECT_EQ(field(first, "path"), (out / "appcast.xml").string());
  EXPECT_EQ(testkit::read_file(out / "appcast.xml"), text);
  EXPECT_NE(text.find(R"(url="https://h/d/My%20App.zip")"), std::string::npos) << text;
  EXPECT_NE(text.find("<sparkle:minimumSystemVersion>14.0</sparkle:minimumSystemVersion>"), std::string::npos);
  EXPECT_NE(text.find(R"(sparkle:edSignature=")"), std::string::npos);
  EXPECT_NE(text.find("<sparkle:version>1.0.0</sparkle:version>"), std::string::npos) << text;
  EXPECT_EQ(*first.value.find("address"), Value(nullptr));
  EXPECT_EQ(*first.value.find("notes"), strings({}));
  EXPECT_EQ(*first.value.find("more"), strings({}));

  // A newer release in the same folder keeps the older entry; writing it
  // again keeps one entry for its version.
  testkit::write_file(out / "Demo.app" / "Contents" / "Info.plist",
                      R"(<?xml version="1.0" encoding="UTF-8"?><plist version="1.0"><dict>)"
                      R"(<key>CFBundleVersion</key><string>42</string></dict></plist>)");
  release("1.1.0", {{"Demo 1.1.0.zip", "zip"}, {"Demo.app", "gone"}});
  for (int run = 0; run < 2; ++run) {
    Answer next = feed("1.1.0", "sparkle", "https://h/d");
    ASSERT_TRUE(next.ok) << text_of(next);
    EXPECT_EQ(*next.value.find("notes"), strings({"The appcast keeps 1 older version from before."}));
    const std::string t = field(next, "text");
    EXPECT_NE(t.find("<sparkle:version>42</sparkle:version>"), std::string::npos) << t;
    EXPECT_NE(t.find("My%20App.zip"), std::string::npos);
  }
}

TEST_F(FeedCmds, TheLiveAppcastIsMergedOrNoted) {
  publish_to_server();
  ctx.online = true;
  release("1.0.0", {{"Demo.zip", "zip"}});
  ASSERT_TRUE(product_call("sparkle_public_key").ok);
  const std::string url = server.url("/app/appcast.xml");
  const std::string rss =
      R"(<rss version="2.0" xmlns:sparkle="http://www.andymatuschak.org/xml-namespaces/sparkle"><channel><item>)"
      R"(<sparkle:shortVersionString>0.9.0</sparkle:shortVersionString>)"
      R"(<enclosure url="http://127.0.0.1/old.zip" sparkle:version="9" length="1"/></item></channel></rss>)";
  struct Case {
    testkit::Reply reply;
    std::vector<std::string> notes;
  };
  const Case cases[] = {
      {{.status = 404}, {}},
      {{.body = "<feed><channel/></feed>"},
       {"The feed at " + url + " is not an appcast (it is not an RSS file), so its entries were not kept."}},
      {{.status = 503},
       {"Could not read the live feed at " + url + " (HTTP 503), so only this version is in the new feed. People on "
        "older versions need the earlier entries: check the feed after publishing."}},
      {{.body = rss}, {"The appcast keeps 1 older version from before."}},
  };
  for (const Case& c : cases) {
    server.on("/app/appcast.xml", c.reply);
    // A blank address takes the destination's download address.
    Answer a = feed("1.0.0", "sparkle", "  ");
    ASSERT_TRUE(a.ok) << text_of(a);
    EXPECT_EQ(*a.value.find("notes"), strings(c.notes)) << c.reply.status;
    EXPECT_EQ(field(a, "address"), url);
    EXPECT_NE(field(a, "text").find(server.url("/app/Demo.zip")), std::string::npos);
  }
  EXPECT_NE(testkit::read_file(out / "appcast.xml").find("0.9.0"), std::string::npos);
}

TEST_F(FeedCmds, ElectronFeedsNameTheMacFileFirst) {
  release("1.0.0", {{"Demo-1.0.0-mac.zip", "zip"}});
  pl::release::Release r = *pl::desktop::cmd_release::find_release(ctx.store, "demo", "1.0.0");
  for (const char* name : {"Demo Portable 1.0.0.exe", "Demo Setup 1.0.0.exe"}) {
    testkit::write_file(out / name, name);
    r.artifacts.push_back(Artifact{out / name, "exe", Platform::windows, 0, std::nullopt});
  }
  ASSERT_TRUE(pl::release::history::save_release(ctx.store, "demo", r));
  Answer a = feed("1.0.0", "electron", "https://h/d");
  ASSERT_TRUE(a.ok) << text_of(a);
  EXPECT_EQ(field(a, "path"), (out / "latest-mac.yml").string());
  EXPECT_NE(field(a, "text").find("https://h/d/Demo-1.0.0-mac.zip"), std::string::npos);
  const Value* more = a.value.find("more");
  ASSERT_EQ(more->as_array()->size(), 1u);
  const std::string windows = pl::json::to_compact(more->as_array()->front());
  EXPECT_NE(windows.find("latest.yml"), std::string::npos);
  EXPECT_NE(windows.find("Setup"), std::string::npos);
  EXPECT_EQ(windows.find("Portable"), std::string::npos);
}

TEST_F(FeedCmds, HealthChecksAreKeptNewestFirstAtMostTwenty) {
  server.on("/ok", {.body = "fine"});
  server.on("/latest.json", {.body = R"({"version":"1.0.0","platforms":{}})"});
  struct Refused {
    std::string product, kind, url, fails;
  };
  const Refused refused[] = {
      {"demo", "appcast", "https://a b", "Only web addresses (https://...) can be opened."},
      {"demo", "url", "ftp://host/x", "Only web addresses (https://...) can be opened."},
      {"demo", "URL", server.url("/ok"), R"(Unknown check "URL".)"},
      {"nope", "url", server.url("/ok"), "not found: product nope"},
  };
  for (const Refused& r : refused) EXPECT_EQ(text_of(check(r.kind, r.url, r.product)), r.fails);
  EXPECT_EQ(history(), "[]");
  EXPECT_EQ(pl::json::to_compact(product_call("health_history", "nope").value), "[]");

  struct Kind {
    std::string kind, url, recorded;
    bool ok;
    std::vector<std::string> problems;  // for feed checks
  };
  const Kind kinds[] = {
      {"url", " " + server.url("/ok") + " ", server.url("/ok"), true, {}},
      {"appcast", server.url("/gone.xml"), server.url("/gone.xml"), false, {"the feed is not reachable (HTTP 404)"}},
      {"tauri", server.url("/latest.json"), server.url("/latest.json"), false, {"latest.json lists no platforms"}},
  };
  for (const Kind& k : kinds) {
    Answer a = check(k.kind, k.url);
    ASSERT_TRUE(a.ok) << text_of(a);
    EXPECT_EQ(field(a, "kind"), k.kind);
    const Value& c = *a.value.find("check");
    EXPECT_EQ(*c.find("ok"), Value(k.ok));
    EXPECT_EQ(*c.find("url")->as_string(), k.recorded);
    if (k.kind != "url") {
      EXPECT_EQ(*c.find("problems"), strings(k.problems));
    }
    // Stored in front.
    auto stored = pl::json::parse_value(history());
    EXPECT_EQ(stored->as_array()->front(), a.value);
  }
  for (int i = 3; i < 21; ++i) ASSERT_TRUE(check("appcast", server.url("/gone.xml")).ok);
  auto stored = pl::json::parse_value(history());
  ASSERT_EQ(stored->as_array()->size(), 20u);
  EXPECT_EQ(*stored->as_array()->back().find("kind")->as_string(), "appcast");  // the url check was dropped

  // A damaged document reads as none and takes no new result.
  testkit::write_file(ctx.store.doc_path("demo", "health"), "[{\"kind\":\"other\"}]");
  fs::remove(ctx.store.doc_path("demo", "health").string() + ".bak");
  EXPECT_EQ(history(), "[]");
  Answer damaged = check("url", server.url("/ok"));
  EXPECT_FALSE(damaged.ok);
  EXPECT_TRUE(text_of(damaged).starts_with("health.json: unknown variant `other`")) << text_of(damaged);
}

TEST_F(FeedCmds, UpdaterKeysAreMadeOnceAndApart) {
  Answer tauri = product_call("tauri_public_key");
  Answer sparkle = product_call("sparkle_public_key");
  ASSERT_TRUE(tauri.ok && sparkle.ok) << text_of(tauri) << text_of(sparkle);
  EXPECT_EQ(product_call("tauri_public_key").value, tauri.value);
  EXPECT_EQ(product_call("sparkle_public_key").value, sparkle.value);
  EXPECT_NE(tauri.value, sparkle.value);
  EXPECT_EQ(pl::json::to_compact(product_call("tauri_key_status").value),
            R"({"state":"not_set","config":null,"message":null})");
  for (const char* cmd : {"tauri_public_key", "sparkle_public_key", "tauri_key_status"})
    EXPECT_EQ(text_of(product_call(cmd, "nope")), "not found: product nope") << cmd;

  std::vector<Artifact> files;
  for (const char* path : {"/o/a.app.tar.gz", "/o/b.APP.TAR.GZ", "/o/c.tar.gz", "/"})
    files.push_back(Artifact{path, "updater", Platform::mac_o_s, 0, std::nullopt});
  EXPECT_EQ(pl::desktop::cmd_release::newest_bundles(files), std::vector<fs::path>{"/o/a.app.tar.gz"});
}

TEST_F(FeedCmds, ImportReadsOnlyASmallKeyFileAndStoresATrustedKey) {
  const fs::path big = s.dir / "big.key", full = s.dir / "full.key", odd = s.dir / "odd.key";
  testkit::write_file(big, std::string(16385, 'k'));
  testkit::write_file(full, std::string(16384, 'k'));
  testkit::write_file(odd, "\xff\xfe key");
  struct Case {
    fs::path path;
    std::string fails;
  };
  const Case cases[] = {
      {big, "This file is too big to be a minisign secret key."},
      {s.dir.path(), "Cannot read " + s.dir.str() + "."},
      {s.dir / "none.key", "Cannot read " + (s.dir / "none.key").string() + "."},
      {odd, "Cannot read " + odd.string() + "."},
  };
  for (const Case& c : cases) EXPECT_EQ(text_of(import(c.path)), c.fails);
  // At the limit the file is read: the refusal is the key's own.
  Answer at_limit = import(full);
  EXPECT_FALSE(at_limit.ok);
  EXPECT_EQ(text_of(at_limit).find("Cannot read"), std::string::npos);
  EXPECT_NE(text_of(at_limit), cases[0].fails);

  // A project that trusts a key made by minisign: until the key is imported
  // the Tauri feed answers the writer's own sentence, then it signs.
  using namespace minisign_fixtures;
  plain_pair(s.dir.path(), "k");
  ASSERT_FALSE(HasFatalFailure());
  auto p = project(s.dir.path(), s.dir / "k.pub");
  root = p.root;
  out = root / "out";
  save(p);
  release("1.0.0", {{"Demo.app.tar.gz", "updater"}});
  Answer before = feed("1.0.0", "tauri", "https://h/d");
  EXPECT_TRUE(text_of(before).starts_with("tauri.conf.json trusts a different updater key")) << text_of(before);

  Answer imported = import(s.dir / "k.key");
  ASSERT_TRUE(imported.ok) << text_of(imported);
  EXPECT_EQ(field(imported, "state"), "matches");
  EXPECT_EQ(field(imported, "config"), config_path(p));
  EXPECT_EQ(product_call("tauri_key_status").value, imported.value);
  Answer written = feed("1.0.0", "tauri", "https://h/d");
  ASSERT_TRUE(written.ok) << text_of(written);
  EXPECT_EQ(field(written, "path"), (out / "latest.json").string());
  EXPECT_NE(field(written, "text").find("https://h/d/Demo.app.tar.gz"), std::string::npos);
}

}  // namespace
