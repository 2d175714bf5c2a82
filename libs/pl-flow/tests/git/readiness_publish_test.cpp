// The readiness report's store, signing, notarization, licence, audit, demo
// asset and destination lines on a stored product, with a fake `security`
// standing in for the Keychain, found from the fixture's home.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "demo_library.hpp"
#include "pl/eco/imports/ramplark.hpp"
#include "pl/eco/imports/showlark.hpp"
#include "pl/flow/readiness.hpp"
#include "pl/flow/signing.hpp"
#include "pl/json/json.hpp"
#include "pl/model/host.hpp"
#include "testkit/scoped_env.hpp"

namespace {

namespace fs = std::filesystem;
namespace readiness = pl::flow::readiness;
using pl::model::Platform;
using readiness::ReadinessItem;

struct ReadyPublish : DemoLibrary {
  testkit::FakeBin bin{dir / "home"};

  void SetUp() override {
    DemoLibrary::SetUp();
    pl::model::Target mac;
    mac.id = mac.name = "mac";
    mac.platform = Platform::mac_o_s;
    product.targets = {mac};
    save();
  }
  void sign(pl::flow::signing::SigningSettings s) {
    ASSERT_TRUE(pl::flow::signing::save_signing_settings(ctx->store, "demo", s));
  }
  // The whole report as JSON.
  std::string report_text() {
    testkit::ScopedEnv scoped(bin.env());
    auto r = readiness::readiness(*ctx, "demo");
    EXPECT_TRUE(r) << r.error().display();
    return r ? pl::json::to_compact(*r) : "";
  }
  std::string notarization(std::chrono::milliseconds limit = readiness::kProfileLimit) {
    testkit::ScopedEnv scoped(bin.env());
    return pl::json::to_compact(readiness::notarization_item(*ctx, *ctx->store.product("demo"), limit));
  }
  // The report, each line as compact JSON by its id.
  std::map<std::string, std::string> report() {
    std::map<std::string, std::string> lines;
    auto v = pl::json::parse_value(report_text());
    if (!v || !v->as_array()) return lines;
    for (const auto& l : *v->as_array()) lines[*l.find("id")->as_string()] = pl::json::to_compact(l);
    return lines;
  }
  static std::string line(std::string_view id, std::string_view title, std::string_view state, std::string_view detail,
                          std::optional<std::string_view> action) {
    return fmt::format(R"({{"id":"{}","title":"{}","state":"{}","detail":{},"action":{}}})", id, title, state,
                       pl::json::to_compact(std::string(detail)),
                       action ? pl::json::to_compact(std::string(*action)) : "null");
  }
  std::string destinations_detail() {
    const std::string text = report_text();
    auto v = pl::json::parse_value(text);
    if (!v || !v->as_array() || v->as_array()->empty()) return text;
    const auto& l = v->as_array()->back();
    const auto* action = l.find("action")->as_string();
    return fmt::format("{} | {}", *l.find("detail")->as_string(), action ? *action : "-");
  }
};

TEST_F(ReadyPublish, AllLinesInOrderAndTheSuggestion) {
  product.targets.clear();  // so This Mac is the only suggestion
  save();
  const std::string text = report_text();
  auto v = pl::json::parse_value(text);
  ASSERT_TRUE(v && v->as_array()) << text;
  std::vector<std::string> ids;
  for (const auto& l : *v->as_array()) {
    ids.push_back(*l.find("id")->as_string());
    if (ids.back() != "destinations") {
      EXPECT_EQ(l.find("suggested"), nullptr) << ids.back();
    }
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"build", "tools", "version", "changelog", "compliance", "signing",
                                           "notarization", "updater", "feed", "dependencies", "ramplark", "assets",
                                           "destinations"}));
  const std::string dest = pl::json::to_compact(v->as_array()->back());
  EXPECT_TRUE(dest.starts_with(
      R"({"id":"destinations","title":"Destinations","state":"attention","detail":"None yet. This computer (test) fits: )"
      R"x(Copies the files to a folder here. No account.","action":"Add This computer (test)","suggested":{)x"))
      << dest;
  EXPECT_EQ(*v->as_array()->back().find("suggested")->find("kind")->as_string(), "this-mac");

  const auto lines = report();
  // The maker's other apps are said for what they are where they are named.
  EXPECT_EQ(lines.at("ramplark"),
            line("ramplark", "Ramplark audit", "skipped",
                 "No Ramplark report imported (Ramplark is Tovik Labs' app that audits web sites).",
                 "Import a Ramplark report"));
  EXPECT_EQ(lines.at("assets"),
            line("assets", "Demo assets", "skipped",
                 "No video or screenshots imported (Showlark, Tovik Labs' app for demo films, makes them).",
                 "Import a Showlark project"));
  EXPECT_EQ(lines.at("dependencies"), line("dependencies", "Dependency licences", "ready",
                                           "No GPL, AGPL or unknown licences found.", std::nullopt));
  EXPECT_EQ(lines.at("updater"), line("updater", "Updater key", "skipped", "No Tauri or Sparkle updater.", std::nullopt));
}

