// The project setup and update-key tools through the MCP server over pipes,
// on a temporary store with secrets in memory.
#include <gtest/gtest.h>

#include "mcp_pipes.hpp"
#include "pl/store/store.hpp"

namespace {

namespace fs = std::filesystem;
namespace json = pl::json;
using mcp_test::compact;

struct SetupTools : mcp_test::Server {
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
  EXPECT_EQ(compact(agreed.content["message"]), R"("This Mac and the project's setup file agree.")");
  EXPECT_EQ(compact(agreed.content["exists"]) + compact(agreed.content["differs"]), "true[]");

  // A file changed in the project and not committed is the person's to settle.
  testkit::GitRepo repo(s.root);
  repo.commit("setup");
  testkit::write_file(s.root / ".toviklabs/portlark.json", R"({"schema":1,"environments":["prod"]})");
  EXPECT_EQ(s.field("project_setup", R"({"product":"demo"})", "message"),
            R"("The project's setup differs from this Mac's in environments. save_project_setup keeps this Mac's, but )"
            R"(refuses while the file has changes that are not committed. The person chooses in the Portlark app, or )"
            R"(with portlark setup demo --load.")");
  auto refused = s.tool("save_project_setup", R"({"product":"demo"})");
  EXPECT_TRUE(refused.failed);
  EXPECT_EQ(refused.error(),
            "The setup file .toviklabs/portlark.json differs from this Mac's in environments and has changes that are "
            "not committed, so it was not replaced. The person decides: portlark setup demo --save keeps this Mac's, "
            "portlark setup demo --load takes the project's (or Save and Use in the Portlark app).");
  repo.commit("project's setup");
  EXPECT_EQ(s.field("save_project_setup", R"({"product":"demo"})", "written"), "true");
}

TEST(McpSetupTools, UpdateKeyShowsOnlyThePublicKey) {
  SetupTools s;
  auto first = s.tool("update_key", R"({"product":"demo"})");
  ASSERT_FALSE(first.failed) << first.error();
  EXPECT_EQ(compact(first.content["kind"]) + compact(first.content["product"]), R"("sparkle""demo")");
  EXPECT_EQ(first.content["public_key"].as_string()->size(), 44u);
  EXPECT_EQ(compact(s.tool("update_key", R"({"product":"demo"})").content), compact(first.content));
  EXPECT_EQ(s.tool("update_key", R"({"product":"demo","kind":"gpg"})").error(),
            "gpg is not an update key kind: use tauri or sparkle");
  EXPECT_EQ(s.tool("update_key", R"({"product":"site"})").error(),
            "Site has no updater, so it needs no update key (Web, not a Mac app). Only a Mac app (Sparkle) or a Tauri "
            "app has one.");
}

}  // namespace
