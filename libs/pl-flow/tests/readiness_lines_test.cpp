// The readiness report's lines about stores, signing, updates and demo
// assets that need no git: file counts, notes, the feed comparison, the
// updater key against Info.plist and tauri.conf.json fixtures.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <optional>

#include "pl/flow/project_setup.hpp"
#include "pl/flow/readiness.hpp"
#include "pl/json/json.hpp"
#include "pl/library/context.hpp"
#include "pl/release/sparkle.hpp"
#include "pl/release/tauri.hpp"
#include "testkit/testkit.hpp"

namespace {

namespace fs = std::filesystem;
namespace readiness = pl::flow::readiness;
using pl::model::Platform;
using pl::model::Stack;
using readiness::ReadinessItem;
using readiness::ReadyState;

// Flattens an item to "state | detail | action" so one string comparison covers all three. The
// state is in JSON form and keeps its quotes, and a missing action shows as "-". The id and title
// are left out, so a test that cares about them must check them separately.
std::string brief(const std::optional<ReadinessItem>& l) {
  if (!l) return "none";
  return fmt::format("{} | {} | {}", pl::json::to_compact(l->state), l->detail, l->action.value_or("-"));
}

// The id and name are both the platform's name, so two targets for the same platform would share
// an id.
pl::model::Target target(Platform platform, bool enabled = true) {
  pl::model::Target t;
  t.id = t.name = std::string(pl::model::name(platform));
  t.platform = platform;
  t.enabled = enabled;
  return t;
}

// An app folder with an XML Info.plist holding the given keys and strings.
fs::path app(const fs::path& at, std::initializer_list<std::pair<std::string_view, std::string_view>> keys) {
  // Values go in without XML escaping, so a key or string holding "&" or "<" would make the plist
  // invalid. Each value is written as a string element.
  std::string dict;
  for (const auto& [k, v] : keys) dict += fmt::format("<key>{}</key><string>{}</string>", k, v);
  testkit::write_file(at / "Contents/Info.plist",
                      R"(<?xml version="1.0" encoding="UTF-8"?><plist version="1.0"><dict>)" + dict + "</dict></plist>\n");
  return at;
}

std::vector<pl::model::Artifact> files_of(std::initializer_list<fs::path> paths) {
  std::vector<pl::model::Artifact> out;
  // Only the path is set, and the order given is kept; a path may be absolute or relative.
  for (const auto& p : paths) out.emplace_back().path = p;
  return out;
}

TEST(ReadinessLines, CountFiles) {
  testkit::TempDir t;
  // One file and a sub-folder whose link leads back to the top.
  testkit::write_file(t / "loop/a.txt", "x");
  fs::create_directories(t / "loop/sub");
  // A walk that followed this link without remembering where it had been would count a.txt again
  // on every round.
  fs::create_directory_symlink(t / "loop", t / "loop/sub/up");
  // Nested files, a link to a folder elsewhere (entered once though named
  // twice), a broken link and a folder link to itself.
  for (auto f : {"tree/a", "tree/b/c", "tree/b/d/e", "elsewhere/1", "elsewhere/2"}) testkit::write_file(t / f, "x");
  fs::create_directory_symlink(t / "elsewhere", t / "tree/other");
  // Second name for the same folder: whichever link is met first brings in its two files, and the
  // other must add nothing.
  fs::create_directory_symlink(t / "elsewhere", t / "tree/b/again");
  fs::create_symlink(t / "nowhere", t / "tree/broken");
  fs::create_directory_symlink(t / "tree/b/d", t / "tree/b/d/self");
  // The 5 for tree is a, b/c and b/d/e, plus the two files of elsewhere counted once; the broken
  // link and the self link add nothing. A missing folder and a plain file both give 0 rather than
  // an error. A link given as the starting folder is followed, so loop/sub/up counts the same
  // single file as loop.
  const std::pair<fs::path, uint64_t> cases[] = {
      {t / "loop", 1}, {t / "tree", 5}, {t / "missing", 0}, {t / "tree/a", 0}, {t / "loop/sub/up", 1}};
  for (const auto& [folder, n] : cases) EXPECT_EQ(readiness::count_files(folder), n) << folder;
}

TEST(ReadinessLines, NotCheckedNote) {
  // Zero gives an empty string, and the other notes start with a space, so the result can be
  // appended to a finished sentence without a check.
  EXPECT_EQ(readiness::not_checked_note(0), "");
  EXPECT_EQ(readiness::not_checked_note(1),
            " 1 crate for another system is not downloaded on this computer, so it was not checked.");
  EXPECT_EQ(readiness::not_checked_note(3),
            " 3 crates for other systems are not downloaded on this computer, so they were not checked.");
}

TEST(ReadinessLines, AppleAndMac) {
  struct Case {
    std::vector<pl::model::Target> targets;
    bool apple, mac;
  };
  // Only enabled targets count here: the disabled Mac target leaves both answers false. An iOS or
  // iPadOS target makes a product Apple but not Mac, while an enabled Mac target makes it both.
  const Case cases[] = {
      {{}, false, false},
      {{target(Platform::windows), target(Platform::mac_o_s, false)}, false, false},
      {{target(Platform::i_o_s)}, true, false},
      {{target(Platform::i_pad_o_s)}, true, false},
      {{target(Platform::windows), target(Platform::mac_o_s)}, true, true},
  };
  for (const auto& c : cases) {
    pl::model::Product p;
    p.targets = c.targets;
    EXPECT_EQ(readiness::apple(p), c.apple) << c.targets.size();
    EXPECT_EQ(readiness::mac(p), c.mac) << c.targets.size();
  }
}

TEST(ReadinessLines, CompareFeed) {
  const std::string feed = "https://example.com/app/appcast.xml";
  struct Case {
    std::string_view app;
    std::optional<std::string> feed;
    std::string expected;
  };
  // The three outcomes: no known feed address is skipped, a match is ready, a mismatch is
  // attention. Spaces around the app's address and slashes at its end are dropped before
  // comparing, and the message shows the trimmed form. Letter case is kept, so EXAMPLE.com in the
  // host counts as a different address.
  const Case cases[] = {
      {"https://a.example/x.xml", std::nullopt,
       "\"skipped\" | The app asks https://a.example/x.xml for updates. No destination names a public address for the "
       "feed, so Portlark cannot compare it. | -"},
      {" https://example.com/app/appcast.xml// ", feed,
       "\"ready\" | The app asks " + feed + " for updates, where Portlark publishes the feed. | -"},
      {"https://EXAMPLE.com/app/appcast.xml", feed,
       "\"attention\" | The app asks https://EXAMPLE.com/app/appcast.xml for updates, but Portlark publishes the feed "
       "at " + feed + ". Installed copies would not see this release. | Make SUFeedURL " + feed +
           ", or publish the feed where the app asks."},
  };
  // The last argument names the setting to change and appears only in the action of a mismatch.
  for (const auto& c : cases) EXPECT_EQ(brief(readiness::compare_feed(c.app, c.feed, "SUFeedURL")), c.expected);
  EXPECT_EQ(brief(readiness::compare_feed("https://a.example/x.xml", std::nullopt, "SUFeedURL")),
            "\"skipped\" | The app asks https://a.example/x.xml for updates. No destination names a public address "
            "for the feed, so Portlark cannot compare it. | -");
}

TEST(ReadinessLines, ProjectKeyNote) {
  // The product with no stacks gets the Sparkle wording, with its id placed in the import command;
  // the one with the Tauri stack gets the Tauri wording.
  pl::model::Product sparkle, tauri;
  sparkle.id = "demo";
  tauri.stacks = {Stack::tauri};
  const std::string sentence = "The project's setup file names an update key this Mac lacks.";
  const auto skipped = readiness::item("updater", "Updater key", ReadyState::skipped, "No Tauri or Sparkle updater.");
  const auto blocked = readiness::item("updater", "Updater key", ReadyState::blocked, "bad", "fix");
  // A sentence replaces the detail of a skipped item and raises it to attention, with an action
  // that fits the kind of product.
  EXPECT_EQ(brief(readiness::with_key_note(sparkle, skipped, sentence)),
            "\"attention\" | " + sentence +
                " | Import the Sparkle key the app was released with: portlark update-key demo --import <file> (the "
                "file from Sparkle's generate_keys -x)");
  EXPECT_EQ(brief(readiness::with_key_note(tauri, skipped, sentence)),
            "\"attention\" | " + sentence + " | Import the updater key in Releases");
  // The id must survive the rewrite; brief does not show it, so it is compared on its own.
  EXPECT_EQ(readiness::with_key_note(tauri, skipped, sentence).id, "updater");
  // A blocked item passes through unchanged, since replacing it with an attention line would hide
  // the more serious finding.
  EXPECT_EQ(brief(readiness::with_key_note(sparkle, blocked, sentence)), brief(blocked));
  EXPECT_EQ(brief(readiness::with_key_note(sparkle, skipped, std::nullopt)), brief(skipped));
}

// Products in a temporary folder; the secret store is in memory.
struct Updates : ::testing::Test {
  // Declared before ctx, so it is destroyed after it; the context is opened on a folder inside
  // this one.
  testkit::TempDir dir;
  // Optional because the context comes from a call in SetUp that can fail; it is filled before any
  // test body runs.
  std::optional<pl::Context> ctx;
  pl::model::Product p;