// Every warning the store checks count is named, so the text and the JSON
// show what to look at.
TEST_F(ReadyPublish, StoreCheckWarningsAreNamed) {
  product.targets[0].platform = Platform::web;
  save();
  testkit::write_file(repo.dir() / "index.html",
                      R"(<title>Shop</title><meta name="description" content="A shop.">)");
  EXPECT_EQ(report().at("compliance"),
            line("compliance", "Store checks", "attention",
                 "1 warning, nothing failed: No share preview: og:title and og:image make a card when the link is "
                 "shared.",
                 "Look at the warnings"));
  testkit::write_file(repo.dir() / "index.html", "<p>hi</p>");
  EXPECT_EQ(report().at("compliance"),
            line("compliance", "Store checks", "attention",
                 "3 warnings, nothing failed: No page title: index.html. No meta description: Search results and "
                 "link previews use it. No share preview: og:title and og:image make a card when the link is shared.",
                 "Look at the warnings"));
}

// A warning whose detail repeats what its title says is missing names the
// sizes once: "Some icon sizes are missing (16, 32, 48)", not "…missing: Missing: …".
TEST_F(ReadyPublish, MissingIconSizesAreNamedOnce) {
  product.targets[0].platform = Platform::browser_extension;
  save();
  testkit::write_file(repo.dir() / "manifest.json",
                      R"({"manifest_version":3,"name":"Demo","version":"1.0.0","icons":{"128":"i.png"}})");
  const std::string compliance = report().at("compliance");
  EXPECT_NE(compliance.find("Some icon sizes are missing (16, 32, 48)."), std::string::npos) << compliance;
  EXPECT_EQ(compliance.find("Missing:"), std::string::npos) << compliance;
}

