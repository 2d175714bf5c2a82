// The release folder on this machine: its folder rules and plan in this
// process, its run for real into temporary folders (through its own type and
// as the publish job runs a kind).
#include <gtest/gtest.h>

#include <cstdlib>

#include "kind_calls.hpp"
#include "pl/json/json.hpp"
#include "pl/publish/kinds/this_mac.hpp"
#include "pl/publish/registry.hpp"
#include "pl/publish/request.hpp"
#include "pl/publish/site_files.hpp"
#include "pl/store/secrets.hpp"
#include "testkit/job.hpp"
#include "testkit/testkit.hpp"

namespace {

namespace fs = std::filesystem;
namespace this_mac = pl::publish::this_mac;
using pl::publish::PublishInput;

PublishInput acme(const fs::path& root, std::map<std::string, std::string> settings = {}) {
  PublishInput in;
  in.product.id = "acme";
  in.product.name = "Acme";
  in.product.root = root;
  in.product.added = "2024-01-01T00:00:00Z";
  in.config.kind = "this-mac";
  in.config.label = "This Mac";
  in.config.settings = std::move(settings);
  in.version = "1.2.0";
  return in;
}

void add(PublishInput& in, const fs::path& path, uint64_t size = 0) {
  pl::model::Artifact a;
  a.path = path;
  a.kind = "dmg";
  a.size = size;
  in.artifacts.push_back(a);
}

// HOME for one test.
struct Home {
  std::optional<std::string> saved;
  explicit Home(const std::string& home) {
    if (const char* v = std::getenv("HOME")) saved = v;
    ::setenv("HOME", home.c_str(), 1);
  }
  ~Home() { saved ? (void)::setenv("HOME", saved->c_str(), 1) : (void)::unsetenv("HOME"); }
};

// sha256sum's lines of the files, in the order given.
std::string sha256sum(const fs::path& dir, const std::vector<std::string>& names) {
  auto r = testkit::run_program("sha256sum", names, {}, std::nullopt, dir);
  EXPECT_EQ(r.status, 0) << r.err;
  return r.out;
}

TEST(ThisMac, InfoAndRegistry) {
  auto kind = pl::publish::registry::destination("this-mac");
  ASSERT_TRUE(kind);
  auto info = kind->info();
  EXPECT_EQ(info.name, "This computer (test)");
  EXPECT_EQ(info.docs_url, "https://support.apple.com/guide/mac-help/welcome/mac");
  EXPECT_EQ(info.platforms.size(), 11u);
  EXPECT_EQ(info.platforms.back(), pl::model::Platform::package);
  ASSERT_EQ(info.requirements.size(), 1u);
  EXPECT_EQ(info.requirements[0].key, "folder");
  EXPECT_TRUE(info.requirements[0].optional);
  EXPECT_TRUE(kind->uploads_files({}));
  EXPECT_FALSE(kind->publishes_notes({}));
  // It comes after the kinds before it in the catalogue.
  auto all = pl::publish::registry::all();
  EXPECT_EQ(all.front().kind, "github-releases");
}

TEST(ThisMac, FolderNames) {
  const std::pair<std::string, std::string> cases[] = {
      {"Acme", "Acme"},       {"a/b:c\\d", "a-b-c-d"},   {"  ...  ", "Product"},   {"", "Product"},
      {"..", "Product"},      {" . .hidden ", ".hidden"}, {"tab\there", "tab-here"}, {"x\xc2\x85y", "x-y"},
      {"Caf\xc3\xa9 1.0", "Caf\xc3\xa9 1.0"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(this_mac::folder_name(text), want) << text;
}

TEST(ThisMac, BaseAndReleaseFolders) {
  Home home("/Users/me");
  const std::pair<std::optional<std::string>, std::string> cases[] = {
      {std::nullopt, "/Users/me/Portlark Releases/Acme/1.2.0"},
      {" ", "/Users/me/Portlark Releases/Acme/1.2.0"},
      {"~", "/Users/me/Acme/1.2.0"},
      {"~/", "/Users/me/Acme/1.2.0"},
      {"~/Builds", "/Users/me/Builds/Acme/1.2.0"},
      {"/Volumes/Out", "/Volumes/Out/Acme/1.2.0"},
  };
  for (const auto& [folder, want] : cases) {
    auto in = acme("/p");
    if (folder) in.config.settings["folder"] = *folder;
    auto got = this_mac::release_folder(in);
    ASSERT_TRUE(got) << got.error().display();
    EXPECT_EQ(got->string(), want) << folder.value_or("(absent)");
  }
  for (std::string rel : {"rel", "~me/x", "./x"}) {
    auto in = acme("/p", {{"folder", rel}});
    auto got = this_mac::release_folder(in);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().display(), "This Mac: the folder must be a full path, not " + rel);
  }
  auto odd = acme("/p");
  odd.product.name = "A/B: C";
  odd.version = "../..";
  EXPECT_EQ(this_mac::release_folder(odd)->string(), "/Users/me/Portlark Releases/A-B- C/-..");

  // Filing fixes the resolved folder in the request's own settings.
  auto filed = acme("/p", {{"folder", "~/Builds"}});
  this_mac::ThisMac().pin(filed);
  EXPECT_EQ(filed.config.settings["folder"], "/Users/me/Builds");
}

TEST(ThisMac, Plan) {
  testkit::TempDir t;
  testkit::write_file(t / "App.dmg", "dmg");
  testkit::write_file(t / "Acme.app/Contents/Info.plist", "x");
  auto in = acme(t.path(), {{"folder", (t / "out").string()}});
  add(in, t / "App.dmg", 2'500'000);
  add(in, t / "Acme.app");
  auto plan = this_mac::ThisMac().plan(in);
  ASSERT_TRUE(plan) << plan.error().display();
  const fs::path release = t / "out/Acme/1.2.0";
  EXPECT_EQ(plan->title, "Copy Acme 1.2.0 to this computer (test)");
  EXPECT_EQ(plan->destination, "This Mac");
  std::vector<std::string> steps;
  for (const auto& s : plan->steps) steps.push_back(s.description);
  EXPECT_EQ(steps, (std::vector<std::string>{"Make the folder " + release.string(), "Copy App.dmg (2.5 MB)",
                                             "Copy Acme.app (a folder)", "Write the release notes to notes.md",
                                             "Write SHA256SUMS with the SHA-256 of each file"}));
  EXPECT_FALSE(plan->steps[1].command);
  ASSERT_TRUE(plan->steps[2].command);
  EXPECT_EQ(*plan->steps[2].command, this_mac::ditto(t / "Acme.app", release / "Acme.app"));
  EXPECT_EQ(plan->files, (std::vector<std::string>{(t / "App.dmg").string(), (t / "Acme.app").string()}));
  EXPECT_EQ(plan->notes, (std::vector<std::string>{
                             "A test: nothing leaves this computer. Files with the same names in that folder are replaced."}));
  EXPECT_FALSE(plan->irreversible);
  EXPECT_FALSE(plan->release_notes);
#ifndef __APPLE__
  EXPECT_EQ(plan->steps[2].command->display(),
            "cp -R -P --preserve=mode,timestamps " + (t / "Acme.app").string() + " " +
                pl::model::quote((release / "Acme.app").string()));
#endif
}

TEST(ThisMac, RefusedBeforeAnythingIsWritten) {
  testkit::TempDir t;
  testkit::write_file(t / "App.dmg", "dmg");
  const std::pair<std::vector<fs::path>, std::string> cases[] = {
      {{}, "This Mac: nothing to copy; build or package it first"},
      {{t / "App.dmg", "/"}, "This Mac: / has no file name, so it is not copied."},
      {{t / "sub/.."}, "This Mac: " + (t / "sub/..").string() + " has no file name, so it is not copied."},
  };
  for (const auto& [files, want] : cases) {
    auto in = acme(t.path(), {{"folder", (t / "out").string()}});
    for (const auto& f : files) add(in, f);
    auto plan = this_mac::ThisMac().plan(in);
    ASSERT_FALSE(plan);
    EXPECT_EQ(plan.error().display(), want);
    testkit::TestJob job;
    auto secrets = pl::secrets::Secrets::memory();
    pl::jobs::JobCtx ctx = job.ctx();
    auto run = this_mac::ThisMac().execute(in, secrets, ctx);
    ASSERT_FALSE(run);
    EXPECT_EQ(run.error().display(), want);
    EXPECT_FALSE(fs::exists(t / "out"));
  }
}

struct ThisMacRun : ::testing::Test {
  testkit::TempDir t;
  testkit::TestJob job;
  pl::secrets::Secrets secrets = pl::secrets::Secrets::memory();
  fs::path release() const { return t / "out/Acme/1.2.0"; }
  PublishInput input(const std::vector<std::string>& names) {
    auto in = acme(t.path(), {{"folder", (t / "out").string()}});
    for (const auto& n : names) add(in, t / "src" / n);
    return in;
  }
  pl::Result<pl::publish::PublishResult> run(const PublishInput& in) {
    pl::jobs::JobCtx ctx = job.ctx();
    return this_mac::ThisMac().execute(in, secrets, ctx);
  }
};

TEST_F(ThisMacRun, ReplacesItsOwnNamesOnlyAndNeverWritesThroughLinks) {
  testkit::write_file(t / "src/App.dmg", "new dmg");
  testkit::write_file(t / "src/Acme.app/Contents/New", "new");
  testkit::write_file(t / "outside/victim.txt", "keep me");
  testkit::write_file(t / "outside/dir/keep", "keep me too");
  // Left by an earlier publish and by hand: a file, an old folder, links.
  testkit::write_file(release() / "Acme.app/Contents/Old", "old");
  testkit::write_file(release() / "Other.txt", "other");
  fs::create_symlink(t / "outside/victim.txt", release() / "App.dmg");
  fs::create_symlink(t / "outside/dir", release() / "Link.app");
  testkit::write_file(t / "src/Link.app/x", "x");
  auto in = input({"App.dmg", "Acme.app", "Link.app"});
  in.notes = "  Fixed the crash.\n\n";

  auto result = run(in);
  ASSERT_TRUE(result) << result.error().display();
  EXPECT_EQ(result->remote_id, release().string());
  EXPECT_FALSE(result->url);
  EXPECT_EQ(testkit::read_file(t / "outside/victim.txt"), "keep me");
  EXPECT_EQ(testkit::read_file(t / "outside/dir/keep"), "keep me too");
  EXPECT_FALSE(fs::is_symlink(release() / "App.dmg"));
  EXPECT_FALSE(fs::is_symlink(release() / "Link.app"));
  EXPECT_EQ(testkit::read_file(release() / "App.dmg"), "new dmg");
  EXPECT_TRUE(fs::exists(release() / "Acme.app/Contents/New"));
  EXPECT_FALSE(fs::exists(release() / "Acme.app/Contents/Old"));
  EXPECT_EQ(testkit::read_file(release() / "Other.txt"), "other");
  EXPECT_EQ(testkit::read_file(release() / "notes.md"), "Fixed the crash.\n");
  // A folder's files are listed too, each by its path in the release folder.
  EXPECT_EQ(testkit::read_file(release() / "SHA256SUMS"),
            sha256sum(release(), {"Acme.app/Contents/New", "App.dmg", "Link.app/x"}));
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(release())) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"Acme.app", "App.dmg", "Link.app", "Other.txt", "SHA256SUMS", "notes.md"}));
  std::vector<std::string> lines;
  for (const auto& l : job.lines()) lines.push_back(l.text);
  EXPECT_EQ(lines.back(), "Wrote notes.md and SHA256SUMS in " + release().string());
}

