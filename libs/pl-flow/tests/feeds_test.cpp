// Update feeds: the updater rule, download homes, feed addresses and cautions
// for each destination kind, the small text helpers, and writing Sparkle,
// Tauri and electron-updater feeds into temporary folders with keys made here,
// and the live appcast read from a loopback server.
#include <gtest/gtest.h>

#include "pl/flow/feeds.hpp"
#include "pl/json/json.hpp"
#include "pl/library/context.hpp"
#include "pl/release/sparkle.hpp"
#include "pl/release/tauri.hpp"
#include "testkit/http_server.hpp"
#include "testkit/testkit.hpp"

namespace {

namespace fs = std::filesystem;
namespace feeds = pl::flow::feeds;
using pl::model::Artifact;
using pl::model::DestinationConfig;
using pl::model::Platform;
using pl::model::Product;
using Settings = std::map<std::string, std::string>;
using Strings = std::vector<std::string>;

// Builds a destination in memory only. The channel stays at its default, so a test that needs a
// beta destination sets it on the result.
DestinationConfig dest(std::string kind, Settings settings, std::string label = "D") {
  DestinationConfig d;
  d.kind = std::move(kind);
  d.label = std::move(label);
  d.settings = std::move(settings);
  return d;
}

// The default is one macOS target and no stacks, which makes Sparkle the updater until a test
// changes targets or stacks. The root is only a placeholder path; tests that write files replace
// it with a temporary folder.
Product product(std::vector<DestinationConfig> destinations, std::vector<Platform> targets = {Platform::mac_o_s}) {
  Product p;
  p.id = "demo";
  p.name = "Demo";
  p.root = "/p";
  p.added = "2024-01-01T00:00:00Z";
  p.destinations = std::move(destinations);
  for (auto platform : targets) {
    pl::model::Target t;
    // The platform's own name serves as both id and name, so targets stay distinct as long as a
    // test lists each platform once.
    t.id = t.name = std::string(pl::model::name(platform));
    t.platform = platform;
    p.targets.push_back(t);
  }
  return p;
}

TEST(Feeds, UpdaterRule) {
  auto p = product({}, {Platform::web});
  EXPECT_EQ(feeds::updater(p), std::nullopt);
  // No targets at all is a different case from web alone: web rules an updater out, while an empty
  // list still falls back to Sparkle.
  p.targets.clear();
  EXPECT_EQ(feeds::updater(p), "sparkle");
  p = product({}, {Platform::web, Platform::mac_o_s});
  EXPECT_EQ(feeds::updater(p), "sparkle");
  p = product({}, {Platform::windows});
  p.stacks = {pl::model::Stack::electron};
  EXPECT_EQ(feeds::updater(p), "electron");
  // Electron stays in the list ahead of Tauri, so the answer shows that the first stack listed
  // does not decide.
  p.stacks.push_back(pl::model::Stack::tauri);
  EXPECT_EQ(feeds::updater(p), "tauri");
  p = product({}, {Platform::cli});
  // A command line target with no stack gets Sparkle here because the product's source is a
  // finished DMG.
  p.source = pl::model::Source::Artifact{"/x/App.dmg"};
  EXPECT_EQ(feeds::updater(p), "sparkle");
}

TEST(Feeds, HomesAndFeedAddresses) {
  struct Case {
    DestinationConfig d;
    std::optional<std::string> base, feed;
  };
  // Slashes and spaces around settings are trimmed: a prefix of "/apps/" gives "/apps/1.2.0" for
  // downloads. The feed sits above the version folder, or behind the host's latest address, so
  // installed apps can keep one address across releases. An empty tag_prefix is honoured, giving
  // tag 1.2.0 where an absent one gives v1.2.0. A repo of " // " trims to nothing and counts as
  // unset.
  const Case cases[] = {
      {dest("server", {{"public_url", "https://dl.example.com/app/ "}}), "https://dl.example.com/app",
       "https://dl.example.com/app/appcast.xml"},
      {dest("bucket", {{"bucket", "b"}, {"public_url", "https://b.example.com"}, {"prefix", "/apps/"}}),
       "https://b.example.com/apps/1.2.0", "https://b.example.com/apps/appcast.xml"},
      {dest("github-releases", {{"repository", "acme/app"}}), "https://github.com/acme/app/releases/download/v1.2.0",
       "https://github.com/acme/app/releases/latest/download/appcast.xml"},
      {dest("github-releases", {{"repo", "acme/app"}, {"tag_prefix", ""}}),
       "https://github.com/acme/app/releases/download/1.2.0",
       "https://github.com/acme/app/releases/latest/download/appcast.xml"},
      {dest("gitlab-releases", {{"repo", "group/app"}}), "https://gitlab.com/group/app/-/releases/v1.2.0/downloads",
       "https://gitlab.com/group/app/-/releases/permalink/latest/downloads/appcast.xml"},
      {dest("github-releases", {{"repo", " // "}}), std::nullopt, std::nullopt},
      {dest("npm", {{"package", "x"}}), std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    const std::string what = c.d.kind + " " + pl::json::to_compact(c.d.settings);
    // The netlify destination in front has no settings and offers no home, so each case also
    // checks that the search moves on to the next destination.
    auto p = product({dest("netlify", {}), c.d});
    EXPECT_EQ(feeds::download_base(p, "1.2.0"), c.base) << what;
    EXPECT_EQ(feeds::feed_url(p, "appcast.xml"), c.feed) << what;
  }
  // A download_url anywhere wins and has no destination, so no feed address.
  auto p = product({dest("server", {{"public_url", "https://dl.example.com/app"}}),
                    dest("github-releases", {{"download_url", "https://cdn.example.com/app/"}, {"repo", "acme/app"}})});
  // The first destination could serve downloads by itself, yet the download_url on the second one
  // takes precedence, again with its trailing slash removed.
  auto h = feeds::home(p, "1.2.0");
  ASSERT_TRUE(h);
  EXPECT_EQ(h->base, "https://cdn.example.com/app");
  EXPECT_FALSE(h->destination);
  EXPECT_EQ(feeds::feed_url(p, "appcast.xml"), std::nullopt);

  // The feed file and the place depend on the updater.
  p = product({dest("server", {{"public_url", "https://dl.example.com"}})});
  EXPECT_EQ(feeds::feed_address(p)->place, "SUFeedURL in Info.plist");
  // The destination stays the same from here on; changing only the stack switches the file name
  // from appcast.xml to latest.json and then latest-mac.yml.
  p.stacks = {pl::model::Stack::tauri};
  EXPECT_EQ(feeds::feed_address(p)->url, "https://dl.example.com/latest.json");
  p.stacks = {pl::model::Stack::electron};
  EXPECT_EQ(feeds::feed_address(p)->place, "the publish url in the electron-builder config");
  EXPECT_EQ(feeds::feed_address(p)->url, "https://dl.example.com/latest-mac.yml");
  // Both steps matter: the targets become web alone, and the Electron stack has to go too, so that
  // no updater is left to need an address.
  p.targets = product({}, {Platform::web}).targets;
  p.stacks.clear();
  EXPECT_EQ(feeds::feed_address(p), std::nullopt);
}

TEST(Feeds, BetaCautions) {
  const std::string bucket_hint = "Put the feed on a bucket, which keeps a beta feed at its own address.";
  const std::string github =
      "GitHub's latest/download address never points at a pre-release, so a beta entry in the feed reaches nobody. ";
  // An empty stack leaves the product on Sparkle; an empty caution means that a beta may go out to
  // that destination without a warning.
  struct Case {
    std::string kind;
    std::optional<pl::model::Stack::Kind> stack;
    std::optional<std::string> caution;
  };
  // The same destination can be fine for one updater and not for another. An appcast marks a beta
  // entry with a channel, so stable and beta entries can share one file on a server, while
  // latest.json and the electron-builder files describe a single release. On GitHub the Sparkle
  // advice also accepts an own server, but the Tauri advice names only a bucket.
  const Case cases[] = {
      {"server", pl::model::Stack::tauri,
       "A beta feed would replace the one stable installs read, so Portlark does not upload it to your own server. " +
           bucket_hint},
      {"server", pl::model::Stack::electron,
       "A beta feed would replace the one stable installs read, so Portlark does not upload it to your own server. " +
           bucket_hint},
      {"server", std::nullopt, std::nullopt},
      {"gitlab-releases", pl::model::Stack::electron,
       "GitLab's latest address moves to the newest release, a beta included, so every stable install would read "
       "the beta's feed. " +
           bucket_hint},
      {"gitlab-releases", std::nullopt, std::nullopt},
      {"github-releases", pl::model::Stack::tauri, github + bucket_hint},
      {"github-releases", std::nullopt, github + "Put the feed on a steady address: a bucket or your own server."},
      {"github-releases", pl::model::Stack::electron, std::nullopt},
      {"bucket", pl::model::Stack::tauri, std::nullopt},
  };
  for (const auto& c : cases) {
    // One settings map holds the keys for all the kinds in the table, so each case gets a usable
    // home whichever kind it names.
    auto p = product({dest(c.kind, {{"repo", "acme/app"}, {"public_url", "https://x.example"}, {"bucket", "b"}})});
    if (c.stack) p.stacks = {*c.stack};
    // The stable version is checked first on the same product, which shows that the caution comes
    // from the beta and not from the destination alone.
    p.version = "v1.3.0";
    EXPECT_EQ(feeds::feed_caution(p), std::nullopt) << c.kind << " stable";
    p.version = "v1.3.0-beta.1";
    EXPECT_EQ(feeds::feed_caution(p), c.caution) << c.kind;
    // The version is stable again, so only the beta channel on the added destination can bring the
    // caution back. That destination is npm, which has no download home, so the feed still belongs
    // to the first one.
    p.version = "1.3.0";
    p.destinations.push_back(dest("npm", {}));
    p.destinations.back().channel = pl::model::Channel::beta;
    EXPECT_EQ(feeds::feed_caution(p), c.caution) << c.kind << " beta destination";
  }
  auto p = product({dest("github-releases", {{"repo", "acme/app"}}, "GitHub")});
  p.version = "1.3.0-beta.1";
  // The version passed in decides the tag, not the one stored on the product: the product is at
  // 1.3.0-beta.1, yet the base ends in v1.2.0.
  auto h = feeds::home(p, "1.2.0");
  ASSERT_TRUE(h && h->destination);
  EXPECT_EQ(h->base, "https://github.com/acme/app/releases/download/v1.2.0");
  EXPECT_EQ(h->destination->label, "GitHub");
  EXPECT_EQ(feeds::feed_url(p, "appcast.xml"), "https://github.com/acme/app/releases/latest/download/appcast.xml");
  EXPECT_EQ(feeds::feed_caution(p), github + "Put the feed on a steady address: a bucket or your own server.");
}

TEST(Feeds, NamesAddressesAndNotes) {
  // GitHub release assets get dots in place of spaces and brackets, with runs joined: "My App
  // (x64).zip" becomes My.App.x64.zip. Other hosts get percent encoding, byte by byte for UTF-8,
  // and keep "~". The last base only begins with the text github.com and is a different host, so
  // it takes the ordinary encoding.
  const std::tuple<std::string, std::string, std::string> addresses[] = {
      {"https://github.com/a/b/releases/download/v1/", "My App (x64).zip", "https://github.com/a/b/releases/download/v1/My.App.x64.zip"},
      {" https://dl.example.com/app// ", "My App.zip", "https://dl.example.com/app/My%20App.zip"},
      {"https://dl.example.com", "caf\xc3\xa9~1.zip", "https://dl.example.com/caf%C3%A9~1.zip"},
      {"https://github.com.evil.example/releases/download/v1", "a b", "https://github.com.evil.example/releases/download/v1/a%20b"},
  };
  // The name goes in with a folder in front, and only its last part may reach the address.
  for (const auto& [base, name, want] : addresses) EXPECT_EQ(feeds::download_url(base, "/o/" + name), want) << name;
  EXPECT_EQ(feeds::lower_name("/o/App.DMG"), "app.dmg");
  // A path without a file name gives an empty string, not an error.
  EXPECT_EQ(feeds::lower_name("/"), "");

  // An open list has to be closed before a heading and opened again after it. Bold marks are
  // dropped, while "<", ">" and "&" are escaped. Only the second and third heading levels are
  // converted, so "# Title" stays as text in a paragraph, and carriage returns do not reach the
  // output.
  const std::pair<std::string, std::string> notes[] = {
      {"- Fast **bold** <b>\n## Fixes\n- A & B",
       "<ul>\n<li>Fast bold &lt;b&gt;</li>\n</ul>\n<h2>Fixes</h2>\n<ul>\n<li>A &amp; B</li>\n</ul>\n"},
      {"# Title\r\n\n  ### Small  \nplain", "<p># Title</p>\n<h3>Small</h3>\n<p>plain</p>\n"},
      {"", ""},
  };
  for (const auto& [md, html] : notes) EXPECT_EQ(feeds::notes_html(md), html) << md;

  using Arch = pl::detect::artifact::Arch;
  using Os = pl::detect::artifact::Os;
  // The order of the keys counts. A setup program names the general Windows key first and an MSI
  // names it last, which lets the setup program win that key when a build has both. A plain
  // App.exe is no updater bundle and gets no key. A universal bundle covers both Mac
  // architectures, and a tar.gz with no known system is taken as a Mac one.
  const std::tuple<std::string, std::optional<Os>, Arch, Strings> keys[] = {
      {"App_x64-setup.exe", Os::windows, Arch::x64, {"windows-x86_64", "windows-x86_64-nsis"}},
      {"App.nsis.zip", Os::windows, Arch::arm64, {"windows-aarch64", "windows-aarch64-nsis"}},
      {"App.MSI", Os::windows, Arch::x64, {"windows-x86_64-msi", "windows-x86_64"}},
      {"App.exe", Os::windows, Arch::x64, {}},
      {"App.AppImage", Os::linux, Arch::x86, {"linux-x86_64", "linux-x86_64-appimage"}},
      {"App.app.tar.gz", Os::mac_o_s, Arch::universal, {"darwin-aarch64", "darwin-x86_64"}},
      {"App.tar.gz", std::nullopt, Arch::arm64, {"darwin-aarch64"}},
  };
  for (const auto& [name, os, arch, want] : keys) {
    Artifact a;
    a.path = "/o/" + name;
    EXPECT_EQ(feeds::tauri_platform_keys(a, os, arch), want) << name;
  }
}

TEST(Feeds, MergeKeepsOneItemPerVersionNewestFirst) {
  auto item = [](std::string v, std::string build = "") {
    pl::appcast::AppcastItem i;
    i.short_version = std::move(v);
    i.version = build;
    return i;
  };
  // The new 2.0 replaces the old 2.0, and the second 1.0 is dropped as a duplicate. The last item
  // has no short version, so its build 0.9 has to identify it.
  auto merged = feeds::merge_items(item("2.0", "new"), {item("2.0", "old"), item("1.0")}, {item("1.0"), item("", "0.9")});
  ASSERT_EQ(merged.size(), 3u);
  EXPECT_EQ(merged[0].version, "new");
  EXPECT_EQ(merged[1].short_version, "1.0");
  EXPECT_EQ(merged[2].version, "0.9");
  std::vector<pl::appcast::AppcastItem> older;
  // With the new item there are 26 entries for a limit of 20. 9.0 comes first and 19 older ones
  // follow in the order given, 0.0 to 0.18, so the merge cuts from the end and does not sort by
  // version.
  for (int i = 0; i < 25; ++i) older.push_back(item("0." + std::to_string(i)));
  merged = feeds::merge_items(item("9.0"), older, {});
  ASSERT_EQ(merged.size(), 20u);
  EXPECT_EQ(merged.back().short_version, "0.18");
}

// Writing feeds into a temporary folder, with the product's keys in memory.
struct FeedWrite : ::testing::Test {
  // Declared before the context, so it is destroyed after it: the store inside this folder is
  // closed before the folder goes away.
  testkit::TempDir t;
  // Empty until SetUp has opened the store, because opening can fail and the failure must be
  // reported as a test failure.
  std::optional<pl::Context> ctx;
  Product p = product({});
  // The build output handed to each write. Clearing it starts a new build, but the files and feeds
  // already on disk remain.
  std::vector<Artifact> files;

  void SetUp() override {
    auto opened = pl::Context::open_for_tests(t / "store");
    ASSERT_TRUE(opened) << opened.error().display();
    ctx.emplace(std::move(*opened));
    p.root = t / "proj";
  }
  // Writes the file and records an artifact whose size matches it. The returned reference points
  // into the vector, so it may dangle after the next call; use it before adding another file.
  Artifact& file(const std::string& rel, std::string kind, Platform platform, std::string_view bytes = "bytes") {
    testkit::write_file(t / rel, bytes);
    Artifact a;
    a.path = t / rel;
    a.kind = std::move(kind);
    a.platform = platform;
    a.size = bytes.size();
    files.push_back(a);
    return files.back();
  }
  // The base address carries spaces and a trailing slash on purpose, so each feed written through
  // here also exercises the trimming. Kept entries can only come from earlier writes of the same
  // test, since no others are passed in.
  pl::Result<feeds::FeedOutcome> write(std::string_view kind, std::string version = "1.0.0",
                                       const std::optional<fs::path>& app = std::nullopt) {
    return feeds::write_feed_with_history(*ctx, p, kind, version, pl::model::Channel::stable, "- Fixed", files, app,
                                          " https://dl.example.com/app/ ", {});
  }
  // Compares by file name, since the temporary folder differs from run to run. The order is kept
  // and is part of what the tests check.
  static Strings paths(const std::vector<Artifact>& list) {
    Strings out;
    for (const auto& a : list) out.push_back(a.path.filename().string());
    return out;
  }
};

TEST_F(FeedWrite, RefusalsBeforeAnythingIsWritten) {
  const std::pair<std::string, std::string> cases[] = {
      {"x", "unknown feed kind x: use sparkle, tauri or electron"},
      {"sparkle", "No macOS DMG or ZIP to put in the Sparkle feed. Add a Package step before the Feed step."},
      {"tauri",
       "No .app.tar.gz updater bundle to put in latest.json. Turn on createUpdaterArtifacts in tauri.conf.json and "
       "build again."},
      {"electron", "No macOS ZIP or DMG for latest-mac.yml. electron-updater installs from the ZIP: add it to the build."},
  };
  file("out/App-arm64.exe", "exe", Platform::windows);  // arm64 only: no Windows feed
  // The artifact stays in the list while its file is deleted. Sparkle and Electron must both treat
  // it as absent, or they would put a download in the feed that cannot be read.
  file("out/Gone.dmg", "dmg", Platform::mac_o_s);
  fs::remove(t / "out/Gone.dmg");
  for (const auto& [kind, error] : cases) {
    auto r = write(kind);
    ASSERT_FALSE(r) << kind;
    EXPECT_EQ(r.error().display(), error);
  }
  // A product without a Sparkle key: the signing error as it is.
  file("out/App.zip", "zip", Platform::mac_o_s);
  // The ZIP gets past the check for a package, so the write now fails at signing. No appcast may
  // be left behind by then.
  auto r = write("sparkle");
  ASSERT_FALSE(r);
  EXPECT_FALSE(fs::exists(t / "out/appcast.xml"));
}

TEST_F(FeedWrite, SparkleKeepsOlderVersions) {
  // The key is stored under the product's id before the first write; without it the write fails,
  // as the refusal test shows.
  ASSERT_TRUE(pl::sparkle::sparkle_keypair(ctx->secrets, p.id));
  file("out/Demo App.zip", "zip", Platform::mac_o_s);
  // Given a ZIP and a DMG, the feed takes the DMG. Its content is nine bytes long, which is the
  // length expected in the parsed entry.
  file("out/Demo.dmg", "dmg", Platform::mac_o_s, "dmg bytes");
  // Gives the app a build number that differs from its release version, so the check for 42 proves
  // that the entry's version is read from the bundle.
  testkit::write_file(t / "Demo.app/Contents/Info.plist",
                      "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>CFBundleVersion</key>"
                      "<string>42</string></dict></plist>");
  auto first = write("sparkle", "1.0.0", t / "Demo.app");
  ASSERT_TRUE(first) << first.error().display();
  EXPECT_EQ(paths(first->served), Strings{"Demo.dmg"});
  EXPECT_EQ(paths(first->written), Strings{"appcast.xml"});
  EXPECT_TRUE(first->notes.empty());
  const auto& feed = first->written[0];
  EXPECT_EQ(feed.kind, "feed");
  EXPECT_EQ(feed.size, fs::file_size(t / "out/appcast.xml"));
  ASSERT_TRUE(feed.sha256);
  auto items = pl::appcast::parse_appcast(testkit::read_file(t / "out/appcast.xml"));
  ASSERT_TRUE(items);
  ASSERT_EQ(items->size(), 1u);
  EXPECT_EQ(items->at(0).version, "42");
  EXPECT_EQ(items->at(0).url, "https://dl.example.com/app/Demo.dmg");
  EXPECT_EQ(items->at(0).length, 9u);

  ASSERT_TRUE(write("sparkle", "1.1.0"));
  ASSERT_TRUE(write("sparkle", "1.2.0"));
  // Writing 1.2.0 a second time replaces its own entry. The note therefore counts two older
  // versions, 1.1.0 and 1.0.0, and not three.
  auto again = write("sparkle", "1.2.0");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->notes, Strings{"The appcast keeps 2 older versions from before."});
  items = pl::appcast::parse_appcast(testkit::read_file(t / "out/appcast.xml"));
  Strings versions;
  for (const auto& i : *items) versions.push_back(i.short_version);
  EXPECT_EQ(versions, (Strings{"1.2.0", "1.1.0", "1.0.0"}));
}

TEST_F(FeedWrite, TauriTakesEachKeyOnceAndLeavesOutUnsignableFiles) {
  ASSERT_TRUE(pl::release::tauri::tauri_keypair(ctx->secrets, p.id));
  // The MSI is listed first although the setup program must win windows-x86_64. The MSI then keeps
  // only windows-x86_64-msi, and notes.txt matches no key and is not served.
  file("out/Demo_1.0.0_x64_en-US.msi", "msi", Platform::windows);
  file("out/Demo_1.0.0_x64-setup.exe", "exe", Platform::windows);
  file("out/Demo_universal.app.tar.gz", "tar", Platform::mac_o_s);
  file("out/notes.txt", "txt", Platform::mac_o_s);
  auto r = write("tauri");
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(paths(r->served), (Strings{"Demo_1.0.0_x64-setup.exe", "Demo_universal.app.tar.gz", "Demo_1.0.0_x64_en-US.msi"}));
  auto latest = pl::release::tauri::parse_tauri_latest(testkit::read_file(t / "out/latest.json"));
  ASSERT_TRUE(latest) << latest.error().display();
  Strings keys;
  // Pairs each key with the file name after the last slash of its address, which shows at once
  // which bundle won the key.
  for (const auto& [key, entry] : latest->platforms) keys.push_back(key + " " + entry.url.substr(entry.url.rfind('/') + 1));
  EXPECT_EQ(keys, (Strings{"darwin-aarch64 Demo_universal.app.tar.gz", "darwin-x86_64 Demo_universal.app.tar.gz",
                           "windows-x86_64 Demo_1.0.0_x64-setup.exe", "windows-x86_64-msi Demo_1.0.0_x64_en-US.msi",
                           "windows-x86_64-nsis Demo_1.0.0_x64-setup.exe"}));
  // The universal bundle is one file under two keys, so both entries must carry the same
  // signature.
  EXPECT_EQ(latest->platforms["darwin-aarch64"].signature, latest->platforms["darwin-x86_64"].signature);

  // The configured public key is another one: only a bundle whose build
  // signature matches it is kept.
  ASSERT_TRUE(pl::release::tauri::tauri_keypair(ctx->secrets, "other"));
  // The key pair made under another id plays the part of the key the app was built with. Installed
  // apps check updates against that key, so a signature made with the product's own key would be
  // useless to them.
  auto configured = pl::release::tauri::tauri_public_key(ctx->secrets, "other");
  ASSERT_TRUE(configured && *configured);
  testkit::write_file(p.root / "src-tauri/tauri.conf.json",
                      R"({"plugins":{"updater":{"pubkey":")" + **configured + R"("}}})");
  files.clear();
  // This bundle has no .sig file beside it and is the only one in the build, so nothing is left to
  // write and the whole feed is refused.
  file("out2/Demo.AppImage", "appimage", Platform::linux);
  auto refused = write("tauri");
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().display().find("tauri.conf.json"), std::string::npos) << refused.error().display();
  auto& bundle = file("out2/Demo_aarch64.app.tar.gz", "tar", Platform::mac_o_s);
  // Signed with the configured key, not the product's, and saved beside the bundle where the
  // build's signature is looked for.
  auto sig = pl::release::tauri::tauri_sign(ctx->secrets, "other", bundle.path);
  ASSERT_TRUE(sig);
  testkit::write_file(t / "out2/Demo_aarch64.app.tar.gz.sig", *sig);
  // The AppImage is still in the list. With one valid bundle present, the missing signature now
  // costs only the Linux entry and a note, not the whole feed.
  r = write("tauri");
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(r->notes, Strings{"Linux left out of latest.json: it has no valid update signature."});
  EXPECT_EQ(paths(r->served), Strings{"Demo_aarch64.app.tar.gz"});
  EXPECT_EQ(paths(r->written), Strings{"latest.json"});
  EXPECT_TRUE(fs::exists(t / "out2/latest.json"));
}

