// Web stacks in-process: the Vite build command of each package manager, and
// the Express server's note.
#include <gtest/gtest.h>

#include "pl/detect/stacks.hpp"
#include "pl/json/json.hpp"
#include "testkit/testkit.hpp"

namespace {

using namespace pl::detect::stacks;
namespace json = pl::json;
using testkit::write_file;

json::Value manifest(const char* text) { return *json::parse_value(text); }

TEST(WebFramework, ViteBuildCommandPerPackageManager) {
  struct Case {
    const char* lock;  // the file that picks the manager
    const char* with_script;
    const char* without_script;
  };
  const Case cases[] = {
      {"package-lock.json", "npm run build", "npx vite build"},
      {"pnpm-lock.yaml", "pnpm run build", "pnpm exec vite build"},
      {"yarn.lock", "yarn run build", "yarn vite build"},
      {"bun.lockb", "bun run build", "bunx vite build"},
  };
  for (const auto& c : cases) {
    for (bool script : {true, false}) {
      testkit::TempDir root;
      write_file(root / c.lock, "");
      auto pkg = manifest(script ? R"({"devDependencies":{"vite":"5"},"scripts":{"build":"vite build"}})"
                                 : R"({"devDependencies":{"vite":"5"}})");
      Acc acc(root.path());
      const std::string rel = "site";
      ASSERT_TRUE(web_framework(acc, Dir{root / "site", rel, 1, &pkg}));
      ASSERT_EQ(acc.targets.size(), 1u);
      const auto& build = acc.targets[0].target.build;
      ASSERT_EQ(build.size(), 2u) << c.lock;
      EXPECT_EQ(build[0].cwd, "");  // installs where the lock file is
      EXPECT_EQ(build[1].display(), script ? c.with_script : c.without_script) << c.lock;
      EXPECT_EQ(build[1].cwd, "site");
      EXPECT_EQ(acc.targets[0].target.outputs, std::vector<std::string>{"site/dist"});
    }
  }
}

TEST(WebFramework, NoFrameworkAddsNothing) {
  testkit::TempDir root;
  auto pkg = manifest(R"({"name":"x","dependencies":{"react":"18"}})");
  Acc acc(root.path());
  const std::string rel;
  EXPECT_FALSE(web_framework(acc, Dir{root.path(), rel, 0, &pkg}));
  EXPECT_FALSE(extra::js_web_stack(acc, root.path(), rel, 0, pkg));
  EXPECT_TRUE(acc.stacks.empty());
  EXPECT_TRUE(acc.names.empty());
}

TEST(NodeServer, NoteOnlyWithoutBuildScript) {
  const std::string note =
      "This is a Node server (Express). It runs as a program, so there is nothing to build into a file unless you "
      "compile it. Add a build command if you do.";
  testkit::TempDir root;
  Acc acc(root.path());
  extra::node_server(acc, "api", 1, manifest(R"({"name":"api","version":"1.0.0","dependencies":{"express":"4"},
                                                 "scripts":{"build":"tsc"}})"));
  EXPECT_EQ(acc.stacks, std::vector<pl::model::Stack>{pl::model::Stack::other_named("Express")});
  ASSERT_EQ(acc.names.size(), 1u);
  EXPECT_EQ(acc.names[0].value, "api");
  EXPECT_EQ(acc.names[0].rank, 3);
  ASSERT_EQ(acc.version_files.size(), 1u);
  EXPECT_EQ(acc.version_files[0].path, "api/package.json");
  EXPECT_TRUE(acc.notes.empty());
  EXPECT_TRUE(acc.targets.empty());

  extra::node_server(acc, "web", 1, manifest(R"({"dependencies":{"express":"4"}})"));
  extra::node_server(acc, "admin", 1, manifest(R"({"dependencies":{"express":"4"},"scripts":{"start":"node ."}})"));
  extra::node_server(acc, "lib", 1, manifest(R"({"dependencies":{"koa":"2"}})"));
  EXPECT_EQ(acc.notes, std::vector<std::string>{note});
  EXPECT_EQ(acc.stacks.size(), 1u);
}

}  // namespace
