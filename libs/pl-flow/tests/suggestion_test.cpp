// Destination suggestions from given facts: the rules and their order, remote
// addresses and manifests, adding by kind, and what a destination still needs.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "pl/flow/suggestion.hpp"
#include "pl/json/json.hpp"
#include "pl/model/host.hpp"
#include "pl/library/context.hpp"
#include "pl/publish/destination.hpp"
#include "pl/publish/logins.hpp"
#include "pl/publish/registry.hpp"
#include "pl/store/durable.hpp"
#include "testkit/testkit.hpp"

namespace {

namespace fs = std::filesystem;
namespace dest = pl::flow::destinations;
namespace model = pl::model;
using model::Platform;
using model::Stack;
using pl::publish::Requirement;
using testkit::write_file;

// The crate registry kind for a build that does not have it yet.
struct CratesDouble final : pl::publish::Destination {
  // The kind is the key that Bench looks up before registering the double, so the two spellings
  // must agree. The name is what the expected crate label is built on when the double is in use.
  pl::publish::DestinationInfo info() const override {
    pl::publish::DestinationInfo d;
    d.kind = "crates-io";
    d.name = "crates.io";
    return d;
  }
  // These tests list, add and describe destinations but never publish, so planning and execution
  // answer with an error instead of pretending to work.
  pl::Result<pl::approvals::Plan> plan(const pl::publish::PublishInput&) const override {
    return std::unexpected(pl::msg("test double"));
  }
  pl::Result<pl::publish::PublishResult> execute(const pl::publish::PublishInput&, pl::secrets::Secrets&,
                                                 pl::jobs::JobCtx&) const override {
    return std::unexpected(pl::msg("test double"));
  }
};
// A plain function rather than a lambda at the call site, because Bench hands its address to the
// registry as a factory.
std::unique_ptr<pl::publish::Destination> make_crates() { return std::make_unique<CratesDouble>(); }

// The defaults lead to the repository owner/app and, for a new Homebrew tap, owner/homebrew-tap.
// Those strings recur in the expected values below, so changing a default breaks many cases.
dest::Facts on_github(std::string owner = "owner", std::string repo = "app") {
  dest::Facts f;
  f.github = pl::detect::source::GitHubRepo{std::move(owner), std::move(repo)};
  return f;
}
// A remote that is not on GitHub: f.github stays empty. Pass nullopt as the path for a host that
// is known without a usable group/name.
dest::Facts at(std::string host, std::optional<std::string> path) {
  dest::Facts f;
  f.host = std::move(host);
  f.path = std::move(path);
  return f;
}
// The origin is written as "file (key)". Reasons shown to the user keep only the file:
// ".goreleaser.yaml (release.github)" turns into "(from .goreleaser.yaml)".
pl::detect::existing::Found found(std::string value, std::string origin) { return {std::move(value), std::move(origin)}; }
using Existing = pl::detect::existing::ExistingSetup;
// The facts with one value the release files name.
dest::Facts from_files(std::optional<pl::detect::existing::Found> Existing::*member, std::string value,
                       std::string origin, dest::Facts f = {}) {
  // The pointer to member picks which field of the existing setup is filled, so one helper serves
  // the repository, tap, feed address, bucket and bundle id. Facts passed in are kept, which lets
  // a case combine a GitHub remote with a found tap.
  f.existing.*member = found(std::move(value), std::move(origin));
  return f;
}

// Each target gets the same id and name "t", so a product built with this helper should hold one
// target at a time, as the cases here do.
model::Target target(Platform platform, Stack stack = Stack::other, std::vector<std::string> outputs = {}) {
  model::Target t;
  t.id = t.name = "t";
  t.platform = platform;
  t.stack = stack;
  t.outputs = std::move(outputs);
  return t;
}

// Success gives an empty string, so a comparison with expected error text also fails when the call
// unexpectedly worked, and the text can be streamed into a failure message either way.
std::string error_of(const auto& r) { return r ? "" : r.error().display(); }

// A product in a temporary folder on a temporary store.
struct Bench {
  // Must stay above ctx: members are initialised in declaration order, and the store is opened
  // inside this folder. Destruction runs the other way, so the context goes before the folder
  // does.
  testkit::TempDir t;
  pl::Context ctx = *pl::Context::open_for_tests(t / "store");
  model::Product p;

