// The add-a-product job for folders and ready-made builds: its lines, summary and answer, the
// after-saved step, its refusals, and the refusal sentences of fresh clones.
#include <gtest/gtest.h>

#include "pl/library/context.hpp"
#include "pl/detect/import.hpp"
#include "pl/json/json.hpp"
#include "testkit/testkit.hpp"

namespace {

using namespace pl::detect::import;
namespace model = pl::model;
namespace jobs = pl::jobs;
namespace fs = std::filesystem;
using pl::detect::source::ImportInput;
using testkit::write_file;

struct Adds : ::testing::Test {
  testkit::TempDir dir;
  pl::Context ctx = std::move(*pl::Context::open_for_tests(dir / "store"));

  jobs::JobRecord run(ImportInput input, ImportOptions options = {}) {
    auto started = import_product_with(ctx, std::move(input), std::move(options));
    EXPECT_TRUE(started) << started.error().display();
    EXPECT_EQ(started->kind, jobs::JobKind::import);
    EXPECT_FALSE(started->product_id);
    return *ctx.jobs->wait(started->id);
  }
  std::vector<std::string> lines(const jobs::JobRecord& r) const {
    std::vector<std::string> out;
    for (const auto& l : ctx.jobs->log(r.id, 100)) out.push_back(l.text);
    return out;
  }
  static ImportInput local(fs::path p) { return ImportInput{ImportInput::Local{std::move(p)}}; }
};

TEST_F(Adds, AFolderTwiceAddsThenUpdatesThroughALink) {
  write_file(dir / "app/package.json", R"({"name":"My App","devDependencies":{"vite":"5"}})");
  const fs::path canonical = fs::canonical(dir / "app");
  auto first = run(local(dir / "app/../app"));
  ASSERT_EQ(first.state, jobs::JobState::succeeded) << first.error.value_or("");
  EXPECT_EQ(first.title, "Add app");
  EXPECT_EQ(first.summary, "Added My App");
  EXPECT_EQ(lines(first), std::vector<std::string>{"Looking at " + canonical.string()});
  EXPECT_EQ(pl::json::to_compact(first.data),
            R"({"product_id":"my-app","notes":[],"updated":false,"setup":{"from":null,"notes":[]}})");

  fs::create_directory_symlink(dir / "app", dir / "link");
  auto second = run(local(dir / "link"));
  ASSERT_EQ(second.state, jobs::JobState::succeeded);
  EXPECT_EQ(second.title, "Add link");
  EXPECT_EQ(second.summary, "Updated My App");
  EXPECT_EQ(lines(second).front(), "Looking at " + canonical.string());
  EXPECT_EQ(*second.data.find("updated"), pl::json::Value(true));
  EXPECT_EQ(*second.data.find("product_id"), pl::json::Value("my-app"));
  EXPECT_EQ(ctx.store.products()->size(), 1u);
}

TEST_F(Adds, TheAfterSavedStepNotesComeLastAndAreItsSetup) {
  write_file(dir / "app/package.json", R"({"name":"app"})");  // nothing to build: one note of detection
  std::vector<bool> seen;
  ImportOptions options;
  options.after_saved = std::make_shared<const AfterSavedStep>(
      [&seen](pl::Context& c, const model::Product& p, bool is_new) {
        seen.push_back(is_new);
        EXPECT_TRUE(c.store.product(p.id));  // saved before the step runs
        return AfterSaved{{"First note.", "Second note."}, fs::path("/p/.toviklabs/portlark.json")};
      });
  auto r = run(local(dir / "app"), options);
  ASSERT_EQ(r.state, jobs::JobState::succeeded) << r.error.value_or("");
  const auto* notes = r.data.find("notes")->as_array();
  ASSERT_GE(notes->size(), 3u);
  EXPECT_EQ((*notes)[notes->size() - 2], pl::json::Value("First note."));
  EXPECT_EQ(notes->back(), pl::json::Value("Second note."));
  EXPECT_EQ(pl::json::to_compact(*r.data.find("setup")),
            R"({"from":"/p/.toviklabs/portlark.json","notes":["First note.","Second note."]})");
  auto log = lines(r);
  EXPECT_EQ(log.back(), "Second note.");
  EXPECT_EQ(log.size(), 1 + notes->size());

  run(local(dir / "app"), options);
  EXPECT_EQ(seen, (std::vector<bool>{true, false}));
}

TEST_F(Adds, AReadyMadeBuildWithItsWarnings) {
  write_file(dir / "builds/Site.zip", "not a zip");
  auto r = run(ImportInput{ImportInput::Artifact{dir / "builds/Site.zip"}});
  ASSERT_EQ(r.state, jobs::JobState::succeeded) << r.error.value_or("");
  EXPECT_EQ(r.title, "Add Site.zip");
  EXPECT_EQ(r.summary, "Added Site");
  // "site" in the name tells the platform: no warning.
  EXPECT_EQ(pl::json::to_compact(r.data),
            R"({"product_id":"site","notes":["Imported as a ready-made zip build for Web; Portlark can package and )"
            R"(publish it but not rebuild it."],"updated":false,"setup":{"from":null,"notes":[]}})");

  write_file(dir / "builds/App.zip", "not a zip");
  r = run(ImportInput{ImportInput::Artifact{dir / "builds/App.zip"}});
  ASSERT_EQ(r.state, jobs::JobState::succeeded) << r.error.value_or("");
  const auto notes = lines(r);
  ASSERT_EQ(notes.size(), 2u);
  EXPECT_TRUE(notes[0].starts_with("Imported as a ready-made zip build for macOS;")) << notes[0];
  EXPECT_TRUE(notes[1].starts_with("Portlark cannot tell which platform this zip is for")) << notes[1];
  EXPECT_EQ(ctx.store.product("app")->root, fs::canonical(dir / "builds"));
}

