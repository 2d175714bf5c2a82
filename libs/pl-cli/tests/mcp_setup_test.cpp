// The project setup and readiness tools through the MCP server over pipes,
// on a temporary store with secrets in memory.
#include <gtest/gtest.h>

#include "mcp_pipes.hpp"
#include "testkit/scoped_env.hpp"
#include "pl/flow/signing.hpp"
#include "pl/library/context.hpp"
#include "pl/store/store.hpp"

namespace {

namespace fs = std::filesystem;
namespace json = pl::json;
using mcp_test::compact;

struct SetupTools : mcp_test::Server {
  testkit::ScopedEnv home{testkit::Env{{"HOME", t.str()}}};
  fs::path root = t / "proj";
  SetupTools() {
    fs::create_directories(root);
    pl::model::Product p;
    p.id = "demo";
    p.name = "Demo";
    p.root = root;
    p.added = "2026-01-01T00:00:00Z";
    pl::model::Target mac;
    mac.id = "macos-app";
    p.targets = {mac};
    EXPECT_TRUE(ctx.store.save_product(p));
    p.id = "site";
    p.name = "Site";
    p.targets[0].platform = pl::model::Platform::web;
    EXPECT_TRUE(ctx.store.save_product(p));
    start();
    initialize();
  }
  std::string field(std::string_view name, std::string_view args, std::string_view key) {
    Outcome o = tool(name, args);
    EXPECT_FALSE(o.failed) << o.error();
    return compact(o.content[std::string(key)]);
  }
};

TEST(McpSetupTools, StatusSaveAndTheUncommittedGuard) {
  SetupTools s;
  EXPECT_EQ(s.field("project_setup", R"({"product":"demo"})", "message"),
            R"("No setup file yet. save_project_setup writes one.")");
  EXPECT_EQ(s.field("save_project_setup", R"({"product":"demo"})", "written"), "true");
  auto agreed = s.tool("project_setup", R"({"product":"Demo"})");
  EXPECT_EQ(compact(agreed.content["message"]), R"("This computer and the project's setup file agree.")");
  EXPECT_EQ(compact(agreed.content["exists"]) + compact(agreed.content["differs"]), "true[]");

  // A file changed in the project and not committed is the person's to settle.
  testkit::GitRepo repo(s.root);
  repo.commit("setup");
  testkit::write_file(s.root / ".toviklabs/portlark.json", R"({"schema":1,"environments":["prod"]})");
  EXPECT_EQ(s.field("project_setup", R"({"product":"demo"})", "message"),
            R"("The project's setup differs from this computer's in environments. save_project_setup keeps this computer's, but )"
            R"(refuses while the file has changes that are not committed. The person chooses with portlark setup demo )"
            R"(--load.")");
  auto refused = s.tool("save_project_setup", R"({"product":"demo"})");
  EXPECT_TRUE(refused.failed);
  EXPECT_EQ(refused.error(),
            "The setup file .toviklabs/portlark.json differs from this computer's in environments and has changes that are "
            "not committed, so it was not replaced. The person decides: portlark setup demo --save keeps this computer's, "
            "portlark setup demo --load takes the project's.");
  repo.commit("project's setup");
  EXPECT_EQ(s.field("save_project_setup", R"({"product":"demo"})", "written"), "true");
}

TEST(McpSetupTools, NoFileYet) {
  SetupTools s;
  EXPECT_EQ(compact(s.tool("project_setup", R"({"product":"demo"})").content),
            R"({"differs":[],"exists":false,"left_out":[],"message":"No setup file yet. save_project_setup writes one.",)"
            R"("path":"~/proj/.toviklabs/portlark.json","saved":null})");
  fs::rename(s.root, s.t / "moved");
  for (const char* tool : {"project_setup", "save_project_setup"})
    EXPECT_EQ(s.tool(tool, R"({"product":"demo"})").error(),
              "Folder not found: the folder of Demo is not at ~/proj any more (moved, renamed or deleted). Ask the "
              "person to move it back, or to point Portlark at it with portlark relink demo <folder>.")
        << tool;
  EXPECT_FALSE(fs::exists(s.root));
  // The report has a line of its own for the folder.
  EXPECT_FALSE(s.tool("readiness", R"({"product":"demo"})").failed);
}

// A file never committed counts as changes that are not committed.
TEST(McpSetupTools, UntrackedFileDifferingInBuildTargets) {
  SetupTools s;
  testkit::GitRepo repo(s.root);
  repo.commit("start");
  EXPECT_EQ(s.field("save_project_setup", R"({"product":"demo"})", "written"), "true");
  ASSERT_FALSE(s.tool("add_build_target", R"({"product":"demo","run":"make dist","outputs":["dist"]})").failed);
  EXPECT_EQ(s.field("project_setup", R"({"product":"demo"})", "differs"), R"(["build targets"])");
  EXPECT_EQ(s.tool("save_project_setup", R"({"product":"demo"})").error(),
            "The setup file .toviklabs/portlark.json differs from this computer's in build targets and has changes that are "
            "not committed, so it was not replaced. The person decides: portlark setup demo --save keeps this computer's, "
            "portlark setup demo --load takes the project's.");
}

// The folder is the agent's choice, so a program its git configuration names
// must never run.
TEST(McpSetupTools, GitQuestionRunsNoProgramOfTheRepository) {
  SetupTools s;
  testkit::GitRepo repo(s.root);
  repo.commit("start");
  const fs::path marker = s.t / "ran";
  testkit::write_file(s.t / "monitor.sh", "#!/bin/sh\ntouch '" + marker.string() + "'\n");
  fs::permissions(s.t / "monitor.sh", fs::perms::owner_all);
  repo.git({"config", "core.fsmonitor", (s.t / "monitor.sh").string()});
  testkit::write_file(s.root / ".toviklabs/portlark.json", R"({"schema":1,"environments":["prod"]})");
  EXPECT_TRUE(s.tool("save_project_setup", R"({"product":"demo"})").failed);
  EXPECT_FALSE(fs::exists(marker));
}

TEST(McpSetupTools, ReadinessInAnAgentsWords) {
  SetupTools s;
  pl::model::Product bare = *s.ctx.store.product("demo");
  bare.id = "bare";
  bare.name = "Bare";
  bare.targets.clear();
  ASSERT_TRUE(s.ctx.store.save_product(bare));
  pl::flow::signing::SigningSettings signing;
  testkit::write_file(s.t / "AuthKey.p8", "key");
  signing.notary = pl::package::ApiKey{"K1", "issuer", s.t / "AuthKey.p8"};
  ASSERT_TRUE(pl::flow::signing::save_signing_settings(s.ctx.store, "demo", signing));

  auto actions = [&](std::string_view product) {
    auto o = s.tool("readiness", fmt::format(R"({{"product":"{}"}})", product));
    EXPECT_FALSE(o.failed) << o.error();
    EXPECT_EQ(compact(o.content["product"]), fmt::format(R"("{}")", product));
    std::map<std::string, std::string> by_id;
    for (auto& item : *o.content["items"].as_array()) by_id[*item["id"].as_string()] = compact(item["action"]);
    return by_id;
  };
  auto of_bare = actions("bare");
  EXPECT_EQ(of_bare["build"], R"x("Add a build command (the add_build_target tool: run, outputs)")x");
  EXPECT_EQ(of_bare["version"], R"x("Set a version (the set_version tool: version, like 0.1.0)")x");
  EXPECT_EQ(actions("demo")["notarization"],
            R"x("Notarize it (the request_notarize tool: product, format); the person approves it in their own terminal")x");
  EXPECT_EQ(s.tool("readiness", R"({"product":"nope"})").error(),
            "not found: product nope (list_products shows the products)");
}

}  // namespace
