// The recipe verbs of pl-probe, run as a child the way an outsider runs them.
#include <gtest/gtest.h>

#include "context_fixture.hpp"
#include "testkit/testkit.hpp"

namespace {

namespace fs = std::filesystem;

// Gives each test a library of its own, holding the product demo with one target that runs `npm
// run build`. Every probe is a new process that finds the library through PORTLARK_HOME, so
// whatever one step leaves for the next must be on disk.
struct RecipeProbe : ::testing::Test {
  // Declared first, because env and proj are built from it.
  testkit::TempDir tmp;
  testkit::Env env{{"PORTLARK_HOME", tmp.str()}};
  fs::path proj = tmp / "proj";

  RecipeProbe() {
    testkit::write_file(proj / "package.json", R"({"scripts":{"build":"cc src/main.c"}})");
    testkit::write_file(proj / "src" / "main.c", "int main(){}");
    auto p = ctxtest::product("demo", "Demo", proj);
    pl::model::Target app;
    app.id = "app";
    app.name = "App";
    app.build = {{"npm", {"run", "build"}}};
    p.targets.push_back(app);
    // The store is local to the constructor, so it is closed before a child opens the same folder.
    auto st = pl::store::Store::open(tmp.path());
    EXPECT_TRUE(st && st->save_product(p));
  }
  testkit::RunResult probe(const std::vector<std::string>& args) {
    std::vector<std::string> all{"recipe"};
    all.insert(all.end(), args.begin(), args.end());
    return testkit::run_probe(all, env);
  }
  // The id named by the waiting message (checked to be named twice).
  std::string waiting_id() {
    auto r = probe({"ensure", "demo", "app"});
    EXPECT_EQ(r.status, 1);
    size_t at = r.err.find("request ap-");
    if (at == std::string::npos) {
      ADD_FAILURE() << r.err;
      return "";
    }
    // Skips the 8 characters of "request " and takes the id: "ap-" and ten more.
    std::string id = r.err.substr(at + 8, 13);
    EXPECT_EQ(r.err, "App needs your yes before its build command runs: request " + id +
                         " waits. Approve it in the Portlark app, or run `portlark approve " + id +
                         "` in your own terminal.\n");
    return id;
  }
  size_t request_files() { return ctxtest::Fixture::names(tmp / "approvals").size(); }
};

TEST_F(RecipeProbe, AskApproveAndAskAgainOnlyForTheRecipe) {
  const std::string id = waiting_id();
  // Asking again while a request waits names that request and files no second one.
  EXPECT_EQ(waiting_id(), id);
  auto files = ctxtest::Fixture::names(tmp / "approvals");
  // Counts the .json files alone, since the folder may hold others.
  EXPECT_EQ(std::count_if(files.begin(), files.end(), [](const std::string& f) { return f.ends_with(".json"); }), 1);

  EXPECT_EQ(probe({"allow-request", id}).status, 1) << "still pending";
  // A yes takes two steps: decide answers the request, then allow-request, refused until now,
  // makes the recipe allowed.
  auto decided = testkit::run_probe({"approvals", "decide", id, "yes"}, env);
  ASSERT_EQ(decided.status, 0) << decided.err;
  auto allowed = probe({"allow-request", id});
  ASSERT_EQ(allowed.status, 0) << allowed.err;
  auto ok = probe({"ensure", "demo", "app"});
  EXPECT_EQ(ok.status, 0) << ok.err;

  testkit::write_file(proj / "src" / "main.c", "int main(){return 2;}");
  EXPECT_EQ(probe({"ensure", "demo", "app"}).status, 0) << "source edits do not ask";
  // The build script is part of the recipe, so editing it needs a new request under a new id.
  testkit::write_file(proj / "package.json", R"({"scripts":{"build":"cc -O2 src/main.c"}})");
  EXPECT_NE(waiting_id(), id);
}

TEST_F(RecipeProbe, UnknownTargetAndDamagedFile) {
  auto r = probe({"ensure", "demo", "nope"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "not found: target nope\n");
  testkit::write_file(tmp / "approved-recipes.json", "[");
  // With the list unreadable, the question is answered with no, while adding a hash fails.
  EXPECT_EQ(probe({"is-allowed", "demo", "app"}).out, "false\n");
  EXPECT_EQ(probe({"allow-hash", "demo", "abc"}).status, 1);
}

}  // namespace
