// The GitHub Releases destination: its checks, command lines and plan in this
// process; its run as the publish job runs it, with pl-fake as gh and real git.
#include <gtest/gtest.h>

#include <algorithm>

#include "kind_calls.hpp"
#include "pl/base/crypto.hpp"
#include "pl/json/json.hpp"
#include "pl/publish/kinds/github.hpp"
#include "pl/publish/registry.hpp"
#include "testkit/testkit.hpp"

namespace {

namespace github = pl::publish::github;
using pl::publish::PublishInput;

constexpr std::string_view kDmgSha = "0a1b2c3d4e5f60718293a4b5c6d7e8f90a1b2c3d4e5f60718293a4b5c6d7e8f9";

PublishInput acme(const std::filesystem::path& root) {
  PublishInput in;
  in.product.id = "acme";
  in.product.name = "Acme";
  in.product.root = root;
  in.product.added = "2024-01-01T00:00:00Z";
  in.config.kind = "github-releases";
  in.config.label = "GitHub";
  in.config.settings["repo"] = "acme/app";
  in.version = "1.2.0";
  in.notes = "Fixes.";
  pl::model::Artifact dmg;
  dmg.path = root / "App.dmg";
  dmg.kind = "dmg";
  dmg.size = 2'500'000;
  dmg.sha256 = std::string(kDmgSha);
  in.artifacts.push_back(dmg);
  return in;
}

std::vector<std::string> descriptions(const pl::approvals::Plan& plan) {
  std::vector<std::string> out;
  for (const auto& s : plan.steps) out.push_back(s.description);
  return out;
}

std::string joined(const std::vector<std::string>& words) {
  std::string s;
  for (const auto& w : words) s += (s.empty() ? "" : " ") + w;
  return s;
}

TEST(GitHubReleases, FirstInTheRegistryWithItsInfo) {
  auto all = pl::publish::registry::all();
  ASSERT_FALSE(all.empty());
  EXPECT_EQ(all[0].kind, "github-releases");
  EXPECT_EQ(all[0].name, "GitHub Releases");
  EXPECT_EQ(all[0].docs_url, "https://cli.github.com/manual/gh_release_create");
  ASSERT_EQ(all[0].requirements.size(), 3u);
  EXPECT_EQ(all[0].requirements[2].key, "github:token");
  EXPECT_TRUE(all[0].requirements[2].optional);
}

TEST(GitHubReleases, SettingsReadExactly) {
  pl::model::DestinationConfig c;
  c.kind = "github-releases";
  for (auto [value, test] : std::vector<std::pair<std::string, bool>>{{"private", true}, {" private ", true},
                                                                       {"Private", false}, {"yes", false}}) {
    c.settings["create_repo"] = value;
    EXPECT_EQ(github::makes_test_repo(c), test) << value;
  }
  c.kind = "gitlab-releases";
  EXPECT_FALSE(github::makes_test_repo(c));
  for (auto [value, is_draft] :
       std::vector<std::pair<std::string, bool>>{{"true", true}, {"TRUE", false}, {"false", false}, {"", false}}) {
    c.settings["draft"] = value;
    EXPECT_EQ(github::draft(c), is_draft) << value;
  }
}

TEST(GitHubReleases, RepositoryIsOwnerSlashName) {
  pl::model::DestinationConfig c;
  c.label = "GitHub";
  auto r = github::checked_repo(c);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "GitHub: set \"Repository (owner/name)\" (repo) in the destination settings");
  for (std::string bad : {"acme/app/x", "acme", "acme:app/x", "@acme/app", "-acme/app"}) {
    c.settings["repo"] = bad;
    auto e = github::checked_repo(c);
    ASSERT_FALSE(e) << bad;
    EXPECT_EQ(e.error().display(), "GitHub: the repository is written owner/name, not \"" + bad + "\".");
  }
  c.settings["repo"] = " acme/app ";
  EXPECT_EQ(github::checked_repo(c).value(), "acme/app");
}