TEST_F(ThisMacRun, AFolderAlreadyInTheReleaseFolderIsKept) {
  testkit::write_file(release() / "Acme.app/Contents/Info.plist", "x");
  auto in = input({});
  add(in, release() / "Acme.app");
  auto result = run(in);
  ASSERT_TRUE(result) << result.error().display();
  EXPECT_EQ(testkit::read_file(release() / "Acme.app/Contents/Info.plist"), "x");
}

TEST_F(ThisMacRun, AWebsiteGoesAsItsApprovedFiles) {
  testkit::write_file(t / "src/site/index.html", "<h1>hi</h1>");
  testkit::write_file(t / "src/site/.git/config", "[core]");
  testkit::write_file(t / "src/site/.DS_Store", "x");
  auto in = input({});
  pl::model::Artifact site;
  site.path = t / "src/site";
  site.kind = "web";
  in.artifacts.push_back(site);
  auto refused = run(in);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "This Mac: this request does not list the files of " + (t / "src/site").string() +
                                           " it would send, so nothing was sent. Ask for the publish again.");
  ASSERT_TRUE(pl::publish::site_files::prepare(this_mac::ThisMac(), in, {}));
  auto plan = this_mac::ThisMac().plan(in);
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->steps[1].description, "Copy site: 1 file (11 B)");
  EXPECT_EQ(plan->notes[1], "Left out: .DS_Store, .git.");
  auto result = run(in);
  ASSERT_TRUE(result) << result.error().display();
  EXPECT_EQ(testkit::read_file(release() / "site/index.html"), "<h1>hi</h1>");
  EXPECT_FALSE(fs::exists(release() / "site/.git"));
  EXPECT_FALSE(fs::exists(release() / "site/.DS_Store"));

  // A file changed after the yes (its size kept) stops the copy, and its
  // bytes are not left in the release folder.
  testkit::write_file(t / "src/site/index.html", "<h1>ho</h1>");
  auto changed = run(in);
  ASSERT_FALSE(changed);
  EXPECT_NE(changed.error().display().find("index.html changed"), std::string::npos) << changed.error().display();
  EXPECT_FALSE(fs::exists(release() / "site/index.html"));
}

