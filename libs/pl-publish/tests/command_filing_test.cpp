// The own-command destination as the filing flow and a person see it: the
// plan, the request check, the pins, the requirements, the settings check and
// the publish.
#include <gtest/gtest.h>

#include "kind_calls.hpp"
#include "pl/json/json.hpp"
#include "pl/library/context.hpp"
#include "pl/publish/input.hpp"
#include "pl/publish/kinds/command.hpp"
#include "pl/runner/own_command.hpp"
#include "own_command_input.hpp"
#include "testkit/http_server.hpp"
#include "testkit/job.hpp"
#include "testkit/testkit.hpp"

namespace {

namespace fs = std::filesystem;
using pl::publish::PublishInput;

struct OwnCommandFiling : ::testing::Test {
  testkit::TempDir t;
  fs::path home = t / "store";
  fs::path root = t / "app";

  void SetUp() override { testkit::write_file(root / "deploy.sh", "echo ok\n"); }
  PublishInput input(const std::string& commands, std::optional<std::string> work_dir = std::nullopt,
                     std::vector<fs::path> artifacts = {}, std::map<std::string, std::string> more = {}) {
    auto in = own_command_input(root, commands);
    for (auto& [k, v] : more) in.config.settings[k] = v;
    in.work_dir = std::move(work_dir);
    for (const auto& p : artifacts) {
      pl::model::Artifact a;
      a.path = p;
      a.kind = "zip";
      in.artifacts.push_back(a);
    }
    return in;
  }
  testkit::Env env() const { return {{"PORTLARK_HOME", home.string()}}; }
  // Pins the input as filing does, then runs it.
  testkit::RunResult pin_and_execute(const PublishInput& in, const std::function<void()>& between = {},
                                     std::optional<pl::publish::command::Waits> waits = std::nullopt) {
    const auto pinned = kind_calls::pin(in, env());
    if (between) between();
    kind_calls::Run run;
    if (waits)
      run = [&](pl::secrets::Secrets& secrets, pl::jobs::JobCtx& job) {
        return pl::publish::command::execute_with(pinned, secrets, job, *waits);
      };
    return kind_calls::execute(pinned, {}, env(), run);
  }
};

TEST_F(OwnCommandFiling, RefusalsNameTheDestination) {
  auto piped = kind_calls::plan(input("echo hi | tee x"), env());
  EXPECT_EQ(piped.status, 1);
  EXPECT_EQ(piped.err,
            "Deploy: the commands setting. Line 1: this is shell syntax (pipes, &&, $). Nothing runs through a shell: "
            "write one command per line.\n");

  auto missing = kind_calls::check(input("sh deploy.sh\nnosuchprog x"), env());
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err,
            "Deploy: command 2 runs nosuchprog, which is not installed (or not on PATH), so nothing was filed.\n");
  auto fine = kind_calls::check(input("sh deploy.sh"), env());
  EXPECT_EQ(fine.status, 0) << fine.err;
  EXPECT_EQ(fine.out, "");

  testkit::write_file(root / ".env.local", "KEY=1");
  auto secret = kind_calls::plan(input("sh deploy.sh {files}", (home / "tmp/run/ap-00112233aabb").string(),
                                            {root / ".env.local"}), env());
  EXPECT_EQ(secret.status, 1);
  EXPECT_EQ(secret.err, "Deploy: " + root.string() +
                            "/.env.local is a repository or secrets file (.git, .env), so it is not passed on in "
                            "{files}.\n");
}

TEST_F(OwnCommandFiling, PlanPinsAndNotes) {
  const auto pinned = kind_calls::pin(input("sh deploy.sh"), env());
  auto plan = kind_calls::plan(pinned, env());
  ASSERT_EQ(plan.status, 0) << plan.err;
  auto v = pl::json::parse_value(plan.out);
  ASSERT_TRUE(v);
  EXPECT_EQ(*v->find("steps")->as_array()->at(0).find("description")->as_string(), "Run your command");

  EXPECT_EQ(kind_calls::notes(home, pinned, pl::approvals::Requester::mcp),
            "Filed by an agent. This runs project code the agent can edit.\n");
  kind_calls::after_success(home, pinned);
  {
    auto ctx = pl::Context::open_for_tests(home);
    ASSERT_TRUE(ctx);
    EXPECT_EQ(pl::publish::command::pins_file(ctx->store, pinned), home / "command-pins/app.Deploy.json");
  }
  EXPECT_TRUE(fs::exists(home / "command-pins/app.Deploy.json"));
  EXPECT_EQ(kind_calls::notes(home, pinned, pl::approvals::Requester::cli), "");
}

TEST_F(OwnCommandFiling, RequirementsAndSettingsCheck) {
  const auto reqs = kind_calls::requirements({"command", "Deploy", {{"env", "API_KEY"}}});
  auto v = pl::json::parse_value(reqs);
  ASSERT_TRUE(v && v->as_array() && v->as_array()->size() == 4u) << reqs;
  EXPECT_EQ(*v->as_array()->at(3).find("key")->as_string(), "command:API_KEY");

  EXPECT_TRUE(pl::publish::command::check_settings({{"commands", "true"}}));
  auto bad = pl::publish::command::check_settings({{"check_url", "ftp://x.example"}});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "check_url: use an address that starts with https:// (or http://).");
}