TEST_F(ReadyPublish, Notarization) {
  using pl::package::ApiKey;
  using pl::package::KeychainProfile;
  const std::string setup = "Add the App Store Connect Team key in Accounts, or a notarytool profile in Settings, Signing";
  testkit::write_file(dir / "AuthKey.p8", "key");
  struct Case {
    std::optional<pl::package::NotaryAuth> notary;
    std::optional<std::string> security;  // the fake's body; none: no `security` at all
    std::string expected;
  };
  const Case cases[] = {
      {KeychainProfile{" p"}, "exit 0",
       line("notarization", "Notarization", "ready", R"(Notarizes with the notarytool profile " p".)", std::nullopt)},
      {KeychainProfile{"p"}, "exit 44",
       line("notarization", "Notarization", "attention", R"(The notarytool profile "p" is not in this computer's keyring.)",
            "Make the notarytool profile in Settings, Signing")},
      {KeychainProfile{"p"}, std::nullopt,
       line("notarization", "Notarization", "ready", R"(Notarizes with the notarytool profile "p" (not checked).)",
            std::nullopt)},
      {KeychainProfile{"p"}, "sleep 20",
       line("notarization", "Notarization", "ready", R"(Notarizes with the notarytool profile "p" (not checked).)",
            std::nullopt)},
      {std::nullopt, std::nullopt,
       line("notarization", "Notarization", "attention",
            "Notarization is not set up, so macOS will block the app on other Macs.", setup)},
      {ApiKey{"K1", "I1", dir / "AuthKey.p8"}, std::nullopt,
       line("notarization", "Notarization", "ready",
            "Notarizes with the API key K1 from a file. Move it to Accounts so uploads and notarization share one key.",
            std::nullopt)},
      {ApiKey{"K1", "I1", dir / "gone.p8"}, std::nullopt,
       line("notarization", "Notarization", "attention", fmt::format("The API key file {} is gone.", (dir / "gone.p8").string()),
            setup)},
  };
  for (const auto& c : cases) {
    fs::remove(bin.bin_dir() / "security");
    if (c.security) bin.add("security", *c.security);
    pl::flow::signing::SigningSettings s;
    s.notary = c.notary;
    sign(s);
    EXPECT_EQ(notarization(std::chrono::milliseconds(300)), c.expected);
  }
  const auto calls = bin.calls("security");
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.front(), (std::vector<std::string>{"find-generic-password", "-a",
                                                     "com.apple.gke.notary.tool.saved-creds.p"}));

  // An iOS app is signed but never notarized.
  product.targets[0].platform = Platform::i_o_s;
  save();
  EXPECT_EQ(notarization(), line("notarization", "Notarization", "skipped", "No macOS app.", std::nullopt));
}

TEST_F(ReadyPublish, AdHocSigningIsNotLookedUp) {
  bin.add("security", "exit 1");
  pl::flow::signing::SigningSettings s;
  s.identity = " - ";
  sign(s);
  const auto ad_hoc = report().at("signing");
  EXPECT_TRUE(bin.calls("security").empty()) << ad_hoc;
  s.identity = "Developer ID Application: Acme";
  sign(s);
  const auto listed = report().at("signing");
  EXPECT_NE(listed, ad_hoc);
  ASSERT_FALSE(bin.calls("security").empty());
  EXPECT_EQ(bin.calls("security").front(), (std::vector<std::string>{"find-identity", "-p", "codesigning"}));
}

TEST_F(ReadyPublish, AuditAndDemoAssets) {
  namespace ramplark = pl::eco::ramplark;
  ramplark::AuditSummary audit;
  audit.source = "report.json";
  audit.verdict = "Not ready";
  audit.ready = false;
  ASSERT_TRUE(ramplark::save_audit(ctx->store, "demo", audit));
  const auto not_ready = report().at("ramplark");
  EXPECT_NE(not_ready.find(R"("state":"blocked")"), std::string::npos) << not_ready;
  EXPECT_NE(not_ready.find(R"("action":"Open the Ramplark report for the reason, then check again"})"), std::string::npos)
      << not_ready;

  audit.findings.push_back({"High", "a11y", "Missing labels", {}, {}, {}, {}});
  ASSERT_TRUE(ramplark::save_audit(ctx->store, "demo", audit));
  EXPECT_NE(report().at("ramplark").find(R"("action":"Fix the findings in the report, then check again in Ramplark"})"),
            std::string::npos);

  audit.ready = true;
  audit.verdict = "Ready";
  audit.counts["high"] = 1;
  ASSERT_TRUE(ramplark::save_audit(ctx->store, "demo", audit));
  EXPECT_NE(report().at("ramplark").find(R"("state":"attention")"), std::string::npos);

  const fs::path assets = pl::eco::showlark::assets_dir(ctx->store, "demo");
  testkit::write_file(assets / "film.mp4", "x");
  testkit::write_file(assets / "stills/1.png", "x");
  fs::create_directory_symlink(assets, assets / "stills/loop");
  EXPECT_EQ(report().at("assets"), line("assets", "Demo assets", "ready", "2 files from Showlark.", std::nullopt));
}