TEST(GitHubReleases, RepositoryPiecesAreGitHubNames) {
  pl::model::DestinationConfig c;
  c.label = "GitHub";
  for (std::string bad : {"../app", "acme/..", "acme/-app", "ac me/app", "acme/ap p", "acme//app", "/app", "acme/",
                          "acme/app/", "acme/app?x"}) {
    c.settings["repo"] = bad;
    auto e = github::checked_repo(c);
    ASSERT_FALSE(e) << bad;
    EXPECT_EQ(e.error().display(), "GitHub: the repository is written owner/name, not \"" + bad + "\".");
  }
  c.settings["repo"] = "Acme-1/app_x.y";
  EXPECT_EQ(github::checked_repo(c).value(), "Acme-1/app_x.y");
}

TEST(GitHubReleases, TagThatReadsAsAnOptionIsRefused) {
  testkit::TempDir t;
  auto in = acme(t.path());
  for (std::string prefix : {"-", "--repo=x/y ", "v\t", "release "}) {
    in.config.settings["tag_prefix"] = prefix;
    auto tag = github::checked_tag(in);
    ASSERT_FALSE(tag) << prefix;
    EXPECT_EQ(tag.error().display(), "GitHub: the tag \"" + prefix + "1.2.0" +
                                         "\" begins with - or holds a space or a control character, so it is not "
                                         "passed to gh. Change the tag prefix.");
    EXPECT_FALSE(github::make()->plan(in));
  }
  in.config.settings["tag_prefix"] = "app-v";
  EXPECT_EQ(github::checked_tag(in).value(), "app-v1.2.0");
}

TEST(GitHubReleases, HostOtherThanGitHubIsRefused) {
  testkit::TempDir t;
  auto in = acme(t.path());
  in.config.settings["host"] = "git.example.com";
  auto plan = github::make()->plan(in);
  ASSERT_FALSE(plan);
  EXPECT_EQ(plan.error().display(),
            "GitHub: Portlark publishes GitHub releases on github.com only, so nothing is sent to git.example.com.");
}

TEST(GitHubReleases, CommandLines) {
  testkit::TempDir t;
  auto in = acme(t.path());
  const std::string dmg = (t / "App.dmg").string();
  in.config.settings["tool_path.gh"] = "/opt/gh";
  EXPECT_EQ(joined(github::view_cmd(in, "acme/app").args),
            "release view v1.2.0 --repo acme/app --json url,assets,isDraft,isPrerelease");
  EXPECT_EQ(joined(github::list_cmd(in, "acme/app").args),
            "release list --repo acme/app --json tagName,isDraft,isPrerelease --limit 100");
  EXPECT_EQ(joined(github::upload_cmd(in, "acme/app", {dmg}, true).args),
            "release upload v1.2.0 " + dmg + " --repo acme/app --clobber");
  EXPECT_EQ(joined(github::publish_draft_cmd(in, "acme/app", true).args),
            "release edit v1.2.0 --repo acme/app --draft=false --latest=false");
  EXPECT_EQ(joined(github::repo_create_cmd(in.config, "acme/app").args),
            "repo create acme/app --private --add-readme --description A test release made by Portlark. Safe to "
            "delete.");
  EXPECT_EQ(joined(github::repo_view_cmd(in.config, "acme/app").args), "repo view acme/app --json name");
  EXPECT_EQ(joined(github::repo_delete_cmd(in.config, "acme/app").args), "repo delete acme/app --yes");
  in.config.settings["target"] = "main";
  auto create = github::create_cmd(in, "acme/app", "/n.md", false);
  EXPECT_EQ(create.program, "/opt/gh");
  EXPECT_EQ(create.env.at("GH_HOST"), "github.com");
  EXPECT_EQ(joined(create.args), "release create v1.2.0 " + dmg +
                                     " --repo acme/app --title Acme 1.2.0 --notes-file /n.md --target main --latest");
}

