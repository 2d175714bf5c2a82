// portlark remove and uninstall end to end on a store made by this test.
#include <gtest/gtest.h>

#include "fake_connector.hpp"
#include "pl/ai/local.hpp"
#include "pl/jobs/record.hpp"
#include "pl/json/codec.hpp"
#include "pl/library/context.hpp"
#include "pl/store/durable.hpp"
#include "testkit/peer.hpp"
#include "testkit/pty.hpp"
#include "testkit/testkit.hpp"

namespace {

// How the program itself goes: off a Mac, the file the tests run (and the
// window beside it, where it is).
std::string drag_away() {
  // canonical follows symlinks and throws when the file is missing, so the expected text names the
  // real file even if the tests reach it through a link.
  return "To remove the program itself, delete " + std::filesystem::canonical(testkit::programs::portlark).string() +
         (testkit::app_beside_portlark() ? " and portlark-desktop beside it" : "") + ".\n";
}

// Expected on standard error in two cases: no terminal to type at, and an answer other than yes at
// one.
std::string refused_text() {
  return std::string("Nothing was removed. Run portlark uninstall in your own terminal and type yes") +
         (testkit::app_beside_portlark() ? ", or use Settings, Remove Portlark data in the app" : "") + ".\n";
}

namespace fs = std::filesystem;
using testkit::run_portlark;

// A store with the product Demo; the agent connector faked by pl-fake.
struct Store {
  // Declared first because the paths and the fake's home below are built from it; it is also
  // destroyed last, after everything that uses the folder.
  testkit::TempDir dir;
  fs::path root = dir / "store";
  fs::path project = dir / "demo";
  cli_test::FakeConnector fake{dir / "home"};

  Store() {
    fs::create_directories(project);
    // The context is local to the constructor, so it is closed before a test starts the program on
    // the same root.
    auto ctx = pl::Context::open_for_tests(root);
    EXPECT_TRUE(ctx);
    pl::model::Product p;
    p.id = "demo";
    p.name = "Demo";
    p.root = project;
    p.added = "2026-01-01T00:00:00Z";
    EXPECT_TRUE(ctx->store.save_product(p));
    connector("{}");
  }
  // Writes the record straight into the jobs folder, under its id as file name. The state is a
  // finished one, so uninstall counts it as history; std::nullopt makes a job that belongs to no
  // product.
  void job(const std::string& id, std::optional<std::string> product) {
    pl::jobs::JobRecord r;
    r.id = id;
    r.product_id = std::move(product);
    r.title = id;
    r.state = pl::jobs::JobState::succeeded;
    r.created = "2026-01-01T00:00:00Z";
    EXPECT_TRUE(pl::store::write_json(root / "jobs" / (id + ".json"), r));
  }
  // "status" answers `status`; "disconnect" answers `done`, or fails with `err`.
  void connector(std::string_view status, std::string_view done = "{}", std::string_view err = {}) {
    // The last field follows from err: connector(kConnectedA, "{}", "Locked.") makes disconnect
    // end with 1, while an empty err gives 0. The status call succeeds either way.
    fake.answers({{"status", std::string(status), "", 0},
                  {"disconnect", std::string(done), std::string(err), err.empty() ? 0 : 1}});
  }
  cli_test::Words words() const { return fake.words(); }
  testkit::Env env() const { return fake.env(root); }
};

TEST(RemoveCommand, RemovesTheProductAndKeepsItsFolder) {
  Store s;
  s.job("1700000000-aaaaaaa1", "demo");
  auto r = run_portlark({"remove", "demo"}, s.env());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Removed Demo (id demo).\n  1 job with their logs\n  0 requests for approval\n"
                   "  0 environment keys in this process's memory\nFiles in " + s.project.string() + " stay.\n");
  EXPECT_TRUE(fs::exists(s.project));
  // The product is gone by now, so a second remove fails instead of passing silently.
  auto again = run_portlark({"remove", "demo"}, s.env());
  EXPECT_EQ(again.status, 1);
}