TEST_F(FeedWrite, ElectronFeedsPerSystem) {
  // Each system has its own folder, so the checks below can tell that each feed lands beside its
  // own files. The macOS feed takes both the ZIP and the DMG.
  file("mac/Demo-mac.zip", "zip", Platform::mac_o_s);
  file("mac/Demo.dmg", "dmg", Platform::mac_o_s);
  // The portable program comes first but is no installer, so it is passed over. Of the two setup
  // programs the first one listed is served.
  file("win/Demo-portable.exe", "exe", Platform::windows);
  file("win/Demo Setup.exe", "exe", Platform::windows);
  file("win/Demo Setup 2.exe", "exe", Platform::windows);
  // The arm64 build is listed before the one without an architecture in its name, which counts as
  // x64. Each gets its own feed file, and the x64 one is written first whatever the input order.
  file("linux/Demo-arm64.AppImage", "appimage", Platform::linux);
  file("linux/Demo.AppImage", "appimage", Platform::linux);
  auto r = write("electron");
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(paths(r->written), (Strings{"latest-mac.yml", "latest.yml", "latest-linux.yml", "latest-linux-arm64.yml"}));
  EXPECT_EQ(paths(r->served),
            (Strings{"Demo-mac.zip", "Demo.dmg", "Demo Setup.exe", "Demo.AppImage", "Demo-arm64.AppImage"}));
  EXPECT_EQ(r->notes, Strings{"The Windows installer is not code signed, so SmartScreen warns on first run."});
  const std::string mac = testkit::read_file(t / "mac/latest-mac.yml");
  EXPECT_NE(mac.find("https://dl.example.com/app/Demo-mac.zip"), std::string::npos) << mac;
  // The hash is computed from the DMG on disk and searched for in the feed, so the second file is
  // known to be described with its own checksum.
  EXPECT_NE(mac.find(*pl::crypto::sha512_base64(t / "mac/Demo.dmg")), std::string::npos) << mac;
  EXPECT_NE(testkit::read_file(t / "win/latest.yml").find("Demo%20Setup.exe"), std::string::npos);
  EXPECT_TRUE(fs::exists(t / "linux/latest-linux-arm64.yml"));

  // Windows alone is enough; the feed goes beside the installer.
  files.clear();
  file("win/Demo Setup.exe", "exe", Platform::windows);
  r = write("electron");
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(paths(r->written), Strings{"latest.yml"});
}

