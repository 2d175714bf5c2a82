// portlark add of ready-made builds and portlark relink, end to end on a store
// made by this test.
#include <gtest/gtest.h>

#include "pl/json/json.hpp"
#include "testkit/testkit.hpp"

namespace {

namespace fs = std::filesystem;
using pl::json::Value;
using testkit::run_portlark;
using testkit::write_file;

// The name is pasted in unescaped, so it must hold no quote or backslash. vite("Shop") gives a
// package.json named Shop with one build script, whose name the program reads as the project's
// name.
std::string vite(const char* name) {
  return std::string(R"({"name":")") + name + R"(","version":"1.0.0","scripts":{"build":"vite build"},)" +
         R"("devDependencies":{"vite":"5"}})";
}

struct ReadyMade : ::testing::Test {
  testkit::TempDir tmp;
  // Canonical, because the tests compare printed paths as text and a temporary folder may sit
  // behind a symlink. Members are built in declaration order, so tmp must come before t, and t
  // before root and home.
  fs::path t = fs::canonical(tmp.path());
  fs::path root = t / "store";
  fs::path home = t / "home";

  // Store and home both lie under the test's own folder, so products added by one test are not
  // seen by the next.
  testkit::Env env() const {
    return {{"PORTLARK_HOME", root.string()}, {"PORTLARK_SECRETS", "memory"}, {"HOME", home.string()}};
  }
  testkit::RunResult run(std::vector<std::string> args) const { return run_portlark(args, env()); }
  // Counts the .json files directly in the store's jobs folder; each match adds a bool, so 1.
  size_t job_records() const {
    size_t n = 0;
    // A directory_iterator throws on a missing folder; a store without jobs counts as zero
    // instead.
    if (fs::exists(root / "jobs"))
      for (const auto& e : fs::directory_iterator(root / "jobs")) n += e.path().extension() == ".json";
    return n;
  }
  // Text that does not parse fails the test but does not stop it: the caller goes on with a
  // default Value.
  Value json_of(const std::string& out) const {
    auto v = pl::json::parse_value(out);
    EXPECT_TRUE(v) << out;
    return v ? *v : Value();
  }
};

TEST_F(ReadyMade, AFileOfNoKnownKindIsRefusedBeforeAnyJobEvenAnyway) {
  write_file(t / "notes.txt", "hello");
  const std::string sentence =
      "notes.txt is not a build Portlark knows. Use a file ending in .app, .xcarchive, .dmg, .pkg, .zip, .tar.gz, "
      ".tgz, .ipa, .apk, .aab, .exe, .msi, .msix, .msixbundle, .appimage, .deb, .rpm, .crx, .xpi, .crate, .whl or a "
      "folder with index.html.";
  // Both runs must give the same three results, which shows that --anyway does not lift this
  // refusal.
  for (std::vector<std::string> args : {std::vector<std::string>{"add", (t / "notes.txt").string()},
                                        {"add", (t / "notes.txt").string(), "--anyway"}}) {
    auto r = run(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, sentence + "\n");
  }
  auto r = run({"add", (t / "notes.txt").string(), "--json"});
  EXPECT_EQ(r.status, 1);
  // With --json the failure is read from stdout. Both keys must be present, as find's result is
  // dereferenced, so job_id is there with an empty value and not left out.
  const Value failure = json_of(r.out);
  EXPECT_EQ(*failure.find("success"), Value(false));
  EXPECT_EQ(*failure.find("job_id"), Value());
  // Checked after all three refused calls, so none of them left a job record behind.
  EXPECT_EQ(job_records(), 0u);
}

TEST_F(ReadyMade, AddingAnArchiveThenAgain) {
  // The content is no real archive, yet the add succeeds. The product name loses just the last
  // extension, giving Release.tar, and the id is that name in lower case with the dot turned into
  // a hyphen.
  write_file(t / "Release.tar.gz", "x");
  const std::string note =
      "> Imported as a ready-made tarball build for Package; Portlark can package and publish it but not rebuild it.\n";
  auto r = run({"add", (t / "Release.tar.gz").string()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, note + "Added Release.tar (id release-tar)\n");

  // Adding the same file again updates the product under the same id, where a second product would
  // need another one.
  r = run({"add", (t / "Release.tar.gz").string(), "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  const Value answer = json_of(r.out);
  EXPECT_EQ(*answer.find("updated"), Value(true));
  EXPECT_EQ(*answer.at_path({"product", "id"}), Value("release-tar"));
  EXPECT_EQ(*answer.at_path({"product", "source", "path"}), Value((t / "Release.tar.gz").string()));

  r = run({"show", "release-tar"});
  EXPECT_EQ(r.out, "Release.tar (id release-tar)\nFile: " + (t / "Release.tar.gz").string() +
                       "\nVersion: -\nA ready-made build: nothing to build, package it with portlark package "
                       "release-tar.\n");
}

TEST_F(ReadyMade, WarningsFollowTheNotes) {
  // The fakes stand in for hdiutil, so the result does not depend on the machine's own tool. Their
  // environment has to reach the program, which is why this test calls run_portlark itself and not
  // run().
  testkit::FakeTools tools(home);
  tools.fake("hdiutil",
             R"({"rules":[{"exit":1,"stderr":"hdiutil: imageinfo failed - image not recognized\n"}]})");
  if (auto why = tools.shadowed()) GTEST_SKIP() << *why;
  auto e = env();
  // Laid over the fixture's environment, so where both set a name the fakes' value wins.
  for (const auto& [k, v] : tools.env()) e[k] = v;
  write_file(t / "App.dmg", "");
  write_file(t / "tool.zip", "not a zip");

  auto r = run_portlark({"add", (t / "App.dmg").string(), "--json"}, e);
  ASSERT_EQ(r.status, 0) << r.err;
  const Value answer = json_of(r.out);
  // Order matters here: the import note comes first and the warning second. The warning quotes the
  // fake's stderr without its final newline, and the add still exits 0.
  EXPECT_EQ(*answer.find("notes"),
            Value(pl::json::Array{
                Value("Imported as a ready-made dmg build for macOS; Portlark can package and publish it but not "
                      "rebuild it."),
                Value("App.dmg is not a disk image macOS can open (hdiutil: imageinfo failed - image not "
                      "recognized). Rebuild it, or pick the file again.")}));
  const auto calls = tools.calls("hdiutil");
  // One call for the whole add, with the image's full path and the image's folder as working
  // directory.
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].argv, (std::vector<std::string>{"imageinfo", (t / "App.dmg").string()}));
  EXPECT_EQ(calls[0].cwd, t.string());

  r = run_portlark({"add", (t / "tool.zip").string()}, e);
  ASSERT_EQ(r.status, 0) << r.err;
  // The leading newline shows that the warning is not the first line printed.
  EXPECT_NE(r.out.find("\n> Portlark cannot tell which platform this zip is for"), std::string::npos) << r.out;
  EXPECT_TRUE(r.out.ends_with("\nAdded tool (id tool)\n")) << r.out;
}

struct Relink : ReadyMade {
  // The folder is web-shop but the project is called Shop, and the id the tests use is shop: it
  // comes from the package.json. A failed ASSERT here keeps the test body from running.
  void SetUp() override {
    write_file(t / "web-shop/package.json", vite("Shop"));
    write_file(t / "shop-new/package.json", vite("Blog"));
    auto r = run({"add", (t / "web-shop").string()});
    ASSERT_EQ(r.status, 0) << r.err;
  }
};

TEST_F(Relink, AnotherProjectIsRefusedUntilAnyway) {
  // The folder's name resembles the product, but the name inside its package.json, Blog, decides.
  auto r = run({"relink", "shop", (t / "shop-new").string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, (t / "shop-new").string() +
                       " is a project called Blog, not Shop. That is not the same project, so Shop was not changed. "
                       "If it is, run it again with --anyway.\n");
  r = run({"relink", "shop", (t / "shop-new").string(), "--json"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(*json_of(r.out).find("success"), Value(false));
  // Read back after both refusals: the product still points at the old folder.
  EXPECT_EQ(*json_of(run({"show", "shop", "--json"}).out).find("root"), Value((t / "web-shop").string()));

  // The product takes the new project's name, while its id stays shop, so commands that use the id
  // go on working.
  r = run({"relink", "shop", (t / "shop-new").string(), "--anyway"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Blog is now at " + (t / "shop-new").string() +
                       " (id shop kept).\n"
                       "  target web: Website  npm install && npm run build\n");
}

TEST_F(Relink, JsonAnswerAndTheHomeFolder) {
  write_file(home / "moved/shop/package.json", vite("Shop"));
  // The product is found by its name, Shop, although its id is shop. The ~ stands for HOME, as the
  // root in the answer shows.
  auto r = run({"relink", "Shop", "~/moved/shop", "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  const Value answer = json_of(r.out);
  EXPECT_EQ(*answer.find("success"), Value(true));
  EXPECT_EQ(*answer.find("notes"), Value(pl::json::Array{}));
  EXPECT_EQ(*answer.at_path({"product", "id"}), Value("shop"));
  EXPECT_EQ(*answer.at_path({"product", "root"}), Value((home / "moved/shop").string()));
  // Compares text positions, so the keys must come in alphabetical order. A missing key would give
  // npos, the largest position, but the lookups above have already shown that all three exist.
  EXPECT_TRUE(r.out.find("\"notes\"") < r.out.find("\"product\"") &&
              r.out.find("\"product\"") < r.out.find("\"success\""))
      << r.out;
}

TEST_F(Relink, TheFolderOfAnotherProductOrNoKnownBuild) {
  write_file(t / "blog/package.json", vite("Blog"));
  ASSERT_EQ(run({"add", (t / "blog").string()}).status, 0);
  // --anyway overrides a differing project name, but not a folder that another product holds.
  auto r = run({"relink", "shop", (t / "blog").string(), "--anyway"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, (t / "blog").string() + " is already in the library as Blog (id blog).\n");

  // A ready-made build follows its file, and only to a known kind of build.
  write_file(t / "old/App.tgz", "x");
  ASSERT_EQ(run({"add", (t / "old/App.tgz").string()}).status, 0);
  write_file(t / "new/notes.txt", "x");
  // A product made from a file is relinked to a file, and the refusal is worded differently from
  // the one add gives.
  r = run({"relink", "app", (t / "new/notes.txt").string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "notes.txt is not a ready-made build Portlark knows.\n");
  write_file(t / "new/App.tgz", "x");
  r = run({"relink", "app", (t / "new/App.tgz").string()});
  ASSERT_EQ(r.status, 0) << r.err;
  // The answer names the folder, not the file, so the show below is what proves which file is now
  // recorded.
  EXPECT_EQ(r.out, "App is now at " + (t / "new").string() + " (id app kept).\n");
  r = run({"show", "app"});
  EXPECT_NE(r.out.find("\nFile: " + (t / "new/App.tgz").string() + "\n"), std::string::npos) << r.out;
}

}  // namespace