TEST(RemoveCommand, RefusesAProductBusyInAnotherProgram) {
  Store s;
  // A separate process on the same store, found through PORTLARK_HOME. Declared after s, so it is
  // destroyed before the store's folder is.
  testkit::Peer holder{testkit::programs::probe,
                       {"jobs", "hold", "60", "--product", "demo", "--kind", "build", "--title", "Build Demo"},
                       {{"PORTLARK_HOME", s.root.string()}}};
  // The probe prints the id of its job, which starts with a digit 1. With no such line the id is
  // empty, and the wait below fails.
  const std::string id = holder.line_starting("1").value_or("");
  // The command must not run before the record says running, or it would find nothing to refuse.
  // Two layers are unwrapped before the state: the read may fail, or succeed without a record.
  ASSERT_TRUE(testkit::wait_until([&] {
    auto rec = pl::store::read_json<pl::jobs::JobRecord>(s.root / "jobs" / (id + ".json"));
    return rec && *rec && (*rec)->state == pl::jobs::JobState::running;
  })) << id;
  auto r = run_portlark({"remove", "demo"}, s.env());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Demo is busy: \"Build Demo\" is running in the terminal or for an agent. Stop it, then remove Demo.\n");
  EXPECT_EQ(run_portlark({"show", "demo"}, s.env()).status, 0);  // still in the library
}

TEST(UninstallCommand, ListsAndRefusesWithoutATerminal) {
  Store s;
  s.job("1700000000-aaaaaaa1", std::nullopt);
  s.job("1700000000-aaaaaaa2", std::nullopt);
  s.connector(R"({"agents":[{"id":"a","name":"A","installed":true,"connected":true}]})");
  auto r = run_portlark({"uninstall", "--dry-run"}, s.env());
  EXPECT_EQ(r.status, 0) << r.err;
  // Only the start is compared here; the text about deleting the program follows it. The product
  // is listed as kept, not as something to remove.
  EXPECT_TRUE(r.out.starts_with("Portlark data on this computer:\n  Agents: disconnect A\n  Built-in model: not downloaded\n"
                                "  Saved keys: delete 0 items from this process's memory\n"
                                "  History: delete 2 finished jobs and their logs\n"
                                "  Products and releases: kept in " + s.root.string() +
                                " (1 product; delete that folder to remove them)\nProject folders are never touched.\n"
                                "Nothing was removed (dry run).\n"))
      << r.out;
  // A yes from a pipe does not count: the command refuses, and the job file checked below is still
  // there.
  auto refused = run_portlark({"uninstall"}, s.env(), "yes\n");
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err, refused_text());
  EXPECT_TRUE(fs::exists(s.root / "jobs/1700000000-aaaaaaa1.json"));

  // With no agent connected and both job files gone, nothing is left to confirm, so the command
  // succeeds even without a terminal. The product Demo is still in the store and does not count,
  // since products are kept.
  s.connector("{}");
  fs::remove(s.root / "jobs/1700000000-aaaaaaa1.json");
  fs::remove(s.root / "jobs/1700000000-aaaaaaa2.json");
  auto empty = run_portlark({"uninstall"}, s.env());
  EXPECT_EQ(empty.status, 0) << empty.err;
  EXPECT_TRUE(empty.out.ends_with("Nothing to remove.\n" + drag_away()))
      << empty.out;
}

constexpr std::string_view kConnectedA = R"({"agents":[{"id":"a","name":"A","installed":true,"connected":true}]})";

// A 2.4 GB model (sparse), two finished jobs, and a job held running by
// another program for as long as the object lives.
struct Full : Store {
  // The path comes from the library's own model entry, so the program looks for the model in the
  // same place. The order of the members matters: running reads from holder, which needs the root
  // set up by the base.
  fs::path model = pl::ai::local::models_dir(root) / pl::ai::local::entry().file;
  testkit::Peer holder{testkit::programs::probe, {"jobs", "hold", "60"}, {{"PORTLARK_HOME", root.string()}}};
  std::string running = holder.line_starting("1").value_or("");