TEST_F(OwnCommandFiling, RunStopsAtTheFirstFailure) {
  testkit::write_exec_script(root / "fail.sh", "echo bad >&2\nexit 1");
  testkit::write_exec_script(root / "ok.sh", "touch ran-ok");
  auto r = pin_and_execute(input("./fail.sh\n./ok.sh"));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Command 1 of 2 failed, so the other 1 did not run. `" + root.string() +
                       "/fail.sh` failed (exit 1): bad\n");
  EXPECT_FALSE(fs::exists(root / "ran-ok"));
}

TEST_F(OwnCommandFiling, ScriptChangedAfterApprovalRunsNothing) {
  testkit::write_exec_script(root / "deploy.sh", "touch ran");
  const fs::path work = home / "tmp/run/ap-00112233aabb";
  auto r = pin_and_execute(input("./deploy.sh {notes}", work.string()),
                           [&] { testkit::write_exec_script(root / "deploy.sh", "touch ran; echo changed"); });
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "Deploy: deploy.sh changed after you approved this (its SHA-256 is not the approved one). Nothing ran. "
            "Prepare the publish again.\n");
  EXPECT_FALSE(fs::exists(work));
  EXPECT_FALSE(fs::exists(root / "ran"));
}

TEST_F(OwnCommandFiling, AddressIsCheckedAfterTheCommands) {
  testkit::HttpServer server;
  server.on_sequence("HEAD", "/up", {{503}, {503}, {200}});
  server.on_sequence("GET", "/up", {{503}, {503}, {200}});
  const std::string url = server.url("/up");
  auto r = pin_and_execute(input("true", std::nullopt, {}, {{"check_url", url}}), {},
                           pl::publish::command::Waits{std::chrono::milliseconds(0), std::chrono::milliseconds(20),
                                                       std::chrono::milliseconds(20), std::chrono::milliseconds(20)});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto lines = testkit::lines(r.out);
  ASSERT_GE(lines.size(), 4u) << r.out;
  EXPECT_NE(r.out.find("info " + url + " is not up yet (status 503), try 1 of 4.\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("info " + url + " is not up yet (status 503), try 2 of 4.\n"), std::string::npos) << r.out;
  EXPECT_TRUE(lines[lines.size() - 2].starts_with("info " + url + " answered 200 in ")) << r.out;
  EXPECT_EQ(*pl::json::parse_value(lines.back())->find("url")->as_string(), url);

  testkit::TestJob job;
  auto down = pl::publish::command::check_address_with(job.ctx(), server.url("/none"), {});
  ASSERT_FALSE(down);
  EXPECT_EQ(down.error().display(), "The commands finished, but " + server.url("/none") +
                                        " did not answer well: status 404. They may have gone through, so look at "
                                        "your service before trying again.");
}

TEST_F(OwnCommandFiling, MigrationScopesEveryProductAndDropsTheSharedAccount) {
  {
    auto ctx = pl::Context::open_for_tests(home);
    ASSERT_TRUE(ctx);
    for (const char* id : {"one", "two"}) {
      pl::model::Product p;
      p.id = id;
      p.name = id;
      p.root = root;
      p.added = "2024-01-01T00:00:00Z";
      p.destinations.push_back({"command", "Deploy", {{"commands", "true"}, {"env", "API_KEY"}}});
      ASSERT_TRUE(ctx->store.save_product(p));
    }
  }
  std::vector<std::string> accounts;
  {
    auto ctx = pl::Context::open_for_tests(home);
    ASSERT_TRUE(ctx);
    ASSERT_TRUE(ctx->secrets.set("command:API_KEY", "shared"));
    auto migrated = pl::publish::command::migrate_legacy(*ctx, std::nullopt);
    ASSERT_TRUE(migrated) << migrated.error().display();
    accounts = ctx->secrets.accounts();
  }
  ASSERT_EQ(accounts.size(), 2u);
  auto ctx = pl::Context::open_for_tests(home);
  std::vector<std::string> scoped;
  for (const char* id : {"one", "two"}) {
    const std::string scope = ctx->store.product(id)->destinations[0].settings["scope"];
    EXPECT_TRUE(pl::own_command::is_scope_of(scope, id)) << scope;
    scoped.push_back("command:" + scope + ".API_KEY");
  }
  std::sort(scoped.begin(), scoped.end());
  auto sorted = accounts;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted, scoped);

  EXPECT_EQ(pl::publish::command::env_accounts({"command", "D", {{"env", "A B"}, {"account", "w"}}}),
            (std::vector<std::string>{"command:A#w", "command:B#w"}));
  {
    auto c = pl::Context::open_for_tests(home);
    ASSERT_TRUE(c);
    // A destination that is not there changes no account.
    auto want = c->secrets.accounts();
    ASSERT_TRUE(c->secrets.set("command:X", "1"));
    want.push_back("command:X");
    EXPECT_TRUE(pl::publish::command::ensure_scope(*c, "one", 5));
    auto after = c->secrets.accounts();
    std::sort(want.begin(), want.end());
    std::sort(after.begin(), after.end());
    EXPECT_EQ(after, want);
  }
}

}  // namespace
