// The site host kinds (Netlify, Vercel, Cloudflare): commands, steps and
// notes of their plans in this process, their requirements, Netlify's link
// file, and the runs with pl-fake as the host programs.
#include <gtest/gtest.h>

#include "kind_calls.hpp"
#include "pl/json/json.hpp"
#include "pl/publish/kinds/netlify.hpp"
#include "pl/publish/registry.hpp"
#include "pl/publish/site_files.hpp"
#include "testkit/scoped_env.hpp"
#include "testkit/testkit.hpp"

namespace {

namespace fs = std::filesystem;
namespace publish = pl::publish;
using pl::model::Channel;
using publish::PublishInput;
using Settings = std::map<std::string, std::string>;
using Strings = std::vector<std::string>;
using EnvMap = std::map<std::string, std::string>;

// The plan tests store no secret and still expect the token variable with this value, so a plan
// names the variable it will set whether or not a token is known. Ids such as VERCEL_ORG_ID are
// expected in clear beside it.
constexpr std::string_view kMask = "••••";
// A plan is made before the copy of the site exists, so its command carries this text where the
// run puts a real path. It is held as a std::string so that it can sit in the argument lists
// below.
const std::string kCopy(publish::site_files::kCopyShown);

// A site of one page in the folder the kind sends, when it sends one.
void site_in(const PublishInput& in) {
  // The folder comes from the kind itself, so the page lands wherever dir and publish_dir lead for
  // this input. A kind that returns no folder gets no page. Call it before the input is planned or
  // listed, while the settings are final.
  if (auto folder = publish::registry::destination(in.config.kind)->site_folder(in))
    testkit::write_file(folder->path / "index.html", "<h1>hi</h1>");
}

// The defaults, a stable channel and version 1.2.0, are what the run tests rely on when they
// expect a message of "Notes 1.2.0". The id, name and date are fixed, so texts built from them can
// be compared whole.
PublishInput input(std::string kind, const fs::path& root, Settings settings, Channel channel = Channel::stable,
                   std::string version = "1.2.0") {
  PublishInput in;
  in.product.id = "notes";
  in.product.name = "Notes";
  in.product.root = root;
  in.product.added = "2024-01-01T00:00:00Z";
  in.config.kind = std::move(kind);
  // The label is the prefix of the errors the tests compare: a refused Netlify plan starts with
  // "Site: " and a refused Vercel or Cloudflare plan with "Web: ". It must also come back as the
  // plan's destination.
  in.config.label = in.config.kind == "netlify" ? "Site" : "Web";
  in.config.settings = std::move(settings);
  in.version = std::move(version);
  in.channel = channel;
  return in;
}

// What one plan shows: every step's description, the last step's command,
// the notes, or the error.
struct Shown {
  Strings steps;
  Strings args;
  EnvMap env;
  std::string cwd;
  Strings notes;
  std::string title;
};

// A refused plan leaves through PL_TRY, so the caller gets the error itself. The checks inside are
// EXPECT and not ASSERT because a fatal assertion can only be used in a function that returns
// void.
pl::Result<Shown> shown(const PublishInput& in) {
  auto plan = PL_TRY(publish::registry::destination(in.config.kind)->plan(in));
  Shown s;
  for (const auto& step : plan.steps) s.steps.push_back(step.description);
  // The last step is the one that deploys. A plan that first makes a Netlify site has two steps,
  // and the first one's command is not seen here. The plan must have at least one step and its
  // last step a command, since neither is tested before the access.
  const auto& c = *plan.steps.back().command;
  s.args = c.args;
  s.env = c.env;
  s.cwd = c.cwd;
  // The site's own lines (what is sent, what is left out) are the site files' tests'.
  for (const auto& note : plan.notes)
    if (!note.starts_with("Sends ") && !note.starts_with("Left out: ")) s.notes.push_back(note);
  s.title = plan.title;
  // These hold for each plan that goes through, whatever the host: no files of its own, nothing
  // marked as irreversible, no release notes. They are checked here so that no table row has to
  // repeat them.
  EXPECT_TRUE(plan.files.empty());
  EXPECT_FALSE(plan.irreversible);
  EXPECT_EQ(plan.release_notes, std::nullopt);
  EXPECT_EQ(plan.destination, in.config.label);
  return s;
}

// Rows are filled by position, so a field put in the middle shifts the values of each existing
// row. Put new fields at the end with a default, as error and title have, and the shorter rows
// still compile.
struct PlanCase {
  Settings settings;
  Channel channel;
  std::string version;
  Strings steps;  // empty: the plan is refused with `error`
  Strings args;
  EnvMap env;
  Strings notes;
  std::string error = {};
  // Left empty, the title is not compared. The tables give it once for each kind of deploy rather
  // than in each row.
  std::string title = {};
};

// One loop serves the three hosts. A failed ASSERT leaves only this function: the rows after it
// are not tried, but the calling test goes on with whatever follows its check call.
void check(const std::string& kind, const fs::path& root, const std::vector<PlanCase>& cases) {
  for (const auto& c : cases) {
    auto in = input(kind, root, c.settings, c.channel, c.version);
    // A dir that starts with ".." is one the plan has to refuse, so no page is written outside the
    // product root for it. The other rows need their page, because planning looks at the site's
    // files.
    if (!c.settings.contains("dir") || !c.settings.at("dir").starts_with("..")) site_in(in);
    auto got = shown(in);
    // The rows share the same assertion lines, so the settings and version are added to each
    // message to tell which row failed.
    const std::string what = pl::json::to_compact(in.config) + " " + in.version;
    if (c.steps.empty()) {
      ASSERT_FALSE(got) << what;
      // Only as many characters as the row gives are compared, so a row may hold just the start of
      // a message. An error shorter than the expected text simply compares unequal.
      EXPECT_EQ(got.error().display().substr(0, c.error.size()), c.error) << what;
      continue;
    }
    ASSERT_TRUE(got) << what << " " << got.error().display();
    EXPECT_EQ(got->steps, c.steps) << what;
    EXPECT_EQ(got->args, c.args) << what;
    EXPECT_EQ(got->env, c.env) << what;
    // The plan keeps the folder as it was set, relative to the product root, and empty for the
    // root itself. The runs further down see the full path instead.
    EXPECT_EQ(got->cwd, c.settings.contains("dir") ? c.settings.at("dir") : "") << what;
    EXPECT_EQ(got->notes, c.notes) << what;
    if (!c.title.empty()) {
      EXPECT_EQ(got->title, c.title) << what;
    }
  }
}

// Notes are compared as whole lists, so order counts. In each accepted Netlify row this one comes
// last, after the note about a new site if there is one. The Vercel and Cloudflare undo notes are
// last in theirs too.
const std::string kNetlifyUndo =
    "Each run makes a new deploy. Undo from the site's Deploys page (Publish deploy on an older one). With no token "
    "in Accounts the command uses its own sign in (netlify login).";
const std::string kVercelUndo =
    "Each run makes a new deployment. Undo a production deployment with `vercel rollback`. With no token in Accounts "
    "the command uses its own sign in (vercel login).";
// Expected in the rows that set no scope, just before the undo note. The rows with scope "team"
// must not have it, as the team is then chosen.
const std::string kVercelScope =
    "If you belong to more than one Vercel team, set \"scope\" to the team slug: the command does not choose a team "
    "for you.";
const std::string kCloudflareUndo =
    "Each run makes a new deployment. Undo with `wrangler rollback` (Workers) or the Pages deployments list. With no "
    "token in Accounts wrangler uses its own sign in (wrangler login).";

// The name is that of the folder deployed from: "app" when the root is used, and "site" when dir
// is "site" under that same root. The rows expect this note only for a folder with neither a link
// nor the two ids.
std::string vercel_new(const std::string& name) {
  return "This folder is not linked to a Vercel project, so the first deploy creates a NEW project named \"" + name +
         "\" (and that first deployment is always a production one). To use an existing project, set Project ID and "
         "Team ID under More settings, or run vercel link once in the folder.";
}

TEST(SiteHostPlans, Netlify) {
  testkit::TempDir t;
  const EnvMap masked{{"NETLIFY_AUTH_TOKEN", std::string(kMask)}};
  const Strings head{"deploy", "--dir"};
  // Stable ends in --prod, while beta and alpha end in --alias with the channel's name. The second
  // row pairs a stable channel with version 1.2.0-beta.1 and still expects --prod: for Netlify the
  // version does not lower the channel, unlike the other two hosts. In the third row the site id
  // is not known until the first step has run, so the plan shows words in its place.
  check("netlify", t.path(),
        {
            {{{"site_id", "S1"}},
             Channel::beta,
             "1.2.0",
             {"Upload dist to Netlify as a draft deploy at the alias \"beta\""},
             {"deploy", "--dir", kCopy, "--site=S1", "--json", "--message=Notes 1.2.0", "--alias=beta"},
             masked,
             {kNetlifyUndo},
             "",
             "Deploy Notes 1.2.0 to Netlify"},
            // A named site and a set id: no site is made; the request's channel as it is.
            {{{"site_id", "S1"}, {"site_name", "x"}, {"publish_dir", "out"}, {"dir", "web"}},
             Channel::stable,
             "1.2.0-beta.1",
             {"Upload out to Netlify as the production deploy"},
             {"deploy", "--dir", kCopy, "--site=S1", "--json", "--message=Notes 1.2.0-beta.1", "--prod"},
             masked,
             {kNetlifyUndo}},
            {{{"site_name", "my-site"}, {"account_slug", "team"}},
             Channel::alpha,
             "2.0.0",
             {"Make a new Netlify site named my-site (no site is set up yet) and link this folder to it",
              "Upload dist to Netlify as a draft deploy at the alias \"alpha\""},
             {"deploy", "--dir", kCopy, "--site=<new site id>", "--json", "--message=Notes 2.0.0", "--alias=alpha"},
             masked,
             {"A new site my-site is made first. Its id is kept by the netlify command in .netlify/state.json of the "
              "product folder, so later releases deploy to the same site.",
              kNetlifyUndo}},
            {{},
             Channel::stable,
             "1.2.0",
             {},
             {},
             {},
             {},
             "Site: there is no Netlify site to deploy to yet. Set \"site_id\" to an existing site (Site "
             "configuration, Site details), or set \"site_name\" and Portlark makes a new site with that name (you "
             "approve it in the plan)"},
            {{{"site_id", "S1"}, {"publish_dir", "../out"}},
             Channel::stable,
             "1.2.0",
             {},
             {},
             {},
             {},
             "Site: the setting publish_dir is ../out, which is outside the product folder"},
        });
  // The table sees the last step only, so the command that makes the site is looked at here. It
  // must carry the masked token as well, since it is a separate call to the same program.
  auto made = publish::registry::destination("netlify")->plan(input("netlify", t.path(), {{"site_name", "my-site"},
                                                                                          {"account_slug", "team"}}));
  ASSERT_TRUE(made) << made.error().display();
  EXPECT_EQ(made->steps[0].command->args, (Strings{"sites:create", "--name=my-site", "--json", "--account-slug=team"}));
  EXPECT_EQ(made->steps[0].command->env, masked);
}

TEST(SiteHostPlans, NetlifyLinkFileAndFolder) {
  testkit::TempDir t;
  struct Case {
    std::optional<std::string> state;  // the link file's text, none for no file
    Settings settings;
    std::optional<std::string> site;
  };
  // The site_id setting wins over the link file. An empty id, an id that is a number, text that is
  // not JSON and a missing file all give no site rather than an error. With dir set, the link file
  // is looked for in that subfolder.
  const Case cases[] = {
      {R"({"siteId":"L1"})", {}, "L1"},
      {R"({"siteId":"L1"})", {{"site_id", "S1"}}, "S1"},
      {R"({"siteId":""})", {}, std::nullopt},
      {R"({"siteId":5})", {}, std::nullopt},
      {"siteId: L1", {}, std::nullopt},
      {std::nullopt, {}, std::nullopt},
      {R"({"siteId":"W1"})", {{"dir", "web"}}, "W1"},
  };
  for (const auto& c : cases) {
    // Each row has its own root, p0 to p6, so a link file from one row cannot answer for the next.
    // The index comes from the element's address, so c has to stay a reference into the array; a
    // copy would make the subtraction meaningless.
    const fs::path root = t / ("p" + std::to_string(&c - cases));
    const fs::path folder = c.settings.contains("dir") ? root / "web" : root;
    // Only the root is made here. In the row without a link file there is then no .netlify folder
    // at all.
    fs::create_directories(root);
    if (c.state) testkit::write_file(folder / ".netlify/state.json", *c.state);
    auto in = input("netlify", root, c.settings);
    EXPECT_EQ(publish::netlify::known_site(in), c.site) << c.state.value_or("(none)");
  }

  // The folder to deploy: the setting, else a "web" file that is a folder, else dist.
  testkit::write_file(t / "site/index.html", "x");
  // A plain file of the kind "web" must not be taken for the site folder, however early it stands
  // in the list.
  testkit::write_file(t / "page.html", "x");
  auto with = [&](Settings s, std::vector<std::pair<std::string, fs::path>> files) {
    auto in = input("netlify", t.path(), std::move(s));
    for (auto& [kind, path] : files) {
      pl::model::Artifact a;
      a.kind = kind;
      a.path = path;
      in.artifacts.push_back(a);
    }
    return publish::site_host::publish_dir(in);
  };
  // The setting comes back as written, even with a usable artifact present. In the next line
  // page.html is passed over as a file and the zip entry for its kind, so the third entry wins
  // with its full path. In the last line "Web" does not match "web", because case counts, and the
  // default "dist" remains.
  EXPECT_EQ(with({{"publish_dir", "out"}}, {{"web", t / "site"}}), "out");
  EXPECT_EQ(with({}, {{"web", t / "page.html"}, {"zip", t / "site"}, {"web", t / "site"}}), (t / "site").string());
  EXPECT_EQ(with({}, {{"web", t / "page.html"}, {"Web", t / "site"}}), "dist");
}

TEST(SiteHostPlans, Vercel) {
  testkit::TempDir t;
  // The root is a named folder inside the temporary one because its name shows up in the note
  // about a new project, and the temporary folder's own name is not fixed.
  fs::create_directories(t / "app");
  // The folder exists and has a link file, so when dir is ../linked the refusal can only come from
  // its place outside the root, not from something missing there.
  testkit::write_file(t / "linked/.vercel/project.json", "{}");
  const EnvMap masked{{"VERCEL_TOKEN", std::string(kMask)}};
  const std::string prod = "Build and deploy the project to production on Vercel";
  const std::string preview = "Build and deploy the project to a preview on Vercel";
  const std::string untouched = "Goes to a preview deployment. Your production site is not touched.";
  const fs::path root = t / "app";
  // A prerelease version turns a stable request into a preview: 1.4.0-beta.2 loses --prod and
  // gains a note that says why. A preview_target adds --environment and replaces the note about
  // the untouched production site. Project ID and Team ID are passed as variables, not arguments,
  // and one without the other is refused.
  check("vercel", root,
        {
            {{}, Channel::stable, "1.4.0", {prod}, {"deploy", "--yes", "--prod"}, masked,
             {vercel_new("app"), kVercelScope, kVercelUndo}, "", "Deploy Notes 1.4.0 to Vercel"},
            {{},
             Channel::stable,
             "1.4.0-beta.2",
             {preview},
             {"deploy", "--yes"},
             masked,
             {"1.4.0-beta.2 is a prerelease version, so it goes out as a beta, not as the latest stable release.",
              vercel_new("app"), untouched, kVercelScope, kVercelUndo}},
            {{{"dir", "site"}},
             Channel::stable,
             "2.0.0-alpha.1",
             {preview},
             {"deploy", "--yes"},
             masked,
             {"2.0.0-alpha.1 is a prerelease version, so it goes out as an alpha, not as the latest stable release.",
              vercel_new("site"), untouched, kVercelScope, kVercelUndo}},
            {{{"preview_target", "staging"}, {"scope", "team"}, {"project_id", "P"}, {"org_id", "O"}},
             Channel::beta,
             "1.4.0",
             {preview},
             {"deploy", "--yes", "--environment=staging", "--scope=team"},
             {{"VERCEL_ORG_ID", "O"}, {"VERCEL_PROJECT_ID", "P"}, {"VERCEL_TOKEN", std::string(kMask)}},
             {"Deploys to the project named by Project ID and Team ID.", "Goes to the environment \"staging\".",
              kVercelUndo}},
            {{{"dir", "../linked"}}, Channel::stable, "1.4.0", {}, {}, {}, {},
             "Web: the setting dir is ../linked, which is outside the product folder"},
            {{{"project_id", "P"}},
             Channel::stable,
             "1.4.0",
             {},
             {},
             {},
             {},
             "Web: Project ID and Team ID go together. Set both (Project Settings, General), or neither to use the "
             "linked folder."},
        });
  // An empty object in .vercel/project.json is enough for the folder to count as linked. The note
  // about a new project is then gone, and so is the scope note, as a scope is set.
  check("vercel", t / "linked",
        {{{{"scope", "team"}},
          Channel::stable,
          "1.4.0",
          {prod},
          {"deploy", "--yes", "--prod", "--scope=team"},
          masked,
          {"Deploys to the project this folder is linked to (the .vercel folder).", kVercelUndo}}});
}

TEST(SiteHostPlans, Cloudflare) {
  testkit::TempDir t;
  const EnvMap masked{{"CLOUDFLARE_API_TOKEN", std::string(kMask)}};
  const std::string pages = "Upload the built folder to Cloudflare Pages";
  const std::string worker = "Deploy the Worker with Wrangler";
  // The word is the channel that results from both the request and the version, not the version's
  // own suffix: a stable request for 1.2.0-rc.1 is refused as a "beta" release.
  auto refusal = [](std::string word) {
    return "Web: this is a " + word +
           " release, and a Worker deployed without --env goes to production. Set \"env\" to the environment of your "
           "wrangler config to deploy it to (for example staging), or use a Stable destination.";
  };
  // Pages always gets a branch: the production branch for stable, "main" unless set, otherwise the
  // channel's name. So 3.1.0-alpha.2 goes to "alpha" although production_branch is "live". The
  // mode is matched by case, and "Worker" still means Pages. A Worker has no branch to keep a
  // prerelease apart, so without env it is refused unless the release is stable.
  check("cloudflare", t.path(),
        {
            {{{"project", "P"}},
             Channel::stable,
             "1.2.0",
             {pages},
             {"pages", "deploy", kCopy, "--project-name=P", "--branch=main", "--commit-message=Notes 1.2.0"},
             masked,
             {"Goes to the branch main. Cloudflare treats a deployment as production only when main is your "
              "project's production branch (Pages project, Settings, Builds). If yours has another name, set "
              "\"production_branch\"; otherwise this becomes a preview.",
              kCloudflareUndo},
             "",
             "Deploy Notes 1.2.0 to Cloudflare Pages"},
            {{{"project", "P"}, {"mode", "Worker"}, {"publish_dir", "out"}, {"account_id", "A1"}},
             Channel::beta,
             "1.2.0",
             {pages},
             {"pages", "deploy", kCopy, "--project-name=P", "--branch=beta", "--commit-message=Notes 1.2.0"},
             {{"CLOUDFLARE_ACCOUNT_ID", "A1"}, {"CLOUDFLARE_API_TOKEN", std::string(kMask)}},
             {"Goes to the branch beta, a preview deployment. Your production site is not touched.", kCloudflareUndo}},
            {{{"project", "P"}, {"production_branch", "live"}},
             Channel::stable,
             "3.1.0-alpha.2",
             {pages},
             {"pages", "deploy", kCopy, "--project-name=P", "--branch=alpha", "--commit-message=Notes 3.1.0-alpha.2"},
             masked,
             {"3.1.0-alpha.2 is a prerelease version, so it goes out as an alpha, not as the latest stable release.",
              "Goes to the branch alpha, a preview deployment. Your production site is not touched.",
              kCloudflareUndo}},
            {{{"mode", "worker"}},
             Channel::stable,
             "1.2.0",
             {worker},
             {"deploy", "--message=Notes 1.2.0"},
             masked,
             {"No environment is set, so this goes to the Worker's production deployment.", kCloudflareUndo},
             "",
             "Deploy Notes 1.2.0 to Cloudflare Workers"},
            {{{"mode", "worker"}, {"env", "staging"}, {"dir", "api"}},
             Channel::stable,
             "1.2.0",
             {worker},
             {"deploy", "--env=staging", "--message=Notes 1.2.0"},
             masked,
             {"Deployed to the environment staging of your wrangler config.", kCloudflareUndo}},
            {{{"mode", "worker"}}, Channel::beta, "1.2.0", {}, {}, {}, {}, refusal("beta")},
            {{{"mode", "worker"}}, Channel::stable, "1.2.0-rc.1", {}, {}, {}, {}, refusal("beta")},
            {{}, Channel::stable, "1.2.0", {}, {}, {}, {},
             "Web: set \"Pages project name\" (project) in the destination settings"},
        });
}

TEST(SiteHostKinds, InfoAndRequirements) {
  struct Case {
    std::string kind;
    Settings settings;
    Channel channel;
    // Compared as a list, so the order in which the settings are asked for is part of what is
    // tested. False means the setting is required.
    std::vector<std::pair<std::string, bool>> settings_optional;  // setting key, optional
  };
  // What is required depends on the other settings. A site_name makes site_id optional, and one of
  // the two Vercel ids makes both required. Worker mode drops the need for a project, and on a
  // channel other than stable it adds a required env, which the stable row does not list at all.
  const Case cases[] = {
      {"netlify", {}, Channel::stable, {{"site_id", false}, {"publish_dir", true}}},
      {"netlify", {{"site_name", "n"}}, Channel::stable, {{"site_id", true}, {"publish_dir", true}}},
      {"vercel", {}, Channel::stable, {{"project_id", true}, {"org_id", true}}},
      {"vercel", {{"project_id", "P"}}, Channel::stable, {{"project_id", false}, {"org_id", false}}},
      {"cloudflare", {}, Channel::beta, {{"account_id", false}, {"project", false}, {"mode", true}}},
      {"cloudflare", {{"mode", "worker"}}, Channel::stable, {{"account_id", false}, {"project", true}, {"mode", true}}},
      {"cloudflare",
       {{"mode", "worker"}},
       Channel::alpha,
       {{"account_id", false}, {"project", true}, {"mode", true}, {"env", false}}},
  };
  for (const auto& c : cases) {
    auto kind = publish::registry::destination(c.kind);
    ASSERT_NE(kind, nullptr) << c.kind;
    pl::model::DestinationConfig config;
    config.kind = c.kind;
    config.label = "Web";
    config.settings = c.settings;
    config.channel = c.channel;
    std::vector<std::pair<std::string, bool>> got;
    for (const auto& r : kind->requirements(config)) {
      // Programs and secrets are in the same list and are left out here; the secrets are looked at
      // after the loop.
      if (r.kind != publish::RequirementKind::setting) continue;
      got.emplace_back(r.key, r.optional);
      // None of these settings may be marked as more, in any of the configurations above.
      EXPECT_FALSE(r.more) << r.key;
    }
    EXPECT_EQ(got, c.settings_optional) << c.kind << " " << pl::json::to_compact(config);
    EXPECT_FALSE(kind->uploads_files(config));
    EXPECT_EQ(kind->info().automation, publish::Automation::full);
  }
  // The tokens the accounts list shows, each with its kind's name.
  std::vector<std::pair<std::string, std::string>> tokens;
  // This reads the requirements listed with each kind, without a configuration, and keeps the
  // optional secrets whose key ends in ":token". The expected order is the registry's, Vercel
  // before Netlify, so moving a kind there changes this result.
  for (const auto& i : publish::registry::all())
    for (const auto& r : i.requirements)
      if (r.kind == publish::RequirementKind::secret && r.optional && r.key.ends_with(":token") &&
          (i.kind == "netlify" || i.kind == "vercel" || i.kind == "cloudflare"))
        tokens.emplace_back(r.key, i.name);
  EXPECT_EQ(tokens, (std::vector<std::pair<std::string, std::string>>{{"vercel:token", "Vercel"},
                                                                      {"netlify:token", "Netlify"},
                                                                      {"cloudflare:token",
                                                                       "Cloudflare Pages and Workers"}}));
  auto info = publish::registry::destination("cloudflare")->info();
  // The requirements are taken by position, so one added in front of the account id, or before the
  // program at index 0, moves these checks onto another entry.
  EXPECT_EQ(info.requirements[2].help,
            "Press Find mine (the app asks wrangler or your token; in a terminal: portlark accounts find cloudflare). "
            "Or: dash.cloudflare.com, your account, the three dots, Copy account ID.");
  EXPECT_EQ(info.requirements[0].help.find("npm i -g wrangler") != std::string::npos, true);
}

// The runs, with pl-fake as the host programs.
struct SiteHostRun : ::testing::Test {
  // The tools and the root are built from t, and members are initialised in the order they are
  // declared, so t has to stay first. The framework makes a new fixture for each test, so no test
  // sees another's files or calls.
  testkit::TempDir t;
  testkit::FakeTools tools{t / "home"};
  fs::path root = t / "proj";