  Full() {
    job("1700000000-aaaaaaa1", std::nullopt);
    job("1700000000-aaaaaaa2", "demo");
    testkit::write_file(model, "");
    // Sizes are shown in decimal units: 2,400,000,000 bytes is 2.4 GB, where units of 1024 would
    // give 2.2. The empty file is written first because resize_file needs an existing one.
    fs::resize_file(model, 2'400'000'000);
    connector(kConnectedA, R"({"results":[{"id":"a","name":"A","result":"removed"}]})");
    // Without this wait the program could list the jobs before the held one is running, and the
    // counts would vary. EXPECT is used because gtest's ASSERT macros cannot be used in a
    // constructor.
    EXPECT_TRUE(testkit::wait_until([&] {
      auto rec = pl::store::read_json<pl::jobs::JobRecord>(root / "jobs" / (running + ".json"));
      return rec && *rec && (*rec)->state == pl::jobs::JobState::running;
    })) << running;
  }
  // True while either file is left, so a false result means both were deleted.
  bool finished_jobs_left() const {
    return fs::exists(root / "jobs/1700000000-aaaaaaa1.json") || fs::exists(root / "jobs/1700000000-aaaaaaa2.json");
  }
};

TEST(UninstallCommand, DryRunListsEverythingAndRemovesNothing) {
  Full s;
  auto r = run_portlark({"uninstall", "--dry-run"}, s.env());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Portlark data on this computer:\n  Agents: disconnect A\n  Built-in model: delete 2.4 GB\n    " +
                       s.model.string() +
                       "\n  Saved keys: delete 0 items from this process's memory\n  History: delete 2 finished jobs and their "
                       "logs\n    1 job still running stay\n  Products and releases: kept in " + s.root.string() +
                       " (1 product; delete that folder to remove them)\nProject folders are never touched.\n"
                       "Nothing was removed (dry run).\n" + drag_away());
  EXPECT_TRUE(fs::exists(s.model));
  // The dry run asks the connector for its status once and never sends disconnect.
  EXPECT_EQ(s.words(), (std::vector<std::vector<std::string>>{{"status"}}));
}

TEST(UninstallCommand, TypedAtTheTerminal) {
  struct Case {
    std::string typed, disconnect_err;
    int status;
    std::string screen_end, err;
  };
  // What the steps after the agents print, the same whether or not disconnecting worked.
  const std::string steps = "Built-in model: deleted 2.4 GB\nSaved keys: deleted 0 items\nHistory: deleted 2 jobs\n" +
                            drag_away();
  const Case cases[] = {
      {"yes\n", "", 0, "Agents: disconnected A\n" + steps, ""},
      // A failed step is reported on standard error; the later ones still run.
      {"yes\n", "Locked.", 1, steps, "Agents: Locked.\n"},
      {"no\n", "", 1, "Type yes to remove all of this: no\n", refused_text()},
  };
  for (const auto& c : cases) {
    // A new store for each case, since a yes uses up the model and the jobs.
    Full s;
    // Status still reports A as connected, so the disconnect is tried and fails.
    if (!c.disconnect_err.empty()) s.connector(kConnectedA, "{}", c.disconnect_err);
    auto r = testkit::run_in_pty(testkit::programs::portlark, {"uninstall"}, s.env(),
                                 {{"Type yes to remove all of this: ", c.typed}});
    EXPECT_EQ(r.status, c.status) << r.screen << r.err;
    EXPECT_TRUE(r.screen.ends_with(c.screen_end)) << r.screen;
    EXPECT_EQ(r.err, c.err);
    // Depends on the typed answer alone: in the Locked case the exit status is 1, yet the model
    // and the finished jobs must be gone.
    const bool removed = c.typed == "yes\n";
    EXPECT_EQ(fs::exists(s.model), !removed);
    EXPECT_EQ(s.finished_jobs_left(), !removed);
    EXPECT_TRUE(fs::exists(s.root / "jobs" / (s.running + ".json")));  // the running job stays
    EXPECT_TRUE(fs::exists(s.project));
    if (removed) {
      // Checked in the failing case too: the last call names the agent to disconnect.
      EXPECT_EQ(s.words().back(), (std::vector<std::string>{"disconnect", "--agent", "a"}));
    }
  }
}

}  // namespace