// Filing looks for the stored keys' values in the site's files.
TEST_F(ThisMacRun, FilingStopsOnAStoredKeyInTheSite) {
  testkit::write_file(t / "src/site/index.html", "<h1>hi</h1>");
  testkit::write_file(t / "src/site/app.js", "const token = 'tok-site-secret-1';");
  auto ctx = kind_calls::open(t / "store");
  ASSERT_TRUE(ctx.secrets.set("netlify:token", "tok-site-secret-1"));
  pl::model::Product product = input({}).product;
  product.destinations = {input({}).config};
  ASSERT_TRUE(ctx.store.save_product(product));
  pl::model::Artifact site;
  site.path = t / "src/site";
  site.kind = "web";
  auto filed = pl::publish::request_publish_with(ctx, product, 0, "1.2.0", {site}, "", pl::approvals::Requester::cli,
                                                 {}, std::nullopt);
  ASSERT_FALSE(filed);
  EXPECT_EQ(filed.error().display(),
            "This Mac: " + (t / "src/site/app.js").string() +
                " holds one of your stored keys. Take it out of the file, or leave the file out of the site "
                "(.gitignore). Nothing is sent.");
  EXPECT_TRUE(ctx.approvals.list(true).empty());
}

TEST_F(ThisMacRun, Failures) {
  testkit::write_file(t / "src/App.dmg", "dmg");
  testkit::write_file(t / "src/Acme.app/x", "x");

  // The base folder is a file.
  testkit::write_file(t / "out", "file");
  auto made = run(input({"App.dmg"}));
  ASSERT_FALSE(made);
  EXPECT_TRUE(made.error().display().starts_with("could not make " + release().string() + ": ")) << made.error().display();
  fs::remove(t / "out");

  auto copied = run(input({"Missing.dmg"}));
  ASSERT_FALSE(copied);
  EXPECT_TRUE(copied.error().display().starts_with("could not copy " + (t / "src/Missing.dmg").string() + ": "))
      << copied.error().display();
  EXPECT_EQ(std::distance(fs::directory_iterator(release()), fs::directory_iterator()), 0) << "no partial file left";

}