// The four shapes of a release, as the person approves them.
TEST(GitHubReleases, GoldenPlans) {
  testkit::TempDir t;
  struct Case {
    std::string name;
    std::map<std::string, std::string> settings;
    std::string version;
    std::vector<std::string> steps;
    std::string create_tail;
    std::vector<std::string> notes;
  };
  const std::string files = "App.dmg (2.5 MB)";
  const std::string sure = "The release and the GitHub token go to github.com and nowhere else.";
  const std::string clobber =
      "If v{} exists already, missing files are uploaded and a file with the same name but different content is "
      "replaced (--clobber). Files that match are left alone.";
  auto cl = [&](std::string v) { return fmt::format(fmt::runtime(clobber), v); };
  const std::vector<Case> cases = {
      {"stable",
       {},
       "1.2.0",
       {"Check whether acme/app already has v1.2.0",
        "Read the releases of acme/app, so 1.2.0 does not take the Latest mark from a newer version",
        "Create the release (marked latest) v1.2.0 with the notes and " + files,
        "Only if v1.2.0 already has a file of the same name with different content: replace it",
        "Only if v1.2.0 exists as an unpublished draft (an earlier run stopped): publish it"},
       "--repo acme/app --title Acme 1.2.0 --notes-file (release notes file) --latest",
       {sure,
        "1.2.0 is marked Latest unless acme/app already has a newer stable release; then it is published without the "
        "Latest mark.",
        cl("1.2.0")}},
      {"draft",
       {{"draft", "true"}},
       "1.2.0",
       {"Check whether acme/app already has v1.2.0", "Create the draft release v1.2.0 with the notes and " + files,
        "Only if v1.2.0 already has a file of the same name with different content: replace it"},
       "--notes-file (release notes file) --draft",
       {sure, cl("1.2.0")}},
      {"prerelease on stable",
       {},
       "1.3.0-beta.1",
       {"Check whether acme/app already has v1.3.0-beta.1",
        "Create the pre-release v1.3.0-beta.1 with the notes and " + files,
        "Only if v1.3.0-beta.1 already has a file of the same name with different content: replace it",
        "Only if v1.3.0-beta.1 exists as an unpublished draft (an earlier run stopped): publish it"},
       "--notes-file (release notes file) --prerelease --latest=false",
       {sure, "1.3.0-beta.1 is a prerelease version, so it goes out as a beta, not as the latest stable release.",
        cl("1.3.0-beta.1")}},
      {"test destination",
       {{"create_repo", "private"}},
       "1.2.0",
       {"Create the private repository acme/app with a README, unless it exists",
        "Check whether acme/app already has v1.2.0",
        "Read the releases of acme/app, so 1.2.0 does not take the Latest mark from a newer version",
        "Create the release (marked latest) v1.2.0 with the notes and " + files,
        "Only if v1.2.0 already has a file of the same name with different content: replace it",
        "Only if v1.2.0 exists as an unpublished draft (an earlier run stopped): publish it"},
       "--notes-file (release notes file) --latest",
       {"A test: only you can see the private repository. Delete test repo removes it again.", sure,
        "1.2.0 is marked Latest unless acme/app already has a newer stable release; then it is published without the "
        "Latest mark.",
        cl("1.2.0")}},
  };
  for (const auto& c : cases) {
    auto in = acme(t.path());
    in.version = c.version;
    for (const auto& [k, v] : c.settings) in.config.settings[k] = v;
    auto plan = github::make()->plan(in);
    ASSERT_TRUE(plan) << c.name << ": " << plan.error().display();
    EXPECT_EQ(plan->title, "Publish v" + c.version + " on GitHub Releases") << c.name;
    EXPECT_EQ(descriptions(*plan), c.steps) << c.name;
    EXPECT_EQ(plan->notes, c.notes) << c.name;
    EXPECT_EQ(plan->destination, "GitHub");
    EXPECT_TRUE(plan->irreversible);
    EXPECT_EQ(plan->files, std::vector<std::string>{(t / "App.dmg").string()});
    const auto& create = *plan->steps[c.steps.size() - (c.settings.contains("draft") ? 2 : 3)].command;
    EXPECT_TRUE(joined(create.args).ends_with(c.create_tail)) << c.name << ": " << joined(create.args);
    EXPECT_EQ(create.env, (std::map<std::string, std::string>{{"GH_HOST", "github.com"}, {"GH_TOKEN", "••••"}}));
  }
}

TEST(GitHubReleases, PlanWithoutFilesHasNoReplaceStep) {
  testkit::TempDir t;
  auto in = acme(t.path());
  in.artifacts.clear();
  auto plan = github::make()->plan(in);
  ASSERT_TRUE(plan);
  auto d = descriptions(*plan);
  EXPECT_EQ(d[2], "Create the release (marked latest) v1.2.0 with the notes and no files");
  EXPECT_EQ(d.size(), 4u);
}

// ---- The run ----

struct GitHubRun : ::testing::Test {
  testkit::TempDir t;
  testkit::FakeTools tools{t / "home"};
  std::filesystem::path product = t / "acme";

