// portlark remove and uninstall end to end on a store made by this test.
#include <gtest/gtest.h>

#include "pl/jobs/record.hpp"
#include "pl/library/context.hpp"
#include "pl/store/durable.hpp"
#include "testkit/testkit.hpp"

namespace {

namespace fs = std::filesystem;
using testkit::run_portlark;

struct Store {
  testkit::TempDir dir;
  fs::path root = dir / "store";
  fs::path project = dir / "demo";

  Store() {
    fs::create_directories(project);
    auto ctx = pl::Context::open_for_tests(root);
    EXPECT_TRUE(ctx);
    pl::model::Product p;
    p.id = "demo";
    p.name = "Demo";
    p.root = project;
    p.added = "2026-01-01T00:00:00Z";
    EXPECT_TRUE(ctx->store.save_product(p));
  }
  void job(const std::string& id, std::optional<std::string> product) {
    pl::jobs::JobRecord r;
    r.id = id;
    r.product_id = std::move(product);
    r.title = id;
    r.state = pl::jobs::JobState::succeeded;
    r.created = "2026-01-01T00:00:00Z";
    EXPECT_TRUE(pl::store::write_json(root / "jobs" / (id + ".json"), r));
  }
  testkit::Env env() const {
    return {{"PORTLARK_HOME", root.string()},       {"PORTLARK_SECRETS", "memory"},
            {"HOME", dir.str()},                    {"PORTLARK_AGENT_HOME", dir.str()},
            {"PORTLARK_CONNECT", (dir / "connect").string()}};
  }
};

TEST(RemoveCommand, RemovesTheProductAndKeepsItsFolder) {
  Store s;
  s.job("1700000000-aaaaaaa1", "demo");
  auto r = run_portlark({"remove", "demo"}, s.env());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Removed Demo (id demo).\n  1 job with their logs\n  0 requests for approval\n"
                   "  0 environment keys in the Keychain\nFiles in " + s.project.string() + " stay.\n");
  EXPECT_TRUE(fs::exists(s.project));
  auto again = run_portlark({"remove", "demo"}, s.env());
  EXPECT_EQ(again.status, 1);
}

TEST(UninstallCommand, ListsAndRefusesWithoutATerminal) {
  Store s;
  s.job("1700000000-aaaaaaa1", std::nullopt);
  s.job("1700000000-aaaaaaa2", std::nullopt);
  testkit::write_exec_script(s.dir / "connect",
                             R"(echo '{"agents":[{"id":"a","name":"A","installed":true,"connected":true}]}')");
  auto r = run_portlark({"uninstall", "--dry-run"}, s.env());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out.starts_with("Portlark data on this Mac:\n  Agents: disconnect A\n  Built-in model: not downloaded\n"
                                "  Saved keys: delete 0 items from the Keychain\n"
                                "  History: delete 2 finished jobs and their logs\nProject folders are never touched.\n"
                                "Nothing was removed (dry run).\n"))
      << r.out;
  auto refused = run_portlark({"uninstall"}, s.env(), "yes\n");
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err, "Nothing was removed. Run portlark uninstall in your own terminal and type yes, or use "
                         "Settings, Remove Portlark data in the app.\n");
  EXPECT_TRUE(fs::exists(s.root / "jobs/1700000000-aaaaaaa1.json"));

  testkit::write_exec_script(s.dir / "connect", "echo '{}'");
  fs::remove(s.root / "jobs/1700000000-aaaaaaa1.json");
  fs::remove(s.root / "jobs/1700000000-aaaaaaa2.json");
  auto empty = run_portlark({"uninstall"}, s.env());
  EXPECT_EQ(empty.status, 0) << empty.err;
  EXPECT_TRUE(empty.out.ends_with("Nothing to remove.\nTo remove the app, quit Portlark and drag it from Applications "
                                  "to the Bin.\n"))
      << empty.out;
}

}  // namespace
