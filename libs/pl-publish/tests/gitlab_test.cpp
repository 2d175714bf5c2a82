// GitLab Releases: the address functions and glab command lines, the plan in
// this process, and the run as the publish job runs it, with pl-fake as glab.
#include <gtest/gtest.h>

#include "kind_calls.hpp"
#include "pl/json/json.hpp"
#include "pl/publish/kinds/gitlab.hpp"
#include "pl/publish/registry.hpp"
#include "testkit/testkit.hpp"

namespace {

namespace fs = std::filesystem;
namespace gitlab = pl::publish::gitlab;
using pl::model::DestinationConfig;
using pl::publish::PublishInput;
using Strings = std::vector<std::string>;

// Settings are passed on exactly as given. A key left out is really absent, which is how the tests
// reach the defaults for host and tag prefix.
DestinationConfig config(std::map<std::string, std::string> settings) {
  DestinationConfig c;
  c.kind = "gitlab-releases";
  c.label = "GitLab";
  c.settings = std::move(settings);
  return c;
}

// With only the project set, the host defaults to gitlab.com and the tag prefix to v, so version
// 1.2.0 becomes the tag v1.2.0 in the expectations below.
PublishInput acme(const fs::path& root, std::map<std::string, std::string> settings = {{"repo", "group/app"}}) {
  PublishInput in;
  in.product.id = "acme";
  in.product.name = "Acme";
  in.product.root = root;
  in.product.added = "2024-01-01T00:00:00Z";
  in.config = config(std::move(settings));
  in.version = "1.2.0";
  in.notes = "Fixes.";
  return in;
}

// The size is whatever the caller says, not read from disk: the default 1500 is what the plan
// prints as 1.5 KB. Files keep the order in which they are added.
void add(PublishInput& in, const fs::path& path, std::string kind = "zip", uint64_t size = 1500) {
  pl::model::Artifact a;
  a.path = path;
  a.kind = std::move(kind);
  a.size = size;
  in.artifacts.push_back(a);
}

// A plan that should have been refused comes back as "(a plan)", which equals no expected message,
// so the failure reads clearly.
std::string error_of(const pl::Result<pl::approvals::Plan>& plan) { return plan ? "(a plan)" : plan.error().display(); }

TEST(GitlabAddresses, ProjectsHostsAndDownloads) {
  // Outer spaces and slashes go first, then every trailing .git: "/group/app.git/" becomes
  // "group/app.git" and then "group/app". What is left needs at least two parts and no space
  // inside. A missing setting has its own message, which names the setting.
  const std::pair<std::optional<std::string>, std::string> projects[] = {
      {"/group/app.git/", "group/app"},
      {"group/app.git.git", "group/app"},
      {" group/sub/app ", "group/sub/app"},
      {"app", R"(GitLab: the project is written group/name, like group/my-app (a subgroup: group/subgroup/name), not "app".)"},
      {"group/my app",
       R"(GitLab: the project is written group/name, like group/my-app (a subgroup: group/subgroup/name), not "group/my app".)"},
      {std::nullopt, R"x(GitLab: set "Project (group/name)" (repo) in the destination settings)x"},
  };
  for (const auto& [value, want] : projects) {
    auto in = acme("/p", {});
    if (value) in.config.settings["repo"] = *value;
    auto got = gitlab::repo(in);
    EXPECT_EQ(got ? *got : got.error().display(), want) << value.value_or("(absent)");
  }

  struct Host {
    std::optional<std::string> setting;
    std::string base, repo_arg;
  };
  // A host may be written as a full address. The trailing slash is dropped, a port is kept, and
  // http is turned into https.
  const Host hosts[] = {
      {std::nullopt, "https://gitlab.com", "https://gitlab.com/group/app"},
      {"https://git.example.com/", "https://git.example.com", "https://git.example.com/group/app"},
      {"http://git.example.com:8080", "https://git.example.com:8080", "https://git.example.com:8080/group/app"},
  };
  for (const auto& h : hosts) {
    std::map<std::string, std::string> s;
    if (h.setting) s["host"] = *h.setting;
    EXPECT_EQ(gitlab::base_url(config(s)), h.base);
    EXPECT_EQ(gitlab::repo_arg(config(s), "group/app"), h.repo_arg);
  }

  // The "v" argument is only the default prefix. A tag_prefix in the settings wins even when it is
  // empty, which gives the tag 1.2.0 instead of v1.2.0.
  const auto plain = config({{"repo", "/group/app.git"}});
  EXPECT_EQ(gitlab::download_base(plain, "v", "1.2.0"), "https://gitlab.com/group/app/-/releases/v1.2.0/downloads");
  EXPECT_EQ(gitlab::download_base(config({{"repo", "group/app"}, {"tag_prefix", ""}}), "v", "1.2.0"),
            "https://gitlab.com/group/app/-/releases/1.2.0/downloads");
  // Without a project the address functions return nothing rather than an error, unlike repo()
  // above. A project of spaces counts as missing.
  EXPECT_EQ(gitlab::download_base(config({}), "v", "1.2.0"), std::nullopt);
  // The feed address goes through the "latest" permalink and holds no version, so it stays the
  // same from one release to the next.
  EXPECT_EQ(gitlab::feed_url(plain, "latest.yml"),
            "https://gitlab.com/group/app/-/releases/permalink/latest/downloads/latest.yml");
  EXPECT_EQ(gitlab::feed_url(config({{"repo", " "}}), "latest.yml"), std::nullopt);

  const auto other_host = config({{"repo", "g/a"}, {"host", "https://h.example/"}});
  EXPECT_EQ(gitlab::download_base(other_host, "v", "2.0"), "https://h.example/g/a/-/releases/v2.0/downloads");
  EXPECT_EQ(gitlab::feed_url(other_host, "f.json"), "https://h.example/g/a/-/releases/permalink/latest/downloads/f.json");
  EXPECT_EQ(gitlab::feed_url(config({}), "f"), std::nullopt);
}

TEST(GitlabAddresses, Links) {
  // Links are read from a release object or from a bare list, the two shapes glab returns in the
  // runs below. An entry without a text name is dropped. An id that is negative, a string or a
  // fraction becomes null, as does an address that is not text, so of the five entries in the
  // second case three remain.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"assets":{"links":[{"id":3,"name":"a.zip","direct_asset_url":"https://x/downloads/a.zip"}]}})",
       R"([{"id":3,"name":"a.zip","direct_asset_url":"https://x/downloads/a.zip"}])"},
      {R"([{"id":-1,"name":"a"},{"id":"7","name":"b","direct_asset_url":5},{"id":2},{"name":4},{"id":1.5,"name":"c"}])",
       R"([{"id":null,"name":"a","direct_asset_url":null},{"id":null,"name":"b","direct_asset_url":null},)"
       R"({"id":null,"name":"c","direct_asset_url":null}])"},
      {R"({"assets":{}})", "[]"},
      {R"("text")", "[]"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(pl::json::to_compact(gitlab::links_of(*pl::json::parse_value(in))), want) << in;
}

TEST(GitlabCommands, ExactArguments) {
  auto in = acme("/p", {{"repo", "group/app"}, {"host", "https://git.example.com/"}, {"target", "main"}});
  // The feed is added first on purpose: the create command below must still list it after the zip.
  add(in, "/d/app.yml", "feed");
  add(in, "/d/my app.zip");
  const std::string r = "https://git.example.com/group/app";
  auto view = gitlab::view_cmd(in, "group/app");
  EXPECT_EQ(view.args, (Strings{"release", "view", "v1.2.0", "-R", r, "-F", "json"}));
  EXPECT_EQ(view.program, "glab");
  EXPECT_EQ(view.env, (std::map<std::string, std::string>{{"GITLAB_HOST", "git.example.com"}}));
  // Each file is passed as path#name#package, so the # is a separator here. The branch in "target"
  // appears as --ref when creating, and the upload command further down does without it.
  EXPECT_EQ(gitlab::create_cmd(in, "group/app", "N").args,
            (Strings{"release", "create", "v1.2.0", "/d/my app.zip#my app.zip#package", "/d/app.yml#app.yml#package", "-R",
                     r, "--name", "Acme 1.2.0", "--notes-file", "N", "--use-package-registry", "--ref", "main"}));
  EXPECT_EQ(gitlab::upload_cmd(in, "group/app", {"x#x#package"}).args,
            (Strings{"release", "upload", "v1.2.0", "x#x#package", "-R", r, "--use-package-registry"}));
  // Without a link id this is the listing, and no method is given. With an id, as in the next
  // call, the id ends the path and the fields follow as name=value pairs. The project and tag
  // travel as placeholder values, so the slash in group/app is not part of the path text.
  EXPECT_EQ(gitlab::api_cmd(in, "group/app", "GET", std::nullopt, {}).args,
            (Strings{"api", "projects/:proj/releases/:tag/assets/links?per_page=100", "--placeholder", "proj=group/app",
                     "--placeholder", "tag=v1.2.0", "--hostname", "git.example.com"}));
  EXPECT_EQ(gitlab::api_cmd(in, "group/app", "PUT", 42, {{"name", "a"}, {"direct_asset_path", "/a"}}).args,
            (Strings{"api", "--method", "PUT", "projects/:proj/releases/:tag/assets/links/42", "--placeholder",
                     "proj=group/app", "--placeholder", "tag=v1.2.0", "--hostname", "git.example.com", "--raw-field",
                     "name=a", "--raw-field", "direct_asset_path=/a"}));
  // Commands read the program path from the settings when they are built. The view made earlier
  // still says glab; one built after this line says /mine/glab.
  in.config.settings["tool_path.glab"] = "/mine/glab";
  auto spec = view;
  // run_spec adds its variables only where the command has none of that name, so this "0" survives
  // while the other two are filled in.
  spec.env["GLAB_NO_PROMPT"] = "0";
  EXPECT_EQ(gitlab::run_spec(spec).env,
            (std::map<std::string, std::string>{{"GITLAB_HOST", "git.example.com"}, {"GLAB_CHECK_UPDATE", "false"},
                                                {"GLAB_NO_PROMPT", "0"}, {"GLAB_SEND_TELEMETRY", "false"}}));
  EXPECT_EQ(gitlab::view_cmd(in, "group/app").program, "/mine/glab");
}

TEST(GitlabPlan, StepsAndNotes) {
  auto kind = pl::publish::registry::destination("gitlab-releases");
  ASSERT_TRUE(kind);
  EXPECT_EQ(kind->info().docs_url, "https://docs.gitlab.com/cli/release/create/");
  // The position in the registry is pinned as well: GitLab comes second.
  EXPECT_EQ(pl::publish::registry::all().at(1).kind, "gitlab-releases");

  testkit::TempDir t;
  auto in = acme(t.path());
  // These files are never written to disk, and the plan still succeeds: planning does not need
  // them to exist.
  for (auto n : {"a.zip", "b.zip", "c.zip"}) add(in, t / n);
  auto plan = kind->plan(in);
  ASSERT_TRUE(plan) << plan.error().display();
  EXPECT_EQ(plan->title, "Publish v1.2.0 on GitLab Releases");
  ASSERT_EQ(plan->steps.size(), 4u);
  EXPECT_EQ(plan->steps[1].description, "Create the release v1.2.0 with the notes and a.zip (1.5 KB), b.zip (1.5 KB), c.zip (1.5 KB)");
  EXPECT_EQ(plan->steps[3].description,
            "Give each file a fixed download path on v1.2.0 (/<file name>), so the update feed can point at it");
  // The plan shows the token as dots and never its value. GLAB_NO_PROMPT is absent because
  // run_spec adds it at run time, not when the command is planned.
  EXPECT_EQ(plan->steps[0].command->env.at("GITLAB_TOKEN"), "••••");
  EXPECT_EQ(plan->steps[0].command->env.count("GLAB_NO_PROMPT"), 0u);
  EXPECT_EQ(plan->notes.front(), "The GitLab token goes to gitlab.com and nowhere else.");
  EXPECT_EQ(plan->notes.back(), "People download from https://gitlab.com/group/app/-/releases/v1.2.0/downloads/<file>.");
  // A stable version with ordinary file names gets three notes; the next case builds on this
  // count.
  EXPECT_EQ(plan->notes.size(), 3u);
  EXPECT_TRUE(plan->irreversible);

  // One file is named; none gives two steps; odd names and prerelease versions add notes.
  auto one = acme(t.path(), {{"repo", "group/app"}, {"tag_prefix", ""}});
  add(one, t / "my app.zip");
  // The prerelease version adds two notes and the space in the file name adds one, which makes six
  // with the usual three. The order is checked too.
  one.version = "2.0.0-beta.1";
  plan = kind->plan(one);
  ASSERT_TRUE(plan) << plan.error().display();
  EXPECT_EQ(plan->steps[3].description,
            "Give each file a fixed download path on 2.0.0-beta.1 (/my app.zip), so the update feed can point at it");
  EXPECT_EQ(plan->notes, (Strings{
      "The GitLab token goes to gitlab.com and nowhere else.",
      "GitLab has no pre-release mark: 2.0.0-beta.1 is shown as a normal release, and the \"latest\" address of "
      "group/app points at it until a newer release exists.",
      "2.0.0-beta.1 is a prerelease version, so it goes out as a beta, not as the latest stable release.",
      "If 2.0.0-beta.1 exists already, missing files are attached and a file with the same name is left as it is. To "
      "replace one, delete it from the release on GitLab first.",
      "GitLab's package registry may refuse these names (spaces and some symbols): my app.zip. Rename them if the "
      "upload fails.",
      "People download from https://gitlab.com/group/app/-/releases/2.0.0-beta.1/downloads/<file>."}));
  // Setting the channel to beta leaves five notes instead of six. Only the count is checked here.
  one.channel = pl::model::Channel::beta;
  EXPECT_EQ(kind->plan(one)->notes.size(), 5u);
  // With no files there is nothing to give a download path, so the plan shrinks from four steps to
  // two.
  one.artifacts.clear();
  plan = kind->plan(one);
  ASSERT_EQ(plan->steps.size(), 2u);
  EXPECT_EQ(plan->steps[1].description, "Create the release 2.0.0-beta.1 with the notes and no files");
}

TEST(GitlabPlan, Refusals) {
  testkit::TempDir t;
  // Writing a file inside it makes "dir" a real folder, since the refusal depends on what is on
  // disk. The path with # needs no file behind it.
  testkit::write_file(t / "dir/x", "x");
  auto kind = pl::publish::registry::destination("gitlab-releases");
  auto in = acme(t.path());
  add(in, t / "dir");
  add(in, t / "a#1.zip");
  EXPECT_EQ(error_of(kind->plan(in)),
            "GitLab: dir is a folder, and a release holds files. Package it first (a zip or a dmg).");
  // Both artifacts are bad but one error is reported at a time, so the folder has to go before the
  // # message can show. The # is refused because glab's file arguments use it as a separator.
  in.artifacts.erase(in.artifacts.begin());
  EXPECT_EQ(error_of(kind->plan(in)), "GitLab: glab cannot take a file whose path has a # in it (" +
                                          (t / "a#1.zip").string() + "). Move or rename it.");
  in.artifacts.clear();
  // With the files gone, the tag is the only thing left to refuse. "-x" gives -x1.2.0, which would
  // read as an option; the other two put a space and a tab in the tag.
  for (std::string prefix : {"-x", "v ", "v\t"}) {
    in.config.settings["tag_prefix"] = prefix;
    EXPECT_EQ(error_of(kind->plan(in)), "GitLab: the tag \"" + prefix +
                                            "1.2.0\" begins with - or holds a space or a control character, so it is "
                                            "not passed to glab. Change the tag prefix.");
  }
  // The prefix goes back to its default first, so that the host is the only bad setting.
  in.config.settings.erase("tag_prefix");
  in.config.settings["host"] = "ftp://x";
  EXPECT_EQ(error_of(kind->plan(in)), "GitLab: \"ftp://x\" is not a host name, like gitlab.example.com");
}

// The run, with pl-fake as glab.
struct GitlabRun : ::testing::Test {
  testkit::TempDir t;
  testkit::FakeTools tools{t / "home"};
  fs::path root = t / "proj";
  // The product root is the same folder as root above, which SetUp creates. Members are built in
  // order, so t must stay first.
  PublishInput in = acme(t / "proj");

  void SetUp() override { fs::create_directories(root); }
  void files(const Strings& names) {
    for (const auto& n : names) {
      // Each file holds its own name as content and lies in dist, outside the project folder. The
      // recorded size stays 1500 whatever the real length.
      testkit::write_file(t / "dist" / n, n);
      add(in, t / "dist" / n);
    }
  }
  // The link's name and the last part of its address are separate, so a test can describe a file
  // that is attached but downloaded from another path.
  static std::string link(int id, const std::string& name, const std::string& file) {
    return R"({"id":)" + std::to_string(id) + R"(,"name":")" + name +
           R"(","direct_asset_url":"https://gitlab.com/group/app/-/releases/v1.2.0/downloads/)" + file + R"("})";
  }
  // Rules for "release view" and "api" (the link listing); others exit 0.
  void glab(const std::string& view, const std::string& listing) {
    // The two arguments go in differently: view is pasted in as raw JSON members, while listing is
    // JSON text that gets quoted as a string. On create, the fake copies its second to last
    // argument, the notes file, which sits there only as long as no target adds --ref at the end.
    tools.fake("glab", R"({"record_env":["GITLAB_TOKEN","GITLAB_HOST","GLAB_NO_PROMPT","GLAB_CHECK_UPDATE",)"
                       R"("GLAB_SEND_TELEMETRY"],"rules":[{"when":{"prefix":["release","view"]},)" + view +
                           R"(},{"when":{"prefix":["api"],"contains":["projects/:proj/releases/:tag/assets/links?per_page=100"]},"stdout":)" +
                           pl::json::to_compact(pl::json::Value(listing)) +
                           R"(},{"when":{"prefix":["release","create"]},"copy":[["{arg:-2}","{dir}/notes-seen.md"]]}]})");
  }
  // Uses the input as it stands at the time of the call, so a test can change settings between two
  // runs. The store lives in the temporary folder, and PORTLARK_GLAB points at the fake.
  testkit::RunResult execute(const kind_calls::Given& secrets = {}) {
    auto env = tools.env();
    env["PORTLARK_GLAB"] = (tools.bin_dir() / "glab").string();
    env["PORTLARK_HOME"] = (t / "store").string();
    return kind_calls::execute(in, secrets, env);
  }
  std::vector<testkit::FakeCall> calls() const { return tools.calls("glab"); }
};