  Bench() {
    // The constructor runs for each test and again for each table case, so the lookup keeps the
    // double from being appended repeatedly. It also leaves a crates-io kind that is already
    // registered in place.
    if (!pl::publish::registry::destination("crates-io")) pl::publish::registry::hook::append(&make_crates);
    p.id = "demo";
    // The space and capitals are deliberate: the Cloudflare case expects the project name "my-app"
    // to be derived from this.
    p.name = "My App";
    p.root = t / "app";
    p.added = "2024-01-01T00:00:00Z";
    fs::create_directories(p.root);
  }
  // Needed before any call that finds the product by id, such as add_kind_with. Listing does not
  // need it.
  void save() { EXPECT_TRUE(ctx.store.save_product(p)); }
  // Passes the product held in memory, so a change to p shows in the next call without saving.
  std::vector<dest::Suggestion> list(const dest::Facts& f = {}) { return dest::suggest_with(ctx, p, f); }
  // "kind|label" of each suggestion.
  std::vector<std::string> shown(const dest::Facts& f = {}) {
    std::vector<std::string> out;
    for (const auto& s : list(f)) out.push_back(s.kind + "|" + s.label);
    return out;
  }
  const dest::Suggestion& first(const std::vector<dest::Suggestion>& l, std::string_view kind) {
    // The result refers into the given list. Keep the list in a variable, or copy the result
    // within the same statement when the list is a temporary.
    for (const auto& s : l)
      if (s.kind == kind) return s;
    // Records the failure without stopping the test. The checks that follow then compare against
    // the first suggestion and will usually fail too.
    ADD_FAILURE() << "no " << kind;
    return l.front();
  }
  // A finished packaging job of the product with these files.
  void packaged(std::vector<std::pair<std::string, Platform>> files) {
    // Writes the record straight into the jobs folder of the store that ctx has open, without
    // running a job. The artifact paths are only named; no such files are created.
    pl::jobs::JobRecord r;
    // The id is fixed, so a second call overwrites the first record instead of adding another job.
    // The Windows test relies on this to swap one set of files for another.
    r.id = "1700000001-00000001";
    r.product_id = p.id;
    r.kind = pl::jobs::JobKind::package;
    r.title = "t";
    r.state = pl::jobs::JobState::succeeded;
    r.created = "2026-01-01T00:00:01Z";
    // The kind doubles as the file extension: "msi" gives the path out.msi.
    for (auto& [kind, platform] : files) r.artifacts.push_back({t / ("out." + kind), kind, platform, 1, {}});
    EXPECT_TRUE(pl::store::write_json(t / "store/jobs" / (r.id + ".json"), r));
  }
};

// Bench is a separate base so that the table tests can also create one per case, apart from the
// fixture's own.
struct Suggestions : ::testing::Test, Bench {};

TEST_F(Suggestions, AnEmptyProductGetsOnlyThisMacUntilItHasIt) {
  auto l = list();
  // An assertion rather than an expectation, because the next check reads l[0].
  ASSERT_EQ(l.size(), 1u);
  EXPECT_EQ(pl::json::to_compact(l[0]),
            R"j({"kind":"this-mac","label":"This computer (test)","why":"Copies the files to a folder here. No account.",)j"
            R"j("needs":[],"config":{"kind":"this-mac","label":"This computer (test)","settings":{},"environment":"",)j"
            R"j("channel":"stable"}})j");
  // The label differs from the suggested one, yet the suggestion disappears: for this kind, having
  // the kind is enough.
  p.destinations.push_back(dest::config("this-mac", "Mine", {}));
  EXPECT_TRUE(list().empty());
}

TEST_F(Suggestions, RulesInOrder) {
  // The setup shapes a new product, the facts stand for what was detected, and expected is the
  // full list as "kind|label", in order.
  struct Case {
    std::string name;
    std::function<void(Bench&)> setup;
    dest::Facts facts;
    std::vector<std::string> expected;
  };
  // The two remotes outside GitHub differ on purpose. A host such as gitlab.example.com brings a
  // GitLab page, and the linux files add a GitHub page with no repository in its label. With
  // git.example.com and no targets, neither page is offered.
  const std::vector<Case> cases = {
      {"mac app on GitHub",
       [](Bench& s) { s.p.targets = {target(Platform::mac_o_s)}; },
       on_github(),
       {"github-releases|GitHub Releases (owner/app)", "homebrew|Homebrew tap (owner/homebrew-tap)",
        "this-mac|This computer (test)"}},
      {"mac app whose GitHub release page is there",
       [](Bench& s) {
         s.p.targets = {target(Platform::mac_o_s)};
         // Only the release page drops out of the list. The tap is still suggested, and its name
         // still comes from the owner of the remote.
         s.p.destinations = {dest::config("github-releases", "Mine", {{"repo", "owner/app"}})};
       },
       on_github(),
       {"homebrew|Homebrew tap (owner/homebrew-tap)", "this-mac|This computer (test)"}},
      {"self-hosted GitLab, linux files",
       [](Bench& s) { s.p.targets = {target(Platform::linux)}; },
       at("gitlab.example.com", "group/app"),
       {"gitlab-releases|GitLab Releases (group/app)", "github-releases|GitHub Releases", "this-mac|This computer (test)"}},
      {"remote elsewhere, no files: no release page asked for",
       [](Bench&) {},
       at("git.example.com", "group/app"),
       {"this-mac|This computer (test)"}},
      {"Next.js server", [](Bench& s) { s.p.targets = {target(Platform::web, Stack::next_js, {".next/"})}; },
       {},
       {"vercel|Vercel", "this-mac|This computer (test)"}},
      {"static site",
       [](Bench& s) {
         s.p.targets = {target(Platform::web, Stack::static_site)};
         s.p.stacks = {Stack::static_site};
       },
       {},
       {"netlify|Netlify", "vercel|Vercel", "cloudflare|Cloudflare Pages", "this-mac|This computer (test)"}},
      {"extension",
       [](Bench& s) { s.p.stacks = {Stack::web_extension}; },
       {},
       {"chrome-web-store|Chrome Web Store", "firefox|Firefox Add-ons", "edge-addons|Edge Add-ons",
        "this-mac|This computer (test)"}},
      {"public npm package",
       [](Bench& s) {
         s.p.stacks = {Stack::node_package};
         // The package name in the label comes from this manifest, not from the product's own
         // name.
         write_file(s.p.root / "package.json", R"({"name":"left-pad"})");
       },
       {},
       {"npm|npm (left-pad)", "this-mac|This computer (test)"}},
      {"private npm package",
       [](Bench& s) {
         s.p.stacks = {Stack::node_package};
         // npm refuses to publish a package marked private, so the stack alone must not bring the
         // suggestion.
         write_file(s.p.root / "package.json", R"({"name":"left-pad","private":true})");
       },
       {},
       {"this-mac|This computer (test)"}},
      {"crate, PyPI project, unparsable manifests give nothing",
       [](Bench& s) {
         // Three stacks at once show that each manifest is read on its own: the broken
         // package.json costs only the npm suggestion, while the crate and the PyPI project stay.
         s.p.stacks = {Stack::rust_crate, Stack::python_package, Stack::node_package};
         write_file(s.p.root / "Cargo.toml", "[package]\nname = \"tool\"\n");
         write_file(s.p.root / "pyproject.toml", "[project]\nname = \"pytool\"\n");
         write_file(s.p.root / "package.json", "{");
       },
       {},
       {"crates-io|", "pypi|PyPI (pytool)", "this-mac|This computer (test)"}},
      {"crate kept home",
       [](Bench& s) {
         s.p.stacks = {Stack::rust_crate};
         // With publish = false Cargo refuses to publish the crate, so no registry is offered
         // although the stack and the name are there.
         write_file(s.p.root / "Cargo.toml", "[package]\nname = \"tool\"\npublish = false\n");
       },
       {},
       {"this-mac|This computer (test)"}},
      {"Dockerfile",
       [](Bench& s) { write_file(s.p.root / "Dockerfile", "FROM scratch\n"); },
       on_github("Owner", "App"),
       {"github-releases|GitHub Releases (Owner/App)", "docker|Docker image", "this-mac|This computer (test)"}},
      {"iPhone app with a bundle id in fastlane",
       [](Bench& s) { s.p.targets = {target(Platform::i_o_s)}; },
       from_files(&Existing::app_identifier, "com.example.app", "fastlane/Appfile (app_identifier)"),
       {"testflight|TestFlight", "this-mac|This computer (test)"}},
      {"Android app without a remote",
       [](Bench& s) { s.p.targets = {target(Platform::android)}; },
       {},
       {"google-play|Google Play", "github-releases|GitHub Releases", "this-mac|This computer (test)"}},
      {"release files name the repository, the tap and the feed",
       [](Bench& s) { s.p.targets = {target(Platform::mac_o_s)}; },
       [] {
         // There is no remote here, so the repository, tap and feed can come only from the release
         // files. Without a found tap the name would have been made from the owner, as
         // owner/homebrew-tap is in the first case.
         dest::Facts f;
         f.existing.github = found("acme/tool", ".goreleaser.yaml (release.github)");
         f.existing.tap = found("acme/homebrew-tools", ".goreleaser.yaml (brews)");
         f.existing.update_url = found("https://updates.example.com/app", "electron-builder.yml (publish)");
         return f;
       }(),
       {"github-releases|GitHub Releases (acme/tool)", "homebrew|Homebrew tap (acme/homebrew-tools)",
        "server|", "this-mac|This computer (test)"}},
      {"Tauri app without a feed host",
       [](Bench& s) { s.p.stacks = {Stack::tauri}; },
       {},
       {"bucket|Bucket (S3 compatible)", "this-mac|This computer (test)"}},
  };
  for (const Case& c : cases) {
    // Each case gets its own folder and store, so a Dockerfile or manifest written by one setup
    // cannot influence the next.
    Bench fresh;
    c.setup(fresh);
    // A copy, because the cases are const and two entries are completed in place. The table leaves
    // out the names of "server" and "crates-io", since those are looked up. If the crate kind is
    // named crates.io, "crates-io|" becomes "crates-io|crates.io (tool)".
    auto expected = c.expected;
    for (auto& e : expected)
      if (e == "server|") e += dest::name_of("server");
      else if (e == "crates-io|") e += dest::name_of("crates-io") + " (tool)";
    // Comparing whole lists checks the order and also that nothing extra was suggested.
    EXPECT_EQ(fresh.shown(c.facts), expected) << c.name;
  }
}

TEST_F(Suggestions, ReasonsAndPreparedSettings) {
  // Here a case looks at the suggestion of one kind and ignores the rest of the list. Settings are
  // compared as a whole map, so an unexpected extra key fails as well.
  struct Case {
    std::string name;
    std::function<void(Bench&)> setup;
    dest::Facts facts;
    std::string kind;
    std::string why;
    std::map<std::string, std::string> settings;
  };
  // Prepared settings hold only what is needed. The GitLab host is stored for gitlab.example.com
  // but left out for gitlab.com. For the remote Owner/App the image is ghcr.io/owner/app, because
  // image names must be lower case, while the username keeps its capital as Owner.
  const std::vector<Case> cases = {
      {"GitHub remote", [](Bench& s) { s.p.targets = {target(Platform::linux)}; }, on_github(),
       "github-releases", "Your code is on GitHub (owner/app).", {{"repo", "owner/app"}}},
      {"GitLab with the path", [](Bench& s) { s.p.targets = {target(Platform::linux)}; },
       at("gitlab.example.com", "group/app"), "gitlab-releases", "Your code is on gitlab.example.com (group/app).",
       {{"host", "gitlab.example.com"}, {"repo", "group/app"}}},
      {"GitLab's own host", [](Bench&) {}, at("gitlab.com", "group/app"), "gitlab-releases",
       "Your code is on gitlab.com (group/app).", {{"repo", "group/app"}}},
      {"GitLab without a path", [](Bench&) {}, at("gitlab2.corp.example", std::nullopt), "gitlab-releases",
       "Your code is on gitlab2.corp.example.", {{"host", "gitlab2.corp.example"}}},
      {"elsewhere", [](Bench& s) { s.p.targets = {target(Platform::cli)}; }, at("gitea.example.com", "a/b"),
       "github-releases", "Your code is on gitea.example.com; a release here needs a GitHub repository.", {}},
      {"release file's repository",
       [](Bench& s) { s.p.targets = {target(Platform::linux)}; },
       from_files(&Existing::github, "acme/tool", ".goreleaser.yaml (release.github)"),
       "github-releases", "Releases go to acme/tool (from .goreleaser.yaml).", {{"repo", "acme/tool"}}},
      {"Next.js server", [](Bench& s) { s.p.targets = {target(Platform::web, Stack::next_js, {".next"})}; },
       {}, "vercel",
       "This Next.js site runs a server, so Vercel (which runs it) fits. A static host needs output: 'export' in the "
       "Next config.",
       {}},
      {"Next.js export",
       [](Bench& s) {
         // The output folder decides between the two Next.js cases. With ".next" the site counts
         // as a server and goes to Vercel; with "out" and the static stack it counts as an export,
         // and "out" becomes the folder to publish.
         s.p.targets = {target(Platform::web, Stack::next_js, {"out"})};
         s.p.stacks = {Stack::static_site};
       },
       {}, "netlify", "Static files, deployed with the Netlify CLI.", {{"publish_dir", "out"}}},
      {"static site", [](Bench& s) {
         // With no outputs listed and no known build tool, the folder to publish falls back to the
         // product root, ".".
         s.p.targets = {target(Platform::web)};
         s.p.stacks = {Stack::static_site};
       },
       {}, "netlify", "Static files, deployed with the Netlify CLI.", {{"publish_dir", "."}}},
      {"Vite site",
       [](Bench& s) {
         s.p.targets = {target(Platform::web)};
         // Vite in the stacks changes the fallback from "." to "dist", Vite's default output
         // folder, even though the target lists no outputs.
         s.p.stacks = {Stack::static_site, Stack::vite};
       },
       {}, "netlify", "Static files, deployed with the Netlify CLI.", {{"publish_dir", "dist"}}},
      {"Cloudflare project", [](Bench& s) { s.p.targets = {target(Platform::web)}; }, {}, "cloudflare",
       "Static files on Cloudflare's network.", {{"mode", "pages"}, {"project", "my-app"}}},
      {"image on GitHub's registry", [](Bench& s) { s.p.stacks = {Stack::docker}; }, on_github("Owner", "App"),
       "docker", "There is a Dockerfile.", {{"image", "ghcr.io/owner/app"}, {"username", "Owner"}}},
      {"image elsewhere", [](Bench& s) { s.p.stacks = {Stack::docker}; }, {}, "docker",
       "There is a Dockerfile.", {}},
      {"bundle id from fastlane", [](Bench& s) { s.p.targets = {target(Platform::i_pad_o_s)}; },
       from_files(&Existing::app_identifier, "com.example.app", "fastlane/Appfile (app_identifier)"),
       "testflight", "Test builds for your own devices. Bundle ID com.example.app (from fastlane/Appfile).",
       {{"bundle_id", "com.example.app"}}},
      {"the product's own bundle id wins",
       [](Bench& s) {
         s.p.targets = {target(Platform::i_o_s)};
         // The product's own id takes precedence over the one from fastlane. The prepared settings
         // then stay empty and the reason no longer mentions the file.
         s.p.bundle_id = "com.mine.app";
       },
       from_files(&Existing::app_identifier, "com.example.app", "fastlane/Appfile (app_identifier)"),
       "testflight", "Test builds for your own devices.", {}},
      {"found tap", [](Bench& s) { s.p.targets = {target(Platform::cli)}; },
       from_files(&Existing::tap, "owner/homebrew-x", ".goreleaser.yaml (brews)", on_github()),
       "homebrew", "Your tap owner/homebrew-x (from .goreleaser.yaml).", {{"repo", "owner/app"}, {"tap", "owner/homebrew-x"}}},
      {"new tap", [](Bench& s) { s.p.targets = {target(Platform::mac_o_s)}; }, on_github(), "homebrew",
       "Lets people run brew install. Needs a tap repository you create once on GitHub.",
       {{"repo", "owner/app"}, {"tap", "owner/homebrew-tap"}}},
      {"feed address", [](Bench& s) { s.p.targets = {target(Platform::windows)}; },
       from_files(&Existing::update_url, "https://u.example.com/app", "electron-builder.yml (publish)"),
       "server", "Updates are downloaded from https://u.example.com/app (from electron-builder.yml).",
       {{"public_url", "https://u.example.com/app"}}},
      {"found bucket", [](Bench& s) { s.p.stacks = {Stack::electron}; },
       from_files(&Existing::bucket, "my-bucket", "electron-builder.yml (publish)"),
       "bucket", "Your bucket my-bucket (from electron-builder.yml).", {{"bucket", "my-bucket"}}},
      {"any bucket", [](Bench& s) { s.p.targets = {target(Platform::mac_o_s)}; }, {}, "bucket",
       "Your update feed needs a steady public address: a bucket on S3, Cloudflare R2, Backblaze B2 or DigitalOcean "
       "Spaces.",
       {}},
  };
  for (const Case& c : cases) {
    Bench fresh;
    c.setup(fresh);
    // The list needs a name because s refers into it; calling first on a temporary would leave s
    // dangling.
    const auto l = fresh.list(c.facts);
    const auto& s = fresh.first(l, c.kind);
    EXPECT_EQ(s.why, c.why) << c.name;
    EXPECT_EQ(s.config.settings, c.settings) << c.name;
    // Holds for each case: a prepared destination starts on the stable channel.
    EXPECT_EQ(s.config.channel, model::Channel::stable) << c.name;
  }
}

TEST_F(Suggestions, WindowsPackageManagersNeedWindowsFilesAndGitHub) {
  // Two lower case words let the expected values show both ways of deriving a name: "my-app" for
  // the Scoop bucket and "MyApp" for the winget identifier.
  p.name = "my app";
  p.targets = {target(Platform::windows)};
  save();
  // Builds the list again on each call, so it sees whatever packaged has written in the meantime.
  auto kinds = [&](const dest::Facts& f) {
    std::vector<std::string> out;
    for (const auto& s : list(f)) out.push_back(s.kind);
    return out;
  };
  // Neither file counts: the msi is marked for macOS, and the dmg is marked for Windows but is not
  // a Windows package. Both the kind and the platform have to fit.
  packaged({{"msi", Platform::mac_o_s}, {"dmg", Platform::windows}});
  EXPECT_EQ(kinds(on_github("river-labs")), (std::vector<std::string>{"github-releases", "this-mac"}));
  // Replaces the earlier job record, so the only file now on record is a real Windows installer.
  // That alone brings in scoop and winget.
  packaged({{"msi", Platform::windows}});
  const auto l = list(on_github("river-labs"));
  EXPECT_EQ(kinds(on_github("river-labs")),
            (std::vector<std::string>{"github-releases", "scoop", "winget", "this-mac"}));
  EXPECT_EQ(first(l, "scoop").config.settings,
            (std::map<std::string, std::string>{{"bucket", "river-labs/scoop-my-app"}, {"repo", "river-labs/app"}}));
  // Separators are dropped and each word is capitalised: "river-labs" gives RiverLabs, "my app"
  // gives MyApp, and a dot joins them.
  EXPECT_EQ(first(l, "winget").config.settings.at("identifier"), "RiverLabs.MyApp");
  // The msi is still on record, but without a GitHub repository both package managers go away
  // again. The release page stays because the product has a Windows target.
  EXPECT_EQ(kinds({}), (std::vector<std::string>{"github-releases", "this-mac"}));
}

TEST_F(Suggestions, NeedsAndTheGitHubSignIn) {
  p.targets = {target(Platform::linux)};
  dest::Facts f;
  f.existing.github = found("acme/tool", "x (y)");
  // The lookup is marked as done while f.login stays empty, which stands for a person who is
  // signed out.
  f.login_looked_up = true;
  // The plain auto makes a copy, which matters because the list is a temporary that ends with this
  // statement.
  auto gh = first(list(f), "github-releases");
  ASSERT_FALSE(gh.needs.empty());
  EXPECT_EQ(gh.needs.back(), "GitHub sign in");
  // Turns the short labels kept in a suggestion into full needs. The sign in comes back with the
  // kind "tool", not as a secret.
  auto needs = dest::suggestion_needs(ctx, gh, false);
  EXPECT_EQ(needs.back().label, "GitHub sign in");
  EXPECT_EQ(needs.back().kind, "tool");

  f.login = "octo";
  // Takes a copy of the needs for the same reason: a reference would point into the temporary list
  // once the statement ends.
  const auto signed_in = first(list(f), "github-releases").needs;
  EXPECT_EQ(std::count(signed_in.begin(), signed_in.end(), "GitHub sign in"), 0);
  // Without its repository the page needs one.
  auto bare = first(list(), "github-releases");
  // With no facts the page is still suggested for the linux target, but its config has no
  // repository, so the missing setting is listed as a need.
  EXPECT_NE(std::find(bare.needs.begin(), bare.needs.end(), "Repository"), bare.needs.end());

  // A kind that is not registered has no requirements to look up, so the result is empty even
  // though the suggestion itself lists a sign in.
  dest::Suggestion unknown{"no-such-kind", "x", "y", {"GitHub sign in"}, dest::config("no-such-kind", "", {})};
  EXPECT_TRUE(dest::suggestion_needs(ctx, unknown, false).empty());
  EXPECT_TRUE(dest::needs_for(ctx, unknown.config, true).empty());
  EXPECT_TRUE(dest::needs_for(ctx, dest::config("this-mac", "", {}), false).empty());
}

TEST_F(Suggestions, AnswerJsonIsNumberedWithMembersInAlphabeticalOrder) {
  p.targets = {target(Platform::linux)};
  auto answer = dest::suggestions_answer(ctx, list(on_github()), true);
  ASSERT_TRUE(answer.as_array());
  // Stops the test before the entries are indexed. The two are the GitHub page for the linux
  // target and this computer.
  ASSERT_EQ(answer.as_array()->size(), 2u);
  const auto& gh = (*answer.as_array())[0];
  std::vector<std::string> keys;
  // Collects the keys in the order the object holds them, so the comparison covers their order as
  // well as their presence.
  for (const auto& [k, v] : *gh.as_object()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"kind", "label", "needs", "number", "settings", "why"}));
  EXPECT_EQ(pl::json::to_compact(*gh.find("settings")), R"({"repo":"owner/app"})");
  EXPECT_EQ(gh.find("number")->as_u64(), 1u);
  // Numbers start at 1, so the entry at index 1 carries 2.
  EXPECT_EQ((*answer.as_array())[1].find("number")->as_u64(), 2u);
  // A suggestion that needs nothing still has the member, as an empty array.
  EXPECT_EQ(pl::json::to_compact(*(*answer.as_array())[1].find("needs")), "[]");
}

