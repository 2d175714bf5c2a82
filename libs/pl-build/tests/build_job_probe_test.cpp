// The build-start verbs of pl-probe, as an outsider runs them.
#include <gtest/gtest.h>

#include "pl/store/store.hpp"
#include "testkit/testkit.hpp"

namespace {

namespace fs = std::filesystem;

TEST(BuildJobProbe, TaskOfAFailedTargetFromTheLibrary) {
  testkit::TempDir dir;
  pl::model::Product p;
  p.id = "demo";
  p.name = "Demo";
  p.root = dir / "demo";
  p.added = "2026-01-01T00:00:00Z";
  pl::model::Target t;
  t.id = "app";
  t.name = "App";
  t.platform = pl::model::Platform::web;
  t.stack = pl::model::Stack::other_named("custom");
  t.build = {pl::model::CommandSpec("npm", {"run", "build"})};
  p.targets = {t};
  auto store = pl::store::Store::open(dir / "store");
  ASSERT_TRUE(store && store->save_product(p));
  testkit::write_file(dir / "log", "info\tBuilding App for Web\ninfo\t$ npm run build\nstderr\tnpm ERR! ENOTFOUND\n");
  const testkit::Env env{{"PORTLARK_HOME", (dir / "store").string()}, {"PORTLARK_SECRETS", "memory"}};
  const std::string network =
      R"([{"severity":"error","tool":"network","title":"No network","message":"ENOTFOUND","file":null,"line":null,)"
      R"("hint":"Check the internet connection or proxy, then build again."}])";

  auto r = testkit::run_probe({"build", "task", "demo", "app", network, (dir / "log").string()}, env);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out.starts_with("# The App build of Demo needs something on this Mac\n")) << r.out;
  EXPECT_NE(r.out.find("Do not change the project: the person's Mac needs a working internet connection (or proxy).\n"),
            std::string::npos);
  EXPECT_NE(r.out.find("```text\nBuilding App for Web\n$ npm run build\nnpm ERR! ENOTFOUND\n```\n"), std::string::npos);
  EXPECT_TRUE(r.out.ends_with("## Done when\n\nYou have told the person what their Mac needs. Change no files.\n"));

  r = testkit::run_probe({"build", "task", "demo", "web", "[]", (dir / "log").string()}, env);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "not found: target web of Demo\n");
}

TEST(BuildJobProbe, TitleAndUniqueNames) {
  auto r = testkit::run_probe({"build", "title", "Notes", "Notes (macOS)"});
  EXPECT_EQ(r.out, "Build Notes (macOS)\n");
  r = testkit::run_probe({"build", "title", "Notes", "Website"});
  EXPECT_EQ(r.out, "Build Notes (Website)\n");
  r = testkit::run_probe({"build", "unique-names",
                          R"([{"id":"a","name":"App","platform":"web","stack":"vite","build":[]},)"
                          R"({"id":"b","name":"App","platform":"web","stack":"vite","build":[]}])"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "App\nApp (b)\n");
}

}  // namespace