TEST_F(Adds, RefusalsEndTheJobAndSaveNothing) {
  write_file(dir / "file", "x");
  struct Case {
    ImportInput input;
    std::string error;
  } cases[] = {
      {local(dir / "gone"), "folder not found: " + (dir / "gone").string()},
      {local(dir / "file"), (dir / "file").string() + " is a file, not a folder."},
      {ImportInput{ImportInput::Artifact{dir / "file"}}, not_an_artifact(dir / "file")},
      {ImportInput{ImportInput::Artifact{dir / "gone.dmg"}}, "file not found: " + (dir / "gone.dmg").string()},
      {ImportInput{ImportInput::Git{"not an address", std::nullopt}},
       "\"not an address\" is not a git address. Use " + pl::detect::source::addable() + "."},
  };
  for (auto& c : cases) {
    auto r = run(c.input);
    EXPECT_EQ(r.state, jobs::JobState::failed);
    EXPECT_EQ(r.error, c.error);
  }
  EXPECT_TRUE(ctx.store.products()->empty());
}

// An address with a token or password starts no job: nothing in the store can
// hold it.
TEST_F(Adds, ATokenInTheAddressStartsNoJob) {
  for (const char* url : {"https://ghp_SECRETTOKEN123@github.com/acme/app", "https://u:SECRETTOKEN123@host/g/p"}) {
    for (ImportInput input : {ImportInput{ImportInput::Git{url, std::nullopt}},
                              ImportInput{ImportInput::GitHub{url, std::nullopt}}}) {
      auto started = import_product_with(ctx, input, {});
      ASSERT_FALSE(started) << url;
      EXPECT_EQ(started.error().display(), pl::detect::source::password_refusal().display());
    }
  }
  EXPECT_TRUE(ctx.jobs->list(std::nullopt, 10).empty());
  for (const auto& e : fs::recursive_directory_iterator(dir / "store")) {
    if (e.is_regular_file()) {
      EXPECT_EQ(testkit::read_file(e.path()).find("SECRETTOKEN123"), std::string::npos) << e.path();
    }
  }
}

TEST(Refusal, SentencesForFreshClones) {
  pl::detect::Detection d;
  const std::string hint = "use --anyway";
  d.found_in = {"app"};
  EXPECT_EQ(refusal(d, "o/r", hint), "The project is in app/. Add that folder: o/r/app. To add o/r as it is, use --anyway.");
  d.found_in = {"app", "web"};
  EXPECT_EQ(refusal(d, "o/r", hint),
            "o/r holds 2 separate projects: app/, web/. Add each folder on its own. To add o/r as one product, use "
            "--anyway.");
  d.found_in = {"a", "b", "c", "d", "e", "f"};
  EXPECT_EQ(refusal(d, "o/r", hint),
            "o/r holds 6 separate projects: a/, b/, c/, d/ and 2 more. Add each folder on its own. To add o/r as one "
            "product, use --anyway.");
  d.found_in.clear();
  const std::string nothing = *refusal(d, "o/r", hint);
  EXPECT_TRUE(nothing.starts_with("Nothing to build was found in o/r. Portlark recognises Xcode, Swift package, Tauri, "))
      << nothing;
  EXPECT_TRUE(nothing.ends_with(", Deno, Custom build (a package.json build script or a Makefile) projects, and "
                                "ready-made files (a .dmg, .zip, .pkg...). Point at the project folder, or to add it "
                                "as it is, use --anyway."))
      << nothing;
  d.targets.push_back({});
  EXPECT_FALSE(refusal(d, "o/r", hint));
}

}  // namespace