TEST(RemoteAddresses, GitHubOrHostAndPath) {
  struct Case {
    std::string address;
    // An address fills either github, or host with perhaps a path. For a GitHub repository the
    // other two stay empty.
    std::optional<std::string> github, host, path;
  };
  // User info ends at the last "@", so the password "p@ss" does not spoil the host. Hosts are
  // lower cased, ports dropped, and a trailing slash and repeated ".git" removed:
  // GitLab.Example.COM:8443/group/sub/app.git.git/ gives gitlab.example.com and group/sub/app. An
  // alias counts only with a user in front. A path with one segment or a space is dropped while
  // its host is kept, and owner/.repo is not accepted as a GitHub repository, so it is reported as
  // host and path.
  const std::vector<Case> cases = {
      {"git@github.com:owner/app.git", "owner/app", {}, {}},
      {"ssh://git@github.com/owner/app", "owner/app", {}, {}},
      {"https://github.com/owner/app.git", "owner/app", {}, {}},
      {"https://me:p@ss@github.com/owner/app", "owner/app", {}, {}},
      {"https://me:pw@gitlab.example.com/group/app.git", {}, "gitlab.example.com", "group/app"},
      {"https://GitLab.Example.COM:8443/group/sub/app.git.git/", {}, "gitlab.example.com", "group/sub/app"},
      {"git@gitlab.com:group/app.git", {}, "gitlab.com", "group/app"},
      {"ssh://git@gitlab.com:2222/group/app.git", {}, "gitlab.com", "group/app"},
      {"git@work-alias:owner/app.git", {}, "work-alias", "owner/app"},
      {"work-alias:owner/app.git", {}, {}, {}},
      {"https://github.com/", {}, "github.com", {}},
      {"git@github.com:", {}, "github.com", {}},
      {"git@github.com:owner/.repo", {}, "github.com", "owner/.repo"},
      {"/srv/git/app.git", {}, {}, {}},
      {"https://host.example/app.git", {}, "host.example", {}},
      {"https://host.example/group/my app", {}, "host.example", {}},
  };
  for (const Case& c : cases) {
    // New facts for each address, since take_remote writes into the object and values from the
    // previous address would otherwise remain.
    dest::Facts f;
    dest::take_remote(f, c.address);
    std::optional<std::string> github;
    if (f.github) github = f.github->owner + "/" + f.github->repo;
    EXPECT_EQ(github, c.github) << c.address;
    EXPECT_EQ(f.host, c.host) << c.address;
    EXPECT_EQ(f.path, c.path) << c.address;
  }
}