TEST_F(FeedWrite, TheLiveAppcastGivesItsEntriesOrSaysWhyNot) {
  using namespace std::chrono_literals;
  testkit::HttpServer server;
  // The address to ask is derived from this destination: its public URL plus appcast.xml, which is
  // the path that gets the replies below.
  p.destinations = {dest("server", {{"public_url", server.url("/app")}})};
  const std::string url = server.url("/app/appcast.xml");
  const std::string rss =
      R"(<rss version="2.0" xmlns:sparkle="http://www.andymatuschak.org/xml-namespaces/sparkle"><channel><item>)"
      R"(<sparkle:shortVersionString>0.9.0</sparkle:shortVersionString>)"
      R"(<enclosure url="http://127.0.0.1/old.zip" sparkle:version="9" length="1"/></item></channel></rss>)";
  struct Case {
    testkit::Reply reply;
    size_t items;
    std::string note;  // the note's beginning; empty: no note
  };
  // A 404 means that nothing has been published yet, so it passes without a note. A reply that
  // cannot be read or parsed gives no entries but must say so, because the older versions would
  // otherwise vanish from the next feed unexplained.
  const Case cases[] = {
      {{.status = 404}, 0, ""},
      {{.body = rss}, 1, ""},
      {{.body = "<feed><channel/></feed>"},
       0,
       "The feed at " + url + " is not an appcast (it is not an RSS file), so its entries were not kept."},
      {{.body = "<rss><channel><item>"}, 0, "The feed at " + url + " is not an appcast ("},
      {{.status = 500}, 0, "Could not read the live feed at " + url + " (HTTP 500), so only this version"},
      // Hangs past the limit: the time-out's own description.
      {{.delay = 3000ms}, 0, "Could not read the live feed at " + url + " ("},
  };
  // Has to be set before the loop; offline, no request is made and the cases would not see their
  // replies.
  ctx->online = true;
  for (const Case& c : cases) {
    server.on("/app/appcast.xml", c.reply);
    // The limit of 300 ms is a tenth of the 3000 ms delay in the last case, so that case ends by
    // timing out while the others have time to answer.
    const auto live = feeds::live_appcast(*ctx, p, 300ms);
    EXPECT_EQ(live.items.size(), c.items) << c.reply.status;
    // Checked separately because every string starts with an empty one: the comparison below would
    // accept an unexpected note.
    EXPECT_EQ(live.note.has_value(), !c.note.empty()) << live.note.value_or("");
    EXPECT_TRUE(live.note.value_or("").starts_with(c.note)) << live.note.value_or("");
  }
  // Offline, or without a published address, nothing is asked.
  const size_t asked = server.requests().size();
  ctx->online = false;
  EXPECT_EQ(feeds::live_appcast(*ctx, p, 300ms).note, std::nullopt);
  // Back online, so the missing destination is the only reason left for not asking.
  ctx->online = true;
  p.destinations.clear();
  EXPECT_EQ(feeds::live_appcast(*ctx, p, 300ms).note, std::nullopt);
  EXPECT_EQ(server.requests().size(), asked);
}