TEST_F(GitlabRun, CompletesAnExistingRelease) {
  files({"a.zip", "b.zip", "c.zip"});
  // The quoted text starts with a quote mark that the literal before it already holds, so
  // substr(1) cuts one of the two. This release has a.zip and b.zip; c.zip and the checksum file
  // are the two missing ones.
  glab(R"("stdout":")" + pl::json::to_compact(pl::json::Value(
                            R"({"tag_name":"v1.2.0","assets":{"links":[)" + link(1, "a.zip", "a.zip") + "," +
                            link(2, "b.zip", "b.zip") + "]}}")).substr(1),
       "[" + link(1, "a.zip", "a.zip") + "," + link(2, "b.zip", "b.zip") + "," + link(3, "c.zip", "c.zip") + "," +
           link(4, "SHA256SUMS", "SHA256SUMS") + "]");
  // shadowed() returns a reason when the fake cannot be relied on here, and the test is then
  // skipped instead of failing.
  if (auto why = tools.shadowed()) GTEST_SKIP() << *why;
  auto r = execute();
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("info v1.2.0 has a.zip already; it is left as it is.\n"
                       "info v1.2.0 has b.zip already; it is left as it is.\n"
                       "info v1.2.0 exists; attaching 2 files missing.\n"),
            std::string::npos)
      << r.out;
  // The result is the last line of the output, after the log lines, so it is matched at the end.
  EXPECT_TRUE(r.out.ends_with(R"({"url":"https://gitlab.com/group/app/-/releases/v1.2.0","remote_id":"v1.2.0",)"
                              R"("manual_steps":[],"already_published":false,"by_hand":false,"processing":false})"
                              "\n"))
      << r.out;
  auto all = calls();
  // One call each to view the release, upload and list the links. The listing shows every file at
  // its own path already, so no link is changed.
  ASSERT_EQ(all.size(), 3u);
  // SHA256SUMS of the three files goes beside them, from a private folder.
  ASSERT_EQ(all[1].argv.size(), 8u);
  const std::string sums = all[1].argv[4];
  EXPECT_TRUE(sums.ends_with("/SHA256SUMS#SHA256SUMS#package")) << sums;
  EXPECT_EQ(all[1].argv, (Strings{"release", "upload", "v1.2.0", (t / "dist/c.zip").string() + "#c.zip#package", sums,
                                  "-R", "https://gitlab.com/group/app", "--use-package-registry"}));
  // The argument is path#name#package; cutting at the first # leaves the path, and that file must
  // be gone once the run ends.
  EXPECT_FALSE(fs::exists(sums.substr(0, sums.find('#'))));
  for (auto [name, value] : std::map<std::string, std::string>{{"GITLAB_HOST", "gitlab.com"},
                                                                 {"GLAB_NO_PROMPT", "1"},
                                                                 {"GLAB_CHECK_UPDATE", "false"},
                                                                 {"GLAB_SEND_TELEMETRY", "false"}})
    EXPECT_EQ(all[1].env[name], value) << name;
  // No secret was given to this run, so the variable is left out rather than set to an empty
  // value.
  EXPECT_EQ(all[1].env.count("GITLAB_TOKEN"), 0u);
  EXPECT_EQ(all[2].argv[0], "api");
  EXPECT_EQ(r.out.find("Fetched"), std::string::npos);

  // Every file there and every path fixed: nothing is sent.
  glab(R"("stdout":")" + pl::json::to_compact(pl::json::Value(
                            R"({"assets":{"links":[)" + link(1, "a.zip", "a.zip") + "," + link(2, "b.zip", "b.zip") +
                            "," + link(3, "c.zip", "c.zip") + "," + link(4, "SHA256SUMS", "SHA256SUMS") + "]}}"))
                            .substr(1),
       "[" + link(1, "a.zip", "a.zip") + "," + link(2, "b.zip", "b.zip") + "," + link(3, "c.zip", "c.zip") + "," +
           link(4, "SHA256SUMS", "SHA256SUMS") + "]");
  r = execute();
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("info v1.2.0 already exists with every file.\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(R"("already_published":true)"), std::string::npos) << r.out;
  // The fake's record is not reset between runs: three calls from the first plus a view and a
  // listing from this one, with no upload.
  EXPECT_EQ(calls().size(), 5u);
}