  void SetUp() override {
    testkit::GitRepo src(t / "src");
    src.write("README", "hello\n");
    src.commit("first");
    auto r = testkit::run_program("git", {"clone", "-q", "--bare", src.dir().string(), (t / "bare.git").string()},
                                  {{"GIT_CONFIG_GLOBAL", "/dev/null"}});
    ASSERT_EQ(r.status, 0) << r.err;
    r = testkit::run_program("git", {"clone", "-q", (t / "bare.git").string(), product.string()},
                             {{"GIT_CONFIG_GLOBAL", "/dev/null"}});
    ASSERT_EQ(r.status, 0) << r.err;
    testkit::write_file(product / "App.dmg", "disk image bytes");
  }
  // The input with the real SHA-256 and size of App.dmg.
  PublishInput input() const {
    auto in = acme(product);
    in.artifacts[0].size = 16;
    in.artifacts[0].sha256 = sha_of(product / "App.dmg");
    return in;
  }
  static std::string sha_of(const std::filesystem::path& p) {
    auto r = testkit::run_program("sha256sum", {p.string()});
    return r.out.substr(0, 64);
  }
  // The SHA256SUMS that goes beside App.dmg.
  std::string sums() const { return sha_of(product / "App.dmg") + "  App.dmg\n"; }
  static std::string upper(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::toupper(c); });
    return s;
  }
  testkit::RunResult execute(const PublishInput& in, std::string_view scenario, const kind_calls::Given& given = {}) {
    tools.fake("gh", scenario);
    auto env = tools.env();
    env["PORTLARK_HOME"] = (t / "store").string();
    env["GIT_CONFIG_GLOBAL"] = "/dev/null";
    return kind_calls::execute(in, given, env);
  }
  std::vector<std::string> gh_calls() const {
    std::vector<std::string> out;
    for (const auto& c : tools.calls("gh")) out.push_back(joined(c.argv));
    return out;
  }
  static std::string last_line(const std::string& out) {
    std::string s = out.substr(0, out.size() - (out.ends_with('\n') ? 1 : 0));
    return s.substr(s.rfind('\n') == std::string::npos ? 0 : s.rfind('\n') + 1);
  }
  static std::string view_rule(std::string json) {
    return R"({"when":{"prefix":["release","view"]},"exit":0,"stdout":)" + pl::json::to_compact(pl::json::Value(json)) +
           "}";
  }
};

constexpr std::string_view kRecord = R"("record_env":["GH_TOKEN","GH_HOST"])";

TEST_F(GitHubRun, ReleaseWithEveryFileIsAlreadyPublished) {
  auto in = input();
  const std::string rel = R"({"url":"https://github.com/acme/app/releases/tag/v1.2.0","isDraft":false,)"
                          R"("assets":[{"name":"App.dmg","size":99,"digest":"sha256:)" +
                          upper(*in.artifacts[0].sha256) + R"("},{"name":"SHA256SUMS","digest":")" +
                          pl::crypto::sha256_hex(sums()) + R"("}]})";
  auto r = execute(in, "{\"rules\":[" + view_rule(rel) + "]," + std::string(kRecord) + "}",
                   {{"github:token", "ghp_secret123"}});
  ASSERT_EQ(r.status, 0) << r.err << r.out;
  EXPECT_NE(r.out.find("info v1.2.0 already exists with every file.\n"), std::string::npos) << r.out;
  EXPECT_EQ(last_line(r.out),
            R"({"url":"https://github.com/acme/app/releases/tag/v1.2.0","remote_id":"v1.2.0","manual_steps":[],)"
            R"("already_published":true,"by_hand":false,"processing":false})");
  auto calls = tools.calls("gh");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].env.at("GH_TOKEN"), "ghp_secret123");
  EXPECT_EQ(calls[0].env.at("GH_HOST"), "github.com");
  EXPECT_EQ(std::filesystem::canonical(calls[0].cwd), std::filesystem::canonical(product));
  EXPECT_EQ(r.out.find("ghp_secret123"), std::string::npos);
}

TEST_F(GitHubRun, MatchBySizeWithoutDigest) {
  auto in = input();
  in.artifacts[0].sha256.reset();
  const std::string rel =
      R"({"url":"u","isDraft":false,"assets":[{"name":"App.dmg","size":16},{"name":"SHA256SUMS","size":74}]})";
  auto r = execute(in, "{\"rules\":[" + view_rule(rel) + "]}");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("already exists with every file."), std::string::npos);
}