TEST(Feeds, WriteThroughTheStore) {
  testkit::TempDir t;
  auto ctx = pl::Context::open_for_tests(t / "store");
  ASSERT_TRUE(ctx);
  auto p = product({});
  p.root = t.path();
  ASSERT_TRUE(ctx->store.save_product(p));
  testkit::write_file(t / "out/Demo.zip", "zip");
  // The artifact list is empty as well, yet the error names the kind: an unknown kind is refused
  // before a missing package is reported.
  auto bad = feeds::write_feed_with_history(*ctx, p, "x", "1.0.0", pl::model::Channel::stable, "", {}, std::nullopt,
                                            "https://dl.example.com", {});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().display(), "unknown feed kind x: use sparkle, tauri or electron");
  ASSERT_TRUE(pl::sparkle::sparkle_keypair(ctx->secrets, p.id));
  ASSERT_TRUE(pl::release::tauri::tauri_keypair(ctx->secrets, p.id));
  Artifact zip;
  zip.path = t / "out/Demo.zip";
  zip.kind = "zip";
  zip.platform = Platform::mac_o_s;
  zip.size = 3;
  // The beta channel passed here has to end up as a channel tag on the entry. Sparkle offers such
  // an entry only to apps that allow that channel.
  auto r = feeds::write_feed_with_history(*ctx, p, "sparkle", "1.0.0", pl::model::Channel::beta, "- New", {zip},
                                          std::nullopt, "https://dl.example.com", {});
  ASSERT_TRUE(r) << r.error().display();
  // The outcome is also turned into JSON, and the check on its beginning fixes the order of the
  // fields: the written files first, each starting with its path.
  const std::string out = pl::json::to_compact(*r);
  EXPECT_TRUE(out.starts_with(R"({"written":[{"path":")" + (t / "out/appcast.xml").string())) << out;
  EXPECT_NE(testkit::read_file(t / "out/appcast.xml").find("<sparkle:channel>beta</sparkle:channel>"),
            std::string::npos);
}

}  // namespace