TEST_F(GitlabRun, CreatesAMissingReleaseAndFetchesItsTag) {
  // The project is a clone of a local bare repository whose tag comes later.
  auto git = [&](const Strings& args) {
    auto r = testkit::run_program("git", args);
    ASSERT_EQ(r.status, 0) << r.err;
  };
  testkit::GitRepo work(t / "work");
  work.commit("one");
  git({"init", "--quiet", "--bare", (t / "remote.git").string()});
  work.git({"remote", "add", "origin", (t / "remote.git").string()});
  work.git({"push", "--quiet", "origin", "main"});
  // SetUp made this folder and it is still empty, which is the only kind of folder fs::remove
  // deletes. The clone then creates it anew.
  fs::remove(root);
  git({"clone", "--quiet", (t / "remote.git").string(), root.string()});
  // The tag is made and pushed after the clone, so the project lacks it until the run fetches it.
  // Tagging earlier would let the tag check at the end pass without any fetch.
  work.tag("v1.2.0");
  work.git({"push", "--quiet", "origin", "v1.2.0"});

  files({"my app.zip", "b.zip"});
  in.notes = "Fixed it.";
  // A failed view that reports 404 means the release does not exist yet, so the run goes on to
  // create it. Another failure, like the 403 in the Failures test, stops the run instead.
  glab(R"("stdout":"release not found","stderr":"ERROR: 404 Not Found\n","exit":1)",
       "[" + link(7, "my app.zip", "my%20app.zip") + "," + link(8, "b.zip", "other.zip") + "," +
           link(9, "SHA256SUMS", "SHA256SUMS") + "]");
  if (auto why = tools.shadowed()) GTEST_SKIP() << *why;
  auto r = execute();
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  auto all = calls();
  // View, create, list the links, and one change of a link, for b.zip, whose address ends in
  // other.zip.
  ASSERT_EQ(all.size(), 4u) << r.out;
  EXPECT_EQ(all[1].argv[1], "create");
  const std::string notes_file = all[1].argv[all[1].argv.size() - 2];
  // Read from the copy the fake took during the call, because the original no longer exists by
  // now.
  EXPECT_EQ(testkit::read_file(tools.dir() / "notes-seen.md"), "Fixed it.");
  EXPECT_FALSE(fs::exists(notes_file)) << "the private notes file is removed";
  // "my app.zip" is already downloaded under its encoded name; b.zip is not.
  EXPECT_EQ(all[3].argv, (Strings{"api", "--method", "PUT", "projects/:proj/releases/:tag/assets/links/8",
                                  "--placeholder", "proj=group/app", "--placeholder", "tag=v1.2.0", "--hostname",
                                  "gitlab.com", "--raw-field", "name=b.zip", "--raw-field", "direct_asset_path=/b.zip"}));
  EXPECT_NE(r.out.find("info b.zip is downloaded from /b.zip on v1.2.0.\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("info Fetched the tags, so the next changelog starts at v1.2.0.\n"), std::string::npos) << r.out;
  // The tag is now in the project's own repository, so the fetch really happened and was not just
  // logged.
  EXPECT_EQ(testkit::run_program("git", {"-C", root.string(), "tag"}).out, "v1.2.0\n");

  // No repository: the fetch fails and the run still ends well.
  fs::remove_all(root);
  // The folder is back but holds no repository, so only the tag fetch can go wrong. By then the
  // release is out, so the failure is logged and the status stays 0.
  fs::create_directories(root);
  r = execute();
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("info Could not fetch the tags; run git fetch --tags before the next changelog (it starts at "
                       "v1.2.0).\n"),
            std::string::npos)
      << r.out;
}

TEST_F(GitlabRun, Failures) {
  files({"a.zip", "b.zip"});
  // An empty error means the run must succeed, and log is then the text to look for in its output.
  // Otherwise the run must exit with 1 and error is how its message begins.
  struct Case {
    std::string view, listing, error;
    std::string log = {};
  };
  // A release without links: every file counts as missing and is uploaded, so the listing
  // afterwards decides how the run ends.
  const std::string release = R"("stdout":"{\"assets\":{\"links\":[]}}")";
  // In turn: glab may not read the releases, its answer is not JSON, b.zip is still absent after
  // the upload, and a.zip is listed without an id. Only the last one is survivable, since the file
  // is attached and just its download path stays unset.
  const Case cases[] = {
      {R"("stderr":"403 Forbidden: token tok-secret-1 lacks the scope\n","exit":1)", "[]",
       "could not read the releases of group/app: 403 Forbidden: token •••• lacks the scope"},
      {R"("stdout":"<html>")", "[]", "unexpected glab output: "},
      {release, "[" + link(1, "a.zip", "a.zip") + "]",
       "GitLab did not attach b.zip to v1.2.0. Check the release on GitLab and publish again."},
      {release, R"([{"name":"a.zip"},{"id":2,"name":"b.zip"},)" + link(3, "SHA256SUMS", "SHA256SUMS") + "]", "",
       "info GitLab gave no id for a.zip; its fixed download path was not set.\n"},
  };
  for (const auto& c : cases) {
    glab(c.view, c.listing);
    // Every case runs with a token, so the search for it after each run means something. The first
    // case also has glab repeat the token on stderr, where the expected message shows dots.
    auto r = execute({{"gitlab:token", "tok-secret-1"}});
    if (c.error.empty()) {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_NE(r.out.find(c.log), std::string::npos) << r.out;
    } else {
      EXPECT_EQ(r.status, 1) << r.out;
      // Only the beginning is compared, because the text after "unexpected glab output: " is left
      // open.
      EXPECT_TRUE(r.err.starts_with(c.error)) << r.err;
    }
    EXPECT_EQ(r.out.find("tok-secret-1"), std::string::npos);
  }
}

TEST_F(GitlabRun, TheTokenGoesOnlyToItsHost) {
  const std::string view = R"("stdout":"{\"assets\":{\"links\":[]}}")";
  glab(view, "[]");
  if (auto why = tools.shadowed()) GTEST_SKIP() << *why;
  // The token is stored for git.example.com while the destination has no host setting and so means
  // gitlab.com. The run succeeds without the token and says why.
  auto r = execute({{"gitlab:token", "glpat-0123456789"}, {"gitlab:host", "git.example.com"}});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("info The stored GitLab token is for git.example.com, so it is not sent to gitlab.com: glab "
                       "uses its own sign in.\n"),
            std::string::npos)
      << r.out;
  for (const auto& c : calls()) EXPECT_EQ(c.env.count("GITLAB_TOKEN"), 0u);

  in.config.settings["host"] = "https://git.example.com/";
  r = execute({{"gitlab:token", "glpat-0123456789"}, {"gitlab:host", "Git.Example.COM"}});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.find("is not sent"), std::string::npos) << r.out;
  // The record covers both runs, so the last entry is the one that belongs to the second.
  EXPECT_EQ(calls().back().env.at("GITLAB_TOKEN"), "glpat-0123456789");
  EXPECT_EQ(calls().back().env.at("GITLAB_HOST"), "git.example.com");
  EXPECT_NE(r.out.find(R"("url":"https://git.example.com/group/app/-/releases/v1.2.0")"), std::string::npos);

  // The destination's own program wins over PORTLARK_GLAB.
  tools.fake("glab-mine", R"({"rules":[{"when":{"prefix":["release","view"]},)" + view + "}]}");
  // execute() still sets PORTLARK_GLAB to the first fake, so both programs are on offer and the
  // setting has to win.
  in.config.settings["tool_path.glab"] = (tools.bin_dir() / "glab-mine").string();
  const size_t before = calls().size();
  ASSERT_EQ(execute().status, 0);
  // An unchanged count proves that the first fake did not run at all. The other ran once, for the
  // view: with no files there is nothing to upload or list.
  EXPECT_EQ(calls().size(), before);
  EXPECT_EQ(tools.calls("glab-mine").size(), 1u);
}

}  // namespace