  void SetUp() override { fs::create_directories(root); }
  // The program answers every call with the first matching rule.
  void fake(const std::string& program, const std::string& var, const std::string& rules) {
    // The rules are the inside of a JSON array, so an empty string gives a program with no rules.
    // The two id variables are recorded for each program as well, which lets a test show that one
    // was not set. Tests call this again for each row to replace the answer.
    tools.fake(program, R"({"record_env":[")" + var + R"(","VERCEL_ORG_ID","CLOUDFLARE_ACCOUNT_ID"],"rules":[)" +
                            rules + "]}");
  }
  // Returns two JSON members without braces, so a caller can put a "when" in front of them in the
  // same object. Passing the text through the JSON writer escapes the quotes and line breaks the
  // answers contain.
  static std::string says(const std::string& out, const std::string& err = "") {
    return R"("stdout":)" + pl::json::to_compact(pl::json::Value(out)) + R"(,"stderr":)" +
           pl::json::to_compact(pl::json::Value(err));
  }
  // The publish as filed (its site's files listed) and then run.
  testkit::RunResult execute(PublishInput in, const std::string& program, const kind_calls::Given& secrets = {}) {
    // The input is taken by value because it is changed here. The program is named by its full
    // path in the settings, so the run uses the fake one.
    in.config.settings["tool_path." + program] = (tools.bin_dir() / program).string();
    // The page has to exist before the listing below, which records the files that the run may
    // send.
    site_in(in);
    auto env = tools.env();
    // The store is kept in the temporary folder, so the run does not touch the user's own.
    env["PORTLARK_HOME"] = (t / "store").string();
    auto filed = kind_calls::listed(in, env);
    // A refusal may come as early as the listing. It is turned into the same kind of result as a
    // run's, so tests read the status and error text in one way wherever the publish stopped.
    if (!filed) return kind_calls::answered(std::unexpected(filed.error()));
    return kind_calls::execute(*filed, secrets, env);
  }
  // Both values are put in as raw JSON: pass a string with its quotes, or null without. The line
  // break belongs to the text because callers compare the end of the output with it.
  static std::string result(const std::string& url, const std::string& id) {
    return R"({"url":)" + url + R"(,"remote_id":)" + id +
           R"(,"manual_steps":[],"already_published":false,"by_hand":false,"processing":false})"
           "\n";
  }
};

TEST_F(SiteHostRun, NetlifyDeploys) {
  // The two addresses differ on purpose. A draft must report deploy_url and a production deploy
  // url, so a mix-up between them shows.
  const std::string answer = R"({"deploy_id":"d1","deploy_url":"https://d1--s.netlify.app","url":"https://s.netlify.app"})";
  struct Case {
    Channel channel;
    std::string out;
    kind_calls::Given secrets;
    std::string want;
  };
  // Text before the JSON is skipped, as in the second row. In the third, text follows the JSON, so
  // it cannot be read as one value; the address expected is then the last one printed, and the id
  // is null. With no address at all the deploy still succeeds, with null for both.
  const Case cases[] = {
      {Channel::beta, answer, {}, result(R"("https://d1--s.netlify.app")", R"("d1")")},
      {Channel::stable, "Deploying\n" + answer, {{"netlify:token", "tok-secret-77"}},
       result(R"("https://s.netlify.app")", R"("d1")")},
      // Not one JSON value from its first "{": the address is looked for in the text.
      {Channel::stable, "Site https://x.example/a " + answer + "\nLive: https://s.netlify.app/now\n", {},
       result(R"("https://s.netlify.app/now")", "null")},
      {Channel::stable, "done\n", {}, result("null", "null")},
  };
  for (const auto& c : cases) {
    fake("netlify", "NETLIFY_AUTH_TOKEN", "{" + says(c.out) + "}");
    // A reason from shadowed() ends the whole test as skipped, not just this row, because
    // GTEST_SKIP returns from the test body.
    if (auto why = tools.shadowed()) GTEST_SKIP() << *why;
    auto r = execute(input("netlify", root, {{"site_id", "S1"}}, c.channel), "netlify", c.secrets);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    // Only the end is compared, since the run may print progress lines before the result.
    EXPECT_TRUE(r.out.ends_with(c.want)) << r.out;
    EXPECT_EQ(r.out.find("tok-secret-77"), std::string::npos);
    auto calls = tools.calls("netlify");
    ASSERT_FALSE(calls.empty());
    auto call = calls.back();
    Strings tail = c.channel == Channel::beta ? Strings{"--alias=beta"} : Strings{"--prod"};
    // The count is fixed before argv[2] is read: six arguments plus one for the channel. A missing
    // argument then stops the test instead of reading past the end.
    ASSERT_EQ(call.argv.size(), 6 + tail.size());
    // The folder sent is a private copy of the approved files, gone after the run.
    EXPECT_FALSE(fs::exists(call.argv[2]));
    // The path of the copy differs from run to run, so it is replaced before the whole list is
    // compared.
    call.argv[2] = "(copy)";
    Strings want{"deploy", "--dir", "(copy)", "--site=S1", "--json", "--message=Notes 1.2.0"};
    want.insert(want.end(), tail.begin(), tail.end());
    EXPECT_EQ(call.argv, want);
    EXPECT_EQ(fs::path(call.cwd), root);
    const auto token = call.env.find("NETLIFY_AUTH_TOKEN");
    // With no stored token the variable must be absent, not empty, so that the netlify command
    // falls back on its own sign in.
    EXPECT_EQ(token == call.env.end() ? "(none)" : token->second, c.secrets.empty() ? "(none)" : "tok-secret-77");
  }
}

TEST_F(SiteHostRun, NetlifyMakesASite) {
  fs::create_directories(root / "web");
  struct Case {
    std::string created;
    std::optional<std::string> site;  // none: the id cannot be read
  };
  // The id may be under "id" or "site_id" and must be a string, so 7 is not accepted. Lines before
  // the JSON are allowed, but text after it is not: the last row has an id in plain sight and
  // still counts as unreadable.
  const Case cases[] = {
      {"Creating...\n{\"id\":\"N1\",\"name\":\"my-site\"}", "N1"},
      {R"({"site_id":"N2"})", "N2"},
      {R"({"name":"my-site"})", std::nullopt},
      {R"({"id":7})", std::nullopt},
      {"made it", std::nullopt},
      {R"({"id":"N3"} and more)", std::nullopt},
  };
  for (const auto& c : cases) {
    // The same program is called twice in one run, so the rules tell the calls apart by their
    // first argument. The deploy answer holds an id and no address, which is why the final result
    // expects null and "d2".
    fake("netlify", "NETLIFY_AUTH_TOKEN",
         R"({"when":{"prefix":["sites:create"]},)" + says(c.created) + R"(},{"when":{"prefix":["deploy"]},)" +
             says(R"({"deploy_id":"d2"})") + "}");
    if (auto why = tools.shadowed()) GTEST_SKIP() << *why;
    // Recorded calls add up over the rows. The count taken before the run lets the older ones be
    // cut off, so calls[0] is this run's first.
    const size_t before = tools.calls("netlify").size();
    auto r = execute(input("netlify", root, {{"site_name", "my-site"}, {"dir", "web"}}), "netlify",
                     {{"netlify:token", "tok-secret-88"}});
    auto calls = tools.calls("netlify");
    calls.erase(calls.begin(), calls.begin() + static_cast<long>(before));
    ASSERT_FALSE(calls.empty()) << r.err;
    EXPECT_EQ(calls[0].argv, (Strings{"sites:create", "--name=my-site", "--json"}));
    EXPECT_EQ(fs::path(calls[0].cwd), root / "web");
    EXPECT_EQ(calls[0].env.at("NETLIFY_AUTH_TOKEN"), "tok-secret-88");
    // Without an id there is nothing to deploy to, so the run must stop after the one call. The
    // site exists by then, so the message says where to find its id instead of only reporting a
    // failure.
    if (!c.site) {
      EXPECT_EQ(r.status, 1) << c.created;
      EXPECT_NE(r.err.find("Netlify made the site but Portlark could not read its id from the answer. Find it under "
                           "Site configuration, Site details, set it as \"site_id\" and publish again"),
                std::string::npos)
          << r.err;
      EXPECT_EQ(calls.size(), 1u);
      continue;
    }
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("Made the Netlify site my-site (id " + *c.site + "); the folder is linked to it."),
              std::string::npos)
        << r.out;
    ASSERT_EQ(calls.size(), 2u);
    // The words the plan showed for the id are now replaced by the one read from the first call's
    // answer. Both calls run in the dir subfolder, where the link belongs.
    EXPECT_EQ(calls[1].argv[3], "--site=" + *c.site);
    EXPECT_EQ(fs::path(calls[1].cwd), root / "web");
    EXPECT_TRUE(r.out.ends_with(result("null", R"("d2")"))) << r.out;
  }

  // Linked already (in the subfolder): no site is made.
  testkit::write_file(root / "web/.netlify/state.json", R"({"siteId":"L9"})");
  const size_t before = tools.calls("netlify").size();
  auto r = execute(input("netlify", root, {{"site_name", "my-site"}, {"dir", "web"}}), "netlify");
  ASSERT_EQ(r.status, 0) << r.err;
  auto calls = tools.calls("netlify");
  // One more call than before means the deploy alone, although site_name is still set: a known
  // site wins over making a new one.
  ASSERT_EQ(calls.size(), before + 1);
  EXPECT_EQ(calls.back().argv[3], "--site=L9");
}

TEST_F(SiteHostRun, TokenAccountsAndRefusalsStopBeforeAnyRun) {
  struct Case {
    PublishInput in;
    std::string program;
    std::string error;
  };
  // The first two rows name an account with no stored token, which must be an error and not a
  // quiet fall back to the command's own sign in. The last two are refused by the plan's own
  // rules.
  const Case cases[] = {
      {input("netlify", root, {{"site_id", "S1"}, {"account", "work"}}), "netlify",
       "no secret stored for netlify:token in the Netlify account \"work\""},
      {input("vercel", root, {{"account", "work"}}), "vercel", "no secret stored for vercel:token"},
      {input("cloudflare", root, {{"mode", "worker"}}, Channel::alpha), "wrangler", "Web: this is a alpha release"},
      {input("netlify", root, {}), "netlify", "Site: there is no Netlify site to deploy to yet."},
  };
  for (const auto& c : cases) {
    // No call is expected, so the program has no rules and the recorded variable does not matter.
    fake(c.program, "X", "");
    if (auto why = tools.shadowed()) GTEST_SKIP() << *why;
    // The part after # is the account's name. A token is stored for "other", so the Vercel row
    // also shows that another account's token is not used for "work".
    auto r = execute(c.in, c.program, {{"vercel:token#other", "tok-other-1"}});
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
    EXPECT_TRUE(tools.calls(c.program).empty()) << c.program;
  }
}

// Each host's program gets a copy of the site's files only, and every value
// it is handed rides on its flag, so a value that reads as an option stays one.
TEST_F(SiteHostRun, EachHostGetsTheSitesFilesAndValuesOnTheirFlags) {
  // The user's own git settings, such as a global ignore list, could change which files count as
  // part of the site, so git is kept from reading them.
  testkit::ScopedEnv git({{"GIT_CONFIG_GLOBAL", "/dev/null"}, {"GIT_CONFIG_NOSYSTEM", "1"}});
  testkit::GitRepo repo(root);
  // Three sorts of file must stay behind: .env is ignored by git, .DS_Store is not ignored here
  // but is still left out, and .gitignore is committed but not sent. The .vercel link goes along
  // for Vercel only; the Pages row that sends the whole folder expects it to be missing.
  repo.write(".gitignore", ".env\n");
  repo.write("dist/index.html", "<h1>hi</h1>");
  repo.write("index.html", "<h1>hi</h1>");
  repo.commit("site");
  repo.write(".env", "API_KEY=sk-live-1");
  repo.write("dist/.DS_Store", "x");
  testkit::write_file(root / ".vercel/project.json", R"({"projectId":"p"})");
  // A site without a build step: its built site is the project folder.
  auto built_here = [&](PublishInput in) {
    // The path is the root, so dist is sent as an ordinary subfolder and dist/index.html appears
    // beside index.html.
    pl::model::Artifact site;
    site.kind = "web";
    site.path = root;
    in.artifacts.push_back(site);
    return in;
  };
  struct Case {
    PublishInput in;
    std::string program, copied;  // the argument that names the folder sent
    Strings argv;                 // the call's arguments, the folder as "(copy)"
    Strings sent;
  };
  // Each value reads like an option. As one argument, --site=--prod stays a site id, where a
  // separate --prod would be taken as a flag. The number in {arg:3} counts from 1, so it names the
  // argument at index 2. The Worker row sends no folder, so it has nothing to copy.
  const Case cases[] = {
      {input("netlify", root, {{"site_id", "--prod"}}), "netlify", "{arg:3}",
       {"deploy", "--dir", "(copy)", "--site=--prod", "--json", "--message=Notes 1.2.0", "--prod"}, {"index.html"}},
      {input("cloudflare", root, {{"project", "--branch=main"}, {"production_branch", "-x"}}), "wrangler", "{arg:3}",
       {"pages", "deploy", "(copy)", "--project-name=--branch=main", "--branch=-x", "--commit-message=Notes 1.2.0"},
       {"index.html"}},
      {input("cloudflare", root, {{"mode", "worker"}, {"env", "--dry-run"}}), "wrangler", "",
       {"deploy", "--env=--dry-run", "--message=Notes 1.2.0"}, {}},
      {built_here(input("cloudflare", root, {{"project", "P"}})), "wrangler", "{arg:3}",
       {"pages", "deploy", "(copy)", "--project-name=P", "--branch=main", "--commit-message=Notes 1.2.0"},
       {"dist/index.html", "index.html"}},
      // Vercel builds the project folder: it runs in the copy, with the folder's link beside the files.
      {input("vercel", root, {{"scope", "--token=x"}}), "vercel", "{cwd}", {"deploy", "--yes", "--prod", "--scope=--token=x"},
       {".vercel/project.json", "dist/index.html", "index.html"}},
  };
  for (const auto& c : cases) {
    // The row's index is in the name because wrangler comes up three times, and files left by one
    // row would be counted in the next.
    const fs::path got = tools.dir() / ("sent-" + c.program + "-" + std::to_string(&c - cases));
    // The fake program copies the folder during its call. Afterwards would be too late, as the run
    // removes its private copy when it ends.
    const std::string rule = c.copied.empty() ? "{}" : R"({"copy":[[")" + c.copied + R"(",")" + got.string() + R"("]]})";
    fake(c.program, "X", rule);
    if (auto why = tools.shadowed()) GTEST_SKIP() << *why;
    auto r = execute(c.in, c.program);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    auto argv = tools.calls(c.program).back().argv;
    // The only argument that starts with a slash is the path of the copy; the option-like values
    // above start with a dash.
    for (auto& a : argv)
      if (a.starts_with("/")) a = "(copy)";
    EXPECT_EQ(argv, c.argv) << c.program;
    Strings sent;
    // In the Worker row nothing was copied and the folder does not exist; iterating over it would
    // throw, so the list is left empty.
    if (fs::exists(got))
      for (const auto& e : fs::recursive_directory_iterator(got))
        if (e.is_regular_file()) sent.push_back(fs::relative(e.path(), got).string());
    // The order in which a directory is walked is not specified, so the names are sorted before
    // they are compared.
    std::sort(sent.begin(), sent.end());
    EXPECT_EQ(sent, c.sent) << c.program;
  }
}

TEST_F(SiteHostRun, VercelAndCloudflareAddresses) {
  struct Case {
    PublishInput in;
    std::string program, var, out, err;
    std::string url;
  };
  // For Vercel the normal output comes before the error output, and the vercel.com inspect link is
  // passed over for the vercel.app address. For Cloudflare a pages.dev address wins even from the
  // error output, then workers.dev, then whatever address there is. No address gives null and not
  // a failure.
  const Case cases[] = {
      {input("vercel", root, {{"project_id", "P"}, {"org_id", "O"}}), "vercel", "VERCEL_TOKEN", "building\n",
       "Inspect: https://vercel.com/t/x\nProduction: https://app-1.vercel.app [2s]\n",
       R"("https://app-1.vercel.app")"},
      {input("vercel", root, {}), "vercel", "VERCEL_TOKEN", "https://app-2.vercel.app\n",
       "https://app-3.vercel.app\n", R"("https://app-2.vercel.app")"},
      {input("vercel", root, {}), "vercel", "VERCEL_TOKEN", "", "done\n", "null"},
      {input("cloudflare", root, {{"mode", "worker"}, {"account_id", "A1"}}), "wrangler", "CLOUDFLARE_API_TOKEN",
       "Deployed https://w.acct.workers.dev\n", "see https://abc.p.pages.dev\n", R"("https://abc.p.pages.dev")"},
      {input("cloudflare", root, {{"mode", "worker"}}), "wrangler", "CLOUDFLARE_API_TOKEN",
       "https://dash.example/x https://w.acct.workers.dev\n", "", R"("https://w.acct.workers.dev")"},
      {input("cloudflare", root, {{"project", "P"}}), "wrangler", "CLOUDFLARE_API_TOKEN", "", "https://x.example/y\n",
       R"("https://x.example/y")"},
  };
  for (const auto& c : cases) {
    fake(c.program, c.var, "{" + says(c.out, c.err) + "}");
    if (auto why = tools.shadowed()) GTEST_SKIP() << *why;
    // Secrets are filed under the kind's name, not the program's: wrangler gets its token from
    // cloudflare:token.
    const std::string account = c.in.config.kind == "vercel" ? "vercel:token" : "cloudflare:token";
    auto r = execute(c.in, c.program, {{account, "tok-secret-99"}});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    // These hosts give no separate id, so the address is expected as the remote id too, and both
    // are null together.
    EXPECT_TRUE(r.out.ends_with(result(c.url, c.url))) << r.out;
    auto call = tools.calls(c.program).back();
    EXPECT_EQ(call.env.at(c.var), "tok-secret-99");
    // Each id variable must be set exactly when its setting is given. A variable with no setting
    // behind it would override the project or account the command picks by itself.
    for (const auto& [key, var] : {std::pair{"org_id", "VERCEL_ORG_ID"}, {"account_id", "CLOUDFLARE_ACCOUNT_ID"}})
      EXPECT_EQ(call.env.contains(var), c.in.config.settings.contains(key)) << var;
    // The program received the token in its environment, yet it must not show up in what the run
    // prints.
    EXPECT_EQ(r.out.find("tok-secret-99"), std::string::npos);
  }
}

}  // namespace
