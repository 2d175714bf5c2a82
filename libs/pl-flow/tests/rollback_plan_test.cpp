/*
 * Plans for going back from one release to another are built and compared with the exact steps and
 * notes a person would see. Small helpers make products, destinations and releases in memory, and
 * `plan_of` hands them to the planner as if the current release had reached each destination.
 * Expected steps are written with `hand` and `cmd` as compact JSON, so a changed word, argument or
 * field order fails a test. The tests on site files and own commands also need a git repository, a
 * script or a fake program on disk. No planned command is started here; commands are only compared
 * as data.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "pl/json/json.hpp"
#include "pl/runner/own_pins.hpp"
#include "pl/flow/rollback.hpp"
#include "pl/publish/kinds/netlify.hpp"
#include "pl/publish/request.hpp"
#include "testkit/scoped_env.hpp"
#include "testkit/testkit.hpp"

namespace {

namespace fs = std::filesystem;
using pl::model::Channel;
using pl::model::DestinationConfig;
using pl::model::Product;
using pl::model::Stack;
using pl::release::Release;
using pl::release::ReleaseState;
using Settings = std::map<std::string, std::string>;
using Notes = std::vector<std::string>;

// Only the version and a fixed creation time are set. Tests that depend on a commit, tag, address,
// artifact or channel add it themselves.
Release rel(std::string version) {
  Release r;
  r.version = std::move(version);
  r.created = "2024-05-01T00:00:00Z";
  return r;
}

DestinationConfig dest(std::string kind, std::string label, Settings settings = {}, Channel channel = Channel::stable) {
  DestinationConfig d;
  d.kind = std::move(kind);
  d.label = std::move(label);
  d.settings = std::move(settings);
  d.channel = channel;
  return d;
}

// The root is a folder the tests do not create. Tests that need files in the product replace it
// with a temporary folder before planning.
Product demo(std::vector<DestinationConfig> dests = {}, std::vector<Stack> stacks = {}) {
  Product p;
  p.id = "demo";
  p.name = "Demo";
  p.root = "/nope";
  p.added = "2024-01-01T00:00:00Z";
  p.destinations = std::move(dests);
  p.stacks = std::move(stacks);
  return p;
}

// Every destination as one the current release reached: the kinds' own steps.
pl::release::rollback::Reach everywhere(const Product& p) { return {std::vector<bool>(p.destinations.size(), true), {}}; }

pl::approvals::Plan plan_of(const Product& p, const Release& current, const Release& target) {
  return pl::flow::rollback::plan(p, current, target, everywhere(p));
}
// Returns more than `plan_of`: next to the plan it holds `resends`, the record of which site files
// go out again and from which commit.
pl::flow::rollback::Planned planned_of(const Product& p, const Release& current, const Release& target) {
  return pl::flow::rollback::planned(p, current, target, everywhere(p));
}

// The compact JSON of a step done by hand, and of a step that runs a command.
std::string hand(std::string_view description) {
  // Goes through the real serializer, so the empty fields look just as they do in a plan:
  // `command` and `request` are null and `own` is left out.
  return pl::json::to_compact(pl::approvals::PlanStep{std::string(description), {}, {}, {}});
}
std::string cmd(std::string_view description, std::string_view program, std::string_view args,
                std::string_view env = "{}") {
  // The description is escaped by the JSON writer, but the program, arguments and environment are
  // pasted in as they are. Callers must pass `args` and `env` as finished JSON, and a program name
  // without characters that need escaping. Doubled braces are how fmt writes a single one.
  return fmt::format(R"({{"description":{},"command":{{"program":"{}","args":{},"cwd":"","env":{}}},"request":null}})",
                     pl::json::to_compact(std::string(description)), program, args, env);
}

// Going back to a prerelease on a stable npm destination points `latest` at
// it, and the plan says so; a prerelease channel's own tag, or a stable
// target, says nothing.
TEST(RollbackPlan, LatestOnAPrereleaseIsSaid) {
  const std::string note =
      "npm: 2.0.0-rc.1 is a prerelease, yet `latest` would point at it, so plain npm install gets a prerelease. Go "
      "back to a stable release unless you mean that.";
  struct Case {
    Channel channel;
    std::string target;
    Notes notes;
  };
  // Going from 2.0.0 to 2.0.0-rc.1 is a step back in semantic versioning, so no note about a newer
  // target mixes in, and each row's list is the complete set of notes.
  const Case cases[] = {
      {Channel::stable, "2.0.0-rc.1", {note}},
      {Channel::beta, "2.0.0-rc.1", {}},
      {Channel::stable, "1.9.0", {}},
  };
  for (const Case& c : cases) {
    auto plan = plan_of(demo({dest("npm", "npm", {}, c.channel)}), rel("2.0.0"), rel(c.target));
    EXPECT_EQ(plan.notes, c.notes) << c.target;
  }
}

// Two destinations of one kind and label: each goes back with the address
// the release records keep under its own name, and the plan names them apart.
TEST(RollbackPlan, SameLabelDestinationsEachUseTheirOwnRecord) {
  const Product p = demo({dest("vercel", "Web", {{"scope", "one"}}), dest("vercel", "Web", {{"scope", "two"}})});
  pl::release::rollback::Reach reach = everywhere(p);
  // `everywhere` leaves the names empty, and then records are looked up by label, as the table of
  // kinds below does. Two equal labels would share one record, so the names are filled in here and
  // the same names serve as keys of the target's addresses.
  for (size_t i = 0; i < 2; ++i) reach.names.push_back(pl::publish::told_apart_name(p, i));
  EXPECT_EQ(reach.names, (Notes{"Web at destination 0", "Web at destination 1"}));
  Release target = rel("1.1.0");
  target.urls = {{reach.names[0], "https://one.vercel.app"}, {reach.names[1], "https://two.vercel.app"}};
  const auto plan = pl::flow::rollback::plan(p, rel("1.2.0"), target, reach);
  EXPECT_EQ(plan.destination, "Web at destination 0, Web at destination 1");
  ASSERT_EQ(plan.steps.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    // Stops before the optional command is read. A destination whose address is not found gets a
    // step by hand, which has no command.
    ASSERT_TRUE(plan.steps[i].command);
    // The first argument is the word promote, so the address is at index 1.
    EXPECT_EQ(plan.steps[i].command->args.at(1), i == 0 ? "https://one.vercel.app" : "https://two.vercel.app");
    EXPECT_EQ(plan.steps[i].description, "Promote the 1.1.0 deployment to production on " + reach.names[i] + ".");
  }
}

TEST(RollbackPlan, NetlifyDeployIds) {
  struct Case {
    const char* address;
    std::optional<std::string> id;
  };
  // The id is what stands before "--" in the host name, and the path is ignored:
  // 64ab12cd--demo-site.netlify.app/docs/x gives 64ab12cd. The domain is compared without regard
  // to case, but the id keeps its own, as Ab9 shows. Anything that does not fit gives no id rather
  // than a guess, because the id would go straight into a restore command.
  for (const Case& c : std::vector<Case>{
           {"https://64ab12cd--demo-site.netlify.app/docs/x", "64ab12cd"},
           {"https://Ab9--s.NETLIFY.app", "Ab9"},
           {"https://demo-site.netlify.app", std::nullopt},       // no "--"
           {"https://ab_c--demo.netlify.app", std::nullopt},      // not letters and digits only
           {"https://--demo.netlify.app", std::nullopt},          // no id
           {"https://abc--.netlify.app", std::nullopt},           // no site name
           {"https://abc--demo.example.com", std::nullopt},       // another domain
           {"https://abc--demo.netlify.app:443/", std::nullopt},  // the host must end with the domain
           {"abc--demo.netlify.app", std::nullopt},               // no "://"
           {"x://y://abc--demo.netlify.app", std::nullopt},       // only up to the next "://"
       })
    EXPECT_EQ(pl::publish::netlify::deploy_id(c.address), c.id) << c.address;
}

TEST(RollbackPlan, PlanFrame) {
  // Equal version texts end the planning early. The title, the destinations and the target's files
  // are still filled in, but there are no steps, and even the Electron stack adds no updater note.
  Release cur = rel("1.2.0"), tgt = rel("1.2.0");
  tgt.artifacts.push_back({"/out/Demo-1.2.0.dmg", "dmg", pl::model::Platform::mac_o_s, 10, std::nullopt});
  auto p = demo({dest("npm", "npm"), dest("this-mac", "Mac")}, {Stack::electron});
  auto plan = plan_of(p, cur, tgt);
  EXPECT_EQ(pl::json::to_compact(plan),
            R"({"title":"Roll back Demo from 1.2.0 to 1.2.0","destination":"npm, Mac","steps":[],)"
            R"("files":["/out/Demo-1.2.0.dmg"],"irreversible":false,"notes":["1.2.0 is already the current release."]})");

  // Not the same text, but equal versions: steps and no "newer" note.
  plan = plan_of(demo({dest("announce", "Posts")}), rel("1.2.0"), rel("v1.2.0"));
  // "1.2.0" and "v1.2.0" differ as text, so planning does not end early as above. The product has
  // no stacks, which is why no updater note appears either.
  EXPECT_EQ(plan.steps.size(), 1u);
  EXPECT_EQ(plan.notes, Notes{});

  // Newer first, then withdrawn, steps still planned; {next} from the current version.
  tgt = rel("2.0.0");
  tgt.state = ReleaseState::withdrawn;
  // The next version after 1.4.0-beta.2 is 1.4.0, as dropping the prerelease part already makes it
  // higher. From a full release such as 1.2.0 the patch number is raised instead, giving 1.2.1.
  plan = plan_of(demo({dest("app-store", "iOS")}, {Stack::tauri}), rel("1.4.0-beta.2"), tgt);
  EXPECT_EQ(pl::json::to_compact(plan.steps),
            "[" + hand("iOS cannot go back to an older version. Publish the code of 2.0.0 again as 1.4.0.") + "]");
  // The order of the notes is part of the check: direction first, then the withdrawn state, then
  // the updaters.
  EXPECT_EQ(plan.notes, (Notes{"2.0.0 is newer than 1.4.0-beta.2, so this moves forward, not back.",
                               "2.0.0 was withdrawn earlier. Check why before going back to it.",
                               "Apps that already updated to 1.4.0-beta.2 stay on it: Sparkle, Tauri and Electron "
                               "updaters never install an older version. Ship the fix as 1.4.0 to move them."}));

  // A version that is not semantic: no "newer" note, and {next} in words.
  plan = plan_of(demo({dest("google-play", "Play")}, {Stack::xcode}), rel("nightly"), rel("9.0.0"));
  // The single note is the one about updaters. "nightly" cannot be ordered against 9.0.0, so
  // nothing is said about moving forward.
  EXPECT_EQ(plan.notes.size(), 1u);
  EXPECT_TRUE(plan.notes[0].ends_with("Ship the fix as a higher version to move them.")) << plan.notes[0];
  EXPECT_TRUE(plan.steps[0].description.ends_with("publish the code of 9.0.0 as a higher version."));

  // The biggest patch number cannot be raised.
  plan = plan_of(demo({dest("edge-addons", "Edge")}), rel("1.0.18446744073709551615"), rel("1.0.0"));
  // 18446744073709551615 is the largest unsigned 64-bit number. Adding one would wrap around to 0
  // and name a lower version, so the text falls back to words.
  EXPECT_TRUE(plan.steps[0].description.ends_with("again as a higher version.")) << plan.steps[0].description;

  // No destinations: no steps and no updater note, even for an Electron product.
  plan = plan_of(demo({}, {Stack::electron}), rel("1.2.0"), rel("1.3.0"));
  EXPECT_EQ(plan.destination, "No destinations");
  // The note about direction is still given when there is nowhere to roll back, and it comes
  // before the one about missing destinations.
  EXPECT_EQ(plan.notes, (Notes{"1.3.0 is newer than 1.2.0, so this moves forward, not back.",
                               "No destinations are set up, so there is nothing to roll back."}));
  EXPECT_TRUE(plan.steps.empty());
}

// One destination rolled back from 1.2.0 to 1.1.0 of a product without updaters.
struct Case {
  DestinationConfig dest;
  // Held without the outer brackets, which the loop adds before it compares.
  std::string steps;  // compact JSON of the steps
  // This and the later fields have defaults so that a row can stop early. Rows are filled by
  // position, so a new field belongs at the end, or existing rows would shift.
  Notes notes = {};
  // Recorded addresses of the target release, keyed by destination label. The row with a "Other"
  // key shows that an address under another label is not used.
  std::map<std::string, std::string> urls = {};
  // Recorded deploy ids, keyed by label as well. For Netlify an id here wins over one read from
  // the address: dep9 is used although the address holds abc.
  std::map<std::string, std::string> remotes = {};
  // The channel of the target release, which is separate from the destination's own. Only the
  // GitHub row for a prerelease changes it: the destination is stable there, and the release's
  // channel alone turns the step into a note.
  Channel release_channel = Channel::stable;
  // When unset, the tag is made from the product's prefix and the version, which gives v1.1.0 in
  // this table.
  std::optional<std::string> tag = std::nullopt;
};

// Some kinds act on the version being left, others on the one being restored. Crates.io yanks
// 1.2.0, and the GitLab and TestFlight texts also deal with 1.2.0, while npm, Docker, Vercel and
// Netlify name 1.1.0 or its deployment. Mixing up the two would withdraw the version people should
// go back to. Where a setting or record needed for a command is missing, the expected result is a
// step by hand that says what to do.
TEST(RollbackPlan, DestinationKinds) {
  // A scoped package with its own registry needs both options. npm lets a registry configured for
  // a scope win over the general one, so `--registry` alone could be overruled by the person's npm
  // settings. The row for "acme/tool", which has no "@", gets only the general option.
  const std::string scoped_npm_args =
      R"(["dist-tag","add","@acme/tool@1.1.0","beta","--registry","https://r.example","--@acme:registry=https://r.example"])";
  // The rows pin down how settings are read. The crates.io account "Default" adds no environment,
  // while "work" is passed on as PORTLARK_ACCOUNT. Netlify needs a site as well as a deploy id, so
  // dep9 without a site still gives a step by hand. PyPI's upload host is shown as pypi.org, and
  // another index by its own host. The bucket prefix "//demo/updates/" loses its outer slashes and
  // becomes acme-dl/demo/updates; without a bucket name the prefix is not shown at all.
  std::vector<Case> cases = {
      // npm: the product's name by default; a blank `package` is not set even when `name` is.
      {dest("npm", "npm"), cmd("Point the npm `latest` tag of Demo at 1.1.0. Installs pinned to 1.2.0 keep it.", "npm",
                               R"(["dist-tag","add","Demo@1.1.0","latest"])")},
      {dest("npm", "npm", {{"package", "@acme/tool"}, {"registry", "https://r.example"}}, Channel::beta),
       cmd("Point the npm `beta` tag of @acme/tool at 1.1.0. Installs pinned to 1.2.0 keep it.", "npm", scoped_npm_args)},
      {dest("npm", "npm", {{"package", " "}, {"name", "other"}, {"registry", "https://r"}}, Channel::alpha),
       cmd("Point the npm `alpha` tag of Demo at 1.1.0. Installs pinned to 1.2.0 keep it.", "npm",
           R"(["dist-tag","add","Demo@1.1.0","alpha","--registry","https://r"])")},
      {dest("npm", "npm", {{"name", "@acme/tool"}}),
       cmd("Point the npm `latest` tag of @acme/tool at 1.1.0. Installs pinned to 1.2.0 keep it.", "npm",
           R"(["dist-tag","add","@acme/tool@1.1.0","latest"])")},
      {dest("npm", "npm", {{"package", "acme/tool"}, {"registry", "https://r"}}),
       cmd("Point the npm `latest` tag of acme/tool at 1.1.0. Installs pinned to 1.2.0 keep it.", "npm",
           R"(["dist-tag","add","acme/tool@1.1.0","latest","--registry","https://r"])")},
      // crates.io, with the tool's path and accounts.
      {dest("crates-io", "Crates", {{"package", "demo-core"}, {"tool_path.cargo", "/opt/cargo"}, {"account", "Default"}}),
       cmd("Yank demo-core 1.2.0 on crates.io so new installs resolve to 1.1.0. Projects that already lock 1.2.0 keep "
           "it; `cargo yank --undo` brings it back.",
           "/opt/cargo", R"(["yank","--version","1.2.0","demo-core"])")},
      {dest("crates-io", "Crates", {{"account", "work"}}),
       cmd("Yank Demo 1.2.0 on crates.io so new installs resolve to 1.1.0. Projects that already lock 1.2.0 keep it; "
           "`cargo yank --undo` brings it back.",
           "cargo", R"(["yank","--version","1.2.0","Demo"])", R"({"PORTLARK_ACCOUNT":"work"})")},
      // docker, and its fallback (a blank `image` is not set, and `repository` is not consulted).
      {dest("docker", "Hub", {{"repository", "acme/demo"}}, Channel::beta),
       cmd("Point acme/demo:beta at acme/demo:1.1.0 on Hub, with the Docker sign in on this computer.", "docker",
           R"(["buildx","imagetools","create","--tag","acme/demo:beta","acme/demo:1.1.0"])")},
      {dest("docker", "Hub", {{"image", ""}, {"repository", "acme/demo"}}),
       hand("Hub: Portlark does not know the image name. Point your channel tag at the 1.1.0 image in the registry, or "
            "set the image name in this Docker destination.")},
      // vercel needs the address recorded under its label.
      {dest("vercel", "Web", {{"team", "acme"}}),
       cmd("Promote the 1.1.0 deployment to production on Web.", "vercel",
           R"(["promote","https://demo-abc.vercel.app","--yes","--scope=acme"])"),
       {}, {{"Web", "https://demo-abc.vercel.app"}}},
      {dest("vercel", "Web"), cmd("Promote the 1.1.0 deployment to production on Web.", "vercel",
                                  R"(["promote","https://d.vercel.app","--yes"])"),
       {}, {{"Web", "https://d.vercel.app"}}},
      {dest("vercel", "Web", {{"scope", "acme"}}),
       hand("Web: Portlark has no deployment recorded for 1.1.0. In the Vercel dashboard open Deployments, find 1.1.0 "
            "and choose Promote."),
       {}, {{"Other", "https://d.vercel.app"}}},
      // netlify: the recorded deploy first, else the id in the address; quotes in settings stay in the JSON string.
      {dest("netlify", "Site", {{"site_id", "s\"1\\"}}),
       cmd("Publish the 1.1.0 deploy again on Site.", "netlify",
           R"(["api","restoreSiteDeploy","--data={\"deploy_id\":\"dep9\",\"site_id\":\"s\\\"1\\\\\"}"])"),
       {}, {{"Site", "https://abc--demo.netlify.app"}}, {{"Site", "dep9"}}},
      {dest("netlify", "Site", {{"site", "demo"}}),
       cmd("Publish the 1.1.0 deploy again on Site.", "netlify",
           R"(["api","restoreSiteDeploy","--data={\"deploy_id\":\"abc123\",\"site_id\":\"demo\"}"])"),
       {}, {{"Site", "https://abc123--demo.netlify.app/path"}}, {{"Site", ""}}},
      {dest("netlify", "Site", {{"site", "demo"}}),
       hand("Site: Portlark does not know the 1.1.0 deploy. In Netlify open Deploys, pick 1.1.0 and choose Publish "
            "deploy."),
       {}, {{"Site", "https://demo.netlify.app"}}},
      {dest("netlify", "Site"),
       hand("Site: Portlark does not know the 1.1.0 deploy. In Netlify open Deploys, pick 1.1.0 and choose Publish "
            "deploy."),
       {}, {}, {{"Site", "dep9"}}},
      // GitHub Releases: full releases only; the recorded tag, else the product's.
      {dest("github-releases", "GitHub", {{"repo", "acme/demo"}}),
       cmd("Mark release v1.1.0 as the latest on GitHub. Feeds served from releases/latest/download follow it.", "gh",
           R"(["release","edit","v1.1.0","--latest","--repo","acme/demo"])")},
      {dest("github-releases", "GitHub"),
       cmd("Mark release demo-1.1.0 as the latest on GitHub. Feeds served from releases/latest/download follow it.",
           "gh", R"(["release","edit","demo-1.1.0","--latest"])"),
       {}, {}, {}, Channel::stable, "demo-1.1.0"},
      {dest("github-releases", "GitHub", {}, Channel::stable), "",
       {"GitHub: 1.1.0 is a prerelease and GitHub marks only full releases as latest, so it stays as it is."}, {}, {},
       Channel::beta},
      // Steps done by hand.
      // PyPI: the index the destination uploads to, never the public one for a private index.
      {dest("pypi", "PyPI"),
       hand("PyPI: yank 1.2.0 on pypi.org (your project, Releases, Options, Yank) so new installs get 1.1.0. Portlark "
            "cannot yank there itself.")},
      {dest("pypi", "Own index", {{"repository_url", "https://pypi.internal.example/legacy/"}}),
       hand("Own index: yank 1.2.0 on pypi.internal.example (your project, Releases, Options, Yank) so new installs "
            "get 1.1.0. Portlark cannot yank there itself.")},
      {dest("pypi", "Test", {{"repository_url", "https://upload.pypi.org/legacy/"}}),
       hand("Test: yank 1.2.0 on pypi.org (your project, Releases, Options, Yank) so new installs get 1.1.0. Portlark "
            "cannot yank there itself.")},
      {dest("homebrew", "Brew", {{"repository", "acme/homebrew-tap"}}),
       hand("Point the cask or formula in acme/homebrew-tap (Brew) back to 1.1.0: its download URL and SHA-256.")},
      {dest("homebrew", "Brew", {{"tap", "\t"}}),
       hand("Point the cask or formula in the tap (Brew) back to 1.1.0: its download URL and SHA-256.")},
      {dest("scoop", "Scoop"),
       hand("Point the manifest in the bucket (Scoop) back to 1.1.0: its version, download URLs and hashes.")},
      {dest("scoop", "Scoop", {{"bucket", "acme/scoop"}}),
       hand("Point the manifest in acme/scoop (Scoop) back to 1.1.0: its version, download URLs and hashes.")},
      {dest("winget", "winget", {{"identifier", "Acme.Demo"}}),
       hand("winget: winget keeps every version. Ask in a pull request to microsoft/winget-pkgs to remove 1.2.0 of "
            "Acme.Demo (or send 1.1.0 again as a new version). Portlark cannot do that for you.")},
      {dest("winget", "winget"),
       hand("winget: winget keeps every version. Ask in a pull request to microsoft/winget-pkgs to remove 1.2.0 of "
            "the package (or send 1.1.0 again as a new version). Portlark cannot do that for you.")},
      {dest("gitlab-releases", "GitLab"),
       hand("GitLab: GitLab treats the newest release by date as the latest one. Delete the release 1.2.0 on the "
            "project (Deploy, Releases) so the latest address points at 1.1.0 again. Its tag stays.")},
      {dest("gitlab-releases", "GitLab", {{"repository", "acme/demo"}}),
       hand("GitLab: GitLab treats the newest release by date as the latest one. Delete the release 1.2.0 on "
            "acme/demo (Deploy, Releases) so the latest address points at 1.1.0 again. Its tag stays.")},
      {dest("gitlab-releases", "Own GitLab", {{"repo", "acme/demo"}, {"host", "https://gitlab.acme.example/"}}),
       hand("Own GitLab: GitLab treats the newest release by date as the latest one. Delete the release 1.2.0 on "
            "acme/demo at gitlab.acme.example (Deploy, Releases) so the latest address points at 1.1.0 again. Its "
            "tag stays.")},
      {dest("cloudflare", "CF"),
       hand("CF: for a Worker run `wrangler rollback` and pick the 1.1.0 version; for Pages open the project, "
            "Deployments, choose 1.1.0 and Rollback.")},
      {dest("bucket", "S3", {{"bucket", "acme-dl"}, {"prefix", "//demo/updates/"}}),
       hand("Upload the update feed rebuilt with 1.1.0 as the newest version to acme-dl/demo/updates (S3). The files of "
            "1.1.0 are still in its version folder; only the feed decides what people are offered.")},
      {dest("bucket", "S3", {{"bucket", "acme-dl"}, {"prefix", " "}}),
       hand("Upload the update feed rebuilt with 1.1.0 as the newest version to acme-dl (S3). The files of 1.1.0 are "
            "still in its version folder; only the feed decides what people are offered.")},
      {dest("bucket", "S3", {{"prefix", "demo"}}),
       hand("Upload the update feed rebuilt with 1.1.0 as the newest version to the bucket (S3). The files of 1.1.0 "
            "are still in its version folder; only the feed decides what people are offered.")},
      {dest("server", "Box", {{"host", "dl.acme.test"}, {"path", "/srv/demo"}}),
       hand("Upload the update feed rebuilt with 1.1.0 as the newest version to dl.acme.test:/srv/demo (Box).")},
      {dest("server", "Box", {{"host", "dl.acme.test"}}),
       hand("Upload the update feed rebuilt with 1.1.0 as the newest version to dl.acme.test (Box).")},
      {dest("server", "Box", {{"path", "/srv"}}),
       hand("Upload the update feed rebuilt with 1.1.0 as the newest version to the server (Box).")},
      {dest("this-mac", "Mac"),
       hand("Mac: every version has its own folder on this computer, so there is nothing to undo. Open the folder of 1.1.0 "
            "to use that version, or delete the folder of 1.2.0.")},
      {dest("announce", "Posts"),
       hand("Posts: a posted message cannot be taken back by Portlark. If 1.2.0 was announced and is now rolled back "
            "to 1.1.0, post a correction in the same place.")},
      {dest("testflight", "TF"),
       hand("TF: expire the 1.2.0 build in App Store Connect (TestFlight, Builds) so testers get 1.1.0.")},
      {dest("google-play", "Play"),
       hand("Play: if 1.2.0 is still in a staged rollout, halt it in Play Console (Release, Production, Halt rollout). "
            "Otherwise publish the code of 1.1.0 as 1.2.1.")},
      {dest("firefox", "AMO"),
       hand("AMO: disable 1.2.0 in the Add-on Developer Hub so new installs get 1.1.0. People who have 1.2.0 keep it.")},
      {dest("ftp", "Files"), hand("Files: Portlark does not know how to roll back a `ftp` destination.")},
      {dest("Npm", "N"), hand("N: Portlark does not know how to roll back a `Npm` destination.")},
  };
  // These five stores share one sentence, so they are added in a loop. The 1.2.1 in it is the
  // current 1.2.0 with its patch number raised.
  for (const char* kind : {"app-store", "mac-app-store", "microsoft-store", "chrome-web-store", "edge-addons"}) {
    cases.push_back(
        {dest(kind, "Store"), hand("Store cannot go back to an older version. Publish the code of 1.1.0 again as 1.2.1.")});
  }
  // Each row is planned as the only destination of a fresh product, so its steps and notes cannot
  // come from a neighbour.
  for (const Case& c : cases) {
    Product p = demo({c.dest});
    // Set explicitly because the GitHub row without a recorded tag expects v1.1.0.
    p.tag_prefix = "v";
    Release tgt = rel("1.1.0");
    // A release with an update feed, so the steps that put one back are planned.
    tgt.artifacts.push_back({"/out/latest.json", "feed", pl::model::Platform::mac_o_s, 10, std::nullopt});
    tgt.urls = c.urls;
    tgt.remotes = c.remotes;
    tgt.channel = c.release_channel;
    tgt.tag = c.tag;
    auto plan = plan_of(p, rel("1.2.0"), tgt);
    EXPECT_EQ(pl::json::to_compact(plan.steps), "[" + c.steps + "]") << c.dest.kind << " " << c.dest.label;
    // Compared for every row, so a kind that starts to add a note fails here even if its steps are
    // unchanged.
    EXPECT_EQ(plan.notes, c.notes) << c.dest.kind;
  }
}

// Without an update feed nothing is planned for the feed; a site goes back by
// its older files, as git holds them at the release's commit.
TEST(RollbackPlan, NoFeedStepWithoutAFeedAndASiteSendsItsFiles) {
  testkit::TempDir t;
  // Keeps the global and system git settings of the computer out of the test. A signing rule or a
  // global ignore list there could otherwise change the commits or the files found.
  testkit::ScopedEnv env({{"GIT_CONFIG_GLOBAL", "/dev/null"}, {"GIT_CONFIG_NOSYSTEM", "1"}});
  const auto server = dest("server", "Box", {{"host", "dl.acme.test"}, {"path", "/srv/demo"},
                                             {"known_hosts_file", "/k/known_hosts"}});
  // Neither release has artifacts here, so there is neither a feed nor a site to put back. Both
  // destinations give a note instead of a step.
  auto plan = plan_of(demo({server, dest("bucket", "S3", {{"bucket", "b"}})}), rel("1.2.0"), rel("1.1.0"));
  EXPECT_TRUE(plan.steps.empty());
  EXPECT_EQ(plan.notes, (Notes{"Box: no update feed points people at 1.2.0 there, so Portlark changes nothing on it.",
                               "S3: no update feed points people at 1.2.0 there, so Portlark changes nothing on it."}));

  testkit::GitRepo repo(t / "site");
  repo.write("index.html", "one");
  repo.write(".gitignore", ".env\n");
  const std::string first = repo.commit("1.1.0");
  // The new text is one byte longer on purpose of the check below: the plan must report 3 B, the
  // size of "one" in the first commit, and not the 4 bytes now in the working folder.
  repo.write("index.html", "two!");
  repo.commit("1.2.0");
  // Written after both commits and ignored by git. The notes below do not list it, because the
  // files are taken from the commit and not from the folder on disk.
  repo.write(".env", "A=1");
  Product site = demo({server});
  site.root = t / "site";
  Release old = rel("1.1.0");
  // The short form of the commit is recorded, and the same seven characters must come back in the
  // description and in `rev`.
  old.commit = first.substr(0, 7);
  // The artifact's path is the root of the repository itself, so the whole commit counts as the
  // site, apart from the files that are left out.
  old.artifacts.push_back({t / "site", "web", pl::model::Platform::web, 0, std::nullopt});
  auto planned = planned_of(site, rel("1.2.0"), old);
  ASSERT_EQ(planned.plan.steps.size(), 1u) << pl::json::to_compact(planned.plan);
  EXPECT_EQ(planned.plan.steps[0].description,
            "Send the files of 1.1.0 (as " + first.substr(0, 7) + " holds them) again on Box: Copy 1 file over SSH to "
            "dl.acme.test:/srv/demo/.");
  EXPECT_EQ(planned.plan.steps[0].command->program, "rsync");
  EXPECT_EQ(planned.plan.notes, (Notes{"Box: Sends 1 file (3 B) from " + (t / "site").string() + ": index.html.",
                                       "Box: Left out: .git, .gitignore."}));
  // One destination sends files again, so there is one entry. Its `rev` ties the sending to the
  // commit that was planned, whatever the working folder holds by then.
  ASSERT_EQ(planned.resends.as_array()->size(), 1u);
  EXPECT_EQ(*planned.resends.as_array()->front().find("rev"), pl::json::Value(first.substr(0, 7)));

  // Files the newer release added stay on a server that deletes nothing, and the plan says so.
  repo.write("news.html", "new");
  // Written after news.html but listed before it in the note, so the names are sorted.
  repo.write("more.html", "more");
  const std::string second = repo.commit("1.3.0");
  Release now = rel("1.3.0");
  now.commit = second.substr(0, 7);
  now.artifacts.push_back({t / "site", "web", pl::model::Platform::web, 0, std::nullopt});
  // The two commits differ by three files, but index.html exists in both and is overwritten by the
  // older copy. Only the two that the newer commit added would be left behind.
  auto left = planned_of(site, now, old);
  EXPECT_EQ(left.plan.notes.back(),
            "Box: 2 files that 1.3.0 added stay on the server (more.html, news.html): sending the older files again "
            "deletes nothing. Remove them by hand, or set delete to true (rsync) before rolling back.")
      << pl::json::to_compact(left.plan.notes);
  Product deleting = site;
  deleting.destinations[0].settings["delete"] = "true";
  // With `delete` set, rsync removes files that are not in the older set, so the note would be
  // untrue. The loop goes through all notes, since its place in the list does not matter here.
  for (const auto& note : planned_of(deleting, now, old).plan.notes)
    EXPECT_EQ(note.find("stay on the server"), std::string::npos) << note;

  // A release whose site was a build's output, not in the repository: said as a step by hand.
  old.artifacts.front().path = t / "site/dist";
  // The folder exists on disk but was never committed. Being there is not enough: the files must
  // be in git at the release's commit, otherwise today's build would be sent under the old
  // version.
  fs::create_directories(t / "site/dist");
  plan = plan_of(site, rel("1.2.0"), old);
  ASSERT_EQ(plan.steps.size(), 1u);
  // The step must carry no command, so it can only be followed by hand.
  EXPECT_FALSE(plan.steps[0].command);
  EXPECT_EQ(plan.steps[0].description,
            "Box: " + (t / "site/dist").string() + " was not in the repository at " + first.substr(0, 7) +
                " (a build's output is not kept there), so its files cannot be sent again. Check out " +
                first.substr(0, 7) + ", build it and publish it again.");
}

// Own rollback commands that cannot be used give one by-hand step and nothing else.
TEST(RollbackPlan, OwnCommandsRefused) {
  struct Refusal {
    // The settings of a `command` destination, of which `rollback` holds one command per line.
    Settings settings;
    // Only the middle of the sentence; the loop adds the label in front and the advice to undo the
    // version behind it.
    std::string reason;
  };
  // A text of only blanks and comments counts as no commands. One unusable line refuses the whole
  // set: in the {files} row the first command is fine, yet no step for it is planned, so a
  // rollback cannot stop halfway for a reason known beforehand. The {files} and {notes} rows fail
  // because the target release has neither packaged files nor a notes file.
  for (const Refusal& c : std::vector<Refusal>{
           {{}, "No rollback commands are saved for it."},
           {{{"rollback", " \n # only a comment\n"}}, "No rollback commands are saved for it."},
           {{{"rollback", "deploy | tee log"}},
            "Its rollback commands cannot be read (Line 1: this is shell syntax (pipes, &&, $). Nothing runs through a "
            "shell: write one command per line.)."},
           {{{"rollback", "/bin/deploy {version}"}, {"env", "TOKEN PATH"}},
            "Its secret variables cannot be read (PATH is set by Portlark. Pick another name.)."},
           {{{"rollback", "/bin/deploy {version}\n/bin/upload {files}"}},
            "Rollback command 2 cannot run here: {files} needs packaged files here, and there are none."},
           {{{"rollback", "/bin/deploy --notes {notes}"}},
            "Rollback command 1 cannot run here: {notes} has no release notes file here."},
       }) {
    auto plan = plan_of(demo({dest("command", "Deploy", c.settings)}), rel("1.2.0"), rel("1.1.0"));
    EXPECT_EQ(pl::json::to_compact(plan.steps),
              "[" + hand("Deploy: " + c.reason + " Undo 1.2.0 the way you deploy it, so people get 1.1.0.") + "]");
    // The notes that go with usable own commands must be absent, since nothing of theirs will run.
    EXPECT_EQ(plan.notes, Notes{});
  }
}

// A project whose own rollback command runs a script inside it: the script is
// pinned, the plan says so, and the record carries the trimmed settings.
TEST(RollbackPlan, OwnCommandRunsProjectScript) {
  testkit::TempDir tmp;
  // The temporary folder may be reached through a symbolic link, as on macOS, while the plan is
  // compared by full path, so the link is resolved first. Only the existing folder is resolved,
  // because `canonical` fails on a path that is not there yet, such as "app".
  fs::path root = fs::canonical(tmp.path()) / "app";
  testkit::write_exec_script(root / "scripts/rollback.sh", "echo back to \"$1\"\n");
  // The expected hash is taken from the file as it lies on disk, so the test does not depend on
  // what the helper writes around the given line.
  auto sha = pl::own_pins::sha256_file(root / "scripts/rollback.sh");
  ASSERT_TRUE(sha.has_value());

  // The stray blanks and the line end are there to be trimmed: " 45 " becomes the number 45 and "
  // TOKEN, OTHER " loses its outer spaces. `unrelated` must not show up in the record.
  Product p = demo({dest("command", "Deploy",
                         {{"rollback", "./scripts/rollback.sh {version} {tag}\n"},
                          {"env", " TOKEN, OTHER "},
                          {"timeout_minutes", " 45 "},
                          {"scope", "demo.0123456789ab"},
                          {"unrelated", "x"}})});
  p.root = root;
  Release tgt = rel("1.1.0");
  // A recorded tag is used for {tag} as it is, instead of one made from the prefix and the
  // version.
  tgt.tag = "release-1.1.0";
  auto plan = plan_of(p, rel("1.2.0"), tgt);

  const std::string script = (root / "scripts/rollback.sh").string();
  // The command to run has the script's full path and the filled-in values, while `own` keeps the
  // text as saved, with its placeholders. Secret values appear only as dots. The environment is
  // sorted by name, so OTHER comes before TOKEN there, but `own.env` keeps the order the person
  // typed.
  EXPECT_EQ(pl::json::to_compact(plan.steps),
            R"([{"description":"Run your rollback command on Deploy to go back to 1.1.0.","command":{"program":")" +
                script + R"(","args":["1.1.0","release-1.1.0"],"cwd":"","env":{"OTHER":"••••","TOKEN":"••••"}},)"
                R"("request":null,"own":{"destination":"Deploy","rollback":"./scripts/rollback.sh {version} {tag}",)"
                R"("env":"TOKEN, OTHER","account":"","minutes":45,"scope":"demo.0123456789ab","check_url":"",)"
                R"("pins":[{"path":")" +
                script + R"(","sha256":")" + *sha + R"("}]}}])");
  // The note shows the script's path relative to the product folder and the first 12 characters of
  // its hash; the full hash is in the pins.
  EXPECT_EQ(plan.notes,
            (Notes{"Deploy: Runs project code. Pinned: scripts/rollback.sh (SHA-256 " + sha->substr(0, 12) +
                       "). Nothing runs if one changes after you approve. Code they call is not checked, and a file "
                       "read after the last check can still change.",
                   "Deploy: Portlark cannot tell what your rollback commands change. They run in the product folder "
                   "in this order, and the first that fails stops the rest."}));
}

TEST(RollbackPlan, PlansAsJson) {
  namespace rb = pl::flow::rollback;
  // Whole plans are compared here, so the names, order and null values of the fields are fixed
  // along with the texts. A plan for the version already in use still has all its fields, with
  // empty lists for steps and files.
  EXPECT_EQ(pl::json::to_compact(plan_of(demo({dest("npm", "npm")}), rel("1.2.0"), rel("1.2.0"))),
            R"({"title":"Roll back Demo from 1.2.0 to 1.2.0","destination":"npm","steps":[],"files":[],)"
            R"("irreversible":false,"notes":["1.2.0 is already the current release."]})");
  EXPECT_EQ(pl::json::to_compact(plan_of(
                demo({dest("npm", "npm", {{"package", "@acme/tool"}, {"registry", "https://r.example"}}, Channel::beta)}),
                rel("1.2.0"), rel("1.1.0"))),
            R"({"title":"Roll back Demo from 1.2.0 to 1.1.0","destination":"npm","steps":[{"description":"Point the )"
            R"(npm `beta` tag of @acme/tool at 1.1.0. Installs pinned to 1.2.0 keep it.","command":{"program":"npm",)"
            R"("args":["dist-tag","add","@acme/tool@1.1.0","beta","--registry","https://r.example",)"
            R"("--@acme:registry=https://r.example"],"cwd":"","env":{}},"request":null}],"files":[],)"
            R"("irreversible":false,"notes":[]})");
  // A destination of an unknown kind still gives a step, and the updater note follows from the
  // Electron stack regardless of the kind. It names 1.2.1, the next version after the current one.
  EXPECT_EQ(pl::json::to_compact(plan_of(demo({dest("ftp", "Files")}, {Stack::electron}), rel("1.2.0"), rel("1.1.0"))),
            R"({"title":"Roll back Demo from 1.2.0 to 1.1.0","destination":"Files","steps":[{"description":"Files: )"
            R"(Portlark does not know how to roll back a `ftp` destination.","command":null,"request":null}],)"
            R"("files":[],"irreversible":false,"notes":["Apps that already updated to 1.2.0 stay on it: Sparkle, )"
            R"(Tauri and Electron updaters never install an older version. Ship the fix as 1.2.1 to move them."]})");
}

// Bare program names of own commands are looked up on the person's PATH;
// planning runs none of them.
TEST(RollbackPlan, OwnCommandsFindPrograms) {
  testkit::TempDir home;
  testkit::FakeBin bin(home.path());
  bin.add("deploy-tool");
  // Three lines make three steps: two use the fake program and the third names one that cannot be
  // found.
  const auto product = demo({dest("command", "Deploy",
                                  {{"rollback", "deploy-tool rollback {version}\ndeploy-tool notify {tag}\nno-such-tool-here x"},
                                   {"env", "DEPLOY_TOKEN"}})});
  // Declared outside the block so that the plan outlives the changed environment.
  std::optional<pl::approvals::Plan> plan;
  {
    // The fake program's environment is in force only while the plan is made, and is put back at
    // the end of the block. The checks after it see just what planning stored.
    testkit::ScopedEnv scoped(bin.env());
    plan = plan_of(product, rel("1.2.0"), rel("1.1.0"));
  }
  ASSERT_EQ(plan->steps.size(), 3u);
  const std::string tool = (bin.bin_dir() / "deploy-tool").string();
  // A program that is found is stored with its full path, so a later change of PATH does not pick
  // another one. One that is not found keeps its bare name and is still planned. No tag is
  // recorded, so {tag} becomes v1.1.0.
  const std::vector<std::pair<std::string, std::vector<std::string>>> expected = {
      {tool, {"rollback", "1.1.0"}}, {tool, {"notify", "v1.1.0"}}, {"no-such-tool-here", {"x"}}};
  for (size_t i = 0; i < 3; ++i) {
    const auto& step = plan->steps[i];
    // Numbers start at 1, so index 0 reads "command 1 of 3". A single command, as in the test with
    // the script, is described without a number.
    EXPECT_EQ(step.description, fmt::format("Run rollback command {} of 3 on Deploy to go back to 1.1.0.", i + 1));
    ASSERT_TRUE(step.command.has_value());
    EXPECT_EQ(step.command->program, expected[i].first);
    EXPECT_EQ(step.command->args, expected[i].second);
    // Each step gets the secret variable, also the one whose program was not found, and again only
    // dots in place of the value.
    EXPECT_EQ(step.command->env, (std::map<std::string, std::string>{{"DEPLOY_TOKEN", "••••"}}));
    ASSERT_TRUE(step.own.has_value());
    EXPECT_EQ(step.own->destination, "Deploy");
    // The default when `timeout_minutes` is not set.
    EXPECT_EQ(step.own->minutes, 30u);
    EXPECT_EQ(step.own->env, "DEPLOY_TOKEN");
    // Only files inside the product folder are pinned, and these programs lie outside it. That is
    // also why the notes below lack the line about pinned project code.
    EXPECT_TRUE(step.own->pins.empty());
  }
  EXPECT_EQ(plan->notes, (Notes{"Deploy: Portlark cannot tell what your rollback commands change. They run in the "
                                "product folder in this order, and the first that fails stops the rest."}));
  // The fake program records its calls, so an empty list shows that planning looked it up without
  // running it.
  EXPECT_TRUE(bin.calls("deploy-tool").empty());
}

}  // namespace