  void SetUp() override {
    ::setenv("PORTLARK_NO_SHELL_PATH", "1", 1);
    auto opened = pl::Context::open_for_tests(dir / "store");
    // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests can dereference
    // ctx without checking it.
    ASSERT_TRUE(opened) << opened.error().display();
    ctx.emplace(std::move(*opened));
    // The same id is used below to make and overwrite keys in the secret store, and it shows up in
    // the expected import commands. Change them together.
    p.id = "demo";
    p.root = dir / "demo";
    fs::create_directories(p.root);
  }
  void github(std::string repo) {
    pl::model::DestinationConfig d;
    d.kind = "github-releases";
    d.label = "GitHub";
    d.settings["repo"] = std::move(repo);
    p.destinations.push_back(d);
  }
  // Runs both steps in order: the key is first judged from the build files and the configuration,
  // then the project's setup file may turn a skipped result into attention.
  std::string updater(const std::vector<pl::model::Artifact>& files) {
    return brief(readiness::with_project_key_note(*ctx, p, readiness::updater_key(*ctx, p, files)));
  }
};

TEST_F(Updates, FeedPresence) {
  struct Case {
    std::vector<pl::model::Target> targets;
    std::vector<Stack> stacks;
    bool line;
  };
  // No line appears when the product has targets, none of them for the Mac, and neither the
  // Electron nor the Tauri stack. Having no targets at all still gives a line, and so does a
  // disabled Mac target, unlike in readiness::mac.
  const Case cases[] = {
      {{target(Platform::windows)}, {}, false},
      {{target(Platform::windows), target(Platform::i_o_s)}, {}, false},
      {{}, {}, true},
      {{target(Platform::windows), target(Platform::mac_o_s, false)}, {}, true},
      {{target(Platform::windows)}, {Stack::electron}, true},
      {{target(Platform::windows)}, {Stack::tauri}, true},
  };
  for (const auto& c : cases) {
    p.targets = c.targets;
    p.stacks = c.stacks;
    EXPECT_EQ(readiness::update_feed(p, {}).has_value(), c.line) << c.targets.size() << " " << c.stacks.size();
  }
}

TEST_F(Updates, SparkleFeedAndKey) {
  p.targets = {target(Platform::mac_o_s)};
  github("acme/app");
  const std::string feed = "https://github.com/acme/app/releases/latest/download/appcast.xml";
  // Holds both a feed address and a key, so it serves the feed cases and, further down, the key
  // cases.
  const fs::path old = app(p.root / "build/Demo.app", {{"SUFeedURL", "https://old.example.com/appcast.xml"},
                                                      {"SUPublicEDKey", "AAAA"}});
  const fs::path right = app(p.root / "build/Right.app", {{"SUFeedURL", feed + "/"}});
  // A key without a feed address still marks the app as using Sparkle, so it gives attention; the
  // plain app has neither and is skipped.
  const fs::path keyed = app(p.root / "build/Keyed.app", {{"SUPublicEDKey", "AAAA"}});
  const fs::path plain = app(p.root / "build/Plain.app", {{"CFBundleName", "Plain"}});
  testkit::write_file(p.root / "build/Demo.zip", "x");
  const std::string sets_no_feed =
      "\"attention\" | The app sets no SUFeedURL in its Info.plist, so it never asks for updates. | Make SUFeedURL " +
      feed + ", or add the destination the app asks.";
  struct Case {
    std::vector<pl::model::Artifact> files;
    std::string expected;
  };
  // The app listed last decides, so adding plain after old changes the result from attention to
  // skipped. Relative paths are resolved against the product's root. An archive, or an app path
  // with nothing on disk, counts as no built app.
  const Case cases[] = {
      {files_of({old, "build/Demo.zip"}),  // the newest app decides; other files are passed over
       "\"attention\" | The app asks https://old.example.com/appcast.xml for updates, but Portlark publishes the feed "
       "at " + feed + ". Installed copies would not see this release. | Make SUFeedURL " + feed +
           ", or publish the feed where the app asks."},
      {files_of({old, "build/Right.app"}),
       "\"ready\" | The app asks " + feed + " for updates, where Portlark publishes the feed. | -"},
      {files_of({keyed}), sets_no_feed},
      {files_of({old, plain}), "\"skipped\" | The app does not use Sparkle, so it has no feed address to check. | -"},
      {files_of({"build/Demo.zip", "build/Gone.app"}),
       "\"skipped\" | Build the app to check the address it asks for updates. | -"},
  };
  for (const auto& c : cases) EXPECT_EQ(brief(readiness::update_feed(p, c.files)), c.expected);
  // With no destination there is no address to suggest, so the finding stays at attention but
  // loses its action.
  p.destinations.clear();
  EXPECT_EQ(brief(readiness::update_feed(p, files_of({keyed}))),
            "\"attention\" | The app sets no SUFeedURL in its Info.plist, so it never asks for updates. | -");

  // The key: the older app with a key decides when the newer has none.
  const std::string import =
      " | Import the Sparkle key the app was released with: portlark update-key demo --import <file> (the file from "
      "Sparkle's generate_keys -x)";
  EXPECT_EQ(updater(files_of({plain})), "\"skipped\" | No Tauri or Sparkle updater. | -");
  // The project's setup file names a Sparkle key this Mac lacks.
  testkit::write_file(pl::flow::project_setup::file_path(p.root), R"({"schema":1,"update_keys":{"sparkle":"AAAA"}})");
  EXPECT_EQ(updater(files_of({plain})), "\"attention\" | Updates are signed with a key that is not on this computer." + import);
  // Removed so that the following results come from the key in the app alone.
  fs::remove(pl::flow::project_setup::file_path(p.root));
  EXPECT_EQ(updater(files_of({old, plain})),
            "\"blocked\" | The app trusts a Sparkle key (SUPublicEDKey) that Portlark does not hold, so it cannot sign "
            "an update the installed copies would accept." + import);
  // Returns the public key and leaves the pair in the secret store. From here the old app's key is
  // a different key rather than one with nothing held to compare it to, and the message changes
  // accordingly.
  auto made = pl::sparkle::sparkle_keypair(ctx->secrets, "demo");
  ASSERT_TRUE(made) << made.error().display();
  EXPECT_EQ(updater(files_of({old})),
            "\"blocked\" | The app trusts a different Sparkle key (SUPublicEDKey) than the one Portlark signs with, so "
            "installed copies would reject the update." + import);
  const fs::path trusting = app(p.root / "build/Trusting.app", {{"SUPublicEDKey", *made}});
  EXPECT_EQ(updater(files_of({trusting, plain})),
            "\"ready\" | Portlark signs updates with the Sparkle key the app trusts. | -");
  // Overwrites the stored key with text that cannot be decoded, to reach the failure path.
  ASSERT_TRUE(ctx->secrets.set(pl::sparkle::sparkle_account("demo"), "not base64!"));
  const std::string broken = updater(files_of({trusting}));
  // The error's wording is left open. The fixed start is 12 characters and the end 4, so a length
  // above 20 demands a detail of at least 5 characters.
  EXPECT_TRUE(broken.starts_with("\"blocked\" | ") && broken.ends_with(" | -") && broken.size() > 20) << broken;
}

TEST_F(Updates, TauriFeedAndKey) {
  const fs::path conf = p.root / "src-tauri/tauri.conf.json";
  auto configure = [&](std::string_view updater_json) {
    // Doubled braces are literal braces in fmt, so this writes {"plugins":{"updater":...}} around
    // the given JSON. Each call replaces the whole file, and nothing carries over from the
    // previous configuration.
    testkit::write_file(conf, fmt::format(R"({{"plugins":{{"updater":{}}}}})", updater_json));
  };
  p.targets = {target(Platform::mac_o_s)};
  github("acme/app");
  const std::string feed = "https://github.com/acme/app/releases/latest/download/latest.json";

  // Not a Tauri product by its stacks, but its configuration names a key:
  // judged as Tauri for the key, as Sparkle for the feed.
  auto config_form = pl::release::tauri::tauri_keypair(ctx->secrets, "demo");
  ASSERT_TRUE(config_form) << config_form.error().display();
  configure(fmt::format(R"({{"pubkey":"{}","endpoints":[]}})", *config_form));
  EXPECT_EQ(updater({}), "\"ready\" | Portlark signs updates with the key tauri.conf.json trusts. | -");
  EXPECT_EQ(brief(readiness::update_feed(p, {})),
            "\"skipped\" | Build the app to check the address it asks for updates. | -");

  // With the stack set, the address is read from tauri.conf.json instead of a built app, so an
  // answer is possible even with no files.
  p.stacks = {Stack::tauri};
  EXPECT_EQ(brief(readiness::update_feed(p, {})),
            "\"attention\" | tauri.conf.json sets no updater endpoints, so the app never asks for updates. | Make an "
            "updater endpoint " + feed + ", or add the destination the app asks.");
  // One matching endpoint is enough, even in second place, and it is the one reported. Its
  // surrounding spaces and closing slash are trimmed first.
  configure(fmt::format(R"({{"pubkey":"{}","endpoints":["https://a.example/x.json"," {}/ "]}})", *config_form, feed));
  EXPECT_EQ(brief(readiness::update_feed(p, {})),
            "\"ready\" | The app asks " + feed + " for updates, where Portlark publishes the feed. | -");

  // A missing pubkey is skipped even though a key pair for this product is already in the store.
  configure(R"({"endpoints":["https://a.example/x.json"]})");
  EXPECT_EQ(updater({}),
            "\"skipped\" | tauri.conf.json sets no updater pubkey; Portlark can make the key in Releases. | -");
  configure(R"({"pubkey":"not a key"})");
  // Only the start and the end are compared, leaving the text between them free.
  const std::string invalid = updater({});
  EXPECT_TRUE(invalid.starts_with("\"blocked\" | The updater pubkey in tauri.conf.json is not a minisign public key"))
      << invalid;
  EXPECT_TRUE(invalid.ends_with(" | Import the updater key in Releases, or build with TAURI_SIGNING_PRIVATE_KEY"));
}

TEST_F(Updates, ElectronFeed) {
  p.stacks = {Stack::electron};
  github("acme/app");
  const std::string feed = "https://github.com/acme/app/releases/latest/download/latest-mac.yml";
  struct Case {
    std::string_view config;  // electron-builder.json; empty for none
    std::string expected;
  };
  const Case cases[] = {
      {"", "\"attention\" | electron-builder sets no publish address, so the app never asks for updates. | Make the "
           "publish url " + feed + ", or add the destination the app asks."},
      {R"({"publish":{"provider":"generic","url":"https://dl.example.com/app//"}})",
       "\"attention\" | The app asks https://dl.example.com/app/latest-mac.yml for updates, but Portlark publishes the "
       "feed at " + feed + ". Installed copies would not see this release. | Make the publish url " + feed +
           ", or publish the feed where the app asks."},
      {R"({"publish":{"provider":"github","owner":"acme","repo":"app"}})",
       "\"ready\" | The app asks " + feed + " for updates, where Portlark publishes the feed. | -"},
      {R"({"publish":{"provider":"s3","bucket":"b"}})",
       "\"skipped\" | electron-builder publishes to s3; Portlark does not compare that address. | -"},
  };
  for (const auto& c : cases) {
    // Clears the previous case's configuration, so an empty config means no file wherever it
    // stands in the list. Removing a file that does not exist is not an error.
    fs::remove(p.root / "electron-builder.json");
    if (!c.config.empty()) testkit::write_file(p.root / "electron-builder.json", std::string(c.config));
    EXPECT_EQ(brief(readiness::update_feed(p, {})), c.expected) << c.config;
  }
}

}  // namespace