TEST(ThisMacPublish, AFailingCopyProgramIsACommandFailure) {
  testkit::TempDir t;
  testkit::FakeTools tools(t / "home");
  tools.fake(this_mac::ditto("a", "b").program, R"({"rules":[{"stderr":"no space left\n","exit":1}]})");
  if (auto why = tools.shadowed()) GTEST_SKIP() << *why;
  testkit::write_file(t / "src/Acme.app/x", "x");
  auto in = acme(t.path());
  add(in, t / "src/Acme.app");
  auto env = tools.env();
  env["PORTLARK_HOME"] = (t / "store").string();
  auto r = kind_calls::execute(in, {}, env);
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("no space left"), std::string::npos) << r.out << r.err;
  EXPECT_EQ(r.out.find("Copied"), std::string::npos) << r.out;
  ASSERT_EQ(tools.calls(this_mac::ditto("a", "b").program).size(), 1u);
}

TEST(ThisMacPublish, PlansPinsAndPublishesAsTheJobDoes) {
  testkit::TempDir t;
  testkit::write_file(t / "src/App.dmg", std::string(5000, 'd'));
  testkit::write_file(t / "src/Acme.app/Contents/Info.plist", "<plist/>");
  auto in = acme(t.path());
  add(in, t / "src/App.dmg", 5000);
  add(in, t / "src/Acme.app");
  const testkit::Env env{{"HOME", (t / "home").string()}, {"PORTLARK_HOME", (t / "store").string()}};

  auto r = kind_calls::execute(in, {}, env);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const fs::path release = t / "home/Portlark Releases/Acme/1.2.0";
  EXPECT_NE(r.out.find("info Copied App.dmg\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("info Copied Acme.app\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(R"("remote_id":")" + release.string() + "\""), std::string::npos) << r.out;
  EXPECT_EQ(testkit::read_file(release / "Acme.app/Contents/Info.plist"), "<plist/>");
  EXPECT_EQ(testkit::read_file(release / "notes.md"), "## 1.2.0\n\nNo release notes were written.\n");
  EXPECT_EQ(testkit::read_file(release / "SHA256SUMS"), sha256sum(release, {"Acme.app/Contents/Info.plist", "App.dmg"}));

  in.config.settings["folder"] = "rel";
  auto refused = kind_calls::plan(in, env);
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err, "This Mac: the folder must be a full path, not rel\n");

  in.config.settings["folder"] = "~/Builds";
  EXPECT_EQ(kind_calls::pin(in, env).config.settings["folder"], (t / "home/Builds").string());

  EXPECT_EQ(pl::publish::this_mac::folder_name(" .a:b "), "a-b");
}

}  // namespace