TEST_F(ReadyPublish, Destinations) {
  bin.add("gh", "echo acme");  // installed and signed in as acme
  testkit::write_file(repo.dir() / "package.json", R"({"name":"demo","repository":"github:acme/app"})");
  auto dest = [](std::string kind, std::string label, std::map<std::string, std::string> settings) {
    pl::model::DestinationConfig d;
    d.kind = std::move(kind);
    d.label = std::move(label);
    d.settings = std::move(settings);
    return d;
  };
  const auto here = dest("this-mac", "Shelf", {{"folder", (dir / "shelf").string()}});
  struct Case {
    std::vector<pl::model::DestinationConfig> list;
    std::string expected;
  };
  const auto github = [&](std::string repo) { return dest("github-releases", "GitHub", {{"repo", std::move(repo)}}); };
  const Case cases[] = {
      {{here}, "1 destination set up. | -"},
      {{here, github("ACME/App")}, "2 destinations set up. | -"},
      {{github(" acme/other "), here},
       "package.json names acme/app; this publishes to acme/other. | Check the repository of the destination"},
      {{here, dest("github-releases", "", {})}, "GitHub Releases needs Repository | Finish setting up the destinations"},
      {{here, dest("nope", "Mystery", {})}, "Mystery (unknown kind nope) | Finish setting up the destinations"},
      {{here, dest("nope", "Mystery", {}), github("acme/other")},
       "Mystery (unknown kind nope). package.json names acme/app; this publishes to acme/other. | Finish setting up "
       "the destinations"},
  };
  for (const auto& c : cases) {
    product.destinations = c.list;
    save();
    EXPECT_EQ(destinations_detail(), c.expected);
  }
  // Off a Mac no install brings a program that only macOS has.
  if (pl::model::this_host() != pl::model::Host::mac) {
    product.destinations = {here, dest("command", "Notarize", {{"commands", "xcrun notarytool submit {files}"}})};
    save();
    EXPECT_EQ(destinations_detail(), "Notarize needs xcrun (only with macOS) | Finish setting up the destinations");
  }
  // With a prerelease version, a stable destination says the channel it goes out on.
  product.destinations = {here, dest("this-mac", "Beta shelf", {{"folder", (dir / "beta").string()}})};
  product.destinations[1].channel = pl::model::Channel::beta;
  save();
  testkit::write_file(repo.dir() / "VERSION", "1.0.1-beta.1\n");
  const std::string note =
      "1.0.1-beta.1 is a prerelease version, so it goes out as a beta, not as the latest stable release.";
  EXPECT_EQ(destinations_detail(), "2 destinations set up. " + note + " | -");
  const auto lines = report();
  EXPECT_NE(lines.at("destinations")
                .find(R"("goes_out":[{"destination":"Shelf","channel":"beta","note":")" + note +
                      R"("},{"destination":"Beta shelf","channel":"beta"}])"),
            std::string::npos)
      << lines.at("destinations");
  testkit::write_file(repo.dir() / "VERSION", "1.0.1\n");
  EXPECT_EQ(destinations_detail(), "2 destinations set up. | -");
  std::filesystem::remove(repo.dir() / "VERSION");

  // A saved key its service refused blocks until a new one is saved.
  bin.add("netlify", "true");
  product.destinations = {here, dest("netlify", "Site host", {{"site_id", "abc"}})};
  save();
  ASSERT_TRUE(ctx->secrets.set("netlify:token", "wrong"));
  EXPECT_EQ(destinations_detail(), "2 destinations set up. | -");
  ASSERT_TRUE(ctx->secrets.mark_refused("netlify:token", "Token refused by Netlify."));
  EXPECT_EQ(destinations_detail(), "Site host needs a new Netlify personal access token | Save a new key in Accounts");
  ASSERT_TRUE(ctx->secrets.set("netlify:token", "right"));
  EXPECT_EQ(destinations_detail(), "2 destinations set up. | -");
}

}  // namespace