TEST(ManifestRepositories, FormsAndFiles) {
  // Surrounding spaces, a "git+" prefix and the "github:" shorthand are accepted, and a bare o/n
  // means GitHub. The form example.com/n looks the same, but the dot marks its first part as a
  // host, so it gives nothing.
  const std::vector<std::pair<std::string, std::optional<std::string>>> repos = {
      {" git+https://github.com/o/n.git ", "o/n"},
      {"github:o/n", "o/n"},
      {"o/n", "o/n"},
      {"git@github.com:o/n.git", "o/n"},
      {"git+ssh://git@github.com/o/n.git", "o/n"},
      {"https://gitlab.com/o/n", std::nullopt},
      {"example.com/n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, want] : repos) EXPECT_EQ(dest::manifest_repo(text), want) << text;

  testkit::TempDir t;
  EXPECT_TRUE(dest::manifest_repositories(t.path()).empty());
  write_file(t / "Cargo.toml", "[package]\nname = \"x\"\nrepository = \"https://github.com/c/rate\"\n");
  // The object form of the field, where the address is in "url". The string form is covered
  // further down.
  write_file(t / "package.json", R"({"repository":{"type":"git","url":"git+https://github.com/n/pm.git"}})");
  using List = std::vector<std::pair<std::string, std::string>>;
  // The Cargo entry comes before the npm one, and each result names its file.
  EXPECT_EQ(dest::manifest_repositories(t.path()), (List{{"Cargo.toml", "c/rate"}, {"package.json", "n/pm"}}));
  // The package inherits the field from its workspace, so the value has to be taken from
  // [workspace.package], here w/s.
  write_file(t / "Cargo.toml",
             "[package]\nname = \"x\"\nrepository.workspace = true\n"
             "[workspace.package]\nrepository = \"https://github.com/w/s\"\n");
  write_file(t / "package.json", R"({"repository":"github:n/short"})");
  EXPECT_EQ(dest::manifest_repositories(t.path()), (List{{"Cargo.toml", "w/s"}, {"package.json", "n/short"}}));
  // Broken TOML here and a number as the repository in the next file: both are passed over and
  // leave an empty list rather than an error.
  write_file(t / "Cargo.toml", "[package\n");
  write_file(t / "package.json", R"({"repository":7})");
  EXPECT_TRUE(dest::manifest_repositories(t.path()).empty());
}

TEST_F(Suggestions, AddingByKind) {
  p.targets = {target(Platform::linux)};
  p.destinations = {dest::config("github-releases", "Mine", {{"repo", "owner/app"}})};
  // add_kind_with is given only the id "demo", so the product and its existing destination must be
  // in the store first.
  save();
  struct Case {
    std::string kind;
    dest::Overrides overrides;
    bool agent;
    // The beginning of the expected message, not all of it. When it is set, the loop does not look
    // at the note, label or settings.
    std::string error;
    std::optional<std::string> note;
    std::string label;
    std::map<std::string, std::string> settings;
  };
  // The cases share one stored product, so their order matters. The kind is trimmed and lower
  // cased before matching. An override may use the setting's label, so "Repository" ends up under
  // the key repo; a different repository then makes a second GitHub destination instead of
  // changing "Mine".
  const std::vector<Case> cases = {
      // Already there with its suggested settings: the same destination, no note.
      {" GitHub-Releases ", {}, false, "", std::nullopt, "Mine", {{"repo", "owner/app"}}},
      {"github-releases", {{"Repository", "o/x"}}, true, "", std::nullopt, "GitHub Releases (o/x)", {{"repo", "o/x"}}},
      {"netlify", {{"site_id", "abc"}}, false, "", "Netlify was not suggested for this product; check it fits.",
       "Netlify", {{"site_id", "abc"}}},
      {"command", {}, true, "Your own command is set up by the person", std::nullopt, "", {}},
      {"nope", {}, false, "Portlark does not know the destination nope.", std::nullopt, "", {}},
      {"this-mac", {{"repo", "not a repo"}}, false, "\"not a repo\" is not a repository.", std::nullopt, "", {}},
  };
  for (const Case& c : cases) {
    auto added = dest::add_kind_with(ctx, "demo", c.kind, c.overrides, on_github(), c.agent);
    if (!c.error.empty()) {
      // If the call succeeded by mistake, error_of gives an empty string, which does not start
      // with the expected text, so the check still fails.
      EXPECT_TRUE(error_of(added).starts_with(c.error)) << c.kind << ": " << error_of(added);
      continue;
    }
    ASSERT_TRUE(added) << c.kind << ": " << error_of(added);
    EXPECT_EQ(added->note, c.note) << c.kind;
    // The index points into the product returned by the call, whether the destination was added or
    // was already there. The fixture's p is not updated.
    const auto& d = added->product.destinations.at(added->index);
    EXPECT_EQ(d.label, c.label) << c.kind;
    EXPECT_EQ(d.settings, c.settings) << c.kind;
  }
  // One destination at the start, plus the second GitHub page and Netlify. The matching first case
  // reuses "Mine", and the refused cases leave nothing behind.
  EXPECT_EQ(ctx.store.product("demo")->destinations.size(), 3u);
  EXPECT_EQ(error_of(dest::add_kind_with(ctx, "gone", "this-mac", {}, {}, false)).empty(), false);
}

TEST(Needs, BothWordings) {
  struct Case {
    Requirement requirement;
    // A person is told the command and the place in the app. For a secret, the agent wording names
    // only the app, because the person has to enter it there.
    std::string person, agent;
  };
  // Where the window is on this machine, secrets may be stored in it too.
  pl::model::use_app_here(true);
  // Later checks pick entries by position (0, 2, 3 and 4), so add new cases at the end. The start
  // of a secret's key decides where the app asks for it: "command:..." leads to the destination's
  // setup, "github:token" to Accounts.
  const std::vector<Case> cases = {
      {Requirement::secret("github:token", "GitHub token", "h"),
       "GitHub token (portlark accounts set github:token, or in the app: Accounts)",
       "GitHub token (in the app: Accounts)"},
      {Requirement::secret("command:abc:KEY", "Key", "h"),
       "Key (portlark accounts set command:abc:KEY, or in the app: the destination's setup)",
       "Key (in the app: the destination's setup)"},
      {Requirement::setting("repo", "Repository", "h"), "Repository (--set repo=...)",
       "Repository (settings: {repo: ...})"},
      {Requirement::tool("gh", "GitHub CLI", "brew install gh"), "GitHub CLI (brew install gh)",
       "GitHub CLI (brew install gh)"},
      {pl::publish::logins::github_sign_in(),
       "GitHub sign in (gh auth login, or portlark accounts set github:token)",
       "GitHub sign in (gh auth login, or add a token in the app: Accounts)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(dest::need_of(c.requirement, false).text(), c.person);
    EXPECT_EQ(dest::need_of(c.requirement, true).text(), c.agent);
    // Only the wording depends on the reader; the key stays the same.
    EXPECT_EQ(dest::need_of(c.requirement, true).key, c.requirement.key);
  }
  EXPECT_EQ(pl::json::to_compact(dest::need_of(cases[2].requirement, false)),
            R"({"label":"Repository","kind":"setting","key":"repo","how":"--set repo=..."})");

  // A secret and a setting together, so the message must list both and then close with one
  // sentence of advice for each sort.
  const std::vector<dest::Need> two = {dest::need_of(cases[0].requirement, false),
                                       dest::need_of(cases[2].requirement, false)};
  EXPECT_EQ(dest::still_needs(two, false, "demo", 1),
            "Still needs: GitHub token (portlark accounts set github:token, or in the app: Accounts), Repository "
            "(--set repo=...). Set settings with `portlark destinations set demo 1 --set key=value`. Secrets are "
            "stored with `portlark accounts set <key>` or by the person in the Portlark app (Accounts).");
  const std::vector<dest::Need> for_agent = {dest::need_of(cases[0].requirement, true),
                                             dest::need_of(cases[2].requirement, true)};
  // The agent is pointed to add_destination with the destination's number, where a person gets a
  // command line with the product id and that number.
  EXPECT_EQ(dest::still_needs(for_agent, true, "demo", 2),
            "Still needs: GitHub token (in the app: Accounts), Repository (settings: {repo: ...}). Set settings with "
            "add_destination with destination 2 and settings. Secrets are added by the person in the Portlark app "
            "(Accounts).");
  // The sign in already says how to do it, so no closing advice follows, unlike the tool in the
  // next check.
  EXPECT_EQ(dest::still_needs({dest::need_of(cases[4].requirement, false)}, false, "demo", 1),
            "Still needs: GitHub sign in (gh auth login, or portlark accounts set github:token).");
  EXPECT_EQ(dest::still_needs({dest::need_of(cases[3].requirement, false)}, false, "demo", 1),
            "Still needs: GitHub CLI (brew install gh). Missing tools are installed as shown.");
  if (pl::model::this_host() != pl::model::Host::mac)  // no install brings it here
    EXPECT_EQ(dest::still_needs({dest::need_of(pl::publish::Requirement::tool("xcrun", "xcrun", "Needs macOS."), false)},
                                false, "demo", 1),
              "Still needs: xcrun (Needs macOS.).");

  // Without it, only the command line.
  pl::model::use_app_here(false);
  // The app switch is read when the text is made, so the same requirement from the table now gives
  // a wording without the app.
  EXPECT_EQ(dest::still_needs({dest::need_of(cases[0].requirement, false)}, false, "demo", 1),
            "Still needs: GitHub token (portlark accounts set github:token). Secrets are stored with `portlark "
            "accounts set <key>`.");
  // With no app to enter the secret in, the agent text still leaves that step to the person, who
  // runs the command in their own terminal.
  EXPECT_EQ(dest::still_needs({dest::need_of(cases[0].requirement, true)}, true, "demo", 2),
            "Still needs: GitHub token (the person runs portlark accounts set github:token). Secrets are added by the "
            "person, with `portlark accounts set <key>` in their own terminal.");
  EXPECT_EQ(dest::need_of(pl::publish::logins::github_sign_in(), true).text(), "GitHub sign in (gh auth login)");
}

}  // namespace