TEST_F(GitHubRun, MissingReleaseIsCreatedAndTagsFetched) {
  auto in = input();
  auto r = execute(in, R"({"rules":[{"when":{"prefix":["release","view"]},"exit":1,"stderr":"release not found\n"},)"
                       R"({"when":{"prefix":["release","list"]},"exit":0,"stdout":"[]"},)"
                       R"({"when":{"prefix":["release","create"]},"exit":0,"copy":[["{arg:5}","{dir}/sums"]],)"
                       R"("stdout":"https://github.com/acme/app/releases/tag/v1.2.0\n"}]})");
  ASSERT_EQ(r.status, 0) << r.err << r.out;
  auto calls = gh_calls();
  ASSERT_EQ(calls.size(), 3u);
  const auto gh = tools.calls("gh");
  const auto& create = gh[2].argv;
  auto at = std::find(create.begin(), create.end(), "--notes-file");
  ASSERT_NE(at, create.end());
  const std::string notes = *(at + 1);
  // SHA256SUMS goes beside the files, from a private folder gone after the run.
  const std::string sums_file = create[4];
  EXPECT_TRUE(sums_file.ends_with("/SHA256SUMS")) << sums_file;
  EXPECT_EQ(calls[2], "release create v1.2.0 " + (product / "App.dmg").string() + " " + sums_file +
                          " --repo acme/app --title Acme 1.2.0 --notes-file " + notes + " --latest");
  EXPECT_EQ(testkit::read_file(tools.dir() / "sums"), sums());
  EXPECT_FALSE(std::filesystem::exists(notes));
  EXPECT_FALSE(std::filesystem::exists(sums_file));
  auto plan = github::make()->plan(in);
  ASSERT_TRUE(plan) << plan.error().display();
  EXPECT_EQ(descriptions(*plan)[2], "Create the release (marked latest) v1.2.0 with the notes and App.dmg (16 B), "
                                    "SHA256SUMS (74 B)");
  EXPECT_NE(std::ranges::find(plan->notes, pl::publish::common::kSumsNote), plan->notes.end());
  EXPECT_EQ(plan->files, std::vector<std::string>{(product / "App.dmg").string()});
  EXPECT_NE(r.out.find("info Fetched the tags, so the next changelog starts at v1.2.0.\n"), std::string::npos)
      << r.out;
  EXPECT_NE(last_line(r.out).find(R"("already_published":false)"), std::string::npos);
  EXPECT_NE(last_line(r.out).find(R"("url":"https://github.com/acme/app/releases/tag/v1.2.0")"), std::string::npos);
}

TEST_F(GitHubRun, MissingAndDifferingFilesAreSent) {
  struct Case {
    int files;
    std::string assets;
    std::vector<std::string> lines;
  };
  for (int i = 1; i <= 3; ++i) testkit::write_file(product / ("f" + std::to_string(i) + ".zip"), "zip");
  // Their SHA256SUMS as the release holds it already: three lines of 73 bytes.
  const std::string kSums = R"({"name":"SHA256SUMS","size":219}])";
  auto in = input();
  in.artifacts.clear();
  for (int i = 1; i <= 3; ++i) {
    pl::model::Artifact a;
    a.path = product / ("f" + std::to_string(i) + ".zip");
    a.kind = "zip";
    a.size = 3;
    in.artifacts.push_back(a);
  }
  const std::vector<Case> cases = {
      {1, R"([{"name":"f2.zip","size":3},{"name":"f3.zip","size":3},)" + kSums,
       {"info v1.2.0 exists; uploading 1 file missing."}},
      {4, R"([])", {"info v1.2.0 exists; uploading 4 files missing."}},  // SHA256SUMS too
      {1, R"([{"name":"f1.zip","size":3},{"name":"f2.zip","size":4},{"name":"f3.zip","size":3},)" + kSums,
       {"info v1.2.0 already has 1 file with other content than yours; replacing it."}},
      {2, R"([{"name":"f1.zip","size":3},{"name":"f2.zip","size":4},{"name":"f3.zip","digest":"sha256:00"},)" + kSums,
       {"info v1.2.0 already has 2 files with other content than yours; replacing them."}},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(tools.dir() / "calls.jsonl");
    auto r = execute(in, "{\"rules\":[" + view_rule(R"({"url":"u","isDraft":false,"assets":)" + c.assets + "}") + "]}");
    ASSERT_EQ(r.status, 0) << r.err;
    for (const auto& l : c.lines) EXPECT_NE(r.out.find(l + "\n"), std::string::npos) << r.out;
    auto calls = gh_calls();
    ASSERT_EQ(calls.size(), 2u) << c.assets;
    EXPECT_TRUE(calls[1].starts_with("release upload v1.2.0 ")) << calls[1];
    EXPECT_EQ(calls[1].ends_with("--clobber"), c.lines[0].find("replacing") != std::string::npos) << calls[1];
    EXPECT_EQ(std::count(calls[1].begin(), calls[1].end(), '/') > 0, true);
    EXPECT_NE(last_line(r.out).find(R"("already_published":false)"), std::string::npos);
  }
}

TEST_F(GitHubRun, LeftOverDraftIsPublished) {
  auto in = input();
  const std::string rel =
      R"({"url":"u","isDraft":true,"assets":[{"name":"App.dmg","size":16},{"name":"SHA256SUMS","size":74}]})";
  auto r = execute(in, "{\"rules\":[" + view_rule(rel) +
                           R"(,{"when":{"prefix":["release","list"]},"exit":0,"stdout":"not json"}]})");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("info v1.2.0 was left as a draft by an earlier run; publishing it.\n"), std::string::npos);
  auto calls = gh_calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[2], "release edit v1.2.0 --repo acme/app --draft=false --latest");
}

TEST_F(GitHubRun, NewerStableReleaseKeepsTheLatestMark) {
  auto in = input();
  auto r = execute(in, R"({"rules":[{"when":{"prefix":["release","view"]},"exit":1,"stderr":"HTTP 404: Not Found\n"},)"
                       R"({"when":{"prefix":["release","list"]},"exit":0,"stdout":)"
                       R"("[{\"tagName\":\"v2.0.0\",\"isDraft\":false},{\"tagName\":\"v3.0.0\",\"isDraft\":true}]"},)"
                       R"({"when":{"prefix":["release","create"]},"exit":0,"stdout":"done\n"}]})");
  ASSERT_EQ(r.status, 0) << r.err << r.out;
  EXPECT_NE(r.out.find("info 1.2.0 is older than a release already on acme/app, so it is not marked Latest.\n"),
            std::string::npos);
  auto calls = gh_calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_TRUE(calls[2].ends_with("--latest=false")) << calls[2];
  EXPECT_NE(last_line(r.out).find(R"("url":"https://github.com/acme/app/releases/tag/v1.2.0")"), std::string::npos);
}

TEST_F(GitHubRun, FailuresEndTheRunWithTheirSentence) {
  struct Case {
    std::string scenario;
    std::string error;
  };
  const std::vector<Case> cases = {
      {R"({"rules":[{"when":{"prefix":["release","view"]},"exit":1,"stderr":"  HTTP 502: bad gateway \n"}]})",
       "could not read releases of acme/app: HTTP 502: bad gateway"},
      {R"({"rules":[{"when":{"prefix":["release","view"]},"exit":0,"stdout":"<html>"}]})", "unexpected gh output: "},
  };
  for (const auto& c : cases) {
    auto r = execute(input(), c.scenario);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_TRUE(r.err.starts_with(c.error)) << r.err;
  }
}

TEST_F(GitHubRun, BadInputRunsNothing) {
  auto in = input();
  in.config.settings["repo"] = "acme/app/x";
  auto r = execute(in, "");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "GitHub: the repository is written owner/name, not \"acme/app/x\".\n");
  in = input();
  in.config.settings["account"] = "work";
  r = execute(in, "");
  EXPECT_EQ(r.status, 1);
  EXPECT_FALSE(r.err.empty());
  EXPECT_TRUE(tools.calls("gh").empty());
}

TEST_F(GitHubRun, PlanOfAFolderWithoutARepository) {
  testkit::TempDir plain;
  auto in = acme(plain.path());
  auto r = kind_calls::plan(in);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find(R"("title":"Publish v1.2.0 on GitHub Releases")"), std::string::npos) << r.out;
  in.config.settings["repo"] = "acme/app/x";
  r = kind_calls::plan(in);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "GitHub: the repository is written owner/name, not \"acme/app/x\".\n");
}

}  // namespace
